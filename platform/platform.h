// The one boundary between zknew and the system it runs on.
//
// Every operation the program makes on files, folders, error state, the
// desktop and the process goes through this interface.  Each method but five
// is named after the Win32 call it stands for and keeps that call's
// contract: it returns what Win32 returns and leaves the thread's last-error
// code as Win32 leaves it (untouched by most successful calls, set on
// failure).  The five stand for what no one Win32 call gives on every
// system: LockCounter and UnlockCounter (a named mutex on Windows, flock on
// POSIX), CanAddEntries (a probe file on Windows, access on POSIX), and
// CopyCarriesAttributes and CopyRemovesWhatItMade, which ask no system at all
// but tell how the backend's copy behaves.  Error codes are Win32 numbers on
// every platform.  Backends: Win32 (the real calls), POSIX (the same effects
// on Linux and macOS) and an in-memory fake for tests.
#ifndef ZKNEW_PLATFORM_PLATFORM_H_
#define ZKNEW_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zknew {

/// An open file or lock.  Win32 backend: a HANDLE; POSIX: a descriptor.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandleValue = -1;

/// The folder separator of the platform, which the paths the program
/// builds put between their names ("files", then "counter.txt").
#if defined(_WIN32)
inline constexpr char16_t kSeparator = u'\\';
#else
inline constexpr char16_t kSeparator = u'/';
#endif

/// The characters that the platform reads as wildcards in a path, and so
/// that no file or folder name holds: "?" and "*" on Windows, whose calls
/// refuse a path with one (123, ERROR_INVALID_NAME).  None elsewhere, where
/// they are characters of a name like any other.
#if defined(_WIN32)
inline constexpr std::u16string_view kWildcards = u"?*";
#else
inline constexpr std::u16string_view kWildcards = u"";
#endif

/// The position of the first wildcard in `path`, or npos when it holds none.
inline size_t FirstWildcard(std::u16string_view path) {
  return path.find_first_of(kWildcards);
}

inline bool HoldsWildcard(std::u16string_view path) {
  return FirstWildcard(path) != std::u16string_view::npos;
}

// Win32 constants, under names that do not clash with <windows.h> macros.
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;
inline constexpr uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr uint32_t kFileAttributeHidden = 0x02;
inline constexpr uint32_t kFileAttributeSystem = 0x04;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
/// What a file that no one has marked otherwise reports.
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kFileWriteAttributes = 0x100;
// FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE: an open that
// excludes no other.
inline constexpr uint32_t kFileShareAll = 0x7;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
inline constexpr uint32_t kFileBegin = 0;
inline constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFF;
inline constexpr uint32_t kFileTypeUnknown = 0;
inline constexpr uint32_t kFileTypeDisk = 1;
inline constexpr uint32_t kFileTypeChar = 2;
inline constexpr uint32_t kFileTypePipe = 3;
inline constexpr uint32_t kCodePageAnsi = 0;     // CP_ACP
inline constexpr uint32_t kMbPrecomposed = 0x1;  // MB_PRECOMPOSED
inline constexpr uint32_t kSemFailCriticalErrors = 0x0001;
inline constexpr uint32_t kSemNoOpenFileErrorBox = 0x8000;
inline constexpr int kSwShowNormal = 1;
/// ShellExecuteA's result when no application is associated with the file.
inline constexpr std::intptr_t kSeErrNoAssoc = 31;   // SE_ERR_NOASSOC
inline constexpr uint32_t kPlatformWin32Nt = 2;      // VER_PLATFORM_WIN32_NT
inline constexpr uint32_t kOsVersionInfoSize = 148;  // sizeof(OSVERSIONINFOA)
inline constexpr uint32_t kMbTaskModalSetForeground = 0x12000;

// Win32 error codes the program names.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorArenaTrashed = 7;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidBlock = 9;
inline constexpr uint32_t kErrorBadEnvironment = 10;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorHandleDiskFull = 39;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorNegativeSeek = 131;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorEnvvarNotFound = 203;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
inline constexpr uint32_t kErrorCantResolveFilename = 1921;

/// How long LockCounter waits for another process's counter update.
inline constexpr uint32_t kCounterLockWaitMs = 5000;

/// The fields of OSVERSIONINFOA that the program reads, with the size field
/// the caller sets.  The backend copies the system's answer into it.
struct OsVersionInfo {
  uint32_t size = 0;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  uint32_t build_number = 0;
  uint32_t platform_id = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Files

  /// Writes the executable's full path into `buffer` (`size` units).  Returns
  /// the number of units written without the NUL.  When the path does not fit
  /// it writes the first `size` units, no NUL, returns `size` and leaves
  /// ERROR_INSUFFICIENT_BUFFER.  Returns 0 on failure.
  virtual uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) = 0;

  /// The attributes of the NUL-terminated `path` (bit 0x10: a folder), or
  /// kInvalidFileAttributes with the reason left as last-error code.
  /// Symbolic links are followed.  Only files and folders have attributes:
  /// anything else at the name (a FIFO, a socket, a device) cannot be
  /// examined, and gives kInvalidFileAttributes with 87.
  virtual uint32_t GetFileAttributesW(const char16_t* path) = 0;

  /// Creates the last folder of `path`.  `owner_only` stands for security
  /// attributes whose descriptor grants the folder's owner alone, which
  /// the user's own data folder takes; without it, default security.
  /// False on failure (183 when the name exists, 3 when the parent is
  /// missing).
  virtual bool CreateDirectoryW(const char16_t* path, bool owner_only) = 0;

  /// Whether this user may make new entries in the folder `folder` (which
  /// ends in a separator), asked of the system so that nothing stays
  /// behind.  False on failure: 5 (ERROR_ACCESS_DENIED) when the folder's
  /// permissions, a read-only mount or share refuse it, 19
  /// (ERROR_WRITE_PROTECT) for a write-protected medium, 3 when the folder
  /// is missing, any other code when the question could not be answered.
  /// Whatever other files the folder holds never decide the answer.
  virtual bool CanAddEntries(const char16_t* folder) = 0;

  /// Copies `source` onto `destination` byte for byte.  With
  /// `fail_if_exists` false an existing destination file is replaced.
  /// Win32 carries the source's attributes (read-only, hidden, system) and
  /// its last-write time over; see CopyCarriesAttributes.
  virtual bool CopyFileW(const char16_t* source, const char16_t* destination,
                         bool fail_if_exists) = 0;

  /// True when CopyFileW gives the new file the source's attributes and
  /// last-write time, as Win32's does, so that the run must make the new
  /// file visible, writable and dated itself.  False where the copy makes a
  /// file of its own, writable by its owner and dated when it was made, and
  /// nothing need follow it.  Not a system call: it cannot fail and leaves
  /// the last-error code as it was.
  virtual bool CopyCarriesAttributes() const = 0;

  /// True when a CopyFileW that fails removes the file it made itself, so
  /// that a failed copy leaves the name as it found it.  False where the
  /// copy may leave that file behind, empty or cut (Win32's does when the
  /// disk fills): a copy that never replaces a file has made the one at the
  /// name only where it failed for want of room (112, 39), and only then
  /// does the run remove it.  Not a system call: it cannot fail and leaves
  /// the last-error code as it was.
  virtual bool CopyRemovesWhatItMade() const = 0;

  /// Removes the file at `path`.  False on failure (2 when there is none,
  /// 3 when its folder is missing, 5 for a folder).
  virtual bool DeleteFileW(const char16_t* path) = 0;

  /// Sets the attributes of the file at `path`: kFileAttributeNormal alone,
  /// or any of kFileAttributeReadOnly, kFileAttributeHidden,
  /// kFileAttributeSystem and the archive bit.  False on failure.
  virtual bool SetFileAttributesW(const char16_t* path,
                                  uint32_t attributes) = 0;

  /// Converts `wide` (`wide_units` units) to narrow text in `code_page` with
  /// `flags`, no default character.  Returns the bytes written to `narrow`
  /// (`narrow_size` bytes), or the bytes needed when `narrow_size` is 0; 0 on
  /// failure.  Characters the code page lacks are replaced the platform's way.
  virtual int WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                                  const char16_t* wide, int wide_units,
                                  char* narrow, int narrow_size) = 0;

  /// Converts `narrow` (`narrow_bytes` bytes) back to wide text.  Returns the
  /// units written to `wide` (`wide_size` units), or the units needed when
  /// `wide_size` is 0; 0 on failure.
  virtual int MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                                  const char* narrow, int narrow_bytes,
                                  char16_t* wide, int wide_size) = 0;

  /// Opens `path`.  `inherit_handle` stands for security attributes with no
  /// descriptor and bInheritHandle set.  Where users make symbolic links
  /// without a privilege (POSIX), one at the path's last component is
  /// never opened through: the open fails with 1921
  /// (ERROR_CANT_RESOLVE_FILENAME) and the file it names is not touched;
  /// Windows, where making one takes a privilege, follows it.  Returns
  /// kInvalidHandleValue on failure (32 while another open excludes it).
  /// OPEN_ALWAYS on an existing file succeeds and leaves ERROR_ALREADY_EXISTS.
  /// An open for kFileWriteAttributes alone, with kFileShareAll, neither
  /// excludes other opens nor is excluded by them.
  virtual Handle CreateFileW(const char16_t* path, uint32_t desired_access,
                             uint32_t share_mode, bool inherit_handle,
                             uint32_t creation_disposition,
                             uint32_t flags_and_attributes) = 0;

  /// kFileTypeDisk for a file on disk; kFileTypeUnknown with a last-error
  /// code on failure.
  virtual uint32_t GetFileType(Handle file) = 0;

  /// Moves the file position to the 64-bit offset (`*high` << 32 | low) from
  /// `move_method`, or to the signed `low` when `high` is null.  Returns the
  /// low part of the new position and puts the high part in `*high`;
  /// kInvalidSetFilePointer with a last-error code on failure.
  virtual uint32_t SetFilePointer(Handle file, int32_t low, int32_t* high,
                                  uint32_t move_method) = 0;

  /// Reads up to `count` bytes at the current position.  `*read` 0 with true
  /// is the end of the file.
  virtual bool ReadFile(Handle file, void* buffer, uint32_t count,
                        uint32_t* read) = 0;

  /// Writes `count` bytes at the current position; `*written` may be short.
  virtual bool WriteFile(Handle file, const void* buffer, uint32_t count,
                         uint32_t* written) = 0;

  /// Cuts the file at its current position.
  virtual bool SetEndOfFile(Handle file) = 0;

  /// Releases an open file, ending its exclusion of other opens.
  virtual bool CloseHandle(Handle file) = 0;

  /// Sets the times of the open `file` (opened with kFileWriteAttributes)
  /// that are not null, each a count of 100-nanosecond intervals since
  /// 1601-01-01 UTC (a FILETIME).  False on failure.
  virtual bool SetFileTime(Handle file, const uint64_t* creation,
                           const uint64_t* last_access,
                           const uint64_t* last_write) = 0;

  /// Takes the lock that serialises counter updates between processes for
  /// the counter file at `counter_path`, waiting kCounterLockWaitMs at most.
  /// Returns kInvalidHandleValue when it cannot be had; never sets or relies
  /// on the last-error code.
  virtual Handle LockCounter(const char16_t* counter_path) = 0;

  /// Releases a lock taken by LockCounter.
  virtual void UnlockCounter(Handle lock) = 0;

  /// Suspends the calling thread for about `milliseconds`.  Cannot fail and
  /// leaves the last-error code as it was.
  virtual void Sleep(uint32_t milliseconds) = 0;

  /// The current time, UTC, as a FILETIME (see SetFileTime).  Cannot fail
  /// and leaves the last-error code as it was.
  virtual void GetSystemTimeAsFileTime(uint64_t* time) = 0;

  // Environment

  /// Writes the value of the process's environment variable `name` and a
  /// NUL into `buffer` (`size` units) and returns its length in units,
  /// without the NUL.  When it does not fit, returns the units it needs,
  /// the NUL included, and the buffer's contents are undefined.  0 with
  /// ERROR_ENVVAR_NOT_FOUND (203) when there is no such variable; 0 for an
  /// empty value too.
  virtual uint32_t GetEnvironmentVariableW(const char16_t* name,
                                           char16_t* buffer, uint32_t size) = 0;

  // Error state

  /// Sets the process error mode and returns the previous one.
  virtual uint32_t SetErrorMode(uint32_t mode) = 0;
  virtual void SetLastError(uint32_t code) = 0;
  virtual uint32_t GetLastError() = 0;

  // Process and desktop

  /// Fills `info` (whose `size` the caller has set).  False on failure.
  virtual bool GetVersionExA(OsVersionInfo* info) = 0;

  /// Shows a message box with no owner window; returns when it is dismissed.
  virtual int MessageBoxA(const char* text, const char* caption,
                          uint32_t style) = 0;

  /// Asks the desktop to apply `verb` to `file` with no owner window, and
  /// returns without waiting for the application.  Above 32 means success.
  virtual std::intptr_t ShellExecuteA(const char* verb, const char* file,
                                      const char* parameters,
                                      const char* directory, int show) = 0;

  /// ShellExecuteA with wide texts, for a file whose path the ANSI code
  /// page cannot hold.  Where the system lacks the call (the SHELL32 of
  /// Windows 95), 31 (SE_ERR_NOASSOC).
  virtual std::intptr_t ShellExecuteW(const char16_t* verb,
                                      const char16_t* file,
                                      const char16_t* parameters,
                                      const char16_t* directory, int show) = 0;

  /// Opens a single-threaded COM apartment on the calling thread.
  virtual int32_t CoInitialize() = 0;
  virtual void CoUninitialize() = 0;

  /// Ends the process with `exit_status`.
  [[noreturn]] virtual void ExitProcess(uint32_t exit_status) = 0;
};

}  // namespace zknew

#endif  // ZKNEW_PLATFORM_PLATFORM_H_
