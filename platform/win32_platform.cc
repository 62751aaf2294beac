// The Win32 backend.  This file and the Windows process entry are the only
// ones that see <windows.h>.  Each method makes the one call it is named
// after and hands its result and last-error code back untouched; the
// conversions between the interface's portable types and the Windows types
// are all the code there is, apart from the counter lock.
#include "platform/win32_platform.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <string>

namespace zknew {

// Wide() changes only the type of a pointer, so one char16_t must occupy the space of one wchar_t.
// Sizes counted in char16_t units are then right for the W calls as well.
static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "UTF-16 text is handed to the W calls as it is");
// ToHandle and FromHandle cast between these two, so equal widths mean that a handle makes the
// round trip without losing bits.
static_assert(sizeof(Handle) == sizeof(HANDLE));
static_assert(sizeof(DWORD) == sizeof(uint32_t));

// The interface's constants go to and from the system without any translation, so each must have
// the value of its Windows counterpart. A mismatch stops the build here instead of reaching the
// system as a different flag.
static_assert(kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES);
static_assert(kFileAttributeReadOnly == FILE_ATTRIBUTE_READONLY);
static_assert(kFileAttributeHidden == FILE_ATTRIBUTE_HIDDEN);
static_assert(kFileAttributeSystem == FILE_ATTRIBUTE_SYSTEM);
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kFileAttributeArchive == FILE_ATTRIBUTE_ARCHIVE);
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kGenericRead == GENERIC_READ);
static_assert(kGenericWrite == GENERIC_WRITE);
static_assert(kFileWriteAttributes == FILE_WRITE_ATTRIBUTES);
static_assert(kFileShareAll ==
              (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
static_assert(kOpenExisting == OPEN_EXISTING);
static_assert(kOpenAlways == OPEN_ALWAYS);
static_assert(kFileBegin == FILE_BEGIN);
static_assert(kInvalidSetFilePointer == INVALID_SET_FILE_POINTER);
static_assert(kFileTypeUnknown == FILE_TYPE_UNKNOWN);
static_assert(kFileTypeDisk == FILE_TYPE_DISK);
static_assert(kFileTypeChar == FILE_TYPE_CHAR);
static_assert(kFileTypePipe == FILE_TYPE_PIPE);
static_assert(kCodePageAnsi == CP_ACP);
static_assert(kMbPrecomposed == MB_PRECOMPOSED);
static_assert(kSemFailCriticalErrors == SEM_FAILCRITICALERRORS);
static_assert(kSemNoOpenFileErrorBox == SEM_NOOPENFILEERRORBOX);
static_assert(kSwShowNormal == SW_SHOWNORMAL);
static_assert(kSeErrNoAssoc == SE_ERR_NOASSOC);
static_assert(kPlatformWin32Nt == VER_PLATFORM_WIN32_NT);
// This is the size of the basic ANSI record, without the service-pack fields that OSVERSIONINFOEXA
// adds after it. GetVersionExA below passes the caller's size on, so the number has to be one
// Windows accepts.
static_assert(kOsVersionInfoSize == sizeof(OSVERSIONINFOA));
static_assert(kMbTaskModalSetForeground ==
              (MB_OK | MB_TASKMODAL | MB_SETFOREGROUND));

static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kErrorInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(kErrorArenaTrashed == ERROR_ARENA_TRASHED);
static_assert(kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(kErrorInvalidBlock == ERROR_INVALID_BLOCK);
static_assert(kErrorBadEnvironment == ERROR_BAD_ENVIRONMENT);
static_assert(kErrorWriteProtect == ERROR_WRITE_PROTECT);
static_assert(kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kErrorHandleDiskFull == ERROR_HANDLE_DISK_FULL);
static_assert(kErrorFileExists == ERROR_FILE_EXISTS);
static_assert(kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(kErrorDiskFull == ERROR_DISK_FULL);
static_assert(kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(kErrorInvalidName == ERROR_INVALID_NAME);
static_assert(kErrorNegativeSeek == ERROR_NEGATIVE_SEEK);
static_assert(kErrorAlreadyExists == ERROR_ALREADY_EXISTS);
static_assert(kErrorEnvvarNotFound == ERROR_ENVVAR_NOT_FOUND);
static_assert(kErrorFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE);
static_assert(kErrorNoUnicodeTranslation == ERROR_NO_UNICODE_TRANSLATION);
static_assert(kErrorCantResolveFilename == ERROR_CANT_RESOLVE_FILENAME);

namespace {

// The result points at the same memory as the argument: nothing is copied, it is valid just as
// long, and null stays null.
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
// Handle is an integer and HANDLE a pointer. INVALID_HANDLE_VALUE comes out of FromHandle as -1.
HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// Splits the 64-bit count into the two halves of a FILETIME. For example 0x01D9000012345678 gives
// a high part of 0x01D90000 and a low part of 0x12345678; the cast to DWORD drops the upper bits.
FILETIME ToFileTime(uint64_t time) {
  FILETIME file_time;
  file_time.dwLowDateTime = static_cast<DWORD>(time);
  file_time.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return file_time;
}

// Appends the hexadecimal digits of `value`, `digits` of them.
void AppendHex(std::wstring& text, uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text.push_back(L"0123456789abcdef"[(value >> shift) & 0xFu]);
  }
}

// Processes exclude each other only if they build the same name. Changing this prefix, the
// upper-casing or the hash would let a build with the change and one without it hold the same
// counter at once.
constexpr wchar_t kCounterLockPrefix[] = L"Local\\zknew-counter-";

// The probe names CanAddEntries tries at most: far more than leftovers of
// a folder can ever be, and a bound all the same.
constexpr DWORD kLastProbeAttempt = 0xFFFF;

// ShellExecuteW, which Windows 95's SHELL32 lacks: looked up when a run
// needs it, so that the program still loads there to say why it stops.
using ShellExecuteWFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR,
                                                 LPCWSTR, LPCWSTR, INT);

// Object names may not hold a backslash after the namespace prefix, so the
// path enters the name as a hash.  Upper-casing first makes every spelling
// of one path on a case-insensitive file system meet the same mutex.
std::wstring CounterLockName(const char16_t* counter_path) {
  std::wstring upper(Wide(counter_path));
  if (!upper.empty()) {
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  }
  uint64_t hash = 0xcbf29ce484222325u;
  for (wchar_t unit : upper) {
    for (int shift = 0; shift < 16; shift += 8) {
      hash ^= (static_cast<uint16_t>(unit) >> shift) & 0xFFu;
      hash *= 0x100000001b3u;
    }
  }
  std::wstring name(kCounterLockPrefix);
  AppendHex(name, hash, 16);
  return name;
}

}  // namespace

uint32_t Win32Platform::GetModuleFileNameW(char16_t* buffer, uint32_t size) {
  // A null module means the running executable. `size` counts units, not bytes, and a result equal
  // to it means that the path did not fit.
  return ::GetModuleFileNameW(nullptr, Wide(buffer), size);
}

uint32_t Win32Platform::GetFileAttributesW(const char16_t* path) {
  return ::GetFileAttributesW(Wide(path));
}

bool Win32Platform::CreateDirectoryW(const char16_t* path,
                                     bool /*owner_only*/) {
  // Default security either way: the user's own data folder lies below
  // %APPDATA%, whose access list grants the user alone, and a new folder
  // inherits it.
  return ::CreateDirectoryW(Wide(path), nullptr) != FALSE;
}

bool Win32Platform::CanAddEntries(const char16_t* folder) {
  // The folder's own FILE_ADD_FILE right is no answer: Wine grants it on a
  // read-only mount.  A file made where nothing had its name, and gone
  // when its handle closes, is one the system itself allows or refuses,
  // for the folder's access list, a read-only share and a write-protected
  // medium alike.  Its name holds this process's id, so that two runs at
  // once never take each other's for an answer.  A name that is taken (a
  // probe left behind by a process that died, or by a server that was
  // killed) answers nothing: the next name is tried, as long as names are
  // taken.
  const std::wstring base = std::wstring(Wide(folder)) + L"zkwritecheck";
  const DWORD process = ::GetCurrentProcessId();
  for (DWORD attempt = 0;; ++attempt) {
    std::wstring probe = base;
    AppendHex(probe, process, 8);
    if (attempt != 0) {
      probe += L'-';
      AppendHex(probe, attempt, 8);
    }
    probe += L".tmp";
    const HANDLE file =
        ::CreateFileW(probe.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                          FILE_FLAG_DELETE_ON_CLOSE,
                      nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return true;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
        attempt == kLastProbeAttempt) {
      return false;
    }
  }
}

bool Win32Platform::CopyFileW(const char16_t* source,
                              const char16_t* destination,
                              bool fail_if_exists) {
  return ::CopyFileW(Wide(source), Wide(destination),
                     fail_if_exists ? TRUE : FALSE) != FALSE;
}

// A read-only source therefore gives a read-only copy, which cannot be opened for writing until
// SetFileAttributesW clears that attribute.
bool Win32Platform::CopyCarriesAttributes() const { return true; }

bool Win32Platform::CopyRemovesWhatItMade() const { return false; }

bool Win32Platform::DeleteFileW(const char16_t* path) {
  return ::DeleteFileW(Wide(path)) != FALSE;
}

bool Win32Platform::SetFileAttributesW(const char16_t* path,
                                       uint32_t attributes) {
  return ::SetFileAttributesW(Wide(path), attributes) != FALSE;
}

int Win32Platform::WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                                       const char16_t* wide, int wide_units,
                                       char* narrow, int narrow_size) {
  // The two null arguments leave the replacement character to the system and ask for no report of
  // its use. A `narrow_size` of 0 writes nothing and returns the size needed; a `wide_units` of -1
  // means NUL-terminated input, with the NUL counted in the result.
  return ::WideCharToMultiByte(code_page, flags, Wide(wide), wide_units, narrow,
                               narrow_size, nullptr, nullptr);
}

int Win32Platform::MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                                       const char* narrow, int narrow_bytes,
                                       char16_t* wide, int wide_size) {
  // The two sizes have different units: `narrow_bytes` counts bytes, `wide_size` counts UTF-16
  // units.
  return ::MultiByteToWideChar(code_page, flags, narrow, narrow_bytes,
                               Wide(wide), wide_size);
}

Handle Win32Platform::CreateFileW(const char16_t* path, uint32_t desired_access,
                                  uint32_t share_mode, bool inherit_handle,
                                  uint32_t creation_disposition,
                                  uint32_t flags_and_attributes) {
  // Filled in on each call but passed only when the handle is to be inherited. That is why
  // bInheritHandle can be a fixed TRUE: without inheritance the system gets a null pointer, which
  // means a handle that child processes do not receive.
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  return FromHandle(::CreateFileW(Wide(path), desired_access, share_mode,
                                  inherit_handle ? &attributes : nullptr,
                                  creation_disposition, flags_and_attributes,
                                  nullptr));
}

uint32_t Win32Platform::GetFileType(Handle file) {
  // The unknown type is returned both for a failed call and for a file whose type really is
  // unknown; the last-error code tells the two apart.
  return ::GetFileType(ToHandle(file));
}

uint32_t Win32Platform::SetFilePointer(Handle file, int32_t low, int32_t* high,
                                       uint32_t move_method) {
  // Without a high part, `low` is a signed 32-bit distance by itself. With one, the two form a
  // single 64-bit distance, so the cases need different calls.
  if (high == nullptr) {
    return ::SetFilePointer(ToHandle(file), low, nullptr, move_method);
  }
  // `*high` is input as well as output and must be set by the caller: 1 with a `low` of 0 from the
  // start of the file means offset 4294967296. The local is needed because LONG and int32_t are
  // distinct types.
  LONG high_part = *high;
  const DWORD result =
      ::SetFilePointer(ToHandle(file), low, &high_part, move_method);
  *high = high_part;
  // With a high part, kInvalidSetFilePointer can also be the low half of a valid position, so the
  // caller must check the last-error code too.
  return result;
}

bool Win32Platform::ReadFile(Handle file, void* buffer, uint32_t count,
                             uint32_t* read) {
  // DWORD is a different type from uint32_t, so the count passes through a local. `read` must not
  // be null, as it is written whether or not the call succeeds.
  DWORD done = 0;
  const BOOL ok = ::ReadFile(ToHandle(file), buffer, count, &done, nullptr);
  *read = done;
  // Reading at the end of a file succeeds with a count of 0, so true alone does not mean that
  // bytes arrived.
  return ok != FALSE;
}

bool Win32Platform::WriteFile(Handle file, const void* buffer, uint32_t count,
                              uint32_t* written) {
  DWORD done = 0;
  // The null last argument means no OVERLAPPED structure: writing starts at the current file
  // position and advances it.
  const BOOL ok = ::WriteFile(ToHandle(file), buffer, count, &done, nullptr);
  *written = done;
  return ok != FALSE;
}

bool Win32Platform::SetEndOfFile(Handle file) {
  // The file is cut or extended at its current position, so the position has to be set first.
  return ::SetEndOfFile(ToHandle(file)) != FALSE;
}

bool Win32Platform::CloseHandle(Handle file) {
  // A handle from LockCounter belongs in UnlockCounter instead, because closing a mutex does not
  // release it.
  return ::CloseHandle(ToHandle(file)) != FALSE;
}

bool Win32Platform::SetFileTime(Handle file, const uint64_t* creation,
                                const uint64_t* last_access,
                                const uint64_t* last_write) {
  FILETIME times[3];
  const uint64_t* given[3] = {creation, last_access, last_write};
  // Entries start as null, which tells the system to leave that time unchanged. The others point
  // into `times`, which must therefore live until the call below returns. The order is creation,
  // last access, last write, as SetFileTime expects.
  const FILETIME* passed[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (given[i] != nullptr) {
      times[i] = ToFileTime(*given[i]);
      passed[i] = &times[i];
    }
  }
  return ::SetFileTime(ToHandle(file), passed[0], passed[1], passed[2]) !=
         FALSE;
}

Handle Win32Platform::LockCounter(const char16_t* counter_path) {
  // The counter update's guarded calls read the last-error code; the lock
  // around them must leave it as it found it.
  const DWORD saved_error = ::GetLastError();
  // Stays invalid if the mutex cannot be created, the wait runs out or the wait fails; the caller
  // sees one result for all three.
  Handle result = kInvalidHandleValue;
  const std::wstring name = CounterLockName(counter_path);
  // Opens the mutex if another process has already made it, which counts as success. FALSE claims
  // no ownership at creation, so creator and latecomer both acquire it through the same wait.
  if (HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str())) {
    const DWORD wait = ::WaitForSingleObject(mutex, kCounterLockWaitMs);
    // An abandoned mutex was held by a process that ended mid-update; the
    // counter file is whatever it left, and the lock is now ours.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
      // The handle stays open and passes to the caller, who gives it back through UnlockCounter.
      // Windows ties a mutex to the thread that acquired it, so that same thread must do so.
      result = FromHandle(mutex);
    } else {
      ::CloseHandle(mutex);
    }
  }
  ::SetLastError(saved_error);
  return result;
}

void Win32Platform::UnlockCounter(Handle lock) {
  // Expects a handle from a successful LockCounter. The release comes before the close, since the
  // handle is unusable afterwards.
  const DWORD saved_error = ::GetLastError();
  ::ReleaseMutex(ToHandle(lock));
  ::CloseHandle(ToHandle(lock));
  ::SetLastError(saved_error);
}

void Win32Platform::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

void Win32Platform::GetSystemTimeAsFileTime(uint64_t* time) {
  // The high half is widened to 64 bits before the shift below; shifting a 32-bit value by 32
  // would be undefined.
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  *time = uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
}

uint32_t Win32Platform::GetEnvironmentVariableW(const char16_t* name,
                                                char16_t* buffer,
                                                uint32_t size) {
  return ::GetEnvironmentVariableW(Wide(name), Wide(buffer), size);
}

uint32_t Win32Platform::SetErrorMode(uint32_t mode) {
  // Returns the previous mode, which a caller needs in order to restore it. The mode applies to
  // the whole process.
  return ::SetErrorMode(mode);
}

void Win32Platform::SetLastError(uint32_t code) { ::SetLastError(code); }

uint32_t Win32Platform::GetLastError() { return ::GetLastError(); }

bool Win32Platform::GetVersionExA(OsVersionInfo* info) {
  // Room for the extended record too, whatever size the caller names; the
  // system writes no more than the size field allows.
  OSVERSIONINFOEXA record{};
  record.dwOSVersionInfoSize = info->size;
  const BOOL ok = ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&record));
  // Copied whether or not the call succeeded. The record began as zeros, so fields the system did
  // not write come out as 0.
  info->major_version = record.dwMajorVersion;
  info->minor_version = record.dwMinorVersion;
  info->build_number = record.dwBuildNumber;
  info->platform_id = record.dwPlatformId;
  return ok != FALSE;
}

int Win32Platform::MessageBoxA(const char* text, const char* caption,
                               uint32_t style) {
  return ::MessageBoxA(nullptr, text, caption, style);
}

std::intptr_t Win32Platform::ShellExecuteA(const char* verb, const char* file,
                                           const char* parameters,
                                           const char* directory, int show) {
  // The HINSTANCE returned is not a real handle but a number: above 32 means success, lower values
  // are error codes such as kSeErrNoAssoc.
  return reinterpret_cast<std::intptr_t>(
      ::ShellExecuteA(nullptr, verb, file, parameters, directory, show));
}

std::intptr_t Win32Platform::ShellExecuteW(const char16_t* verb,
                                           const char16_t* file,
                                           const char16_t* parameters,
                                           const char16_t* directory,
                                           int show) {
  const HMODULE shell = ::GetModuleHandleA("shell32.dll");
  const FARPROC found =
      shell != nullptr ? ::GetProcAddress(shell, "ShellExecuteW") : nullptr;
  if (found == nullptr) return SE_ERR_NOASSOC;
  const auto shell_execute = reinterpret_cast<ShellExecuteWFunction>(
      reinterpret_cast<void (*)()>(found));
  return reinterpret_cast<std::intptr_t>(
      shell_execute(nullptr, Wide(verb), Wide(file), Wide(parameters),
                    Wide(directory), show));
}

// Both S_OK and S_FALSE are successes, and each needs a matching CoUninitialize.
int32_t Win32Platform::CoInitialize() { return ::CoInitialize(nullptr); }

void Win32Platform::CoUninitialize() { ::CoUninitialize(); }

void Win32Platform::ExitProcess(uint32_t exit_status) {
  ::ExitProcess(exit_status);
}

}  // namespace zknew
