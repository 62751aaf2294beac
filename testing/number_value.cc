#include "testing/number_value.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace zknew {
namespace {

// 10^0 to 10^7 exactly, then 10^(8 * 2^i) for i = 0..9 rounded to the
// nearest extended value (the literals are correctly rounded).
constexpr uint32_t kSmallPowersOfTen[8] = {1,     10,     100,     1000,
                                           10000, 100000, 1000000, 10000000};
#if LDBL_MAX_10_EXP >= 4096
constexpr long double kLargePowersOfTen[10] = {1e8L,    1e16L,  1e32L,  1e64L,
                                               1e128L,  1e256L, 1e512L, 1e1024L,
                                               1e2048L, 1e4096L};
#else
// A long double without the extended range: the entries beyond it are
// infinite, as their products would be.
constexpr long double kLargePowersOfTen[10] = {
    1e8L,   1e16L,     1e32L,     1e64L,     1e128L,
    1e256L, HUGE_VALL, HUGE_VALL, HUGE_VALL, HUGE_VALL};
#endif
constexpr int kLargePowerCount = 10;
constexpr int64_t kLargestTablePower = 4096;

// 2^127, kept as the single-precision pattern it is widened from.
constexpr float kOverflowValue = std::bit_cast<float>(uint32_t{0x7F000000});

// 10^m for 0 <= m < 8192, each product rounded to the extended format.
// Above 10^4096 the factor 10^4096 joins last; the order changes only the
// last bit of numbers beyond 10^4096 or below 10^-4096.
long double PowerOfTen(int64_t m) {
  const bool beyond_table = m > kLargestTablePower;
  if (beyond_table) m -= kLargestTablePower;
  long double power = kSmallPowersOfTen[m % 8];
  uint64_t bits = static_cast<uint64_t>(m / 8);
  for (int i = 0; bits != 0 && i < kLargePowerCount; ++i, bits >>= 1) {
    if ((bits & 1) != 0) power *= kLargePowersOfTen[i];
  }
  if (beyond_table) power *= kLargePowersOfTen[kLargePowerCount - 1];
  return power;
}

}  // namespace

long double NumberValue(const NumberReader& reader) {
  using Kind = NumberReader::Parsed::Kind;
  const NumberReader::Parsed number = reader.Finish();
  long double value = 0;
  switch (number.kind) {
    case Kind::kZero:
      break;
    case Kind::kOverflow:
      value = static_cast<long double>(kOverflowValue);
      break;
    case Kind::kScaled:
      value = number.scale >= 0 ? static_cast<long double>(number.digits) *
                                      PowerOfTen(number.scale)
                                : static_cast<long double>(number.digits) /
                                      PowerOfTen(-number.scale);
      break;
    case Kind::kInteger:
      return static_cast<long double>(number.integer);
  }
  return number.negative ? -value : value;
}

long double NumberValue(std::string_view text) {
  NumberReader reader;
  reader.Read(text);
  return NumberValue(reader);
}

int32_t StoredCount(std::string_view text) {
  NumberReader reader;
  reader.Read(text);
  return reader.Count();
}

int32_t StoredCountExtended(std::string_view text) {
  const long double value = NumberValue(text);
#if LDBL_MANT_DIG != 64
  // Only the x87 store gives the integer indefinite; elsewhere the range is
  // tested first so that the result is the same.
  if (!(value >= -0x1p63L - 0.5L && value < 0x1p63L - 0.5L)) return 0;
#endif
  // The low 32 bits.
  return static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(std::llrint(value))));
}

}  // namespace zknew
