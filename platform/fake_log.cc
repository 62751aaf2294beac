/*
 * Turns the arguments and results of faked platform calls into short, stable text. The value
 * helpers each render one argument or result as a string, and CallText joins those strings into a
 * single log line. The helpers for Win32 constants share one lookup, Named, which falls back to
 * Hex. Nothing here keeps state, so calls may come in whatever order suits the caller.
 */
#include "platform/fake_log.h"

#include <algorithm>

#include "platform/narrow_text.h"

namespace zknew::fake_log {
namespace {

struct Name {
  uint32_t value;
  const char* name;
};

// Matches the whole value, not single bits: kGenericRead | kGenericWrite equals neither row of
// AccessText and so reads as hex.
std::string Named(uint32_t value, std::initializer_list<Name> names) {
  for (const Name& name : names) {
    if (name.value == value) return name.name;
  }
  return Hex(value);
}

}  // namespace

std::string CallText(std::string_view name,
                     std::initializer_list<std::string> arguments,
                     std::string_view result) {
  std::string text(name);
  text += '(';
  for (const std::string& argument : arguments) {
    // Compares addresses, not contents, so a later argument equal to the first still gets its
    // comma.
    if (&argument != arguments.begin()) text += ", ";
    text += argument;
  }
  text += ')';
  if (!result.empty()) {
    text += " -> ";
    text += result;
  }
  return text;
}

std::string PathText(std::u16string_view path) {
  std::string text = WideToNarrow(path);
  if (kSeparator != u'/') std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        // With "\\" as separator, a backslash is taken for a path separator, so C:\a reads C:/a;
        // otherwise it is doubled.
        out += kSeparator == u'\\' ? "/" : "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string QuotedOrNull(const char* text) {
  return text == nullptr ? "null" : Quoted(text);
}

std::string Hex(uint32_t value) {
  std::string digits;
  // Digits come out lowest first, hence the insert at the front. The body runs once even for 0,
  // which gives "0x0".
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + digits;
}

std::string Bool(bool value) { return value ? "TRUE" : "FALSE"; }

std::string HandleText(Handle handle) {
  if (handle == kInvalidHandleValue) return "INVALID";
  std::string text = "#";
  return text += std::to_string(handle);
}

std::string AccessText(uint32_t access) {
  return Named(access, {{kGenericRead, "GENERIC_READ"},
                        {kGenericWrite, "GENERIC_WRITE"}});
}

std::string DispositionText(uint32_t disposition) {
  return Named(disposition, {{kOpenExisting, "OPEN_EXISTING"},
                             {kOpenAlways, "OPEN_ALWAYS"}});
}

std::string AttributesText(uint32_t flags_and_attributes) {
  return Named(flags_and_attributes, {{kFileAttributeNormal, "NORMAL"}});
}

std::string MoveMethodText(uint32_t move_method) {
  return Named(move_method, {{kFileBegin, "FILE_BEGIN"}});
}

std::string FileTypeText(uint32_t type) {
  return Named(type, {{kFileTypeUnknown, "UNKNOWN"},
                      {kFileTypeDisk, "DISK"},
                      {kFileTypeChar, "CHAR"},
                      {kFileTypePipe, "PIPE"}});
}

std::string CodePageText(uint32_t code_page) {
  return Named(code_page, {{kCodePageAnsi, "CP_ACP"}});
}

std::string ConversionFlagsText(uint32_t flags) {
  return Named(flags, {{kMbPrecomposed, "MB_PRECOMPOSED"}});
}

}  // namespace zknew::fake_log
