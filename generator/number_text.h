// How zknew turns text into a number and a number into text: the stored
// count of the counter file's first line, the written form the counter file
// holds, and the run number text a new file's name carries.
#ifndef ZKNEW_GENERATOR_NUMBER_TEXT_H_
#define ZKNEW_GENERATOR_NUMBER_TEXT_H_

#include <cstdint>
#include <string_view>

namespace zknew {

/// Reads the number at the beginning of a text that arrives in pieces, in
/// one pass and a few words of memory whatever the text's length: the same
/// number value and stored count as the whole text read at once.
class NumberReader {
 public:
  /// Hands over the next bytes of the text.  False once the number has
  /// ended: later bytes change nothing and need not be handed over.
  bool Read(std::string_view bytes);

  /// The stored count of the number read so far: its value reduced to a
  /// signed 32-bit integer, computed with exact integer arithmetic: rounded
  /// to nearest with ties to even, 0 when outside the signed 64-bit range,
  /// else its low 32 bits.
  int32_t Count() const;

  /// What the reader found, before any arithmetic: the number as the
  /// stored count is computed from it.
  struct Parsed {
    enum class Kind {
      kZero,      // 0, `negative` only for a decimal exponent of -4933 or less
      kOverflow,  // the overflow value, with the number's sign
      kScaled,    // digits * 10^scale, with the number's sign
      kInteger,   // the prefixed reader's signed integer
    };
    Kind kind = Kind::kZero;
    bool negative = false;
    uint64_t digits = 0;
    int64_t scale = 0;
    int64_t integer = 0;
  };
  /// The number read so far.
  Parsed Finish() const;

 private:
  enum class State : uint8_t {
    kBlanks,          // leading blanks, then a sign, "&" or the mantissa
    kMantissa,        // digits and one point
    kExponentSign,    // just after the exponent letter
    kExponentDigits,  // digits of the exponent
    kRadix,           // just after "&": a radix letter or the first digit
    kPrefixedDigits,  // digits of a prefixed number
    kAmpersand,       // a prefixed number's "&", perhaps the first of "&&"
    kDone,            // the number has ended
  };
  enum class Suffix : uint8_t {
    kNone,
    kAmpersand,
    kDoubleAmpersand,
    kQuestion
  };

  // Returns false when `c` ends the number; the state is then kDone.
  bool Step(char c);

  State state_ = State::kBlanks;
  bool prefixed_ = false;
  bool negative_ = false;
  // A decimal number: its first 18 significant digits, the count of them
  // all, and where the point stands.
  uint64_t digits_ = 0;
  int64_t significant_ = 0;
  int64_t point_ = 0;
  bool has_point_ = false;
  bool exponent_negative_ = false;
  int64_t exponent_ = 0;
  // A prefixed number: its radix, accumulator and suffix.
  uint8_t bits_per_digit_ = 3;
  bool any_digit_ = false;
  bool leading_zero_ = false;
  bool overflow_ = false;
  Suffix suffix_ = Suffix::kNone;
};

/// The run number that follows `stored_count`: one more, wrapping from
/// 2147483647 to -2147483648.
constexpr int32_t NextRunNumber(int32_t stored_count) {
  return static_cast<int32_t>(static_cast<uint32_t>(stored_count) + 1u);
}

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
