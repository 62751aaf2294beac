// An in-memory platform for tests: folders, files and open handles held in
// maps, every call recorded in one ordered log of typed entries, and any call
// made to fail with any error code, or to succeed while leaving a code behind.
//
// The fake models the calls as the program makes them and refuses the rest:
// an argument outside the model fails the running test at that call, with the
// operation and the argument named, and the call fails, changing nothing
// but the last-error code where the call leaves one (87,
// ERROR_INVALID_PARAMETER); it is not logged.  Outside a test (a fuzz
// target) a refusal aborts the process.  The model:
// - opens with share mode 0, GENERIC_READ or GENERIC_WRITE, OPEN_EXISTING or
//   OPEN_ALWAYS and FILE_ATTRIBUTE_NORMAL, inheritable or not (no process
//   here inherits); reads through a handle opened for reading, writes and
//   cuts through one opened for writing, moves through either, and none of
//   these on a file that is not on disk;
// - the open of an existing file for FILE_WRITE_ATTRIBUTES alone, sharing
//   everything, which excludes no other open and is excluded by none, and
//   through it SetFileTime of the last-write time alone;
// - moves from the start of the file (FILE_BEGIN), with a high part, to a
//   position that is not negative;
// - copies that never replace a file (fail_if_exists), which carry the
//   source's attributes and last-write time over as Win32's does, or, set
//   so, give the new file the archive bit and the time of the copy as the
//   POSIX copy does;
// - a disk with room for only so many bytes of copies: a copy that does not
//   fit leaves its destination empty or cut and fails with 112, as Win32's
//   does, or, set so, removes it, as the POSIX copy does;
// - the removal of a file, which an open for reading or writing excludes
//   (32) as it excludes every other open;
// - attribute changes of a file to any of read-only, hidden, system and
//   archive, or to FILE_ATTRIBUTE_NORMAL alone;
// - the system time, which starts at 2026-01-01 and goes on as Sleep
//   passes time;
// - folders made with default security or for their owner alone, which
//   only the log tells apart;
// - the question whether new entries may be made in a folder (named with a
//   separator at its end): yes unless the folder is read-only (5) or is no
//   folder (3);
// - the process's environment, which holds what SetEnvironment put there
//   (nothing until then), read into a buffer of at least one unit;
// - conversions of a counted text into a buffer (never a size query) in the
//   ANSI code page, flags 0 to narrow text and MB_PRECOMPOSED back;
// - the counter lock of a counter that no other process updates: it is had at
//   once, one at a time, and given back with UnlockCounter, never to a file
//   operation; only a fault makes it fail (kInvalidHandleValue, no code
//   left).  The wait for another process's update belongs to the real
//   backends and is not modelled;
// - the desktop: ShellExecuteA and ShellExecuteW with "Open" and empty (not
//   absent) parameters and folder, which take every request (42) without
//   looking for the file,
//   and MessageBoxA with a text, the OK button and no caption, which the user
//   dismisses;
// - the version query with an OSVERSIONINFOA (size 148).
// Where the program can tell, the fake behaves as Win32 does: the codes a
// missing file or folder leaves (2 and 3), an open file excluding every other
// open (32), ERROR_ALREADY_EXISTS after an OPEN_ALWAYS of an existing file,
// GetModuleFileNameW's truncation, the refusal of the platform's wildcards
// in names (123: "?" and "*" in a Windows build, which a Linux build takes
// as characters of a name), a handle that is not open (6), a conversion of
// an empty text (87), no attributes for a file that is not on disk (87).
// platform_contract_test.cc runs the fake and the real backends through the
// same cases.  Paths are compared exactly (case included), have no length limit
// and are separated by kSeparator; the root, the empty text before a leading
// separator, always exists.  Successful calls leave the last-error code as it
// was unless Win32 sets it.  Misuse of the fake itself (a rule for a call that
// cannot fail) is a GoogleTest failure.
#ifndef ZKNEW_TESTING_FAKE_PLATFORM_H_
#define ZKNEW_TESTING_FAKE_PLATFORM_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "testing/fake_log.h"

namespace zknew {

/// A path written with "/" between its parts, as the platform spells it:
/// "/" becomes kSeparator and the rest is read as UTF-8 (bytes that are not
/// valid UTF-8 become U+DC80..U+DCFF).  FakePath("/p/files") is "\p\files"
/// in a Windows build.
std::u16string FakePath(std::string_view utf8_with_slashes);

/// Thrown by FakePlatform::ExitProcess, so that a test regains control where
/// the process would end.
struct FakeExit {
  uint32_t status;
};

/// Calls `function` and returns the exit status if it ended the process.
template <typename Function>
std::optional<uint32_t> ExitStatusOf(Function&& function) {
  try {
    std::forward<Function>(function)();
  } catch (const FakeExit& exit) {
    return exit.status;
  }
  return std::nullopt;
}

/// When an injected fault fires.
struct Fault {
  /// Which matching call fails, counting from 1 since the rule was set;
  /// 0 fails every call.
  int nth = 0;
  /// The last-error code left behind; 0 takes the operation's default.
  uint32_t error = 0;
  /// The call does its work and reports success, but leaves `error`.  A
  /// call whose work fails all the same (a copy onto a full disk, the
  /// attributes of a name that nothing has) reports that failure with its
  /// own code.
  bool returns_ok = false;
};

/// A folder, or a file (on disk, or a pipe or device that opens as one).
enum class EntryKind { kFolder, kFile };

class FakePlatform final : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // Laying out and inspection.  Laying out neither logs nor checks the
  // parent, and replaces what was at the path.

  void AddFolder(std::u16string_view path);
  /// A disk file holding `bytes`.
  void AddFile(std::u16string_view path, std::string_view bytes);
  /// A file that is not on disk: it opens as a file does, and GetFileType
  /// reports `file_type` (kFileTypePipe, kFileTypeChar).  It holds no bytes.
  void AddNonDiskFile(std::u16string_view path, uint32_t file_type);
  /// A read-only file refuses write opens and removal (5) and reports
  /// kFileAttributeReadOnly, which a copy carries over as Win32's does; a
  /// read-only folder refuses new entries inside it (5).
  void SetReadOnly(std::u16string_view path);
  bool IsReadOnly(std::u16string_view path) const;
  /// Gives the file at `path` the attribute bits `attributes` in place of
  /// its own (the archive bit, as a file laid out has).
  void SetAttributes(std::u16string_view path, uint32_t attributes);
  /// The attribute bits of the file at `path`, as GetFileAttributesW
  /// reports them; kInvalidFileAttributes where it reports none.
  uint32_t Attributes(std::u16string_view path) const;
  /// The last-write time of the file at `path`: 0 for a file laid out,
  /// what a copy and SetFileTime give it.  Writes leave it.
  uint64_t LastWriteTime(std::u16string_view path) const;
  /// Another process holds the file at `path` open with share mode 0 for
  /// the next `milliseconds` of the fake's clock: every open of it, a copy
  /// from it and its removal fail with 32 until Sleep has passed that time.
  void HoldFile(std::u16string_view path, uint32_t milliseconds);
  /// Removes the entry at `path` and, for a folder, all below it.
  void Remove(std::u16string_view path);

  std::optional<EntryKind> KindOf(std::u16string_view path) const;
  /// The bytes of a file, or nothing when there is none.
  std::optional<std::string> FileBytes(std::u16string_view path) const;
  /// The path of every folder and file, the root aside, in path order.
  std::vector<std::u16string> Paths() const;
  /// The whole tree, one line per entry in path order, for comparing before
  /// and after: "d /p", "f /p/files/counter.txt \" 41\\r\\n\"", with " ro"
  /// after read-only entries and the type after files not on disk
  /// ("f /p/x \"\" PIPE").
  std::vector<std::string> Listing() const;
  /// Open file handles plus held counter locks.
  int OpenHandleCount() const;
  /// Releases every open file, lock and COM apartment, as the system does
  /// when a process ends, so that another run can follow.
  void EndProcess();

  // Process and system state.

  /// The executable's path that GetModuleFileNameW reports: any text.
  /// FakePath("/p/zknew") until set.
  void SetModulePath(std::u16string path) { module_path_ = std::move(path); }
  /// The time GetSystemTimeAsFileTime reports now.
  uint64_t SystemTime() const;
  /// Sets the environment variable `name` to `value` (UTF-8, "/" as the
  /// separator, as FakePath reads it); nothing removes it.
  void SetEnvironment(std::string_view name, std::string_view value) {
    environment_[FakePath(name)] = FakePath(value);
  }
  /// Sets it to `value` as it is, "/" kept as "/".
  void SetRawEnvironment(std::string_view name, std::u16string value) {
    environment_[FakePath(name)] = std::move(value);
  }
  /// Whether copies carry the source's attributes and last-write time over
  /// (true until set), as CopyCarriesAttributes reports.
  void SetCopyCarriesAttributes(bool carries) { copy_carries_ = carries; }
  /// Whether a copy that fails removes the file it made (false until set),
  /// as CopyRemovesWhatItMade reports.
  void SetCopyRemovesWhatItMade(bool removes) { copy_removes_ = removes; }
  /// The room left on the disk for the bytes that copies write: no bound
  /// until set.  A copy whose source does not fit makes its destination
  /// with the bytes that fit (none on a full disk), which use the room up,
  /// and fails with 112 (ERROR_DISK_FULL); what it made stays, unless the
  /// copy removes what it made.  A removal gives the file's bytes back.
  /// Only copies and removals change the room.
  void SetRoomForCopies(std::optional<uint64_t> bytes) { room_ = bytes; }
  /// What GetVersionExA reports (2 and 6.1.7601 until set).  A failing
  /// query: Fail(Op::GetVersionExA).
  void SetPlatformId(uint32_t id) { platform_id_ = id; }
  void SetVersion(uint32_t major, uint32_t minor, uint32_t build) {
    major_ = major, minor_ = minor, build_ = build;
  }
  uint32_t error_mode() const { return error_mode_; }
  /// CoInitialize calls not yet balanced by CoUninitialize.
  int com_depth() const { return com_depth_; }

  /// Makes the narrow conversion act like a code page that lacks some
  /// characters: each listed UTF-16 unit becomes the given bytes.  Without
  /// one, the conversion is the lossless UTF-8 of narrow_text.h.
  void SetNarrowReplacements(std::map<char16_t, std::string> replacements) {
    replacements_ = std::move(replacements);
  }

  /// Runs `hook` at the end of every call of `op`, just before it returns,
  /// to look at the state of the caller's thread (the floating-point
  /// setting, say) at that moment.
  void OnCall(Op op, std::function<void()> hook) {
    hooks_[op] = std::move(hook);
  }

  // Fault injection.

  /// Makes calls of `op`, or of any of `ops`, fail as `fault` says: its
  /// `nth` counts the calls of all of them together.  Rules add up; the
  /// first rule that fires decides.  A call fails the way Win32 reports
  /// failure.
  void Fail(Op op, Fault fault = {}) { Fail(OpSet{op}, fault); }
  void Fail(const OpSet& ops, Fault fault);
  /// The `nth` WriteFile from now writes only `bytes_written` bytes (at
  /// most), reports success and leaves no code.
  void ShortWrite(int nth, uint32_t bytes_written);
  /// Drops every rule.
  void ClearFailures();

  // The call log: every call, in order, and the questions the tests ask of
  // it (fake_log.h).

  const CallLog& log() const { return log_; }
  void ClearLog() { log_.Clear(); }

  /// The operations whose arguments the fake has held to its model (and so
  /// may refuse) since the process started, in any fake: what the table of
  /// refusals must show a refusal of.
  static const OpSet& OpsWithArgumentChecks();

  // Platform.

  uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) override;
  uint32_t GetFileAttributesW(const char16_t* path) override;
  bool CreateDirectoryW(const char16_t* path, bool owner_only) override;
  bool CanAddEntries(const char16_t* folder) override;
  bool CopyFileW(const char16_t* source, const char16_t* destination,
                 bool fail_if_exists) override;
  bool CopyCarriesAttributes() const override { return copy_carries_; }
  bool CopyRemovesWhatItMade() const override { return copy_removes_; }
  bool DeleteFileW(const char16_t* path) override;
  bool SetFileAttributesW(const char16_t* path, uint32_t attributes) override;
  int WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                          const char16_t* wide, int wide_units, char* narrow,
                          int narrow_size) override;
  int MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                          const char* narrow, int narrow_bytes, char16_t* wide,
                          int wide_size) override;
  Handle CreateFileW(const char16_t* path, uint32_t desired_access,
                     uint32_t share_mode, bool inherit_handle,
                     uint32_t creation_disposition,
                     uint32_t flags_and_attributes) override;
  uint32_t GetFileType(Handle file) override;
  uint32_t SetFilePointer(Handle file, int32_t low, int32_t* high,
                          uint32_t move_method) override;
  bool ReadFile(Handle file, void* buffer, uint32_t count,
                uint32_t* read) override;
  bool WriteFile(Handle file, const void* buffer, uint32_t count,
                 uint32_t* written) override;
  bool SetEndOfFile(Handle file) override;
  bool CloseHandle(Handle file) override;
  bool SetFileTime(Handle file, const uint64_t* creation,
                   const uint64_t* last_access,
                   const uint64_t* last_write) override;
  Handle LockCounter(const char16_t* counter_path) override;
  void UnlockCounter(Handle lock) override;
  void Sleep(uint32_t milliseconds) override;
  void GetSystemTimeAsFileTime(uint64_t* time) override;
  uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                   uint32_t size) override;
  uint32_t SetErrorMode(uint32_t mode) override;
  void SetLastError(uint32_t code) override;
  uint32_t GetLastError() override;
  bool GetVersionExA(OsVersionInfo* info) override;
  int MessageBoxA(const char* text, const char* caption,
                  uint32_t style) override;
  std::intptr_t ShellExecuteA(const char* verb, const char* file,
                              const char* parameters, const char* directory,
                              int show) override;
  std::intptr_t ShellExecuteW(const char16_t* verb, const char16_t* file,
                              const char16_t* parameters,
                              const char16_t* directory, int show) override;
  int32_t CoInitialize() override;
  void CoUninitialize() override;
  [[noreturn]] void ExitProcess(uint32_t exit_status) override;

 private:
  struct Entry {
    EntryKind kind;
    std::string bytes;
    uint32_t file_type = kFileTypeDisk;
    // A file's attribute bits; of a folder's only the read-only bit.
    uint32_t attributes = 0;
    uint64_t last_write = 0;
  };
  struct OpenFile {
    std::u16string path;
    uint32_t access = 0;
    int64_t position = 0;
  };
  struct Rule {
    OpSet ops;
    Fault fault;
    int seen = 0;
  };

  // True when `modelled`; otherwise the running test fails at this call,
  // with `argument` named, and the call is to fail (with 87, where it leaves
  // a code).
  bool ArgumentInModel(Op op, bool modelled, std::string_view argument);
  // The fault lines around every call that can fail.  Begin reports
  // whether the call is to do its work: false when a fault makes it fail,
  // with the fault's code already left.  Log leaves the code of a fault
  // that lets the call succeed, then logs the call and runs its hook;
  // Finish logs it with `result`, which it returns.
  bool Begin(Op op);
  // The model's checks of a call on `file`: no lock's handle, and with
  // `access`, an open file on disk opened with one of its bits.
  bool ModelsHandle(Op op, Handle file, uint32_t access = 0);
  // Begin, then the open file of `file`; nullptr (with 6 for a handle that
  // is not open) when the call is not to do its work.
  OpenFile* BeginWith(Op op, Handle file);
  void Log(LogEntry call);
  template <typename Result>
  Result Finish(LogEntry call, Result result) {
    // A call that reports FALSE failed at its work: its own code stands.
    if constexpr (std::is_same_v<Result, bool>) {
      if (!result) code_at_finish_.reset();
    }
    call.result = static_cast<int64_t>(result);
    Log(std::move(call));
    return result;
  }

  // The model's checks of a conversion, and the conversion of `text` (as
  // UTF-8, for the log; `length` units or bytes) into `converted`, delivered
  // to `out` (`size` units).
  bool ModelsConversion(Op op, uint32_t code_page, uint32_t flags,
                        uint32_t modelled_flags, bool has_text, int length,
                        bool has_buffer, int size);
  template <typename Unit>
  int Convert(Op op, std::string text, int length,
              const std::basic_string<Unit>& converted, Unit* out, int size);

  const Entry* Find(std::u16string_view path) const;
  Entry& EntryOf(const OpenFile& open);
  // Whether an open for reading or writing holds the file `name`, this
  // process's or another's (HoldFile).  Every such open has share mode 0
  // and so excludes every other open, the copy's and a removal too; an
  // open for the attributes shares everything.
  bool IsHeld(const std::u16string& name) const;
  // 0 when `path` names a place where an entry may be, else the code Win32
  // gives for it: 123 for a wildcard of the platform (kWildcards: "?" or "*"
  // in a Windows build, none elsewhere), 3 for a missing parent folder, and,
  // for a new entry, 5 for a read-only parent folder.
  uint32_t PathError(std::u16string_view path, bool new_entry) const;
  std::string Narrow(std::u16string_view wide) const;

  std::map<std::u16string, Entry> entries_;
  std::map<Handle, OpenFile> handles_;
  std::set<Handle> locks_;
  Handle next_handle_ = 1;
  // Files another process holds, with the time on the clock it lets go.
  std::map<std::u16string, uint64_t> held_until_;
  // The time the calls of Sleep have passed, in milliseconds.
  uint64_t clock_ms_ = 0;

  bool copy_carries_ = true;
  bool copy_removes_ = false;
  std::optional<uint64_t> room_;
  std::u16string module_path_;
  std::map<std::u16string, std::u16string> environment_;
  uint32_t platform_id_ = kPlatformWin32Nt;
  uint32_t major_ = 6, minor_ = 1, build_ = 7601;
  uint32_t error_mode_ = 0;
  uint32_t last_error_ = 0;
  int com_depth_ = 0;
  std::map<char16_t, std::string> replacements_;

  std::vector<Rule> rules_;
  std::vector<std::pair<int, uint32_t>> short_writes_;  // countdown, bytes
  // The call in progress: a fault fired for it, and the code a fault that
  // lets it succeed leaves at its end.
  bool fault_in_call_ = false;
  std::optional<uint32_t> code_at_finish_;

  CallLog log_;
  std::map<Op, std::function<void()>> hooks_;
};

}  // namespace zknew

#endif  // ZKNEW_TESTING_FAKE_PLATFORM_H_
