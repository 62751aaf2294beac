// The platform interface over POSIX (Linux, macOS).
//
// Each method gives the effect of the Win32 call it is named after and keeps
// that call's contract: Win32 return values, Win32 error codes in a
// last-error member, left untouched by a call that succeeds.  Paths and
// narrow texts are UTF-8 in the lossless form of platform/narrow_text.h.
// Only posix_platform.cc includes system headers.
//
// A run of the Linux program never reaches six of the methods: it copies
// with no attributes to put right and removes nothing after a failed copy
// (CopyCarriesAttributes false, CopyRemovesWhatItMade true), so neither
// DeleteFileW, SetFileAttributesW, SetFileTime nor GetSystemTimeAsFileTime
// is called; the platform guard always passes (MessageBoxA); and every path
// holds in UTF-8 (ShellExecuteW).  They are kept, some 1 KB of the program,
// because the contract cases hold the fake's answers for the run's Windows
// steps to them on a real POSIX file system, natively and under qemu as on
// a Pi, and the interface stays one for every backend.
#ifndef ZKNEW_PLATFORM_POSIX_PLATFORM_H_
#define ZKNEW_PLATFORM_POSIX_PLATFORM_H_

#include <cstdint>
#include <map>
#include <optional>

#include "platform/platform.h"

namespace zknew {

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() = default;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  // Files

  /// readlink("/proc/self/exe") (macOS: _NSGetExecutablePath), decoded
  /// with NarrowToWide.  Truncates as Win32 does: a path of `size` units or
  /// more gives its first `size` units, no NUL, result `size`, error 122.
  uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) override;

  /// stat, through symbolic links: 0x10 for a folder, 0x20 for a regular
  /// file, kInvalidFileAttributes with 87 for anything else (a FIFO, a
  /// socket, a device).
  uint32_t GetFileAttributesW(const char16_t* path) override;

  /// mkdir with mode 0777, or 0700 for the owner alone (less the umask).
  bool CreateDirectoryW(const char16_t* path, bool owner_only) override;

  /// access(W_OK | X_OK): one system call, nothing written.  A read-only
  /// mount and a folder this user may not write give 5.
  bool CanAddEntries(const char16_t* folder) override;

  /// Makes the destination, which must not exist, a copy of the source,
  /// using the kernel's copy where it can.  On Linux the copy is made under
  /// no name (O_TMPFILE) and linked to the destination once whole
  /// (linkat), where the file system allows; elsewhere the destination is
  /// created exclusively and filled.  Only the exclusive form: with
  /// `fail_if_exists` false it refuses (87).  Any entry at the
  /// destination's name, a symbolic link included, refuses it (80); a
  /// source that is not a regular file (5).  A copy that fails removes the
  /// file it made.
  /// The new file gets the source's permission bits plus owner read and
  /// write, under the umask.
  bool CopyFileW(const char16_t* source, const char16_t* destination,
                 bool fail_if_exists) override;

  /// False: the new file has its own mode (above) and is dated when made.
  bool CopyCarriesAttributes() const override;

  /// True: a copy that fails removes the file it made (above).
  bool CopyRemovesWhatItMade() const override;

  /// unlink: a symbolic link is removed, not what it names.
  bool DeleteFileW(const char16_t* path) override;

  /// chmod: kFileAttributeReadOnly takes every write bit away; without it
  /// the owner may write.  Other attributes have no counterpart.
  bool SetFileAttributesW(const char16_t* path, uint32_t attributes) override;

  /// The lossless UTF-8 of narrow_text.h whatever `code_page`; nothing is
  /// ever replaced.  0 with 122 when `narrow_size` is too small.
  int WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                          const char16_t* wide, int wide_units, char* narrow,
                          int narrow_size) override;

  /// The inverse of WideCharToMultiByte; 0 with 122 when `wide_size` is too
  /// small.
  int MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                          const char* narrow, int narrow_bytes, char16_t* wide,
                          int wide_size) override;

  /// open for GENERIC_READ and/or GENERIC_WRITE with OPEN_EXISTING or
  /// OPEN_ALWAYS (other dispositions fail with 87), never through a
  /// symbolic link at the last component (O_NOFOLLOW: 1921).
  /// Anything but a regular file is refused with 5.  Share mode 0 takes an
  /// exclusive flock, any other a shared one; a lock held elsewhere fails
  /// with 32, a file system without such locks opens unexcluded.  An open
  /// for neither reading nor writing (kFileWriteAttributes) is a read-only
  /// descriptor that takes no lock.  The
  /// descriptor is never inherited by a child process, whatever
  /// `inherit_handle` says: the only child is the desktop opener, which must
  /// not hold the counter file.
  Handle CreateFileW(const char16_t* path, uint32_t desired_access,
                     uint32_t share_mode, bool inherit_handle,
                     uint32_t creation_disposition,
                     uint32_t flags_and_attributes) override;

  /// fstat, except for a descriptor that CreateFileW opened: the open
  /// found it a regular file, which it stays.
  uint32_t GetFileType(Handle file) override;
  /// lseek, except to the start of a descriptor that CreateFileW opened and
  /// no call has moved since: it is there.
  uint32_t SetFilePointer(Handle file, int32_t low, int32_t* high,
                          uint32_t move_method) override;
  bool ReadFile(Handle file, void* buffer, uint32_t count,
                uint32_t* read) override;
  /// A short write returns true with the short count and no error code.
  /// Under a file-size limit (RLIMIT_FSIZE, read once) a write that would
  /// end beyond it fails with 112 before any byte is written.
  bool WriteFile(Handle file, const void* buffer, uint32_t count,
                 uint32_t* written) override;
  bool SetEndOfFile(Handle file) override;
  bool CloseHandle(Handle file) override;
  /// futimens of the last-access and last-write times given; a creation
  /// time has no counterpart and is ignored.
  bool SetFileTime(Handle file, const uint64_t* creation,
                   const uint64_t* last_access,
                   const uint64_t* last_write) override;

  /// flock(LOCK_EX) on the counter file's folder, polled for at most
  /// kCounterLockWaitMs.  Returns the folder's descriptor; kInvalidHandleValue
  /// when the wait runs out or the file system has no such locks.
  Handle LockCounter(const char16_t* counter_path) override;
  void UnlockCounter(Handle lock) override;

  /// nanosleep, resumed after a signal.
  void Sleep(uint32_t milliseconds) override;

  /// clock_gettime(CLOCK_REALTIME) as a FILETIME.
  void GetSystemTimeAsFileTime(uint64_t* time) override;

  // Environment

  /// getenv, decoded as paths are (NarrowToWide); no system call.
  uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                   uint32_t size) override;

  // Error state

  uint32_t SetErrorMode(uint32_t mode) override;
  void SetLastError(uint32_t code) override;
  uint32_t GetLastError() override;

  // Process and desktop

  /// Reports the NT family (platform id 2).
  bool GetVersionExA(OsVersionInfo* info) override;

  /// Writes `text` and a newline to standard error; returns 1 (IDOK), or 0
  /// when the text cannot be written.
  int MessageBoxA(const char* text, const char* caption,
                  uint32_t style) override;

  /// Starts "xdg-open" (macOS: "open") found through PATH with `file` as its
  /// single argument, never through a shell and never waited for, with its
  /// standard input, output and error on the null device.  33 once
  /// it is started; 31 when no opener can be started, 8 without memory, 2
  /// without a file, 31 for a verb other than "open".
  std::intptr_t ShellExecuteA(const char* verb, const char* file,
                              const char* parameters, const char* directory,
                              int show) override;

  /// ShellExecuteA of the texts in the lossless UTF-8 of narrow_text.h.
  std::intptr_t ShellExecuteW(const char16_t* verb, const char16_t* file,
                              const char16_t* parameters,
                              const char16_t* directory, int show) override;

  /// Nothing to do: there is no COM library.
  int32_t CoInitialize() override;
  void CoUninitialize() override;

  [[noreturn]] void ExitProcess(uint32_t exit_status) override;

 private:
  static constexpr uint64_t kNoFileSizeLimit = UINT64_MAX;
  // The process's file-size limit, asked once: kNoFileSizeLimit when
  // there is none.
  uint64_t FileSizeLimit();
  // Marks a descriptor that CreateFileW opened as moved from its start.
  void MarkMovedFromStart(Handle file);

  uint32_t last_error_ = 0;
  uint32_t error_mode_ = 0;
  std::optional<uint64_t> file_size_limit_;
  // The descriptors CreateFileW opened, until CloseHandle: each a regular
  // file, and whether it is still at its start, where the open left it.
  std::map<int, bool> opened_at_start_;
};

}  // namespace zknew

#endif  // ZKNEW_PLATFORM_POSIX_PLATFORM_H_
