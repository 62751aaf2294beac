// The text of the fake platform's call log: each entry reads like the call
// itself, with its arguments and result, as in "CreateFileW(
// /p/files/counter.txt, GENERIC_READ, share 0, inherit, OPEN_EXISTING,
// NORMAL) -> #2".  A failing test prints it, and a test that checks a whole
// sequence of calls may compare it; what a test asks about it reads from the
// entries themselves.  Paths appear bare, other texts in double quotes with C
// escapes, and the separator reads "/" on every build, so that expected lines
// are the same for Linux and Windows.
#ifndef ZKNEW_TESTING_FAKE_LOG_H_
#define ZKNEW_TESTING_FAKE_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "testing/fake_platform.h"

namespace zknew::fake_log {

/// The entry as one line, without its last-error code.
std::string Text(const LogEntry& entry);

/// A wide path, bare: "/p/files".
std::string PathText(std::u16string_view path);

/// Narrow bytes in double quotes, with CR, LF, the quote and the backslash
/// escaped as in C (the backslash of a Windows path reads "/").
std::string Quoted(std::string_view bytes);

std::string Hex(uint32_t value);
std::string HandleText(Handle handle);  // "#2", "INVALID"

/// The Win32 name of a value the program passes ("GENERIC_READ", "PIPE",
/// ...); any other value in hex.
std::string AccessText(uint32_t access);
std::string FileTypeText(uint32_t type);

}  // namespace zknew::fake_log

#endif  // ZKNEW_TESTING_FAKE_LOG_H_
