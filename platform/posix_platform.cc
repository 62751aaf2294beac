// The POSIX backend: the Win32 effects the program relies on, made with
// POSIX calls.  This file and its header are the only ones that include
// POSIX headers; the Linux- and macOS-only parts sit under __linux__ and
// __APPLE__.  Every failure ends as a Win32 error code through the one
// errno table below, which never yields 7, 9 or 10.
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/narrow_text.h"

extern char** environ;

namespace zknew {
namespace {

// Win32 codes this backend reports beside those platform.h names.
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorGenFailure = 31;

// ShellExecute's results beside kSeErrNoAssoc: above 32 is success.
constexpr std::intptr_t kShellStarted = 33;
constexpr std::intptr_t kShellFileNotFound = 2;
constexpr std::intptr_t kShellOutOfMemory = 8;

#if defined(__APPLE__)
constexpr char kOpener[] = "open";
#else
constexpr char kOpener[] = "xdg-open";
#endif

// LockCounter's whole wait, and its first and longest pause between
// attempts.
constexpr long kLockWaitMicroseconds = long{kCounterLockWaitMs} * 1000;
constexpr long kLockFirstPauseMicroseconds = 500;
constexpr long kLockLongestPauseMicroseconds = 50'000;

// The kind of call that failed: some errno values mean something else to a
// lock or a seek than to a path.
enum class CallKind { kPath, kLock, kSeek, kTruncate, kOther };

// The one errno table, a function of the errno and the kind of call alone.
// A missing name is a missing file (2); PathError tells a missing folder
// on the way to it (3).
uint32_t Win32Error(int error, CallKind kind) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    // A FIFO with no reader or a device with no driver behind it: not a
    // file the program may use.
    case ENXIO:
      return kErrorAccessDenied;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOSPC:
    case EDQUOT:
    // Beyond the file-size limit, with SIGXFSZ ignored.
    case EFBIG:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EBADF:
      return kErrorInvalidHandle;
    case ELOOP:
      return kErrorCantResolveFilename;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EWOULDBLOCK:
      if (kind == CallKind::kLock) return kErrorSharingViolation;
      break;
    case EINVAL:
      if (kind == CallKind::kSeek) return kErrorNegativeSeek;
      // ftruncate on a descriptor not open for writing.
      if (kind == CallKind::kTruncate) return kErrorAccessDenied;
      break;
    default:
      break;
  }
  return kErrorGenFailure;
}

// The code of a failed call on `path`.  Win32 tells a missing file (2)
// from a missing folder on the way to it (3); for ENOENT this looks at the
// folder that would hold the name, with a stat of its own.
uint32_t PathError(int error, const char* path) {
  const uint32_t code = Win32Error(error, CallKind::kPath);
  if (code != kErrorFileNotFound) return code;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return code;
  const std::string parent(path, slash);
  struct stat info;
  const bool parent_missing =
      ::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
  return parent_missing ? kErrorPathNotFound : code;
}

// True when flock fails because the file system has no such locks, not
// because another open holds one.
bool LockUnsupported(int error) {
#if EOPNOTSUPP != ENOTSUP
  if (error == EOPNOTSUPP) return true;
#endif
  return error == ENOLCK || error == ENOTSUP || error == EINVAL ||
         error == EBADF;
}

// A Handle as a descriptor; -1 for a value no descriptor can have.
int Descriptor(Handle handle) {
  return handle >= 0 && handle <= INT_MAX ? static_cast<int>(handle) : -1;
}

// Makes `call` again for as long as a signal interrupts it (-1 with EINTR).
template <typename Call>
auto RetryAfterSignal(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// An open descriptor that is closed on every way out of a scope, unless it
// is taken.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.take()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.take();
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int take() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  void reset() {
    // A close that fails here has nothing left to report to.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Opens `name` as a regular file, without blocking: a folder, a FIFO or a
// device is refused (5), as Windows refuses a folder.  On failure the
// descriptor is invalid and `error` holds the Win32 code.
FileDescriptor OpenRegularFile(const std::string& name, int flags,
                               uint32_t& error, struct stat& info,
                               mode_t mode = 0) {
  FileDescriptor fd(
      RetryAfterSignal([&] { return ::open(name.c_str(), flags, mode); }));
  if (!fd.valid()) {
    error = PathError(errno, name.c_str());
  } else if (::fstat(fd.get(), &info) != 0) {
    error = Win32Error(errno, CallKind::kOther);
    fd = FileDescriptor();
  } else if (!S_ISREG(info.st_mode)) {
    error = kErrorAccessDenied;
    fd = FileDescriptor();
  }
  return fd;
}

// Writes all of `size` bytes; false with errno set when it cannot.
bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n =
        RetryAfterSignal([&] { return ::write(fd, bytes, size); });
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies `size` bytes from the current position of `in` to that of `out`:
// in the kernel where it can, else through a buffer.  Returns 0 or errno.
int CopyBytes(int in, int out, off_t size) {
  off_t remaining = size;
#if defined(__linux__)
  // copy_file_range refuses some pairs of file systems (EXDEV, EINVAL,
  // EOPNOTSUPP) or is missing; it leaves both positions where it stopped,
  // and the plain loop goes on from there.
  while (remaining > 0) {
    const ssize_t n = RetryAfterSignal([&] {
      return ::copy_file_range(in, nullptr, out, nullptr,
                               static_cast<size_t>(remaining), 0);
    });
    if (n == 0) return 0;  // The source became shorter: it ends here.
    if (n < 0) {
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
          errno != EOPNOTSUPP) {
        return errno;
      }
      break;
    }
    remaining -= n;
  }
#endif
  // Not on the stack: the new file is there by now, and a frame of 64 KiB
  // would end the process under a low stack limit with the file empty.
  // Nor from the heap, which may have nothing left.  The program copies
  // one file at a time, on one thread.
  static char buffer[65536];
  while (remaining > 0) {
    const size_t want = remaining < static_cast<off_t>(sizeof buffer)
                            ? static_cast<size_t>(remaining)
                            : sizeof buffer;
    const ssize_t n =
        RetryAfterSignal([&] { return ::read(in, buffer, want); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return errno;
    remaining -= n;
  }
  return 0;
}

#if defined(__linux__)
// Copies `size` bytes of `in` into a file of `mode` made under no name
// (O_TMPFILE) in the folder of `to`, then gives it the name `to`, which
// must be free (linkat, which never replaces an entry).  0 when the file is
// there, whole; the Win32 code of a failure, after which nothing of the
// copy is left; nothing when the folder takes no such file, and nothing
// has been done.
std::optional<uint32_t> CopyUnnamed(int in, off_t size, const std::string& to,
                                    mode_t mode) {
  const size_t slash = to.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : to.substr(0, slash);
  FileDescriptor out(RetryAfterSignal([&] {
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  }));
  // Every failure here is also the exclusive create's, which names it.
  if (!out.valid()) return std::nullopt;
  // The file as the process holds it, named through its descriptor; made
  // before the copy, so that nothing after it can fail for want of memory.
  char held[32];
  static_cast<void>(
      std::snprintf(held, sizeof held, "/proc/self/fd/%d", out.get()));
  if (const int copy_error = CopyBytes(in, out.get(), size); copy_error != 0) {
    return Win32Error(copy_error, CallKind::kOther);
  }
  if (::linkat(AT_FDCWD, held, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return errno == EEXIST ? kErrorFileExists : PathError(errno, to.c_str());
  }
  // Named and whole: a failure to close it changes neither.
  ::close(out.take());
  return 0;
}
#endif

// A FILETIME counts 100 ns from 1601-01-01 UTC, 11644473600 s before the
// Unix epoch.
constexpr uint64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr uint64_t kUnixEpochAsFileTime =
    11'644'473'600 * kFileTimeTicksPerSecond;

struct timespec UnixTime(uint64_t file_time) {
  // Times before 1970 come out negative, as time_t counts them.
  const auto ticks = static_cast<int64_t>(file_time - kUnixEpochAsFileTime);
  const auto per_second = static_cast<int64_t>(kFileTimeTicksPerSecond);
  int64_t seconds = ticks / per_second;
  int64_t rest = ticks % per_second;
  if (rest < 0) {
    rest += per_second;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// Hands `text` out as Win32's conversions do: its length when `out_size` is
// 0, else the text itself when it fits, else 0 with 122.
template <typename Text, typename Unit>
int DeliverText(const Text& text, Unit* out, int out_size,
                uint32_t& last_error) {
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    last_error = kErrorInvalidParameter;
    return 0;
  }
  const int size = static_cast<int>(text.size());
  if (out_size == 0) return size;
  if (size > out_size) {
    last_error = kErrorInsufficientBuffer;
    return 0;
  }
  // Win32 adds no NUL of its own: a terminated input brings its NUL along.
  std::copy(text.begin(), text.end(), out);
  return size;
}

}  // namespace

// Files

uint32_t PosixPlatform::GetModuleFileNameW(char16_t* buffer, uint32_t size) {
  std::u16string path;
#if defined(__APPLE__)
  uint32_t bytes = 0;
  ::_NSGetExecutablePath(nullptr, &bytes);
  std::string raw(bytes, '\0');
  if (::_NSGetExecutablePath(raw.data(), &bytes) != 0) {
    last_error_ = kErrorGenFailure;
    return 0;
  }
  raw.resize(std::strlen(raw.c_str()));
  // The loader's path may be relative or run through symbolic links.
  if (char* real = ::realpath(raw.c_str(), nullptr)) {
    raw = real;
    std::free(real);
  }
  path = NarrowToWide(raw);
#else
  char stack_buffer[PATH_MAX];
  ssize_t length =
      ::readlink("/proc/self/exe", stack_buffer, sizeof stack_buffer);
  if (length < 0) {
    last_error_ = Win32Error(errno, CallKind::kOther);
    return 0;
  }
  if (static_cast<size_t>(length) < sizeof stack_buffer) {
    path = NarrowToWide(
        std::string_view(stack_buffer, static_cast<size_t>(length)));
  } else {
    // readlink cuts silently: grow until the link fits with room to spare.
    std::string raw(2 * sizeof stack_buffer, '\0');
    for (;;) {
      length = ::readlink("/proc/self/exe", raw.data(), raw.size());
      if (length < 0) {
        last_error_ = Win32Error(errno, CallKind::kOther);
        return 0;
      }
      if (static_cast<size_t>(length) < raw.size()) break;
      raw.resize(raw.size() * 2);
    }
    raw.resize(static_cast<size_t>(length));
    path = NarrowToWide(raw);
  }
#endif
  if (path.size() < size) {
    std::memcpy(buffer, path.data(), path.size() * sizeof(char16_t));
    buffer[path.size()] = u'\0';
    return static_cast<uint32_t>(path.size());
  }
  // Win32's contract for a path that does not fit: the first `size` units,
  // no NUL.
  std::memcpy(buffer, path.data(), size * sizeof(char16_t));
  last_error_ = kErrorInsufficientBuffer;
  return size;
}

uint32_t PosixPlatform::GetFileAttributesW(const char16_t* path) {
  const std::string name = WideToNarrow(path);
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) {
    last_error_ = PathError(errno, name.c_str());
    return kInvalidFileAttributes;
  }
  // A regular file reports the archive attribute, as a freshly written
  // Windows file does.  Only files and folders have attributes: a FIFO, a
  // socket or a device is refused, as Windows refuses them.
  if (S_ISDIR(info.st_mode)) return kFileAttributeDirectory;
  if (S_ISREG(info.st_mode)) return kFileAttributeArchive;
  last_error_ = kErrorInvalidParameter;
  return kInvalidFileAttributes;
}

bool PosixPlatform::CreateDirectoryW(const char16_t* path, bool owner_only) {
  const std::string name = WideToNarrow(path);
  if (::mkdir(name.c_str(), owner_only ? 0700 : 0777) != 0) {
    last_error_ = PathError(errno, name.c_str());
    return false;
  }
  return true;
}

bool PosixPlatform::CanAddEntries(const char16_t* folder) {
  // The system's own answer for this process's user, read-only mounts and
  // access lists included; it writes nothing.
  const std::string name = WideToNarrow(folder);
  if (::access(name.c_str(), W_OK | X_OK) != 0) {
    last_error_ = PathError(errno, name.c_str());
    return false;
  }
  return true;
}

bool PosixPlatform::CopyFileW(const char16_t* source,
                              const char16_t* destination,
                              bool fail_if_exists) {
  if (!fail_if_exists) {
    last_error_ = kErrorInvalidParameter;
    return false;
  }
  const std::string from = WideToNarrow(source);
  const std::string to = WideToNarrow(destination);
  // Non-blocking opens: a FIFO or a device in the source's place must not
  // hold the run up before it is refused.
  constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

  // The source is opened through a symbolic link, as Windows opens it.
  struct stat in_info;
  const FileDescriptor in =
      OpenRegularFile(from, O_RDONLY | kOpenFlags, last_error_, in_info);
  if (!in.valid()) return false;

  // Made only where nothing has the name: a file, a folder or a symbolic
  // link there (dangling or not) is left as it is.  It is the user's to
  // write, and no more readable than the template: the template's
  // permission bits plus owner read and write, under the umask.
  const mode_t mode = (in_info.st_mode & 0777) | S_IRUSR | S_IWUSR;
#if defined(__linux__)
  // Filled under no name and linked into place only when whole, so that no
  // moment of the copy, a kill included, leaves an empty or cut file at the
  // name.  Where the file system cannot make such a file, the exclusive
  // create below, which gives each failure its code.
  if (std::optional<uint32_t> result =
          CopyUnnamed(in.get(), in_info.st_size, to, mode)) {
    if (*result == 0) return true;
    last_error_ = *result;
    return false;
  }
#endif
  // The new file starts empty, so nothing needs cutting.
  FileDescriptor out(RetryAfterSignal([&] {
    return ::open(to.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, mode);
  }));
  if (!out.valid()) {
    last_error_ =
        errno == EEXIST ? kErrorFileExists : PathError(errno, to.c_str());
    return false;
  }
  uint32_t error = 0;
  if (const int copy_error = CopyBytes(in.get(), out.get(), in_info.st_size);
      copy_error != 0) {
    error = Win32Error(copy_error, CallKind::kOther);
  }
  // On Linux a close interrupted by a signal has released the descriptor.
  if (::close(out.take()) != 0 && errno != EINTR && error == 0) {
    error = Win32Error(errno, CallKind::kOther);
  }
  if (error != 0) {
    // This copy made the file: a part of the template is no new file.
    ::unlink(to.c_str());
    last_error_ = error;
    return false;
  }
  return true;
}

bool PosixPlatform::CopyCarriesAttributes() const { return false; }

bool PosixPlatform::CopyRemovesWhatItMade() const { return true; }

bool PosixPlatform::DeleteFileW(const char16_t* path) {
  const std::string name = WideToNarrow(path);
  if (::unlink(name.c_str()) != 0) {
    last_error_ = PathError(errno, name.c_str());
    return false;
  }
  return true;
}

bool PosixPlatform::SetFileAttributesW(const char16_t* path,
                                       uint32_t attributes) {
  const std::string name = WideToNarrow(path);
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) {
    last_error_ = PathError(errno, name.c_str());
    return false;
  }
  const mode_t mode = (attributes & kFileAttributeReadOnly) != 0
                          ? info.st_mode & ~mode_t{0222}
                          : info.st_mode | S_IWUSR;
  if (::chmod(name.c_str(), mode & 07777) != 0) {
    last_error_ = PathError(errno, name.c_str());
    return false;
  }
  return true;
}

int PosixPlatform::WideCharToMultiByte(uint32_t /*code_page*/,
                                       uint32_t /*flags*/, const char16_t* wide,
                                       int wide_units, char* narrow,
                                       int narrow_size) {
  if (wide == nullptr || wide_units == 0 || wide_units < -1 ||
      narrow_size < 0 || (narrow_size > 0 && narrow == nullptr)) {
    last_error_ = kErrorInvalidParameter;
    return 0;
  }
  // -1: the text runs to its NUL, which is converted too.
  const size_t units = wide_units == -1
                           ? std::char_traits<char16_t>::length(wide) + 1
                           : static_cast<size_t>(wide_units);
  return DeliverText(WideToNarrow(std::u16string_view(wide, units)), narrow,
                     narrow_size, last_error_);
}

int PosixPlatform::MultiByteToWideChar(uint32_t /*code_page*/,
                                       uint32_t /*flags*/, const char* narrow,
                                       int narrow_bytes, char16_t* wide,
                                       int wide_size) {
  if (narrow == nullptr || narrow_bytes == 0 || narrow_bytes < -1 ||
      wide_size < 0 || (wide_size > 0 && wide == nullptr)) {
    last_error_ = kErrorInvalidParameter;
    return 0;
  }
  const size_t bytes = narrow_bytes == -1 ? std::strlen(narrow) + 1
                                          : static_cast<size_t>(narrow_bytes);
  return DeliverText(NarrowToWide(std::string_view(narrow, bytes)), wide,
                     wide_size, last_error_);
}

Handle PosixPlatform::CreateFileW(const char16_t* path, uint32_t desired_access,
                                  uint32_t share_mode, bool /*inherit_handle*/,
                                  uint32_t creation_disposition,
                                  uint32_t /*flags_and_attributes*/) {
  if (creation_disposition != kOpenExisting &&
      creation_disposition != kOpenAlways) {
    last_error_ = kErrorInvalidParameter;
    return kInvalidHandleValue;
  }
  const bool reads = (desired_access & kGenericRead) != 0;
  const bool writes = (desired_access & kGenericWrite) != 0;
  const int flags = (reads && writes ? O_RDWR
                     : writes        ? O_WRONLY
                                     : O_RDONLY) |
                    O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  // A symbolic link at the name is not opened through (ELOOP): whoever may
  // write the folder could point it at another of this user's files, which
  // the counter's rewrite would cut.  OPEN_ALWAYS never creates the file a
  // dangling link names either.
  const std::string name = WideToNarrow(path);

  // Open first, create only when missing: that tells whether the file was
  // there, which OPEN_ALWAYS reports.
  struct stat info;
  uint32_t error = 0;
  FileDescriptor fd = OpenRegularFile(name, flags, error, info);
  bool created = false;
  if (!fd.valid() && error == kErrorFileNotFound &&
      creation_disposition == kOpenAlways) {
    fd = OpenRegularFile(name, flags | O_CREAT, error, info, 0666);
    created = fd.valid();
  }
  if (!fd.valid()) {
    last_error_ = error;
    return kInvalidHandleValue;
  }

  // Share mode 0 excludes every other open of the file; an open that shares
  // excludes only those.  Only a lock that another open holds refuses the
  // open: where the file system has no such locks (NFS refuses an exclusive
  // flock on a descriptor open for reading with EBADF) it goes on without
  // the exclusion.  An open for neither reading nor writing (for the
  // attributes) takes no lock: as on Windows, sharing does not concern it.
  const int operation = (share_mode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if ((reads || writes) &&
      RetryAfterSignal([&] { return ::flock(fd.get(), operation); }) != 0 &&
      !LockUnsupported(errno)) {
    last_error_ = Win32Error(errno, CallKind::kLock);
    return kInvalidHandleValue;
  }

  if (!created && creation_disposition == kOpenAlways)
    last_error_ = kErrorAlreadyExists;
  const int opened = fd.take();
  opened_at_start_[opened] = true;
  return opened;
}

uint32_t PosixPlatform::GetFileType(Handle file) {
  if (opened_at_start_.count(Descriptor(file)) != 0) return kFileTypeDisk;
  struct stat info;
  if (::fstat(Descriptor(file), &info) != 0) {
    last_error_ = Win32Error(errno, CallKind::kOther);
    return kFileTypeUnknown;
  }
  if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISBLK(info.st_mode)) {
    return kFileTypeDisk;
  }
  if (S_ISCHR(info.st_mode)) return kFileTypeChar;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return kFileTypePipe;
  // Win32 tells an unknown type from a failure by a last-error code of 0.
  last_error_ = 0;
  return kFileTypeUnknown;
}

uint32_t PosixPlatform::SetFilePointer(Handle file, int32_t low, int32_t* high,
                                       uint32_t move_method) {
  constexpr uint32_t kFileCurrent = 1;
  constexpr uint32_t kFileEnd = 2;
  if (move_method > kFileEnd) {
    last_error_ = kErrorInvalidParameter;
    return kInvalidSetFilePointer;
  }
  // With a high part the distance is 64 bits; without, `low` is signed.
  const int64_t distance =
      high != nullptr
          ? static_cast<int64_t>(
                (static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                static_cast<uint32_t>(low))
          : int64_t{low};
  const int whence = move_method == kFileEnd       ? SEEK_END
                     : move_method == kFileCurrent ? SEEK_CUR
                                                   : SEEK_SET;
  const auto opened = opened_at_start_.find(Descriptor(file));
  if (opened != opened_at_start_.end() && opened->second &&
      whence == SEEK_SET && distance == 0) {
    if (high != nullptr) *high = 0;
    return 0;
  }
  MarkMovedFromStart(file);
  const off_t position = ::lseek(Descriptor(file), distance, whence);
  if (position < 0) {
    last_error_ = Win32Error(errno, CallKind::kSeek);
    return kInvalidSetFilePointer;
  }
  if (high != nullptr) {
    *high = static_cast<int32_t>(static_cast<uint64_t>(position) >> 32);
  } else if (position > int64_t{0xFFFFFFFF}) {
    // Win32 refuses a position beyond 32 bits without a high part to hold
    // it; here the position has moved all the same.
    last_error_ = kErrorInvalidParameter;
    return kInvalidSetFilePointer;
  }
  return static_cast<uint32_t>(position);
}

bool PosixPlatform::ReadFile(Handle file, void* buffer, uint32_t count,
                             uint32_t* read) {
  if (read != nullptr) *read = 0;
  MarkMovedFromStart(file);
  const ssize_t n =
      RetryAfterSignal([&] { return ::read(Descriptor(file), buffer, count); });
  if (n < 0) {
    last_error_ = Win32Error(errno, CallKind::kOther);
    return false;
  }
  if (read != nullptr) *read = static_cast<uint32_t>(n);
  return true;
}

bool PosixPlatform::WriteFile(Handle file, const void* buffer, uint32_t count,
                              uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (count == 0) return true;
  MarkMovedFromStart(file);
  const int fd = Descriptor(file);
  // Under a file-size limit the system would write what fits and stop
  // there; a write that the limit would cut is refused before any byte of
  // it lands, so that a line is whole or not there at all.
  if (const uint64_t limit = FileSizeLimit(); limit != kNoFileSizeLimit) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position >= 0 && static_cast<uint64_t>(position) + count > limit) {
      last_error_ = kErrorDiskFull;
      return false;
    }
  }
  const ssize_t n =
      RetryAfterSignal([&] { return ::write(fd, buffer, count); });
  if (n < 0) {
    last_error_ = Win32Error(errno, CallKind::kOther);
    return false;
  }
  if (written != nullptr) *written = static_cast<uint32_t>(n);
  return true;
}

bool PosixPlatform::SetEndOfFile(Handle file) {
  const int fd = Descriptor(file);
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) {
    last_error_ = Win32Error(errno, CallKind::kSeek);
    return false;
  }
  if (RetryAfterSignal([&] { return ::ftruncate(fd, position); }) != 0) {
    last_error_ = Win32Error(errno, CallKind::kTruncate);
    return false;
  }
  return true;
}

bool PosixPlatform::CloseHandle(Handle file) {
  opened_at_start_.erase(Descriptor(file));
  // On Linux a close interrupted by a signal has released the descriptor.
  if (::close(Descriptor(file)) != 0 && errno != EINTR) {
    last_error_ = Win32Error(errno, CallKind::kOther);
    return false;
  }
  return true;
}

bool PosixPlatform::SetFileTime(Handle file, const uint64_t* creation,
                                const uint64_t* last_access,
                                const uint64_t* last_write) {
  // A file's creation time cannot be set here; it stays as it is.
  static_cast<void>(creation);
  const auto unix_time = [](const uint64_t* time) {
    return time != nullptr ? UnixTime(*time) : timespec{0, UTIME_OMIT};
  };
  const struct timespec times[2] = {unix_time(last_access),
                                    unix_time(last_write)};
  if (::futimens(Descriptor(file), times) != 0) {
    last_error_ = Win32Error(errno, CallKind::kOther);
    return false;
  }
  return true;
}

Handle PosixPlatform::LockCounter(const char16_t* counter_path) {
  const std::string path = WideToNarrow(counter_path);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : path.substr(0, slash);
  FileDescriptor fd(RetryAfterSignal([&] {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }));
  if (!fd.valid()) return kInvalidHandleValue;
  // Another run holds it for the length of its counter update, well under
  // a millisecond: poll with a pause that grows, up to a bound.
  long waited = 0;
  long pause = kLockFirstPauseMicroseconds;
  for (;;) {
    if (RetryAfterSignal(
            [&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0) {
      return fd.take();
    }
    // Where the file system has no such locks the update goes on
    // unserialised, as after a wait that ran out.
    if (errno != EWOULDBLOCK || waited >= kLockWaitMicroseconds) break;
    const struct timespec interval = {0, pause * 1000};
    ::nanosleep(&interval, nullptr);
    waited += pause;
    pause = pause * 2 < kLockLongestPauseMicroseconds
                ? pause * 2
                : kLockLongestPauseMicroseconds;
  }
  return kInvalidHandleValue;
}

void PosixPlatform::UnlockCounter(Handle lock) { ::close(Descriptor(lock)); }

void PosixPlatform::Sleep(uint32_t milliseconds) {
  struct timespec remaining = {
      static_cast<time_t>(milliseconds / 1000),
      static_cast<long>(milliseconds % 1000) * 1'000'000};
  // A signal cuts the pause short; the rest of it is still waited for.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void PosixPlatform::GetSystemTimeAsFileTime(uint64_t* time) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  *time = kUnixEpochAsFileTime +
          static_cast<uint64_t>(now.tv_sec) * kFileTimeTicksPerSecond +
          static_cast<uint64_t>(now.tv_nsec) / 100;
}

uint32_t PosixPlatform::GetEnvironmentVariableW(const char16_t* name,
                                                char16_t* buffer,
                                                uint32_t size) {
  const char* value = std::getenv(WideToNarrow(name).c_str());
  if (value == nullptr) {
    last_error_ = kErrorEnvvarNotFound;
    return 0;
  }
  const std::u16string wide = NarrowToWide(value);
  if (wide.size() >= size) return static_cast<uint32_t>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = u'\0';
  return static_cast<uint32_t>(wide.size());
}

uint64_t PosixPlatform::FileSizeLimit() {
  if (!file_size_limit_) {
    struct rlimit limit;
    file_size_limit_ = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                               limit.rlim_cur != RLIM_INFINITY
                           ? static_cast<uint64_t>(limit.rlim_cur)
                           : kNoFileSizeLimit;
  }
  return *file_size_limit_;
}

void PosixPlatform::MarkMovedFromStart(Handle file) {
  const auto opened = opened_at_start_.find(Descriptor(file));
  if (opened != opened_at_start_.end()) opened->second = false;
}

// Error state

uint32_t PosixPlatform::SetErrorMode(uint32_t mode) {
  const uint32_t previous = error_mode_;
  error_mode_ = mode;
  return previous;
}

void PosixPlatform::SetLastError(uint32_t code) { last_error_ = code; }

uint32_t PosixPlatform::GetLastError() { return last_error_; }

// Process and desktop

bool PosixPlatform::GetVersionExA(OsVersionInfo* info) {
  // OSVERSIONINFOA or OSVERSIONINFOEXA.
  constexpr uint32_t kOsVersionInfoExSize = 156;
  if (info == nullptr || (info->size != kOsVersionInfoSize &&
                          info->size != kOsVersionInfoExSize)) {
    last_error_ = kErrorInsufficientBuffer;
    return false;
  }
  // The numbers Windows gives a program that declares no newer version;
  // nothing but the platform id is read.
  info->major_version = 6;
  info->minor_version = 2;
  info->build_number = 9200;
  info->platform_id = kPlatformWin32Nt;
  return true;
}

int PosixPlatform::MessageBoxA(const char* text, const char* /*caption*/,
                               uint32_t /*style*/) {
  constexpr int kIdOk = 1;
  const char* shown = text != nullptr ? text : "";
  if (!WriteAll(STDERR_FILENO, shown, std::strlen(shown)) ||
      !WriteAll(STDERR_FILENO, "\n", 1)) {
    return 0;
  }
  return kIdOk;
}

std::intptr_t PosixPlatform::ShellExecuteA(const char* verb, const char* file,
                                           const char* /*parameters*/,
                                           const char* /*directory*/,
                                           int /*show*/) {
  // The opener knows one verb; the parameters and the working folder, empty
  // for every request the program makes, have no counterpart.
  if (verb != nullptr && ::strcasecmp(verb, "open") != 0) return kSeErrNoAssoc;
  if (file == nullptr || *file == '\0') return kShellFileNotFound;
  char* const argv[] = {const_cast<char*>(kOpener), const_cast<char*>(file),
                        nullptr};
  // The opener reads nothing and prints nothing of its own where the run
  // was started: a run prints nothing, as the Windows program.  It gets the
  // signal dispositions a program expects, SIGXFSZ's among them.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (::posix_spawn_file_actions_init(&actions) != 0) return kShellOutOfMemory;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return kShellOutOfMemory;
  }
  int error = 0;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (error == 0) {
      error = ::posix_spawn_file_actions_addopen(
          &actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
          0);
    }
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  if (error == 0)
    error = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0)
    error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child;
  if (error == 0) {
    error =
        ::posix_spawnp(&child, kOpener, &actions, &attributes, argv, environ);
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error == 0) return kShellStarted;
  return error == ENOMEM ? kShellOutOfMemory : kSeErrNoAssoc;
}

std::intptr_t PosixPlatform::ShellExecuteW(const char16_t* verb,
                                           const char16_t* file,
                                           const char16_t* parameters,
                                           const char16_t* directory,
                                           int show) {
  const auto narrow = [](const char16_t* text) {
    return text != nullptr ? std::optional(WideToNarrow(text)) : std::nullopt;
  };
  const auto pointer = [](const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
  };
  const auto narrow_verb = narrow(verb), narrow_file = narrow(file),
             narrow_parameters = narrow(parameters),
             narrow_directory = narrow(directory);
  return ShellExecuteA(pointer(narrow_verb), pointer(narrow_file),
                       pointer(narrow_parameters), pointer(narrow_directory),
                       show);
}

int32_t PosixPlatform::CoInitialize() { return 0; }

void PosixPlatform::CoUninitialize() {}

void PosixPlatform::ExitProcess(uint32_t exit_status) {
  std::exit(static_cast<int>(exit_status));
}

}  // namespace zknew
