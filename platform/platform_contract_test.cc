// One table of cases run over the fake and over the real backend of the
// build, in a real temporary folder, so that the fake keeps the contract
// the program relies on.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/narrow_text.h"
#include "platform/platform.h"
#include "testing/fake_platform.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/win32_platform.h"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_platform.h"
#endif

namespace zknew {
namespace {

#if defined(_WIN32)
using RealPlatform = Win32Platform;
#else
using RealPlatform = PosixPlatform;
#endif

// What may be at a name besides a file or a folder.
enum class Special { kFifo, kSocket, kDevice };

// A backend and a folder of its own to work in.
class Env {
 public:
  // `base` must end in a separator, because paths are made by putting it straight in front of a
  // relative name. `fake` is null for a real backend and otherwise points to the same object as
  // `backend`. Neither is owned, so the caller keeps both alive while a case runs.
  Env(Platform& backend, std::u16string base, FakePlatform* fake)
      : platform(backend), base_(std::move(base)), fake_(fake) {}

  /// The backend under test.
  Platform& platform;

  // Joins by plain concatenation and adds no separator. A separator at the end of `relative`
  // therefore matters to the caller: CanAddEntries is given "folder/", while CreateDirectoryW and
  // GetFileAttributesW are given "folder".
  std::u16string Path(std::string_view relative) const {
    return base_ + FakePath(relative);
  }

  // A failed ASSERT leaves this helper but not the case that called it, so the case goes on with
  // the folder missing and its later checks fail as well.
  void Folder(std::string_view relative) {
    ASSERT_TRUE(platform.CreateDirectoryW(Path(relative).c_str(), false));
  }

  // Makes the file hold exactly `bytes`, whether or not it existed: OPEN_ALWAYS creates it or
  // opens it with its old content, the write starts at position 0, and the cut removes what is
  // left behind it. The handle has to be closed before the case goes on, since Open shares the
  // file with no one.
  void File(std::string_view relative, std::string_view bytes) {
    const Handle file = Open(relative, kGenericWrite, kOpenAlways);
    ASSERT_NE(file, kInvalidHandleValue);
    uint32_t written = 0;
    EXPECT_TRUE(platform.WriteFile(
        file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written));
    EXPECT_EQ(written, bytes.size());
    // The write left the position at bytes.size(), so cutting here sets the length. Without it,
    // writing "x" over "hello world" would leave "xello world".
    EXPECT_TRUE(platform.SetEndOfFile(file));
    EXPECT_TRUE(platform.CloseHandle(file));
  }

  // Reads the whole file through the backend under test, not through the standard library. A file
  // that does not open gives a text no case writes, so a comparison fails with a readable message,
  // and an empty file stays distinct from a missing one.
  std::string Bytes(std::string_view relative) {
    const Handle file = Open(relative, kGenericRead, kOpenExisting);
    if (file == kInvalidHandleValue) return "(cannot open)";
    std::string bytes;
    char piece[64];
    uint32_t read = 0;
    // A true result with `read` 0 is the end of the file. A failed read stops the loop too, and
    // what was read up to then is returned. Files longer than the 64-byte piece take several
    // rounds.
    while (platform.ReadFile(file, piece, sizeof piece, &read) && read > 0) {
      bytes.append(piece, read);
    }
    platform.CloseHandle(file);
    return bytes;
  }

  // Share mode 0 makes the open exclusive for reading as well as writing, so a case must close the
  // handle before it uses Bytes or File on the same name. An open that should exclude nothing has
  // to call CreateFileW itself.
  Handle Open(std::string_view relative, uint32_t access,
              uint32_t disposition) {
    return platform.CreateFileW(Path(relative).c_str(), access, 0, true,
                                disposition, kFileAttributeNormal);
  }

  // The names in the folder `relative` ("" for the case's own folder).
  std::vector<std::u16string> Names(std::string_view relative) const {
    const std::u16string folder = Path(relative);
    std::vector<std::u16string> names;
    if (fake_ != nullptr) {
      for (const std::u16string& path : fake_->Paths()) {
        if (path.size() > folder.size() && path.rfind(folder, 0) == 0 &&
            path.find(kSeparator, folder.size()) == std::u16string::npos) {
          names.push_back(path.substr(folder.size()));
        }
      }
      return names;
    }
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(folder))) {
      names.push_back(entry.path().filename().u16string());
    }
    // A directory iterator gives its entries in no fixed order. Sorting makes two listings of the
    // same folder compare equal.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Makes the folder `relative` one this user may not make entries in:
  // false where the backend cannot be made to refuse (root writes
  // everywhere; Windows folders have no such mode).
  bool LockFolder(std::string_view relative) {
    // The fake refuses by a mark on the path, with no real permissions involved, so the refusing
    // half of a case runs there even when the tests run as root.
    if (fake_ != nullptr) {
      fake_->SetReadOnly(Path(relative));
      return true;
    }
#if defined(_WIN32)
    return false;
#else
    // Permission bits do not bind root: the chmod would succeed and the folder would still take
    // new entries, so a case expecting a refusal would fail. It is told to leave that half out
    // instead.
    if (::geteuid() == 0) return false;
    // Mode 0555 takes the write bit from everyone but leaves reading and entering, so the folder
    // can still be listed and its files opened. The fixture's TearDown gives the owner's rights
    // back before it removes the tree.
    return ::chmod(WideToNarrow(Path(relative)).c_str(), 0555) == 0;
#endif
  }

  // Sets the environment variable `name` of this process to the UTF-8
  // text `value`, which holds no "/".
  void SetVariable(const char* name, const std::string& value) {
    if (fake_ != nullptr) {
      fake_->SetEnvironment(name, value);
      return;
    }
#if defined(_WIN32)
    // wchar_t is 16 bits wide on Windows, as char16_t is, so the UTF-16 text can be passed through
    // the cast. The temporary strings live to the end of the full expression, which covers the
    // call.
    ASSERT_TRUE(::SetEnvironmentVariableW(
        reinterpret_cast<const wchar_t*>(NarrowToWide(name).c_str()),
        reinterpret_cast<const wchar_t*>(NarrowToWide(value).c_str())));
#else
    // The last argument, 1, replaces a value already there. Without it an inherited variable of
    // the same name would stay as it was, and the case would read the wrong text.
    ASSERT_EQ(::setenv(name, value.c_str(), 1), 0);
#endif
  }

  // The permission bits of the real entry at `relative` on POSIX; nothing
  // on the fake and on Windows, which have none.
  std::optional<unsigned> Mode(std::string_view relative) const {
#if !defined(_WIN32)
    struct stat info;
    if (fake_ == nullptr &&
        ::stat(WideToNarrow(Path(relative)).c_str(), &info) == 0) {
      // The mask drops the file-type bits of st_mode and keeps the permission, set-id and sticky
      // bits: a folder with st_mode 040700 gives 0700.
      return static_cast<unsigned>(info.st_mode & 07777);
    }
#endif
    // Where the block above is left out, nothing else uses the parameter. The cast keeps the
    // compiler from warning about it.
    static_cast<void>(relative);
    return std::nullopt;
  }

  // This process's umask, looked at without changing it for long.
  static unsigned Umask() {
#if defined(_WIN32)
    return 0;
#else
    // POSIX has no call that merely reads the umask: setting one returns the old one. So a passing
    // value goes in and the old one goes straight back. The umask belongs to the whole process, so
    // nothing else may create files between the two calls.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
#endif
  }

  // Clears the last-error code, so that a case sees only what its call left.
  void Clear() { platform.SetLastError(0); }
  uint32_t Error() { return platform.GetLastError(); }

#if !defined(_WIN32)
  // Lays `kind` out at `relative`: on the fake a file that is not on disk;
  // on the real backend a FIFO, a bound socket, or a link to /dev/null.
  void Lay(Special kind, std::string_view relative) {
    // The fake needs no such object, only what GetFileType would say of it. A device becomes a
    // character file, while a FIFO and a socket both become a pipe, which is how Win32 classes
    // them.
    if (fake_ != nullptr) {
      fake_->AddNonDiskFile(Path(relative), kind == Special::kDevice
                                                ? kFileTypeChar
                                                : kFileTypePipe);
      return;
    }
    const std::string path = WideToNarrow(Path(relative));
    switch (kind) {
      case Special::kFifo:
        // This makes the name without opening the FIFO. An open for reading would wait for a
        // writer, and the case only asks for the attributes.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        break;
      case Special::kDevice:
        // Making a device node takes root, so a link to an existing device stands in for one. It
        // serves because GetFileAttributesW follows links and so meets the device behind it.
        ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0)
            << std::strerror(errno);
        break;
      case Special::kSocket: {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The comparison is strict so that a NUL still fits behind the path; the zeroed structure
        // supplies it. A long temporary folder can break the limit, and then the case stops here
        // rather than binding to a cut name.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.data(), path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // Binding is what makes the name appear in the folder, and the name stays when the
        // descriptor is closed. A failure is an EXPECT and not an ASSERT, so the close below is
        // reached either way.
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                         sizeof address),
                  0)
            << std::strerror(errno);
        ::close(fd);
        break;
      }
    }
  }
#endif

 private:
  // Ends in a separator: "/t/" on the fake, the temporary folder and kSeparator on the real
  // backend.
  std::u16string base_;
  // Null on a real backend. The helpers test it to choose between the fake's own means and calls
  // to the system. It is not owned here.
  FakePlatform* fake_;
};

// This process's id in eight hexadecimal digits, as the Windows check's
// probe names hold it.
std::string ProcessIdHex() {
#if defined(_WIN32)
  const unsigned long id = ::GetCurrentProcessId();
#else
  const auto id = static_cast<unsigned long>(::getpid());
#endif
  // A process id fits in 32 bits, so it takes at most eight digits and a NUL, well within the 16
  // characters. Shorter ids are filled with zeros: 4660 gives "00001234".
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", id);
  return text;
}

// One row of the table. `name` ends up in a GoogleTest name, so it must be unique and made of
// letters, digits and underscores. `run` gets its folder empty and may leave files in it, but must
// close its handles: a file left open cannot be opened again through Env.
struct ContractCase {
  const char* name;
  std::function<void(Env&)> run;
};

// The table is built at the first call and then kept, so it does not matter whether the suite's
// registration or a running test asks first. Tests refer to a case by its index, so the order of
// the rows must not change within a run.
const std::vector<ContractCase>& Cases() {
  static const std::vector<ContractCase> cases = {
      {"CreateDirectoryMakesANewFolder",
       [](Env& e) {
         // Success is expected to leave the code untouched. Only a code set to 0 beforehand shows
         // whether the call itself left one.
         e.Clear();
         EXPECT_TRUE(e.platform.CreateDirectoryW(e.Path("new").c_str(), false));
         EXPECT_EQ(e.Error(), 0u);
         EXPECT_NE(e.platform.GetFileAttributesW(e.Path("new").c_str()) &
                       kFileAttributeDirectory,
                   0u);
       }},
      {"CreateDirectoryForTheOwnerAlone",
       [](Env& e) {
         e.Clear();
         EXPECT_TRUE(e.platform.CreateDirectoryW(e.Path("own").c_str(), true));
         EXPECT_EQ(e.Error(), 0u);
         EXPECT_NE(e.platform.GetFileAttributesW(e.Path("own").c_str()) &
                       kFileAttributeDirectory,
                   0u);
         // Whatever the umask leaves of the rest, nobody but the owner may
         // read or enter it; without the request the umask alone decides.
         if (const auto mode = e.Mode("own")) {
           EXPECT_EQ(*mode, 0700u);
         }
         EXPECT_TRUE(
             e.platform.CreateDirectoryW(e.Path("plain").c_str(), false));
         if (const auto mode = e.Mode("plain")) {
           // Under a umask of 022 this expects 0777 & ~022, which is 0755; under 077 it is 0700.
           // The value is worked out at run time because the test cannot know which umask it was
           // started with.
           EXPECT_EQ(*mode, 0777u & ~e.Umask());
         }
       }},
      {"CreateDirectoryOfAnExistingName",
       [](Env& e) {
         // A file takes the name just as a folder does, so both must give 183. The file's content
         // is read afterwards to show that the refused call did not replace it.
         e.Folder("folder");
         e.File("file", "x");
         for (const char* name : {"folder", "file"}) {
           SCOPED_TRACE(name);
           e.Clear();
           EXPECT_FALSE(
               e.platform.CreateDirectoryW(e.Path(name).c_str(), false));
           EXPECT_EQ(e.Error(), kErrorAlreadyExists);
         }
         EXPECT_EQ(e.Bytes("file"), "x");
       }},
      {"CreateDirectoryWithoutItsParent",
       [](Env& e) {
         e.Clear();
         // Only the last folder of the path may be made. A backend that made the missing parents
         // too would succeed here and leave "none" behind, which the attribute query below would
         // find.
         EXPECT_FALSE(
             e.platform.CreateDirectoryW(e.Path("none/new").c_str(), true));
         EXPECT_EQ(e.Error(), kErrorPathNotFound);
         EXPECT_EQ(e.platform.GetFileAttributesW(e.Path("none").c_str()),
                   kInvalidFileAttributes);
       }},
      {"GetFileAttributes",
       [](Env& e) {
         e.Folder("folder");
         e.File("file", "x");
         e.Clear();
         EXPECT_NE(e.platform.GetFileAttributesW(e.Path("folder").c_str()) &
                       kFileAttributeDirectory,
                   0u);
         const uint32_t file =
             e.platform.GetFileAttributesW(e.Path("file").c_str());
         EXPECT_NE(file, kInvalidFileAttributes);
         EXPECT_EQ(file & kFileAttributeDirectory, 0u);
         EXPECT_EQ(e.Error(), 0u);
         // The two failures differ in what is missing: the last name gives 2, a folder on the way
         // to it gives 3. The code is not cleared in between, as a failing call sets its own over
         // whatever was there.
         EXPECT_EQ(e.platform.GetFileAttributesW(e.Path("missing").c_str()),
                   kInvalidFileAttributes);
         EXPECT_EQ(e.Error(), kErrorFileNotFound);
         EXPECT_EQ(
             e.platform.GetFileAttributesW(e.Path("none/missing").c_str()),
             kInvalidFileAttributes);
         EXPECT_EQ(e.Error(), kErrorPathNotFound);
#if !defined(_WIN32)
         // Only files and folders have attributes: a FIFO, a socket or a
         // device has none, so that nothing takes it for a file.  (A
         // Windows program meets one only under Wine, where the same holds.)
         const struct {
           Special kind;
           const char* name;
         } specials[] = {{Special::kFifo, "fifo"},
                         {Special::kSocket, "socket"},
                         {Special::kDevice, "device"}};
         for (const auto& special : specials) {
           SCOPED_TRACE(special.name);
           e.Lay(special.kind, special.name);
           e.Clear();
           EXPECT_EQ(
               e.platform.GetFileAttributesW(e.Path(special.name).c_str()),
               kInvalidFileAttributes);
           EXPECT_EQ(e.Error(), kErrorInvalidParameter);
         }
#endif
       }},
      {"OpenExistingOfAMissingFile",
       [](Env& e) {
         e.Clear();
         EXPECT_EQ(e.Open("missing", kGenericRead, kOpenExisting),
                   kInvalidHandleValue);
         EXPECT_EQ(e.Error(), kErrorFileNotFound);
         EXPECT_EQ(e.Open("none/missing", kGenericRead, kOpenExisting),
                   kInvalidHandleValue);
         EXPECT_EQ(e.Error(), kErrorPathNotFound);
         // OPEN_ALWAYS makes a missing file but not the folder it belongs in, so the missing
         // parent is reported with 3 just as for an open of an existing file.
         EXPECT_EQ(e.Open("none/missing", kGenericWrite, kOpenAlways),
                   kInvalidHandleValue);
         EXPECT_EQ(e.Error(), kErrorPathNotFound);
       }},
      {"OpenAlwaysOfAnExistingFile",
       [](Env& e) {
         e.File("file", "kept");
         e.Clear();
         // The open succeeds and still leaves 183, which is how a caller learns that the file was
         // there before. OPEN_ALWAYS does not cut it either, so "kept" must survive an open for
         // writing.
         const Handle file = e.Open("file", kGenericWrite, kOpenAlways);
         ASSERT_NE(file, kInvalidHandleValue);
         EXPECT_EQ(e.Error(), kErrorAlreadyExists);
         EXPECT_EQ(e.platform.GetFileType(file), kFileTypeDisk);
         EXPECT_TRUE(e.platform.CloseHandle(file));
         EXPECT_EQ(e.Bytes("file"), "kept");
       }},
      {"OpenAlwaysCreatesAMissingFile",
       [](Env& e) {
         const Handle file = e.Open("new", kGenericWrite, kOpenAlways);
         ASSERT_NE(file, kInvalidHandleValue);
         EXPECT_TRUE(e.platform.CloseHandle(file));
         // An empty text proves that the file exists, since Bytes gives "(cannot open)" for one
         // that does not.
         EXPECT_EQ(e.Bytes("new"), "");
       }},
      {"OpenOfAFolder",
       [](Env& e) {
         e.Folder("folder");
         // With OPEN_ALWAYS a folder counts neither as a file to open nor as a free name to create
         // one under, so both dispositions must end in 5.
         for (const uint32_t disposition : {kOpenExisting, kOpenAlways}) {
           e.Clear();
           EXPECT_EQ(e.Open("folder", kGenericRead, disposition),
                     kInvalidHandleValue);
           EXPECT_EQ(e.Error(), kErrorAccessDenied);
         }
       }},
      {"ExclusiveOpenExcludesEveryOtherOpen",
       [](Env& e) {
         e.File("file", "x");
         const Handle held = e.Open("file", kGenericRead, kOpenExisting);
         ASSERT_NE(held, kInvalidHandleValue);
         e.Clear();
         // Both opens are made by one process, so a backend cannot rely on a lock that only holds
         // between processes. Two readers exclude each other as well, because each asks for share
         // mode 0.
         EXPECT_EQ(e.Open("file", kGenericRead, kOpenExisting),
                   kInvalidHandleValue);
         EXPECT_EQ(e.Error(), kErrorSharingViolation);
         EXPECT_EQ(e.Open("file", kGenericWrite, kOpenAlways),
                   kInvalidHandleValue);
         EXPECT_EQ(e.Error(), kErrorSharingViolation);
         EXPECT_TRUE(e.platform.CloseHandle(held));
         // Released, the file opens again.
         const Handle again = e.Open("file", kGenericWrite, kOpenAlways);
         EXPECT_NE(again, kInvalidHandleValue);
         // The handle is closed only when there is one, so that a failed open shows up as one
         // failure and not also as a close of an invalid handle.
         if (again != kInvalidHandleValue) e.platform.CloseHandle(again);
       }},
      {"ReadAndSeek",
       [](Env& e) {
         e.File("file", "hello world");
         const Handle file = e.Open("file", kGenericRead, kOpenExisting);
         ASSERT_NE(file, kInvalidHandleValue);
         e.Clear();
         char buffer[128] = {};
         // The odd starting value catches a backend that reports success without storing the
         // count: the text compared would then be 99 characters long and not "hello".
         uint32_t read = 99;
         EXPECT_TRUE(e.platform.ReadFile(file, buffer, 5, &read));
         EXPECT_EQ(std::string(buffer, read), "hello");
         int32_t high = 0;
         // The first read left the position at 5, on the space. Offset 6 is the "w", so the next
         // read gives the 5 bytes of "world" although 128 are asked for.
         EXPECT_EQ(e.platform.SetFilePointer(file, 6, &high, kFileBegin), 6u);
         EXPECT_EQ(high, 0);
         EXPECT_TRUE(e.platform.ReadFile(file, buffer, 128, &read));
         EXPECT_EQ(std::string(buffer, read), "world");
         // The end of the file is a read of nothing, not a failure.
         EXPECT_TRUE(e.platform.ReadFile(file, buffer, 128, &read));
         EXPECT_EQ(read, 0u);
         // A position beyond the end is allowed and does not lengthen the file. Reading there is
         // again an end of file, true with 0 bytes, not an error.
         EXPECT_EQ(e.platform.SetFilePointer(file, 100, &high, kFileBegin),
                   100u);
         EXPECT_TRUE(e.platform.ReadFile(file, buffer, 128, &read));
         EXPECT_EQ(read, 0u);
         // Checked once for the whole run of reads and seeks. It matters for SetFilePointer, whose
         // error value 0xFFFFFFFF may also be the low half of a real position, so that callers
         // need the last-error code to tell them apart.
         EXPECT_EQ(e.Error(), 0u);
         EXPECT_TRUE(e.platform.CloseHandle(file));
       }},
      {"BackToTheStartAfterAReadAndAWrite",
       [](Env& e) {
         e.File("file", "hello world");
         int32_t high = 0;
         char buffer[128] = {};
         uint32_t done = 0;
         const Handle reading = e.Open("file", kGenericRead, kOpenExisting);
         ASSERT_NE(reading, kInvalidHandleValue);
         EXPECT_EQ(e.platform.SetFilePointer(reading, 0, &high, kFileBegin),
                   0u);
         EXPECT_TRUE(e.platform.ReadFile(reading, buffer, 5, &done));
         EXPECT_EQ(e.platform.SetFilePointer(reading, 0, &high, kFileBegin),
                   0u);
         // After the seek back, all 11 bytes must come again, including the 5 already read. A
         // backend that buffers reads must drop or rewind its buffer on a seek.
         EXPECT_TRUE(e.platform.ReadFile(reading, buffer, 128, &done));
         EXPECT_EQ(std::string(buffer, done), "hello world");
         EXPECT_TRUE(e.platform.CloseHandle(reading));

         const Handle writing = e.Open("file", kGenericWrite, kOpenAlways);
         ASSERT_NE(writing, kInvalidHandleValue);
         EXPECT_TRUE(e.platform.WriteFile(writing, "HE", 2, &done));
         EXPECT_EQ(e.platform.SetFilePointer(writing, 0, &high, kFileBegin),
                   0u);
         // "HE" went to offsets 0 and 1, then the position went back to 0, so "J" replaces the "H"
         // alone. The "E" stays from the first write and "llo world" from the original file.
         EXPECT_TRUE(e.platform.WriteFile(writing, "J", 1, &done));
         EXPECT_TRUE(e.platform.CloseHandle(writing));
         EXPECT_EQ(e.Bytes("file"), "JEllo world");
       }},
      {"WriteAndCut",
       [](Env& e) {
         e.File("file", "hello world");
         const Handle file = e.Open("file", kGenericWrite, kOpenAlways);
         ASSERT_NE(file, kInvalidHandleValue);
         e.Clear();
         int32_t high = 0;
         EXPECT_EQ(e.platform.SetFilePointer(file, 0, &high, kFileBegin), 0u);
         // With the position at 0 the cut empties the file. Were it left out, the 5 bytes written
         // below would still be followed by the old text from offset 5 on, up to the second cut.
         EXPECT_TRUE(e.platform.SetEndOfFile(file));
         uint32_t written = 0;
         EXPECT_TRUE(e.platform.WriteFile(file, " 42", 3, &written));
         EXPECT_EQ(written, 3u);
         EXPECT_TRUE(e.platform.WriteFile(file, "\r\n", 2, &written));
         EXPECT_EQ(written, 2u);
         // The two writes advanced the position to 3 and then to 5, so this cut falls exactly on
         // the end and must change nothing.
         EXPECT_TRUE(e.platform.SetEndOfFile(file));
         EXPECT_EQ(e.Error(), 0u);
         EXPECT_TRUE(e.platform.CloseHandle(file));
         EXPECT_EQ(e.Bytes("file"), " 42\r\n");

         const Handle again = e.Open("file", kGenericWrite, kOpenAlways);
         ASSERT_NE(again, kInvalidHandleValue);
         // One byte in, the cut must keep the byte before the position, which is the space, and
         // drop the rest. Together with the cut at 0 this shows that SetEndOfFile follows the
         // position.
         EXPECT_EQ(e.platform.SetFilePointer(again, 1, &high, kFileBegin), 1u);
         EXPECT_TRUE(e.platform.SetEndOfFile(again));
         EXPECT_TRUE(e.platform.CloseHandle(again));
         EXPECT_EQ(e.Bytes("file"), " ");
       }},
      {"CopyOnlyWhereTheNameIsFree",
       [](Env& e) {
         e.File("source", "10 PRINT\r\n");
         e.File("target", "older and longer");
         e.Folder("folder");
         // A taken name is 80 for a copy, whereas CreateDirectoryW reports 183 for one. A folder
         // counts as taken too, and must not lead to a copy inside it.
         for (const char* taken : {"target", "folder"}) {
           SCOPED_TRACE(taken);
           e.Clear();
           EXPECT_FALSE(e.platform.CopyFileW(e.Path("source").c_str(),
                                             e.Path(taken).c_str(), true));
           EXPECT_EQ(e.Error(), kErrorFileExists);
         }
         EXPECT_EQ(e.Bytes("target"), "older and longer");
         EXPECT_NE(e.platform.GetFileAttributesW(e.Path("folder").c_str()) &
                       kFileAttributeDirectory,
                   0u);
         e.Clear();
         EXPECT_TRUE(e.platform.CopyFileW(e.Path("source").c_str(),
                                          e.Path("new").c_str(), true));
         EXPECT_EQ(e.Bytes("new"), "10 PRINT\r\n");
         EXPECT_EQ(e.Bytes("source"), "10 PRINT\r\n");
       }},
      {"CopyFailures",
       [](Env& e) {
         e.File("source", "x");
         struct Failure {
           const char* source;
           const char* target;
           uint32_t error;
         };
         // A missing source file gives 2, while a missing folder on either side gives 3. The first
         // two rows name a target whose folder exists, so they would leave an empty "target" if
         // the backend created it before opening the source.
         for (const Failure& f :
              {Failure{"missing", "target", kErrorFileNotFound},
               Failure{"none/missing", "target", kErrorPathNotFound},
               Failure{"source", "none/target", kErrorPathNotFound}}) {
           SCOPED_TRACE(std::string(f.source) + " -> " + f.target);
           e.Clear();
           EXPECT_FALSE(e.platform.CopyFileW(e.Path(f.source).c_str(),
                                             e.Path(f.target).c_str(), true));
           EXPECT_EQ(e.Error(), f.error);
         }
         EXPECT_EQ(e.platform.GetFileAttributesW(e.Path("target").c_str()),
                   kInvalidFileAttributes);
       }},
      // An open for the attributes alone neither excludes an open for
      // reading or writing nor is excluded by one, and through it the file
      // is dated.
      {"OpenForTheAttributesExcludesNothing",
       [](Env& e) {
         e.File("file", "x");
         // This combination of access, sharing and disposition is the one an attribute open has in
         // the fake's model, which refuses another share mode or OPEN_ALWAYS with this access. The
         // handle is not inheritable, unlike those from Env's Open.
         const auto open_for_attributes = [&](const char* name) {
           return e.platform.CreateFileW(
               e.Path(name).c_str(), kFileWriteAttributes, kFileShareAll, false,
               kOpenExisting, kFileAttributeNormal);
         };
         const Handle held = e.Open("file", kGenericRead, kOpenExisting);
         ASSERT_NE(held, kInvalidHandleValue);
         e.Clear();
         // Taken while `held` excludes other opens, this shows that the attribute open is not
         // excluded. It then stays open while `writer` asks for the file alone, which shows the
         // other direction.
         const Handle attributes = open_for_attributes("file");
         ASSERT_NE(attributes, kInvalidHandleValue);
         EXPECT_EQ(e.Error(), 0u);
         EXPECT_TRUE(e.platform.CloseHandle(held));
         const Handle writer = e.Open("file", kGenericWrite, kOpenAlways);
         EXPECT_NE(writer, kInvalidHandleValue);
         if (writer != kInvalidHandleValue) e.platform.CloseHandle(writer);
         // Starts at 0 so that a backend that never stores the time fails the check below. The
         // limit there is 153036 days since 1601, each of 864,000,000,000 intervals of 100 ns.
         uint64_t now = 0;
         e.platform.GetSystemTimeAsFileTime(&now);
         // Later than 2020-01-01, as a FILETIME.
         EXPECT_GT(now, uint64_t{132'223'104'000'000'000});
         e.Clear();
         EXPECT_EQ(e.platform.GetFileType(attributes), kFileTypeDisk);
         // The null times are left as they are, and only the last-write time is set. The fake
         // takes no other combination.
         EXPECT_TRUE(
             e.platform.SetFileTime(attributes, nullptr, nullptr, &now));
         EXPECT_EQ(e.Error(), 0u);
         EXPECT_TRUE(e.platform.CloseHandle(attributes));
         EXPECT_EQ(e.Bytes("file"), "x");

         e.Folder("folder");
         struct Failure {
           const char* path;
           uint32_t error;
         };
         for (const Failure failure : {Failure{"missing", kErrorFileNotFound},
                                       Failure{"folder", kErrorAccessDenied}}) {
           SCOPED_TRACE(failure.path);
           e.Clear();
           EXPECT_EQ(open_for_attributes(failure.path), kInvalidHandleValue);
           EXPECT_EQ(e.Error(), failure.error);
         }
       }},
      // Win32's copy carries the source's read-only, hidden and system
      // attributes over; a backend whose copy makes a file of its own says
      // so.  One attribute a source: Wine keeps the hidden and system marks
      // in an extended attribute, which it writes after it has taken a
      // read-only file's write permission away, and which only root may
      // then write; so under Wine a read-only file of another user gets no
      // hidden or system mark, nor does its copy.
      {"CopyCarriesAttributesWhereItSaysSo",
       [](Env& e) {
         constexpr uint32_t kArchive = 0x20;
         constexpr uint32_t kCarried = kFileAttributeReadOnly |
                                       kFileAttributeHidden |
                                       kFileAttributeSystem;
         for (const uint32_t kept :
              {kFileAttributeReadOnly, kFileAttributeHidden,
               kFileAttributeHidden | kFileAttributeSystem}) {
           SCOPED_TRACE(kept);
           // The bits become part of the names, giving "source1", "source2" and "source6", so that
           // the rounds share no file and no copy meets a taken name.
           const std::string source = "source" + std::to_string(kept);
           const std::string copy = "new" + std::to_string(kept);
           e.File(source, "x");
           ASSERT_TRUE(e.platform.SetFileAttributesW(e.Path(source).c_str(),
                                                     kArchive | kept));
           ASSERT_TRUE(e.platform.CopyFileW(e.Path(source).c_str(),
                                            e.Path(copy).c_str(), true));
           const uint32_t attributes =
               e.platform.GetFileAttributesW(e.Path(copy).c_str());
           // The error value has all bits set and would look like a file carrying all three marks,
           // so it is ruled out before the mask is applied.
           ASSERT_NE(attributes, kInvalidFileAttributes);
           // Comparing all three bits with `kept` catches a mark that was gained as well as one
           // that was lost. For kept 2 the masked result must be exactly 2 where attributes are
           // carried, and 0 where they are not.
           EXPECT_EQ(attributes & kCarried,
                     e.platform.CopyCarriesAttributes() ? kept : 0u);
           EXPECT_EQ(e.Bytes(copy), "x");
           // Read-only files are not removed on every platform.
           for (const std::string& name : {source, copy}) {
             EXPECT_TRUE(
                 e.platform.SetFileAttributesW(e.Path(name).c_str(), kArchive));
           }
         }
       }},
      {"SetFileAttributesOfAFileOrOfNone",
       [](Env& e) {
         // FILE_ATTRIBUTE_ARCHIVE, as a freshly written file has.
         constexpr uint32_t kArchive = 0x20;
         e.File("file", "x");
         // The read-only bit is set first and taken away second, so the second round also shows
         // that a read-only file still lets its attributes be changed. It leaves the file
         // removable.
         for (const uint32_t attributes :
              {kArchive | kFileAttributeReadOnly, kArchive}) {
           SCOPED_TRACE(attributes);
           e.Clear();
           EXPECT_TRUE(e.platform.SetFileAttributesW(e.Path("file").c_str(),
                                                     attributes));
           EXPECT_EQ(e.Error(), 0u);
         }
         struct Failure {
           const char* path;
           uint32_t error;
         };
         for (const Failure failure :
              {Failure{"missing", kErrorFileNotFound},
               Failure{"none/missing", kErrorPathNotFound}}) {
           SCOPED_TRACE(failure.path);
           e.Clear();
           EXPECT_FALSE(e.platform.SetFileAttributesW(
               e.Path(failure.path).c_str(), kArchive));
           EXPECT_EQ(e.Error(), failure.error);
         }
         EXPECT_EQ(e.Bytes("file"), "x");
       }},
      {"CopyOfAFolderIsRefused",
       [](Env& e) {
         e.Folder("folder");
         e.Clear();
         // The refusal must come before the target is made: 5 for the folder, and no "new" left
         // behind.
         EXPECT_FALSE(e.platform.CopyFileW(e.Path("folder").c_str(),
                                           e.Path("new").c_str(), true));
         EXPECT_EQ(e.Error(), kErrorAccessDenied);
         EXPECT_EQ(e.platform.GetFileAttributesW(e.Path("new").c_str()),
                   kInvalidFileAttributes);
       }},
      {"DeleteFileRemovesAFileAndNothingElse",
       [](Env& e) {
         e.File("file", "x");
         e.Folder("folder");
         e.Clear();
         EXPECT_TRUE(e.platform.DeleteFileW(e.Path("file").c_str()));
         EXPECT_EQ(e.Error(), 0u);
         EXPECT_EQ(e.platform.GetFileAttributesW(e.Path("file").c_str()),
                   kInvalidFileAttributes);
         struct Failure {
           const char* path;
           uint32_t error;
         };
         // The first row names the file deleted just above, so it depends on that deletion. A
         // folder gives 5 and must still be there afterwards.
         for (const Failure failure : {Failure{"file", kErrorFileNotFound},
                                       Failure{"none/file", kErrorPathNotFound},
                                       Failure{"folder", kErrorAccessDenied}}) {
           SCOPED_TRACE(failure.path);
           e.Clear();
           EXPECT_FALSE(e.platform.DeleteFileW(e.Path(failure.path).c_str()));
           EXPECT_EQ(e.Error(), failure.error);
         }
         EXPECT_NE(e.platform.GetFileAttributesW(e.Path("folder").c_str()) &
                       kFileAttributeDirectory,
                   0u);
       }},
      {"ConversionsFillTheBufferOrFail",
       [](Env& e) {
         // The text is ASCII, so one unit is one byte and both lengths are 23. The lengths passed
         // leave out the NUL, so none is written and a buffer of exactly 23 is enough.
         const std::u16string wide = u"tempfiles\\zknewapp7.bas";
         const std::string narrow = "tempfiles\\zknewapp7.bas";
         const int units = static_cast<int>(wide.size());
         const int bytes = static_cast<int>(narrow.size());
         std::string to_narrow(narrow.size(), '#');
         std::u16string to_wide(wide.size(), u'#');
         e.Clear();
         EXPECT_EQ(
             e.platform.WideCharToMultiByte(kCodePageAnsi, 0, wide.data(),
                                            units, to_narrow.data(), bytes),
             bytes);
         EXPECT_EQ(to_narrow, narrow);
         EXPECT_EQ(e.platform.MultiByteToWideChar(kCodePageAnsi, kMbPrecomposed,
                                                  narrow.data(), bytes,
                                                  to_wide.data(), units),
                   units);
         EXPECT_EQ(to_wide, wide);
         EXPECT_EQ(e.Error(), 0u);
         // One byte or unit short: nothing is converted.
         EXPECT_EQ(
             e.platform.WideCharToMultiByte(kCodePageAnsi, 0, wide.data(),
                                            units, to_narrow.data(), bytes - 1),
             0);
         EXPECT_EQ(e.Error(), kErrorInsufficientBuffer);
         e.Clear();
         // With room for 22 of the 23 units the call must fail with 122 rather than return a
         // shortened text. The code was cleared first, as the narrow conversion before it left the
         // same one.
         EXPECT_EQ(e.platform.MultiByteToWideChar(kCodePageAnsi, kMbPrecomposed,
                                                  narrow.data(), bytes,
                                                  to_wide.data(), units - 1),
                   0);
         EXPECT_EQ(e.Error(), kErrorInsufficientBuffer);
       }},
      {"ConversionOfAnEmptyTextFails",
       [](Env& e) {
         char narrow[8] = {};
         char16_t wide[8] = {};
         e.Clear();
         // A length of 0 is an invalid argument, not a conversion that yields nothing. A caller
         // must therefore handle an empty text itself and not take the 0 returned here for a
         // length.
         EXPECT_EQ(e.platform.WideCharToMultiByte(kCodePageAnsi, 0, wide, 0,
                                                  narrow, 0),
                   0);
         EXPECT_EQ(e.Error(), kErrorInvalidParameter);
         e.Clear();
         EXPECT_EQ(e.platform.MultiByteToWideChar(kCodePageAnsi, kMbPrecomposed,
                                                  narrow, 0, wide, 0),
                   0);
         EXPECT_EQ(e.Error(), kErrorInvalidParameter);
       }},
      {"CanAddEntriesInAFolderLeavesNothing",
       [](Env& e) {
         e.Folder("folder");
         e.File("folder/file", "x");
         const auto names = e.Names("folder");
         e.Clear();
         EXPECT_TRUE(e.platform.CanAddEntries(e.Path("folder/").c_str()));
         EXPECT_EQ(e.Error(), 0u);
         EXPECT_EQ(e.Names("folder"), names);
         // A missing folder, and one below a file.
         for (const char* missing : {"none/", "folder/file/"}) {
           // In "folder/file/" a file stands where a folder should. That counts as a missing path,
           // 3, the same as a name that does not exist at all.
           SCOPED_TRACE(missing);
           e.Clear();
           EXPECT_FALSE(e.platform.CanAddEntries(e.Path(missing).c_str()));
           EXPECT_EQ(e.Error(), kErrorPathNotFound);
         }
         // Where the backend cannot be made to refuse, the case ends here as passed; the checks
         // above have already counted.
         if (!e.LockFolder("folder")) return;
         e.Clear();
         EXPECT_FALSE(e.platform.CanAddEntries(e.Path("folder/").c_str()));
         EXPECT_EQ(e.Error(), kErrorAccessDenied);
         EXPECT_EQ(e.Names("folder"), names);
       }},
      {"CanAddEntriesWhateverProbesWereLeftBehind",
       [](Env& e) {
         // The names a Windows check would try first in this process:
         // files a check that died left behind, none of which may answer
         // for the folder or be touched.
         e.Folder("folder");
         // For process id 4660 the names are "zkwritecheck00001234.tmp" and the same with
         // "-00000001" and "-00000002" before the ending. A check that gave up at a taken name
         // would answer wrongly for a folder that does take entries.
         const std::string probe = "folder/zkwritecheck" + ProcessIdHex();
         for (const std::string suffix : {"", "-00000001", "-00000002"}) {
           e.File(probe + suffix + ".tmp", "left");
         }
         const auto names = e.Names("folder");
         e.Clear();
         EXPECT_TRUE(e.platform.CanAddEntries(e.Path("folder/").c_str()));
         EXPECT_EQ(e.Names("folder"), names);
         EXPECT_EQ(e.Bytes(probe + ".tmp"), "left");
         if (!e.LockFolder("folder")) return;
         e.Clear();
         EXPECT_FALSE(e.platform.CanAddEntries(e.Path("folder/").c_str()));
         EXPECT_EQ(e.Error(), kErrorAccessDenied);
       }},
      {"EnvironmentVariableFillsTheBufferOrSaysWhatItNeeds",
       [](Env& e) {
         // The last letter is two bytes in UTF-8 and one UTF-16 unit, so the value has 11 bytes
         // but 10 units. A backend that counted bytes would give the wrong lengths below.
         const std::string value = "a value, \xC3\xBC";  // 10 units
         const std::u16string wide = NarrowToWide(value);
         e.SetVariable("ZKNEW_CONTRACT_VALUE", value);
         struct Size {
           uint32_t size;
           uint32_t result;
         };
         // Sizes 64 and 11 hold the 10 units and their NUL, so the result is 10. Size 10 lacks
         // room for the NUL alone and gives 11, the size to ask for next, as size 1 does.
         for (const Size s :
              {Size{64, 10}, Size{11, 10}, Size{10, 11}, Size{1, 11}}) {
           SCOPED_TRACE(s.size);
           std::u16string buffer(64, u'#');
           e.Clear();
           EXPECT_EQ(e.platform.GetEnvironmentVariableW(u"ZKNEW_CONTRACT_VALUE",
                                                        buffer.data(), s.size),
                     s.result);
           EXPECT_EQ(e.Error(), 0u);
           // A result below the size means that the value fitted: 10 < 11 holds, 11 < 10 does not.
           // In the other rows the buffer's contents are undefined, so they are not looked at.
           if (s.result < s.size) {
             EXPECT_EQ(buffer.substr(0, s.result + 1), wide + u'\0');
           }
         }
         char16_t buffer[8];
         e.Clear();
         EXPECT_EQ(e.platform.GetEnvironmentVariableW(u"ZKNEW_CONTRACT_NONE",
                                                      buffer, 8),
                   0u);
         EXPECT_EQ(e.Error(), kErrorEnvvarNotFound);
         e.SetVariable("ZKNEW_CONTRACT_EMPTY", "");
         EXPECT_EQ(e.platform.GetEnvironmentVariableW(u"ZKNEW_CONTRACT_EMPTY",
                                                      buffer, 8),
                   0u);
       }},
      {"ModulePathIsTruncatedToTheBuffer",
       [](Env& e) {
         char16_t whole[1024];
         e.Clear();
         const uint32_t length = e.platform.GetModuleFileNameW(whole, 1024);
         // The size-4 row below needs a path longer than 4 units to be cut. The upper limit shows
         // that the path fitted with its NUL, so `whole` can serve as the reference.
         ASSERT_GT(length, 4u);
         ASSERT_LT(length, 1024u);
         EXPECT_EQ(whole[length], u'\0');
         EXPECT_EQ(e.Error(), 0u);
         struct Size {
           uint32_t size;
           uint32_t result;
           uint32_t error;
         };
         // For a path of 30 units, size 30 still counts as too small, because the NUL has no room:
         // it returns 30 with 122. Size 31 returns 30 without an error, so the result alone does
         // not tell whether the path was cut.
         for (const Size s : {Size{4, 4, kErrorInsufficientBuffer},
                              Size{length, length, kErrorInsufficientBuffer},
                              Size{length + 1, length, 0}}) {
           SCOPED_TRACE(s.size);
           // Two units more than the path, so that the last row, which passes length + 1, still
           // has a unit behind its end to check for the filler.
           std::u16string buffer(length + 2, u'#');
           e.Clear();
           EXPECT_EQ(e.platform.GetModuleFileNameW(buffer.data(), s.size),
                     s.result);
           EXPECT_EQ(e.Error(), s.error);
           EXPECT_EQ(buffer.substr(0, s.result),
                     std::u16string(whole, s.result));
           // A NUL only when the whole path fitted; nothing past the buffer.
           if (s.error == 0) {
             EXPECT_EQ(buffer[s.result], u'\0');
           }
           EXPECT_EQ(buffer[s.size], u'#');
         }
       }},
      {"SleepPassesTimeOnTheClock",
       [](Env& e) {
         uint64_t before = 0, after = 0;
         e.Clear();
         e.platform.GetSystemTimeAsFileTime(&before);
         e.platform.Sleep(20);
         e.platform.GetSystemTimeAsFileTime(&after);
         EXPECT_EQ(e.Error(), 0u);
         // A FILETIME counts 100 ns: 20 ms are 200000, a minute 6e8.  A
         // clock past 2020 counts more than 1.3e17.
         EXPECT_GT(before, uint64_t{132'000'000'000'000'000});
         // 190,000 intervals are 19 ms, which leaves one millisecond for the grain of the clock.
         // The difference is unsigned, so a clock that went backwards would give a huge number and
         // fail the upper limit.
         EXPECT_GE(after - before, uint64_t{190'000});
         EXPECT_LT(after - before, uint64_t{600'000'000});
       }},
      {"ErrorModeAndLastErrorAreKept",
       [](Env& e) {
         const uint32_t original = e.platform.SetErrorMode(0x8001);
         // Putting the original mode back returns the one set just before, so a single call both
         // checks the mode and undoes the change, which would otherwise last for the whole
         // process.
         EXPECT_EQ(e.platform.SetErrorMode(original), 0x8001u);
         e.platform.SetLastError(123);
         EXPECT_EQ(e.platform.GetLastError(), 123u);
         e.platform.SetLastError(0);
         EXPECT_EQ(e.platform.GetLastError(), 0u);
       }},
      {"VersionQueryReportsTheNtFamily",
       [](Env& e) {
         OsVersionInfo info;
         // The size goes in before the call, since the system uses it to tell which form of the
         // structure it was given. The fake refuses a size other than the one it models.
         info.size = kOsVersionInfoSize;
         EXPECT_TRUE(e.platform.GetVersionExA(&info));
         EXPECT_EQ(info.platform_id, kPlatformWin32Nt);
         EXPECT_GE(info.major_version, 5u);
       }},
      {"ApartmentOpensAndCloses",
       [](Env& e) {
         // S_OK, or S_FALSE where the thread has one already; never a
         // failure on a thread that has none of another kind.
         const int32_t result = e.platform.CoInitialize();
         EXPECT_TRUE(result == 0 || result == 1) << result;
         // COM wants one call of this for each successful CoInitialize, and S_FALSE counts as a
         // success, so both accepted results are balanced here.
         e.platform.CoUninitialize();
       }},
      {"CounterLockIsHadAndGivenBack",
       [](Env& e) {
         e.Folder("files");
         e.File("files/counter.txt", " 1\r\n");
         const std::u16string counter = e.Path("files/counter.txt");
         // Neither the lock nor its release touches the last-error code,
         // which the counter update's guarded calls read.
         e.platform.SetLastError(77);
         // The lock must not keep the counter file itself from being opened: the read below asks
         // for the file alone while the lock is held.
         const Handle lock = e.platform.LockCounter(counter.c_str());
         ASSERT_NE(lock, kInvalidHandleValue);
         EXPECT_EQ(e.Error(), 77u);
         // The counter update's own calls go on under it.
         EXPECT_EQ(e.Bytes("files/counter.txt"), " 1\r\n");
         // A new value, different from 77, so that a release that changes the code, or brings back
         // the one from the time of locking, would be noticed.
         e.platform.SetLastError(78);
         e.platform.UnlockCounter(lock);
         EXPECT_EQ(e.Error(), 78u);
         // Given back, it is had again.
         const Handle again = e.platform.LockCounter(counter.c_str());
         ASSERT_NE(again, kInvalidHandleValue);
         e.platform.UnlockCounter(again);
       }},
  };
  return cases;
}

enum class Backend { kFake, kReal };

// Runs one case on one backend; the parameter pairs the backend with the case's index in Cases().
// A fresh platform and an empty folder are set up for each pair, so cases do not see one another's
// files.
class PlatformContractTest
    : public ::testing::TestWithParam<std::tuple<Backend, size_t>> {
 protected:
  void SetUp() override {
    // On the fake the folder exists only in its model, and it has to be added before a case can
    // make entries below it. `folder_` stays empty, which tells TearDown that there is nothing on
    // disk to remove.
    if (std::get<0>(GetParam()) == Backend::kFake) {
      auto fake = std::make_unique<FakePlatform>();
      fake->AddFolder(FakePath("/t"));
      base_ = FakePath("/t/");
      platform_ = std::move(fake);
      return;
    }
    // The random number keeps test processes that run at the same time in folders of their own.
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() /
              ("zknew-contract-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    base_ = folder_.u16string() + kSeparator;
    platform_ = std::make_unique<RealPlatform>();
  }

  void TearDown() override {
    if (!folder_.empty()) {
      // The error-code forms are used so that trouble while cleaning up neither throws nor fails a
      // case that has passed.
      std::error_code ignored;
      // A case may have taken a folder's write permission away.
      for (const auto& entry :
           std::filesystem::recursive_directory_iterator(folder_, ignored)) {
        // Only folders need their rights back: removing an entry takes write permission on the
        // folder that holds it, not on the entry. This has to come before remove_all, which would
        // otherwise stop at a folder of mode 0555.
        if (entry.is_directory(ignored)) {
          std::filesystem::permissions(
              entry.path(), std::filesystem::perms::owner_all,
              std::filesystem::perm_options::add, ignored);
        }
      }
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  std::unique_ptr<Platform> platform_;
  // The real backend's temporary folder; empty on the fake.
  std::filesystem::path folder_;
  std::u16string base_;
};

TEST_P(PlatformContractTest, Case) {
  // The cast gives null on a real backend, and that null is what switches Env's helpers from the
  // fake's means to the system's.
  Env env(*platform_, base_, dynamic_cast<FakePlatform*>(platform_.get()));
  Cases()[std::get<1>(GetParam())].run(env);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, PlatformContractTest,
    ::testing::Combine(::testing::Values(Backend::kFake, Backend::kReal),
                       ::testing::Range(size_t{0}, Cases().size())),
    [](const ::testing::TestParamInfo<PlatformContractTest::ParamType>& info) {
      // Builds names such as "Fake_ReadAndSeek" and "Real_ReadAndSeek", so a failure tells at once
      // which backend broke the contract and a filter can pick one backend.
      return std::string(std::get<0>(info.param) == Backend::kFake ? "Fake_"
                                                                   : "Real_") +
             Cases()[std::get<1>(info.param)].name;
    });

// Every operation is held to the real backends: the cases above, run on the
// fake, make each one of them, and so make it on the real backend too, with
// the same expectations.  The few a test process cannot make on the real
// system stand below with the cases that hold them instead.
TEST(PlatformContractCoverageTest, EveryOperationHasAContractCase) {
  // Only the keys are looked up; the texts tell a maintainer where the operation is held instead.
  // An operation belongs here only while no contract case makes it.
  const std::map<Op, const char*> held_elsewhere = {
      {Op::ExitProcess,
       "it ends the process; the frame's tests on the fake "
       "and every end-to-end case's exit status hold it"},
      {Op::MessageBoxA,
       "it waits for a click; the platform guard's case under Wine shows the "
       "box in Xvfb and clicks it"},
      {Op::ShellExecuteA,
       "it starts the desktop's application: the end-to-end cases start a "
       "recorder through the real xdg-open and the real shell"},
      {Op::ShellExecuteW,
       "it starts the desktop's application: the Wine cases of folders the "
       "code page cannot hold start the recorder through it"},
  };
  OpSet made;
  // The cases are run again on new fakes, and the operations are taken from the fake's log. What
  // counts is therefore the calls a case really made, not what its name promises.
  for (const ContractCase& c : Cases()) {
    FakePlatform fake;
    fake.AddFolder(FakePath("/t"));
    Env env(fake, FakePath("/t/"), &fake);
    c.run(env);
    for (const LogEntry& entry : fake.log().entries()) made.insert(entry.op);
  }
  for (const Op op : kAllOps) {
    if (held_elsewhere.count(op) != 0) {
      // The list is checked in both directions: an operation on it must have been made by no case,
      // and one not on it by at least one. A new operation in kAllOps thus fails here until it
      // gets a case or a reason.
      EXPECT_EQ(made.count(op), 0u)
          << OpName(op) << " has a contract case now: take it off the list";
    } else {
      EXPECT_EQ(made.count(op), 1u)
          << OpName(op)
          << " has no contract case: nothing holds the fake's "
             "answers to the real backends'";
    }
  }
}

// What the fake does not model it refuses: the test fails at that call,
// with the operation and the argument named, and the call changes nothing.
TEST(FakePlatformTest, RefusesWhatItDoesNotModel) {
  // Open before each case: #1 for reading, #2 for writing, #3 a pipe for
  // reading, #4 the counter lock.
  using Call = std::function<void(FakePlatform&)>;
  const std::u16string file = FakePath("/t/r");
  const auto open = [](uint32_t access, uint32_t share, uint32_t disposition,
                       uint32_t flags) -> Call {
    // Captures by value, because the call runs later in the loop, when the parameters of `open`
    // are gone.
    return [=](FakePlatform& fake) {
      fake.CreateFileW(FakePath("/t/r").c_str(), access, share, true,
                       disposition, flags);
    };
  };
  // `high` and `low` are the two halves of one 64-bit offset, so -1 in both gives the position -1
  // that one of the rows wants refused.
  const auto seek = [](Handle file, int32_t low, int32_t high,
                       uint32_t method) -> Call {
    return [=](FakePlatform& fake) {
      // SetFilePointer stores the new high part through the pointer, so it needs a variable of its
      // own and not the constant captured value.
      int32_t high_part = high;
      fake.SetFilePointer(file, low, &high_part, method);
    };
  };
  char bytes[8] = {};
  char16_t units[8] = {};
  uint32_t done = 0;
  const struct {
    // This text does two jobs. The failure message must contain it, followed by the fixed ending
    // checked below, and the part before the colon must be the operation's exact name, from which
    // the set of refused operations is built.
    const char* refusal;
    Call call;
  } cases[] = {
      {"CreateFileW: share mode 0x1",
       open(kGenericRead, 1, kOpenExisting, kFileAttributeNormal)},
      {"CreateFileW: access 0xC0000000",
       open(kGenericRead | kGenericWrite, 0, kOpenExisting,
            kFileAttributeNormal)},
      {"CreateFileW: disposition 2",
       open(kGenericWrite, 0, 2, kFileAttributeNormal)},
      {"CreateFileW: flags and attributes 0x2000000",
       open(kGenericRead, 0, kOpenExisting, 0x2000000)},
      {"CreateFileW: share mode 0x7",
       open(kGenericRead, kFileShareAll, kOpenExisting, kFileAttributeNormal)},
      {"CreateFileW: share mode 0x0",
       open(kFileWriteAttributes, 0, kOpenExisting, kFileAttributeNormal)},
      {"CreateFileW: disposition 4", open(kFileWriteAttributes, kFileShareAll,
                                          kOpenAlways, kFileAttributeNormal)},
      {"SetFileTime: #1, opened with GENERIC_READ",
       [](FakePlatform& fake) {
         const uint64_t time = 1;
         fake.SetFileTime(1, nullptr, nullptr, &time);
       }},
      {"SetFileTime: a creation or last-access time",
       [](FakePlatform& fake) {
         // Handle 1 is open for reading, which the row above has refused as well. This row expects
         // the refusal to name the times, so the fake must look at them before it looks at the
         // handle's access.
         const uint64_t time = 1;
         fake.SetFileTime(1, &time, nullptr, &time);
       }},
      {"SetFileTime: no last-write time",
       [](FakePlatform& fake) {
         fake.SetFileTime(1, nullptr, nullptr, nullptr);
       }},
      {"GetSystemTimeAsFileTime: a null time",
       [](FakePlatform& fake) { fake.GetSystemTimeAsFileTime(nullptr); }},
      {"SetFilePointer: a null high part",
       [](FakePlatform& fake) { fake.SetFilePointer(1, 0, nullptr, 0); }},
      {"SetFilePointer: move method 2", seek(1, 0, 0, 2)},
      {"SetFilePointer: position -1", seek(1, -1, -1, kFileBegin)},
      {"SetFilePointer: #3, a file not on disk", seek(3, 0, 0, kFileBegin)},
      {"ReadFile: #2, opened with GENERIC_WRITE",
       [&](FakePlatform& fake) { fake.ReadFile(2, bytes, 8, &done); }},
      {"WriteFile: #1, opened with GENERIC_READ",
       [&](FakePlatform& fake) { fake.WriteFile(1, "x", 1, &done); }},
      {"SetEndOfFile: #1, opened with GENERIC_READ",
       [](FakePlatform& fake) { fake.SetEndOfFile(1); }},
      {"CloseHandle: the counter lock #4",
       [](FakePlatform& fake) { fake.CloseHandle(4); }},
      {"CopyFileW: fail_if_exists FALSE (a replacing copy)",
       [&](FakePlatform& fake) {
         fake.CopyFileW(file.c_str(), FakePath("/t/new").c_str(), false);
       }},
      {"SetFileAttributesW: attributes 0x100",
       [&](FakePlatform& fake) {
         fake.SetFileAttributesW(file.c_str(), 0x100);
       }},
      {"SetFileAttributesW: attributes 0x0",
       [&](FakePlatform& fake) { fake.SetFileAttributesW(file.c_str(), 0); }},
      {"SetFileAttributesW: the folder /t",
       [](FakePlatform& fake) {
         fake.SetFileAttributesW(FakePath("/t").c_str(), 0x20);
       }},
      {"WideCharToMultiByte: code page 0xFDE9",
       [&](FakePlatform& fake) {
         // 65001 is 0xFDE9, the form in which the expected refusal names the code page.
         fake.WideCharToMultiByte(65001, 0, u"a", 1, bytes, 8);
       }},
      {"WideCharToMultiByte: a buffer of size 0",
       [&](FakePlatform& fake) {
         // In Win32 a size of 0 asks how many bytes are needed. The fake does not answer that
         // question, so code tested on it must bring a buffer of the right size.
         fake.WideCharToMultiByte(kCodePageAnsi, 0, u"a", 1, nullptr, 0);
       }},
      {"MultiByteToWideChar: a text of length -1",
       [&](FakePlatform& fake) {
         fake.MultiByteToWideChar(kCodePageAnsi, kMbPrecomposed, "a", -1, units,
                                  8);
       }},
      {"LockCounter: a second lock while #4 is held",
       [&](FakePlatform& fake) { fake.LockCounter(file.c_str()); }},
      {"UnlockCounter: #1, which is no lock held",
       [](FakePlatform& fake) { fake.UnlockCounter(1); }},
      {"GetModuleFileNameW: a buffer of 0 units",
       [&](FakePlatform& fake) { fake.GetModuleFileNameW(units, 0); }},
      {"GetVersionExA: a structure of size 156",
       [](FakePlatform& fake) {
         OsVersionInfo info;
         // Any size but kOsVersionInfoSize, 148, will do here.
         info.size = 156;
         fake.GetVersionExA(&info);
       }},
      {"MessageBoxA: a caption",
       [](FakePlatform& fake) { fake.MessageBoxA("text", "caption", 0); }},
      {"MessageBoxA: style 0x4",
       [](FakePlatform& fake) { fake.MessageBoxA("text", nullptr, 4); }},
      {"GetFileAttributesW: a null path",
       [](FakePlatform& fake) { fake.GetFileAttributesW(nullptr); }},
      {"CreateDirectoryW: a null path",
       [](FakePlatform& fake) { fake.CreateDirectoryW(nullptr, false); }},
      {"CanAddEntries: the path /t, without a separator at its end",
       [](FakePlatform& fake) { fake.CanAddEntries(FakePath("/t").c_str()); }},
      {"DeleteFileW: a null path",
       [](FakePlatform& fake) { fake.DeleteFileW(nullptr); }},
      {"GetFileType: the counter lock #4",
       [](FakePlatform& fake) { fake.GetFileType(4); }},
      {"GetEnvironmentVariableW: a buffer of 0 units",
       [&](FakePlatform& fake) {
         fake.GetEnvironmentVariableW(u"HOME", units, 0);
       }},
      {"ShellExecuteW: the verb \"open\"",
       [](FakePlatform& fake) {
         fake.ShellExecuteW(u"open", u"f", u"", u"", 1);
       }},
      {"ShellExecuteA: the verb \"open\"",
       [](FakePlatform& fake) { fake.ShellExecuteA("open", "f", "", "", 1); }},
      {"ShellExecuteA: parameters other than \"\"",
       [](FakePlatform& fake) {
         // The verb has to be "Open" here: with "open" the row above shows that the verb itself is
         // refused, and the null parameters would never be reached.
         fake.ShellExecuteA("Open", "f", nullptr, "", 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    FakePlatform fake;
    fake.AddFolder(FakePath("/t"));
    fake.AddFile(file, "bytes");
    fake.AddFile(FakePath("/t/w"), "bytes");
    fake.AddNonDiskFile(FakePath("/t/pipe"), kFileTypePipe);
    // The order fixes the handle numbers that the rows use: the fake counts from 1, so these three
    // opens are #1, #2 and #3. Adding or moving an open here means renumbering the rows.
    for (const char* name : {"/t/r", "/t/w", "/t/pipe"}) {
      // The character at index 3 is the first of the file's name, so "/t/w" is opened for writing
      // and "/t/r" and "/t/pipe" for reading.
      fake.CreateFileW(FakePath(name).c_str(),
                       name[3] == 'w' ? kGenericWrite : kGenericRead, 0, true,
                       kOpenExisting, kFileAttributeNormal);
    }
    // Confirms the numbering as well as the lock: if the handles were counted otherwise, the rows
    // would speak of the wrong ones, so the test stops here.
    ASSERT_EQ(fake.LockCounter(file.c_str()), 4);
    const auto listing = fake.Listing();
    // Taken after the opens and the lock, which are logged too, so that the comparison below
    // concerns the refused call alone.
    const auto calls = fake.log().entries().size();

    ::testing::TestPartResultArray failures;
    {
      // While this object lives, failures on this thread go into `failures` and do not count for
      // the test. The inner block ends its life before the checks below, whose own failures would
      // otherwise be caught as well.
      const ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::
              INTERCEPT_ONLY_CURRENT_THREAD,
          &failures);
      c.call(fake);
    }

    // Exactly one failure: none would mean that the fake accepted the call, and several that it
    // went on after refusing. An ASSERT, since the next line reads the first entry.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_THAT(failures.GetTestPartResult(0).message(),
                ::testing::HasSubstr(std::string(c.refusal) +
                                     " is outside the fake's model"));
    // A refused call is not logged. Together with the listing and the 4 handles still open, this
    // shows that it changed nothing.
    EXPECT_EQ(fake.log().entries().size(), calls);
    EXPECT_EQ(fake.Listing(), listing);
    EXPECT_EQ(fake.OpenHandleCount(), 4);
  }
  // Every operation whose arguments the fake holds to its model has a row
  // here, and every row is of such an operation: the cases above and the
  // contract cases, run on the fake, make every call the fake models.
  for (const ContractCase& c : Cases()) {
    FakePlatform fake;
    fake.AddFolder(FakePath("/t"));
    Env env(fake, FakePath("/t/"), &fake);
    // Refusals are not intercepted here, so a contract case that steps outside the fake's model
    // fails this test.
    c.run(env);
  }
  OpSet refused;
  for (const auto& c : cases) {
    const std::string_view refusal = c.refusal;
    for (const Op op : kAllOps) {
      // Cuts the row's text at the colon: "SetFilePointer: move method 2" gives "SetFilePointer".
      // Several rows for one operation end up as one entry of the set.
      if (refusal.substr(0, refusal.find(':')) == OpName(op))
        refused.insert(op);
    }
  }
  for (const Op op : kAllOps) {
    // Both counts are 0 or 1, so equality compares the two sets one operation at a time. An
    // argument check added to the fake without a row, or a row whose check is gone, fails with the
    // matching half of the message.
    EXPECT_EQ(refused.count(op),
              FakePlatform::OpsWithArgumentChecks().count(op))
        << OpName(op)
        << (refused.count(op) != 0
                ? " has a row here but the fake holds none of its arguments"
                : " holds its arguments to the fake's model, and no row here "
                  "shows a refusal");
  }
}

}  // namespace
}  // namespace zknew
