// The fake platform's call log: the operations it records, one typed entry
// per call, the questions the tests ask of the log, and the text of an
// entry.  The text reads like the call itself, with its arguments and
// result, as in "CreateFileW(/p/files/counter.txt, GENERIC_READ, share 0,
// inherit, OPEN_EXISTING, NORMAL) -> #2".  A failing test prints it, and a
// test that checks a whole sequence of calls may compare it; what a test
// asks about a call reads from the entries themselves.  Paths appear bare,
// other texts in double quotes with C escapes, and the separator reads "/"
// on every build, so that expected lines are the same for Linux and
// Windows.
#ifndef ZKNEW_TESTING_FAKE_LOG_H_
#define ZKNEW_TESTING_FAKE_LOG_H_

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zknew {

/// The platform operations, named after the methods, as the log records them:
/// the rows of testing/fake_ops.def, in their order.
enum class Op {
#define ZKNEW_FAKE_OP_NAME(name) name,
#include "testing/fake_ops.def"
};

/// Every operation once, in the order of Op.
inline constexpr Op kAllOps[] = {
#define ZKNEW_FAKE_OP_NAME(name) Op::name,
#include "testing/fake_ops.def"
};
inline constexpr size_t kOpCount = std::size(kAllOps);

/// What an operation works on.
enum class OpKind {
  kFile,         // files, folders and the counter lock
  kText,         // the conversions between wide and narrow text
  kTime,         // the pause and the clock
  kEnvironment,  // the process's environment
  kErrorState,   // the error mode and the last-error code
  kFrame,        // the process frame's: the version query, the message box,
                 // the apartment and the process end
  kDesktop,      // the open request
};

/// What the fake knows of an operation: its row of testing/fake_ops.def,
/// which says what each field means.
struct OpInfo {
  Op op;
  const char* name;
  uint32_t default_error;
  bool can_fail;
  bool guarded;
  OpKind kind;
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

/// The process frame's calls around the run: the platform guard's version
/// query and message box, the apartment's opening and closing, the end.
extern const OpSet kFrameOps;

/// The guard's calls around every guarded call: the error mode and the
/// last-error code.
extern const OpSet kErrorStateOps;

/// One recorded call: its operation, its arguments where it has them, what it
/// returned and the last-error code after it.  Fields an operation does not
/// have keep their defaults.
struct LogEntry {
  Op op;
  /// The call's number among the log's calls of `op`, from 1.
  int nth = 0;

  /// The file or folder the call names: the path of a file operation or of
  /// the counter lock, CopyFileW's source, ShellExecuteA's file (read back
  /// as the fake's narrow text) and ShellExecuteW's.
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
  /// CreateDirectoryW's security: the owner's alone, or the default.
  bool owner_only = false;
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
  /// MessageBoxA, ShellExecuteA, ShellExecuteW and ExitProcess take.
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

/// Every call the fake was made, in the order of the calls, and what the
/// tests ask of them.
class CallLog {
 public:
  /// Adds `entry` as the latest call, numbered among the calls of its
  /// operation (LogEntry::nth).
  void Append(LogEntry entry);
  void Clear();

  const std::vector<LogEntry>& entries() const { return entries_; }
  /// How many calls of `op` the log holds.
  int CallCount(Op op) const;
  /// The entries of the calls of `ops`.
  std::vector<LogEntry> Calls(const OpSet& ops) const;
  /// The entries of the calls of `ops` that were made as guarded calls
  /// (SetErrorMode(0x8001), SetLastError(0), the call, GetLastError,
  /// SetErrorMode back), and of those that were not.
  std::vector<LogEntry> GuardedCalls(const OpSet& ops) const;
  std::vector<LogEntry> UnguardedCalls(
      const OpSet& ops = kGuardedFileOps) const;
  /// The text (fake_log::Text) of every entry, or of the entries of `ops`,
  /// for tests that compare a whole sequence of calls.
  std::vector<std::string> Lines() const;
  std::vector<std::string> Lines(const OpSet& ops) const;
  /// The whole log with each entry's last-error code and its faults, one
  /// line per entry, for a failure message.
  std::string Text() const;

  /// How many calls a fault or short write fired at, and the first of them
  /// (nullptr when none did).
  int FaultsFired() const;
  const LogEntry* FirstFault() const;
  /// The calls made after the first fault fired, the guard's error-state
  /// calls around them (kErrorStateOps) left out: what the program did
  /// once the fault struck.  Empty without a fault.
  std::vector<LogEntry> AfterFault() const;
  /// Success when the process ended at the first fault: after it, at most
  /// the release of the handle that call came with, then the exit with
  /// kExitFatal.
  ::testing::AssertionResult EndedAtTheFault() const;

 private:
  // Whether the entry at `index` was made as a guarded call.
  bool IsGuarded(size_t index) const;
  std::vector<LogEntry> CallsGuarded(const OpSet& ops, bool guarded) const;

  std::vector<LogEntry> entries_;
  std::array<int, kOpCount> calls_of_op_{};
};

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
