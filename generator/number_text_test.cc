/*
 * Checks how a number is read from text and how a run number is written back, with fixed tables
 * and generated texts. One table of first lines drives two tests: the first reads each line whole,
 * the second feeds it to a reader in pieces, and both expect the same value and count. Further
 * tests cover very long texts, decimal exponents at the edge of the range, and a round trip from
 * value to text and back. Where long double has a 64-bit mantissa, a fixture puts the process's
 * numeric setting in place and the exact stored count is compared with the extended computation
 * over a large generated set of texts.
 */
#include "generator/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "frame/process_frame.h"
#include "platform/floating_point.h"
#include "testing/number_value.h"

namespace zknew {
namespace {

using namespace std::string_view_literals;

// A text with its control bytes and bytes from 0x80 up spelled as escapes.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Plain char may be signed, and byte 0x80 would then reach snprintf as a negative int and
    // print as FFFFFF80. The cast keeps the escape at two hex digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  return out;
}

// One line followed through the whole chain. For "4294967295" the value is 4294967295, its low 32
// bits give the count -1, the next run is 0, and that is written as " 0" with a blank and as "0"
// without.
struct Row {
  // The sv literals carry their length, so a zero byte inside a text is part of it. Literals are
  // split after an escape where the next character could be taken for one of its digits: "\0" "41"
  // written as one piece would be the single byte \041.
  std::string_view text;
  // Only the first 18 significant digits count, so 1234567890123456789 is expected as
  // 1234567890123456780. A decimal number too large to hold is expected as 0x1p127.
  long double value;
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4. The overflow value lies outside the
  // signed 64-bit range and so gives 0.
  int32_t count;
  int32_t run;
  std::string_view written;
  std::string_view run_text;
};

// Counter file first lines (here handed to the reader whole), what they
// read as, and the run number that follows them.
constexpr Row kRows[] = {
    {""sv, 0, 0, 1, " 1", "1"},
    {"   "sv, 0, 0, 1, " 1", "1"},
    {" 41"sv, 41, 41, 42, " 42", "42"},
    {"\t\r\n 41"sv, 41, 41, 42, " 42", "42"},
    {"+41"sv, 41, 41, 42, " 42", "42"},
    {"-41"sv, -41, -41, -40, "-40", "-40"},
    {"--41"sv, 0, 0, 1, " 1", "1"},
    {"\f41"sv, 0, 0, 1, " 1", "1"},
    {"\xEF\xBB\xBF"
     "41"sv,
     0, 0, 1, " 1", "1"},
    {"41 5"sv, 41, 41, 42, " 42", "42"},
    {"1,234"sv, 1, 1, 2, " 2", "2"},
    {"12abc"sv, 12, 12, 13, " 13", "13"},
    {"000123"sv, 123, 123, 124, " 124", "124"},
    {"2.5"sv, 2.5L, 2, 3, " 3", "3"},
    {"3.5"sv, 3.5L, 4, 5, " 5", "5"},
    {"-2.5"sv, -2.5L, -2, -1, "-1", "-1"},
    {"0.5"sv, 0.5L, 0, 1, " 1", "1"},
    {".5"sv, 0.5L, 0, 1, " 1", "1"},
    {"1.5"sv, 1.5L, 2, 3, " 3", "3"},
    {"5."sv, 5, 5, 6, " 6", "6"},
    {"2.5000000000000000001"sv, 2.5L, 2, 3, " 3", "3"},
    {"0.99999999999999999999"sv, 0.999999999999999999L, 1, 2, " 2", "2"},
    {"1e3"sv, 1000, 1000, 1001, " 1001", "1001"},
    {"1D3"sv, 1000, 1000, 1001, " 1001", "1001"},
    {"1E+3"sv, 1000, 1000, 1001, " 1001", "1001"},
    {"1e-3"sv, 1e-3L, 0, 1, " 1", "1"},
    {"1.E5"sv, 100000, 100000, 100001, " 100001", "100001"},
    {"1 E5"sv, 1, 1, 2, " 2", "2"},
    {"E5"sv, 0, 0, 1, " 1", "1"},
    {"1E65536"sv, 0x1p127L, 0, 1, " 1", "1"},
    {"2147483647"sv, 2147483647, 2147483647, INT32_MIN, "-2147483648",
     "-2147483648"},
    {"2147483648"sv, 2147483648.0L, INT32_MIN, -2147483647, "-2147483647",
     "-2147483647"},
    {"4294967295"sv, 4294967295.0L, -1, 0, " 0", "0"},
    {"4294967296"sv, 4294967296.0L, 0, 1, " 1", "1"},
    {"-2147483649"sv, -2147483649.0L, 2147483647, INT32_MIN, "-2147483648",
     "-2147483648"},
    {"1234567890123456789"sv, 1234567890123456780.0L, 2112454924, 2112454925,
     " 2112454925", "2112454925"},
    {"9223372036854775807"sv, 9223372036854775800.0L, -8, -7, "-7", "-7"},
    {"1e30"sv, 1e30L, 0, 1, " 1", "1"},
    {"1e4932"sv, 0x1p127L, 0, 1, " 1", "1"},
    {"&H10"sv, 16, 16, 17, " 17", "17"},
    {"&h1a"sv, 26, 26, 27, " 27", "27"},
    {"&HFFFF"sv, -1, -1, 0, " 0", "0"},
    {"&H0FFFF"sv, 65535, 65535, 65536, " 65536", "65536"},
    {"&HFFFF&"sv, 65535, 65535, 65536, " 65536", "65536"},
    {"&H8000"sv, -32768, -32768, -32767, "-32767", "-32767"},
    {"&HFFFFFFFF"sv, -1, -1, 0, " 0", "0"},
    {"&H80000000"sv, -2147483648.0L, INT32_MIN, -2147483647, "-2147483647",
     "-2147483647"},
    {"&H100000000"sv, 4294967296.0L, 0, 1, " 1", "1"},
    {"&H1FFFFFFFFFFFFFFFF"sv, 0, 0, 1, " 1", "1"},
    {"&HFF?"sv, 255, 255, 256, " 256", "256"},
    {"&HFFFFFFFFFFFFFFFF?"sv, 0, 0, 1, " 1", "1"},
    {"&17"sv, 15, 15, 16, " 16", "16"},
    {"&O17"sv, 15, 15, 16, " 16", "16"},
    {"&Q17"sv, 15, 15, 16, " 16", "16"},
    {"&B101"sv, 5, 5, 6, " 6", "6"},
    {"&H1G"sv, 1, 1, 2, " 2", "2"},
    {"&H"sv, 0, 0, 1, " 1", "1"},
    {"&"sv, 0, 0, 1, " 1", "1"},
    {"&O8"sv, 0, 0, 1, " 1", "1"},
    {"-&H10"sv, 0, 0, 1, " 1", "1"},
    // Bytes that end a number wherever they stand, and more malformed parts.
    {"41\n99"sv, 41, 41, 42, " 42", "42"},
    {"\0"
     "41"sv,
     0, 0, 1, " 1", "1"},
    {"4\0"
     "1"sv,
     4, 4, 5, " 5", "5"},
    {"4\x80"
     "1"sv,
     4, 4, 5, " 5", "5"},
    {"\v41"sv, 0, 0, 1, " 1", "1"},
    {"1.2.3"sv, 1.2L, 1, 2, " 2", "2"},
    {"1E--3"sv, 1, 1, 2, " 2", "2"},
    {"0.0001E4"sv, 1, 1, 2, " 2", "2"},
    // The rest of the sign rule of prefixed numbers.
    {"&HFFFFFFFF&&"sv, 4294967295.0L, -1, 0, " 0", "0"},
    {"&H0FFFFFFFFFFFFFFFF"sv, -1, -1, 0, " 0", "0"},
    {"&HFFFFFFFFFFFFFFFF"sv, -1, -1, 0, " 0", "0"},
    {"&H10000"sv, 65536, 65536, 65537, " 65537", "65537"},
    {"&HFFFF%"sv, -1, -1, 0, " 0", "0"},
    {"&H7FFF"sv, 32767, 32767, 32768, " 32768", "32768"},
    {"&HFFFF???1"sv, 65535, 65535, 65536, " 65536", "65536"},
};

TEST(NumberTextTest, ReadsAndWritesEveryTableRow) {
  for (const Row& row : kRows) {
    SCOPED_TRACE("text \"" + Printable(row.text) + "\"");
    EXPECT_EQ(NumberValue(row.text), row.value);
    EXPECT_EQ(StoredCount(row.text), row.count);
    // The later steps start from the row's expected numbers, not from what was just read, so a
    // reading error does not also show up as a writing error.
    EXPECT_EQ(NextRunNumber(row.count), row.run);
    EXPECT_EQ(WrittenForm(row.run).view(), row.written);
    EXPECT_EQ(RunNumberText(row.run).view(), row.run_text);
  }
}

// A text handed over in pieces, split anywhere or a byte at a time, reads
// as the whole text does; once the reader says the number has ended, no
// later byte changes it.
TEST(NumberTextTest, ReadsTheSameWhateverThePieces) {
  for (const Row& row : kRows) {
    SCOPED_TRACE("text \"" + Printable(row.text) + "\"");
    // Both ends are included, so an empty first piece and an empty second piece are tried too.
    for (size_t split = 0; split <= row.text.size(); ++split) {
      NumberReader reader;
      // The rest is handed over only while the reader still wants bytes, as a caller would do it.
      if (reader.Read(row.text.substr(0, split))) {
        reader.Read(row.text.substr(split));
      }
      EXPECT_EQ(reader.Count(), row.count) << "split at " << split;
      EXPECT_EQ(NumberValue(reader), row.value) << "split at " << split;
    }
    NumberReader bytewise;
    bool ended = false;
    for (const char c : row.text) {
      if (!bytewise.Read(std::string_view(&c, 1))) {
        ended = true;
        break;
      }
    }
    // For "12abc" the reader refuses the "a"; the extra bytes must be refused as well, and the
    // checks below must still find 12. A text such as "41" never ends the number, so it skips this
    // step.
    if (ended) {
      // Whatever follows is ignored: digits, a point, an exponent, suffixes.
      EXPECT_FALSE(bytewise.Read("019.5e3&&?%"));
    }
    EXPECT_EQ(bytewise.Count(), row.count);
    EXPECT_EQ(NumberValue(bytewise), row.value);
  }
}

// Texts far beyond any 16-bit count still read as their digits say.
TEST(NumberTextTest, ReadsTextsOfMillionsOfCharacters) {
  std::string blanks;
  for (int i = 0; i < 250000; ++i) blanks += "\t\r\n ";
  // Expected results follow from the 18 kept digits and the range. "41." with three million nines
  // is kept as 41.9999999999999999 and rounds to 42. A one with 65535 zeros and "e-9999" is still
  // about 10^55536, so it overflows.
  const struct {
    std::string text;
    long double value;
    int32_t count;
  } cases[] = {
      {std::string(1000000, '0') + "41", 41, 41},
      {blanks + "41", 41, 41},
      {std::string("41.").append(3000000, '9'), 41.9999999999999999L, 42},
      {std::string("0.").append(100000, '0') + "5", 0, 0},
      {std::string("1").append(100000, '0'), 0x1p127L, 0},
      {std::string("1").append(65535, '0') + "e-9999", 0x1p127L, 0},
      {std::string("&H").append(1000000, '0') + "10", 16, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text of " + std::to_string(c.text.size()) +
                 " bytes starting \"" +
                 Printable(std::string_view(c.text).substr(0, 8)) + "\"");
    EXPECT_EQ(NumberValue(c.text), c.value);
    EXPECT_EQ(StoredCount(c.text), c.count);
  }
}

#if LDBL_MAX_10_EXP >= 4096
// A decimal exponent of 4932 still reads as the number, one of 4933 as the
// overflow value; the exponent stops at 9999, which only many digits show.
// Only a long double with the extended range holds these numbers.
TEST(NumberTextTest, ReadsAtTheExponentBoundsAndCeiling) {
  // The decimal exponent is counted with the point before the first nonzero digit: 9.9e4931 is
  // 0.99e4932 and still a number, while 11e4931 is 0.11e4933 and overflows. The last two rows show
  // the ceiling: e-10000 acts as e-9999, so 10^10000 becomes 10 and not 1, and e10005 acts as
  // e9999, so 10^-10001 becomes 0.01.
  const struct {
    std::string text;
    long double value;
    int32_t count;
  } cases[] = {
      {"9.9e4931", 9.9e4931L, 0},
      {"-1e4931", -1e4931L, 0},
      {"11e4931", 0x1p127L, 0},
      {"-0.1e4934", -0x1p127L, 0},
      {"1e-4932", 1e-4932L, 0},
      {"-0.01e-4932", -0.0L, 0},
      {std::string("1").append(10000, '0') + "e-10000", 10, 10},
      {std::string("0.").append(10000, '0') + "1e10005", 0.01L, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + Printable(std::string_view(c.text).substr(0, 12)) +
                 "\"");
    const long double value = NumberValue(c.text);
    // Zero cannot be a divisor and the overflow value is exact, so these are compared directly.
    // The others are compared as a ratio, divided in long double first, because numbers near
    // 1e4931 do not fit the double that EXPECT_NEAR takes.
    if (c.value == 0 || c.value == 0x1p127L || c.value == -0x1p127L) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_NEAR(static_cast<double>(value / c.value), 1.0, 1e-15);
    }
    EXPECT_EQ(StoredCount(c.text), c.count);
  }
}
#endif

// Every 32-bit value is written exactly and reads back as itself.
TEST(NumberTextTest, WrittenFormRoundTripsEveryKindOfValue) {
  std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, -1,       0,
                                 1,         INT32_MAX - 1, INT32_MAX};
  // The neighbours of each power of ten are where the number of digits changes. The counter is 64
  // bits wide because the last step goes from 10^9 to 10^10, beyond int32_t.
  for (int64_t power = 1; power <= INT32_MAX; power *= 10) {
    for (const int64_t v : {power - 1, power, power + 1}) {
      values.push_back(static_cast<int32_t>(v));
      values.push_back(static_cast<int32_t>(-v));
    }
  }
  // The fixed seed gives the same values on each run, and the generator's 32-bit output covers the
  // whole int32_t range, negative values included.
  std::mt19937 random(12345);
  for (int i = 0; i < 200000; ++i)
    values.push_back(static_cast<int32_t>(random()));

  for (const int32_t v : values) {
    SCOPED_TRACE(v);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(v));
    const NumberText written = WrittenForm(v);
    const NumberText run_text = RunNumberText(v);
    std::string blank_and_digits = v < 0 ? "" : " ";
    blank_and_digits += digits;
    // ASSERT stops at the first bad value, which keeps one mistake from being reported for some
    // 200000 values.
    ASSERT_EQ(written.view(), blank_and_digits);
    ASSERT_EQ(run_text.view(), digits);
    ASSERT_EQ(StoredCount(written.view()), v);
    ASSERT_EQ(StoredCount(run_text.view()), v);
  }
}

#if LDBL_MANT_DIG == 64

// Runs a test in the numeric setting the process establishes.
class NumericSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saving has to come before the setting is established; otherwise TearDown would put back the
    // test's own setting and leave it in force for later tests.
    saved_ = SaveFloatingPointControl();
    EstablishNumericSetting();
  }
  void TearDown() override { RestoreFloatingPointControl(saved_); }

 private:
  FloatingPointControl saved_;
};

// Texts around every place where the exact and the extended computations
// could part: halves, the edges of the 32- and 64-bit ranges, dropped
// digits, the decimal exponent bounds and the exponent ceiling, and
// prefixed numbers with every suffix.
std::vector<std::string> CrossCheckTexts() {
  std::mt19937_64 random(20240607);
  // Gives 0 to bound - 1, so the bound must not be 0.
  const auto below = [&](uint64_t bound) { return random() % bound; };
  const auto digits = [&](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
      text += static_cast<char>('0' + below(10));
    return text;
  };
  std::vector<std::string> texts;

  std::vector<std::string> integers;
  for (const uint64_t anchor :
       {uint64_t{1} << 31, uint64_t{1} << 32, uint64_t{1} << 53,
        uint64_t{1} << 63, uint64_t{100000000000000000},
        uint64_t{1000000000000000000}}) {
    // Covers anchor - 3 to anchor + 3. Even the largest anchor, 2^63, leaves room for this in
    // uint64_t.
    for (uint64_t delta = 0; delta <= 6; ++delta) {
      integers.push_back(std::to_string(anchor - 3 + delta));
    }
  }
  for (int last = 0; last <= 9; ++last) {
    // Runs from 18446744073709551610 to 18446744073709551619, across 2^64; it is built as text
    // because the upper values do not fit uint64_t.
    integers.push_back("1844674407370955161" + std::to_string(last));  // 2^64
  }
  for (const std::string& integer : integers) {
    for (const std::string_view fraction :
         {""sv, ".5"sv, ".25"sv, ".4999999999999999999"sv,
          ".50000000000000000001"sv}) {
      for (const std::string_view sign : {""sv, "-"sv, "+"sv}) {
        // The fraction without its point. An empty fraction must start at 0, since substr(1) on an
        // empty view throws.
        const std::string digits_after_point(
            fraction.substr(fraction.empty() ? 0 : 1));
        texts.push_back(std::string(sign) + integer + std::string(fraction));
        // The same number with the point moved to the front and the exponent making up for it:
        // 2147483648 with ".5" becomes "0.21474836485E10".
        texts.push_back(std::string(sign) + "0." + integer +
                        digits_after_point + "E" +
                        std::to_string(integer.size()));
      }
    }
  }

  for (int i = 0; i < 20000; ++i) {
    // Picking the bit length first, from 1 to 40, gives small numbers as good a chance as large
    // ones. For 12 the three spellings below are "12.5", "-125e-1" and ".125d2": exact halves,
    // short enough to keep every digit.
    const std::string whole =
        std::to_string(below(uint64_t{1} << (1 + below(40))));
    texts.push_back(whole + ".5");
    texts.push_back("-" + whole + "5e-1");
    texts.push_back("." + whole + "5d" + std::to_string(whole.size()));
  }

  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (below(4) == 0) text += " -+"[below(3)];
    text += std::string(below(3), '0');
    // Mostly 1 to 24 digits, and up to 60 once in eight times, so that many mantissas run past the
    // 18 digits that are kept.
    std::string mantissa = digits(1 + below(below(8) == 0 ? 60 : 24));
    if (below(3) != 0) {
      // The added 1 lets the point also land after the last digit.
      mantissa.insert(mantissa.begin() + below(mantissa.size() + 1), '.');
    }
    text += mantissa;
    switch (below(5)) {
      case 0:
        break;
      case 1:
        text += 'E';
        text += std::to_string(below(40));
        break;
      case 2:
        text += std::string("e-") + std::to_string(below(45));
        break;
      case 3:
        text += "EeDd"[below(4)];
        text += "+-"[below(2)];
        // Exponents from 4905 to 4964, with either sign; the mantissa's length and point then
        // shift the number to one side or the other of the bounds.
        text += std::to_string(4905 + below(60));
        break;
      default:
        // Values around the ceiling of 9999, behind up to 11 leading zeros and sometimes with one
        // or two digits more.
        text += std::string("D-") + std::string(below(12), '0') +
                std::to_string(9990 + below(30)) + digits(below(3));
        break;
    }
    texts.push_back(text);
  }

  // The empty entry is a bare "&" followed by digits, which reads as octal: "&17" is 15.
  constexpr std::string_view kRadixLetters[] = {"B", "b", "H", "h", "O",
                                                "o", "Q", "q", ""};
  constexpr std::string_view kSuffixes[] = {
      "", "%", "&", "&&", "&&&", "?", "??", "???", "????", "x", " 1"};
  for (int i = 0; i < 60000; ++i) {
    const std::string_view letter =
        kRadixLetters[below(std::size(kRadixLetters))];
    const std::string_view alphabet =
        letter.empty() || letter == "O" || letter == "o" || letter == "Q" ||
                letter == "q"
            ? "01234567"sv
        : letter == "B" || letter == "b" ? "01"sv
                                         : "0123456789ABCDEFabcdef"sv;
    std::string text = "&";
    text += letter;
    // Leading zeros matter to the sign: "&HFFFF" is -1 but "&H0FFFF" is 65535.
    text.append(below(4) == 0 ? below(5) : 0, '0');
    // Up to 69 digits take even a binary number past 64 bits, and 0 leaves a prefix with no digit.
    const size_t count = below(70);
    for (size_t d = 0; d < count; ++d) text += alphabet[below(alphabet.size())];
    text += kSuffixes[below(std::size(kSuffixes))];
    texts.push_back(text);
  }

  // The sv suffix is needed here: converted from a plain literal, the view would stop at the zero
  // byte and lose the bytes after it.
  constexpr std::string_view kBytes =
      " \t\r\n+-.0123456789eEdD&HhBbOoQq%?,x\0\x80\xFF"sv;
  for (int i = 0; i < 60000; ++i) {
    std::string text;
    for (uint64_t n = below(14); n > 0; --n)
      text += kBytes[below(kBytes.size())];
    texts.push_back(text);
  }
  return texts;
}

TEST_F(NumericSettingTest, ExactStoredCountMatchesExtendedComputation) {
  int mismatches = 0;
  for (const std::string& text : CrossCheckTexts()) {
    const int32_t exact = StoredCount(text);
    const int32_t extended = StoredCountExtended(text);
    // The count goes up only on a difference, and each one is counted, but only the first 20 are
    // printed; the check after the loop reports the total.
    if (exact != extended && ++mismatches <= 20) {
      ADD_FAILURE() << "text \"" << Printable(text) << "\": exact " << exact
                    << ", extended " << extended;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

#endif  // LDBL_MANT_DIG == 64

}  // namespace
}  // namespace zknew
