// How zknew turns text into a number and a number into text: the number
// value and stored count of the counter file's first line, the written form
// the counter file holds, and the run number text a new file's name carries.
#ifndef ZKNEW_GENERATOR_NUMBER_TEXT_H_
#define ZKNEW_GENERATOR_NUMBER_TEXT_H_

#include <cstdint>
#include <string_view>

namespace zknew {

/// The number at the beginning of `text` in the x87 extended format (where
/// `long double` is that format; elsewhere the nearest `long double`).
/// Everything after the number is ignored; a text that does not begin with
/// one reads as 0.  Never fails, allocates nothing.
long double NumberValue(std::string_view text);

/// The number value of `text` reduced to a signed 32-bit integer, computed
/// with exact integer arithmetic: rounded to nearest with ties to even, 0
/// when outside the signed 64-bit range, else its low 32 bits.
int32_t StoredCount(std::string_view text);

/// The stored count computed the way the x87 unit does it: NumberValue
/// stored to a 64-bit integer in the current rounding mode.  Agrees with
/// StoredCount where `long double` is the x87 format under the numeric
/// setting; kept to cross-check it.
int32_t StoredCountExtended(std::string_view text);

/// A short number text held by value (1 to 11 characters).
struct NumberText {
  char bytes[12];
  uint8_t size;
  std::string_view view() const { return {bytes, size}; }
};

/// " 42", " 0", "-5": one blank before a value that is not negative.
NumberText WrittenForm(int32_t value);

/// The written form without its leading blank: "42", "0", "-5".
NumberText RunNumberText(int32_t value);

}  // namespace zknew

#endif  // ZKNEW_GENERATOR_NUMBER_TEXT_H_
