// The fake platform's call log: the operations it records, one typed entry
// per call, and the text of an entry.  The text reads like the call itself,
// with its arguments and result, as in "CreateFileW(/p/files/counter.txt,
// GENERIC_READ, share 0, inherit, OPEN_EXISTING, NORMAL) -> #2".  A failing
// test prints it, and a test that checks a whole sequence of calls may
// compare it; what a test asks about a call reads from the entries
// themselves.  Paths appear bare, other texts in double quotes with C
// escapes, and the separator reads "/" on every build, so that expected lines
// are the same for Linux and Windows.
#ifndef ZKNEW_TESTING_FAKE_LOG_H_
#define ZKNEW_TESTING_FAKE_LOG_H_

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zknew {

/// The platform operations, named after the methods, as the log records them.
enum class Op {
  GetModuleFileNameW,
  GetFileAttributesW,
  CreateDirectoryW,
  CanAddEntries,
  CopyFileW,
  DeleteFileW,
  SetFileAttributesW,
  WideCharToMultiByte,
  MultiByteToWideChar,
  CreateFileW,
  GetFileType,
  SetFilePointer,
  ReadFile,
  WriteFile,
  SetEndOfFile,
  CloseHandle,
  SetFileTime,
  LockCounter,
  UnlockCounter,
  Sleep,
  GetSystemTimeAsFileTime,
  GetEnvironmentVariableW,
  SetErrorMode,
  SetLastError,
  GetLastError,
  GetVersionExA,
  MessageBoxA,
  ShellExecuteA,
  CoInitialize,
  CoUninitialize,
  ExitProcess,
};

/// What the fake knows of an operation, one row each.
struct OpInfo {
  Op op;
  /// The method name: "CreateFileW".
  const char* name;
  /// The code a fault leaves when its rule gives none (CreateFileW 32,
  /// WriteFile 112, ...).  0 for an operation that fails by its result
  /// alone and never touches the last-error code (the counter lock): a
  /// fault then always fails it and leaves no code.
  uint32_t default_error;
  /// False for the calls that cannot fail: the guard's own, the release of
  /// the counter lock, the pause, the closing of the apartment and the
  /// process end.
  bool can_fail;
};

const OpInfo& InfoOf(Op op);
inline const char* OpName(Op op) { return InfoOf(op).name; }
/// The operation as GoogleTest prints it: its name.
inline void PrintTo(Op op, std::ostream* out) { *out << OpName(op); }

using OpSet = std::set<Op>;

/// The file operations that the program makes as guarded calls.
extern const OpSet kGuardedFileOps;

/// The operations that touch files and folders, guarded or not, with the
/// counter lock: the log without the error-state and desktop traffic.
extern const OpSet kFileOps;

/// One recorded call: its operation, its arguments where it has them, what it
/// returned and the last-error code after it.  Fields an operation does not
/// have keep their defaults.
struct LogEntry {
  Op op;
  /// The call's number among the log's calls of `op`, from 1.
  int nth = 0;

  /// The file or folder the call names: the path of a file operation or of
  /// the counter lock, CopyFileW's source, ShellExecuteA's file (read back
  /// as the fake's narrow text).
  std::u16string path = {};
  /// CopyFileW's destination.
  std::u16string destination = {};
  /// The bytes WriteFile writes; the text a conversion converts (as UTF-8);
  /// the name GetEnvironmentVariableW asks for (as UTF-8); MessageBoxA's
  /// text; ShellExecuteA's file.
  std::string text = {};
  /// The file or lock the call works on, or the one it hands out
  /// (CreateFileW, LockCounter); kInvalidHandleValue for none.
  Handle handle = kInvalidHandleValue;
  /// CreateFileW's access, share mode, disposition and handle inheritance.
  uint32_t access = 0;
  uint32_t share = 0;
  uint32_t disposition = 0;
  bool inherit_handle = false;
  /// SetFilePointer: the position asked for.
  int64_t offset = 0;
  /// The last-write time SetFileTime sets; the time GetSystemTimeAsFileTime
  /// gives.
  uint64_t time = 0;
  /// ReadFile's and WriteFile's count of bytes; a conversion's length of
  /// text (units or bytes).
  uint32_t length = 0;
  /// The call's one other number: the buffer size of GetModuleFileNameW, of
  /// a conversion, of GetEnvironmentVariableW and of GetVersionExA; the
  /// attributes SetFileAttributesW sets; the mode, code, milliseconds, style,
  /// show command or status that SetErrorMode, SetLastError, Sleep,
  /// MessageBoxA, ShellExecuteA and ExitProcess take.
  uint32_t number = 0;

  /// What the call returned, as a number: 1 and 0 for TRUE and FALSE, the
  /// handle, attributes, count, file type, previous mode, code or HRESULT;
  /// SetFilePointer's new position, or -1 on failure.
  int64_t result = 0;
  /// The bytes ReadFile read or WriteFile wrote.
  uint32_t done = 0;
  /// The last-error code after the call.
  uint32_t last_error = 0;
  /// An injected fault (or short write) fired at this call.
  bool fault = false;
};

/// The entry as GoogleTest prints it: its text (fake_log::Text).
void PrintTo(const LogEntry& entry, std::ostream* out);

}  // namespace zknew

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
