// The number value of a counter file's first line in the x87 extended
// format, against which the tests and the fuzz targets hold the stored
// count that the program computes with exact integer arithmetic
// (generator/number_text.h).  The program itself needs only the count.
#ifndef ZKNEW_TESTING_NUMBER_VALUE_H_
#define ZKNEW_TESTING_NUMBER_VALUE_H_

#include <cstdint>
#include <string_view>

#include "generator/number_text.h"

namespace zknew {

/// The number `reader` has read so far in the x87 extended format (where
/// `long double` is that format; elsewhere the nearest `long double`).
long double NumberValue(const NumberReader& reader);

/// The number at the beginning of `text`, as NumberValue of a reader that
/// read it.  Everything after the number is ignored; a text that does not
/// begin with one reads as 0.  Never fails, allocates nothing.
long double NumberValue(std::string_view text);

/// The stored count of `text`, as NumberReader::Count gives it.
int32_t StoredCount(std::string_view text);

/// The stored count computed the way the x87 unit does it: NumberValue
/// stored to a 64-bit integer in the current rounding mode.  Agrees with
/// StoredCount where `long double` is the x87 format under the numeric
/// setting.
int32_t StoredCountExtended(std::string_view text);

}  // namespace zknew

#endif  // ZKNEW_TESTING_NUMBER_VALUE_H_
