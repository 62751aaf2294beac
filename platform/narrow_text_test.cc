/*
 * Checks the two conversions from both ends. Narrow bytes must come back unchanged, tried
 * exhaustively for strings of one and two bytes and at random beyond that. Tables then fix the
 * exact units and bytes, including wide text with lone surrogates, where the way to bytes loses
 * information.
 */
#include "platform/narrow_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zknew {
namespace {

std::string Byte(int value) { return std::string(1, static_cast<char>(value)); }

TEST(NarrowTextTest, EverySingleByteSurvivesTheRoundTrip) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::u16string wide = NarrowToWide(Byte(b));
    // ASCII is itself; a byte alone above it is never valid UTF-8.
    EXPECT_EQ(wide, std::u16string(
                        1, static_cast<char16_t>(b < 0x80 ? b : 0xDC00 + b)));
    EXPECT_EQ(WideToNarrow(wide), Byte(b));
  }
}

TEST(NarrowTextTest, EveryTwoByteSequenceSurvivesTheRoundTrip) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string bytes = Byte(first) + Byte(second);
      const std::u16string wide = NarrowToWide(bytes);
      // Only a two-byte lead with a continuation byte makes one unit; other pairs stay two units,
      // as C3 41 gives U+DCC3 and "A".
      const bool one_character =
          first >= 0xC2 && first <= 0xDF && second >= 0x80 && second <= 0xBF;
      ASSERT_EQ(wide.size(), one_character ? 1u : 2u) << first << " " << second;
      ASSERT_EQ(WideToNarrow(wide), bytes) << first << " " << second;
    }
  }
}

// ED B2 80 shows why encoded surrogates must be refused: decoded as U+DC80, it would come back as
// the single byte 80.
TEST(NarrowTextTest, RandomByteStringsSurviveTheRoundTrip) {
  // Pieces that make valid, truncated and invalid sequences likely, mixed
  // with arbitrary bytes.
  const std::string pieces[] = {
      "a",
      "/",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\xED\xB2\x80",
      "\xED\xA0\x80",
      "\xC0\x80",
      "\xF4\x90\x80\x80",
      "\xE2\x82",
      "\xF0\x9F",
      "\x80",
      "\xBF",
      "\xFF",
  };
  // The fixed seed repeats the same strings with a given standard library, so a failure can be
  // reproduced.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  // The range is twice the 14 pieces: picks 0 to 13 take a piece, 14 to 27 a random byte.
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) * 2 - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (int i = length(random); i > 0; --i) {
      const size_t pick = piece(random);
      bytes += pick < std::size(pieces) ? pieces[pick] : Byte(byte(random));
    }
    ASSERT_EQ(WideToNarrow(NarrowToWide(bytes)), bytes)
        << testing::PrintToString(bytes);
  }
}

TEST(NarrowTextTest, DecodesUtf8AndCarriesEverythingElseByteForByte) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  };
  // The wide texts hold no lone surrogate outside U+DC80..U+DCFF, so each row must hold in both
  // directions. The row with a NUL gives its length, or the text would end at "a".
  const Case cases[] = {
      {"", u""},
      {"files/counter.txt", u"files/counter.txt"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xC5\x81", u"\u0141"},
      {"\xD0\x96", u"\u0416"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBC\xBC", u"\uFF3C"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      // Not UTF-8: overlong forms, encoded surrogates, values above
      // U+10FFFF and cut sequences go over byte by byte.
      {"\xC0\x80", u"\xDCC0\xDC80"},
      {"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"\xE2\x82x", u"\xDCE2\xDC82x"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.narrow));
    EXPECT_EQ(NarrowToWide(c.narrow), c.wide);
    EXPECT_EQ(WideToNarrow(c.wide), c.narrow);
  }
}

TEST(NarrowTextTest, LoneSurrogatesOutsideTheByteRangeBecomeQuestionMarks) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  };
  // A high surrogate before a carried-byte unit makes a real pair: D800 DCFF is U+100FF, F0 90 83
  // BF, and only the D800 after it becomes "?".
  const Case cases[] = {
      {u"\xD800", "?"},
      {u"\xDBFF", "?"},
      {u"\xDC00", "?"},
      {u"\xDC7F", "?"},
      {u"\xDD00", "?"},
      {u"\xDFFF", "?"},
      {u"a\xD83Dz", "a?z"},
      {u"\xD83D", "?"},
      {u"\xDE00\xD83D", "??"},
      // The carried bytes stay bytes, next to a lone surrogate or not.
      {u"\xDC80", "\x80"},
      {u"\xDCFF", "\xFF"},
      {u"\xD800\xDCFF\xD800", "\xF0\x90\x83\xBF?"},
      {u"\xDBFF\xDC80", "\xF4\x8F\xB2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.narrow));
    // Checked one way only: "?" does not tell which surrogate it replaced.
    EXPECT_EQ(WideToNarrow(c.wide), c.narrow);
  }
}

}  // namespace
}  // namespace zknew
