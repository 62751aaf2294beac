// The words of the fake platform's call log: how a call's arguments and
// results read in a line such as "CreateFileW(/p/files/counter.txt,
// GENERIC_READ, share 0, inherit, OPEN_EXISTING, NORMAL) -> #2".  The
// separator reads "/" on every build, so that expected lines are the same
// for Linux and Windows.
#ifndef ZKNEW_PLATFORM_FAKE_LOG_H_
#define ZKNEW_PLATFORM_FAKE_LOG_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zknew::fake_log {

/// One call: "Name(first, second) -> result", or "Name(first, second)"
/// when `result` is empty.
std::string CallText(std::string_view name,
                     std::initializer_list<std::string> arguments,
                     std::string_view result);

/// A wide path, bare: "/p/files".
std::string PathText(std::u16string_view path);

/// Narrow bytes in double quotes, with CR, LF, the quote and the backslash
/// escaped as in C (the backslash of a Windows path reads "/").
std::string Quoted(std::string_view bytes);

/// A narrow text quoted, or "null".
std::string QuotedOrNull(const char* text);

std::string Hex(uint32_t value);
std::string Bool(bool value);           // "TRUE", "FALSE"
std::string HandleText(Handle handle);  // "#2", "INVALID"

/// The Win32 name of a value the program passes ("GENERIC_READ",
/// "OPEN_ALWAYS", ...); any other value in hex.
std::string AccessText(uint32_t access);
std::string DispositionText(uint32_t disposition);
std::string AttributesText(uint32_t flags_and_attributes);
std::string MoveMethodText(uint32_t move_method);
std::string FileTypeText(uint32_t type);
std::string CodePageText(uint32_t code_page);
std::string ConversionFlagsText(uint32_t flags);

}  // namespace zknew::fake_log

#endif  // ZKNEW_PLATFORM_FAKE_LOG_H_
