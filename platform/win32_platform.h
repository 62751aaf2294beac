// The Win32 backend: each method is the Windows call it is named after, with
// the arguments the program's steps give it.  Declared without <windows.h>,
// so that no other file sees the system's macros.
#ifndef ZKNEW_PLATFORM_WIN32_PLATFORM_H_
#define ZKNEW_PLATFORM_WIN32_PLATFORM_H_

#include <cstdint>

#include "platform/platform.h"

namespace zknew {

/// The real Windows calls.  Keeps no state: one object per process, made on
/// the stack of the process entry.
class Win32Platform final : public Platform {
 public:
  uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) override;
  uint32_t GetFileAttributesW(const char16_t* path) override;
  /// Default security, whatever `owner_only` says (see the definition).
  bool CreateDirectoryW(const char16_t* path, bool owner_only) override;
  /// A hidden temporary file "zkwritecheck" + the process id in hexadecimal
  /// + ".tmp" in the folder, made with CREATE_NEW and deleted on close: no
  /// entry stays.  A name that is taken is no answer and opens nothing: the
  /// next name, with "-" and a number in hexadecimal before ".tmp", is
  /// tried in its place.
  bool CanAddEntries(const char16_t* folder) override;
  bool CopyFileW(const char16_t* source, const char16_t* destination,
                 bool fail_if_exists) override;
  /// True: CopyFileW carries the attributes and the last-write time over.
  bool CopyCarriesAttributes() const override;
  /// False: a CopyFileW that fails may leave the file it made, empty or cut.
  bool CopyRemovesWhatItMade() const override;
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

  /// A named mutex, "Local\zknew-counter-" followed by the hexadecimal
  /// 64-bit FNV-1a hash of the upper-cased counter path, so that every
  /// process working on one counter file meets the same mutex whatever the
  /// case of the path.  Waits at most kCounterLockWaitMs; an abandoned mutex
  /// counts as taken.  The thread's last-error code is the same afterwards.
  Handle LockCounter(const char16_t* counter_path) override;
  /// Releases and closes the mutex; the last-error code is kept.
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
  /// The call of SHELL32, looked up when it is made: 31 where it is not
  /// there (Windows 95).
  std::intptr_t ShellExecuteW(const char16_t* verb, const char16_t* file,
                              const char16_t* parameters,
                              const char16_t* directory, int show) override;
  int32_t CoInitialize() override;
  void CoUninitialize() override;
  [[noreturn]] void ExitProcess(uint32_t exit_status) override;
};

}  // namespace zknew

#endif  // ZKNEW_PLATFORM_WIN32_PLATFORM_H_
