/*
 * Converts between UTF-16 and bytes that need not be valid UTF-8. NarrowToWide asks ValidSequence
 * for one character at a time and falls back to a single carried byte; WideToNarrow undoes both.
 * Bytes survive the round trip because ValidSequence refuses encoded surrogates, so a decoded
 * character is never mistaken for a carried byte.
 */
#include "platform/narrow_text.h"

#include <cstdint>

namespace zknew {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
  } else {
    // What is left fits 20 bits, ten for each half: U+1F600 leaves 0xF600, which gives 0xD83D and
    // 0xDE00.
    code_point -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code_point >> 10));
    out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  }
}

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when
// it does not begin with one (overlong forms, surrogates and values above
// U+10FFFF are not valid).
size_t ValidSequence(std::string_view bytes, char32_t* code_point) {
  // `bytes` must not be empty, since the lead byte is read before the size is checked;
  // `*code_point` is set only on success.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(0);
  size_t length;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 AF computes 0x2F, below the minimum 0x800.
  if (value < minimum || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code_point = value;
  return length;
}

}  // namespace

std::string WideToNarrow(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    // Pairs are tried before carried bytes, so 0xDC80 right after a high surrogate counts as its
    // second half and not as the byte 0x80.
    if (IsHighSurrogate(unit) && i + 1 < wide.size() &&
        IsLowSurrogate(wide[i + 1])) {
      AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) +
                          (wide[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out += static_cast<char>(unit - 0xDC00);
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      out += '?';
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string NarrowToWide(std::string_view narrow) {
  std::u16string out;
  out.reserve(narrow.size());
  while (!narrow.empty()) {
    char32_t code_point;
    size_t length = ValidSequence(narrow, &code_point);
    if (length == 0) {
      // ASCII always decodes, so this byte is 0x80 or above and lands in U+DC80..U+DCFF. Only one
      // byte is dropped: in E2 82 78 the other two are tried afresh, and 78 still comes out as
      // "x".
      out += static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(narrow[0]));
      length = 1;
    } else {
      AppendUtf16(out, code_point);
    }
    narrow.remove_prefix(length);
  }
  return out;
}

}  // namespace zknew
