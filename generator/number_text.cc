// The reader makes one pass over the text, a byte at a time, into a few
// counters; the stored count is computed from them with exact integer
// arithmetic.  Nothing here allocates.
#include "generator/number_text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zknew {
namespace {

constexpr int64_t kSignificantDigitsKept = 18;
constexpr int64_t kExponentCeiling = 9999;
constexpr int64_t kDecimalExponentBound = 4933;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The value of `c` as a digit of any radix up to 36, or 36 when it is none.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
  return 36;
}

}  // namespace

// The counters are 64 bits wide, so a text of any length, 32,768 characters
// and more included, reads as the same digits written in a short text
// would: every digit is counted and nothing wraps.
bool NumberReader::Step(char c) {
  switch (state_) {
    case State::kBlanks:
      if (IsBlank(c)) return true;
      if (c == '&') {
        prefixed_ = true;
        state_ = State::kRadix;
        return true;
      }
      state_ = State::kMantissa;
      if (c == '+' || c == '-') {
        negative_ = c == '-';
        return true;
      }
      return Step(c);
    case State::kMantissa:
      if (IsDecimalDigit(c)) {
        if (significant_ == 0 && c == '0') {
          if (has_point_) --point_;
        } else if (++significant_ <= kSignificantDigitsKept) {
          digits_ = digits_ * 10 + static_cast<unsigned>(c - '0');
        }
        return true;
      }
      if (c == '.' && !has_point_) {
        has_point_ = true;
        point_ = significant_;
        return true;
      }
      // Without a significant digit the number is 0, whatever follows.
      if (significant_ != 0 && (c == 'E' || c == 'e' || c == 'D' || c == 'd')) {
        state_ = State::kExponentSign;
        return true;
      }
      break;
    case State::kExponentSign:
      state_ = State::kExponentDigits;
      if (c == '+' || c == '-') {
        exponent_negative_ = c == '-';
        return true;
      }
      return Step(c);
    case State::kExponentDigits:
      if (IsDecimalDigit(c)) {
        exponent_ = exponent_ * 10 + (c - '0');
        if (exponent_ > kExponentCeiling) exponent_ = kExponentCeiling;
        return true;
      }
      break;
    case State::kRadix:
      state_ = State::kPrefixedDigits;
      switch (c) {
        case 'B':
        case 'b':
          bits_per_digit_ = 1;
          return true;
        case 'H':
        case 'h':
          bits_per_digit_ = 4;
          return true;
        case 'O':
        case 'o':
        case 'Q':
        case 'q':
          return true;
        default:
          return Step(c);
      }
    case State::kPrefixedDigits: {
      const unsigned digit = DigitValue(c);
      if (digit < (1u << bits_per_digit_)) {
        if (!any_digit_) leading_zero_ = c == '0';
        any_digit_ = true;
        if ((digits_ >> (64 - bits_per_digit_)) != 0) overflow_ = true;
        digits_ = (digits_ << bits_per_digit_) | digit;
        return true;
      }
      // Without a digit, or beyond 64 bits, the number is 0.
      if (!any_digit_ || overflow_) break;
      if (c == '&') {
        suffix_ = Suffix::kAmpersand;
        state_ = State::kAmpersand;
        return true;
      }
      // Up to two more "?" belong to the suffix; nothing after it counts.
      if (c == '?') suffix_ = Suffix::kQuestion;
      // "%" asks for what no suffix gives.
      break;
    }
    case State::kAmpersand:
      if (c == '&') suffix_ = Suffix::kDoubleAmpersand;
      break;
    case State::kDone:
      return false;
  }
  state_ = State::kDone;
  return false;
}

bool NumberReader::Read(std::string_view bytes) {
  for (const char c : bytes) {
    if (!Step(c)) return false;
  }
  return state_ != State::kDone;
}

NumberReader::Parsed NumberReader::Finish() const {
  Parsed result;
  if (prefixed_) {
    if (!any_digit_ || overflow_) return result;
    const uint64_t accumulator = digits_;
    const uint64_t sign_bit = uint64_t{1} << 63;
    result.kind = Parsed::Kind::kInteger;
    if (suffix_ == Suffix::kQuestion) {
      if ((accumulator & sign_bit) != 0) {
        result.kind = Parsed::Kind::kZero;
      } else {
        result.integer = static_cast<int64_t>(accumulator);
      }
    } else if (leading_zero_ || (accumulator >> 32) != 0 ||
               suffix_ == Suffix::kDoubleAmpersand) {
      // A leading zero or bits above the low 32 read as a signed 64-bit
      // value; "&&" as a non-negative one, which is the same here since the
      // upper half is then clear.
      result.integer = static_cast<int64_t>(accumulator);
    } else if (accumulator > 0xFFFF) {
      result.integer = static_cast<int32_t>(static_cast<uint32_t>(accumulator));
    } else if (suffix_ == Suffix::kAmpersand) {
      result.integer = static_cast<int64_t>(accumulator);
    } else {
      result.integer = static_cast<int16_t>(static_cast<uint16_t>(accumulator));
    }
    return result;
  }

  if (significant_ == 0) return result;
  const int64_t point = has_point_ ? point_ : significant_;
  const int64_t exponent = exponent_negative_ ? -exponent_ : exponent_;
  result.negative = negative_;
  const int64_t decimal_exponent = point + exponent;
  if (decimal_exponent >= kDecimalExponentBound) {
    result.kind = Parsed::Kind::kOverflow;
  } else if (decimal_exponent > -kDecimalExponentBound) {
    result.kind = Parsed::Kind::kScaled;
    result.digits = digits_;
    result.scale =
        exponent + point -
        (significant_ < kSignificantDigitsKept ? significant_
                                               : kSignificantDigitsKept);
  }
  return result;
}

namespace {

// The exact value rounded to nearest, ties to even, as a 64-bit integer;
// false when that lies outside the signed 64-bit range.
bool RoundExactly(const NumberReader::Parsed& number, int64_t* rounded) {
  switch (number.kind) {
    case NumberReader::Parsed::Kind::kZero:
      *rounded = 0;
      return true;
    case NumberReader::Parsed::Kind::kOverflow:
      return false;
    case NumberReader::Parsed::Kind::kInteger:
      *rounded = number.integer;
      return true;
    case NumberReader::Parsed::Kind::kScaled:
      break;
  }

  // digits is below 10^18, so 10^19 or more times it is out of range and a
  // division by 10^19 or more leaves less than 0.1.
  constexpr uint64_t kPowers[19] = {1ULL,
                                    10ULL,
                                    100ULL,
                                    1000ULL,
                                    10000ULL,
                                    100000ULL,
                                    1000000ULL,
                                    10000000ULL,
                                    100000000ULL,
                                    1000000000ULL,
                                    10000000000ULL,
                                    100000000000ULL,
                                    1000000000000ULL,
                                    10000000000000ULL,
                                    100000000000000ULL,
                                    1000000000000000ULL,
                                    10000000000000000ULL,
                                    100000000000000000ULL,
                                    1000000000000000000ULL};
  uint64_t magnitude = 0;
  if (number.scale >= 0) {
    if (number.scale > 18) return false;
    const uint64_t power = kPowers[number.scale];
    if (number.digits > UINT64_MAX / power) return false;
    magnitude = number.digits * power;
  } else if (number.scale >= -18) {
    const uint64_t power = kPowers[-number.scale];
    magnitude = number.digits / power;
    const uint64_t twice_remainder = (number.digits % power) * 2;
    if (twice_remainder > power ||
        (twice_remainder == power && (magnitude & 1) != 0)) {
      ++magnitude;
    }
  }

  const uint64_t limit = number.negative ? uint64_t{1} << 63 : INT64_MAX;
  if (magnitude > limit) return false;
  *rounded = number.negative ? static_cast<int64_t>(0 - magnitude)
                             : static_cast<int64_t>(magnitude);
  return true;
}

int32_t LowBits(int64_t value) {
  return static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

NumberText Written(int32_t value, bool leading_blank) {
  NumberText text{};
  char reversed[10];
  int count = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                 : static_cast<uint32_t>(value);
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  uint8_t size = 0;
  if (value < 0) {
    text.bytes[size++] = '-';
  } else if (leading_blank) {
    text.bytes[size++] = ' ';
  }
  while (count > 0) text.bytes[size++] = reversed[--count];
  text.bytes[size] = '\0';
  text.size = size;
  return text;
}

}  // namespace

int32_t NumberReader::Count() const {
  int64_t rounded = 0;
  return RoundExactly(Finish(), &rounded) ? LowBits(rounded) : 0;
}

NumberText WrittenForm(int32_t value) { return Written(value, true); }

NumberText RunNumberText(int32_t value) { return Written(value, false); }

}  // namespace zknew
