#include "generator/new_file_run.h"

#include "generator/counter_file.h"
#include "generator/number_text.h"
#include "platform/guarded_call.h"

namespace zknew {
namespace {

// Yes exactly when the path names an existing folder.  A path with a
// wildcard of the platform names none and is not asked about.  Not
// guarded, and nothing is dispatched: "no" is an answer, not a failure.
bool FolderExists(Platform& platform, const std::u16string& path) {
  if (path.empty() || HoldsWildcard(path)) return false;
  const uint32_t attributes = platform.GetFileAttributesW(path.c_str());
  return attributes != kInvalidFileAttributes &&
         (attributes & kFileAttributeDirectory) != 0;
}

// Yes exactly when a regular file has the name, links followed: a folder
// has the folder bit, and a FIFO, a socket or a device no attributes at
// all.  Not guarded, and nothing is dispatched, as for the folder test,
// and no name with a wildcard is asked about.
bool FileExists(Platform& platform, const std::u16string& path) {
  if (HoldsWildcard(path)) return false;
  const uint32_t attributes = platform.GetFileAttributesW(path.c_str());
  return attributes != kInvalidFileAttributes &&
         (attributes & kFileAttributeDirectory) == 0;
}

// Yes exactly when nothing has the name: the query finds no file there.
// Anything else (a file, a folder, a name the query cannot examine) is a
// name taken, or one whose state is unknown.  Not guarded, and nothing is
// dispatched, as for the other tests.
bool NameIsFree(Platform& platform, const std::u16string& path) {
  if (HoldsWildcard(path)) return false;
  return platform.GetFileAttributesW(path.c_str()) == kInvalidFileAttributes &&
         platform.GetLastError() == kErrorFileNotFound;
}

void CreateFolder(Platform& platform, const std::u16string& path) {
  if (HoldsWildcard(path)) return DispatchFailure(platform, kErrorInvalidName);
  // A longer path is refused whole, never cut to a folder it does not name.
  if (path.size() > kCreateFolderLimit) {
    return DispatchFailure(platform, kErrorFilenameExcedRange);
  }
  auto create = GuardedCall(
      platform, [&] { return platform.CreateDirectoryW(path.c_str()); });
  if (create.left_code()) DispatchFailure(platform, create.last_error);
}

// What a failed copy made is no new file.  A removal that fails leaves it
// as it is and changes nothing else in the run.
void RemoveFailedCopy(Platform& platform, const std::u16string& path) {
  auto remove =
      GuardedCall(platform, [&] { return platform.DeleteFileW(path.c_str()); });
  if (!remove.result) DispatchFailure(platform, remove.last_error);
}

// The attributes a copy carries over that keep the new file from its user:
// a read-only template gives a file the user cannot save, and a template
// in a folder hidden with everything in it one the user cannot see.
constexpr uint32_t kKeptFromTheUser =
    kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeSystem;

// One change takes them all away, on the new file only; a failure leaves
// the file as it is and changes nothing else in the run.
void ClearCarriedAttributes(Platform& platform, const std::u16string& path) {
  const uint32_t attributes = platform.GetFileAttributesW(path.c_str());
  if (attributes == kInvalidFileAttributes ||
      (attributes & kKeptFromTheUser) == 0) {
    return;
  }
  // A file left with no attribute at all is a plain one, which Win32
  // spells FILE_ATTRIBUTE_NORMAL.
  uint32_t kept = attributes & ~kKeptFromTheUser;
  if (kept == 0) kept = kFileAttributeNormal;
  auto change = GuardedCall(platform, [&] {
    return platform.SetFileAttributesW(path.c_str(), kept);
  });
  if (!change.result) DispatchFailure(platform, change.last_error);
}

// The copy keeps the template's last-write time; the new file is dated
// when it was made, so that a folder sorted by date shows it among the
// newest.  The open excludes no other, and a failure leaves the file's
// date as the copy gave it and changes nothing else in the run.
void SetLastWriteTimeToNow(Platform& platform, const std::u16string& path) {
  auto open = GuardedCall(platform, [&] {
    return platform.CreateFileW(path.c_str(), kFileWriteAttributes,
                                kFileShareAll, /*inherit_handle=*/false,
                                kOpenExisting, kFileAttributeNormal);
  });
  if (open.result == kInvalidHandleValue) {
    return DispatchFailure(platform, open.last_error);
  }
  uint64_t now = 0;
  platform.GetSystemTimeAsFileTime(&now);
  auto date = GuardedCall(platform, [&] {
    return platform.SetFileTime(open.result, nullptr, nullptr, &now);
  });
  if (!date.result) DispatchFailure(platform, date.last_error);
  auto close =
      GuardedCall(platform, [&] { return platform.CloseHandle(open.result); });
  if (close.left_code()) DispatchFailure(platform, close.last_error);
}

// Judged by the copy's own result, which may leave a last-error code behind
// a success.  An existing file of the new file's name is never replaced: it
// may hold what the user wrote there after an earlier run of that number.
// True when the new file is there afterwards: made by this copy, or kept
// under a taken name.
bool CopyTemplate(Platform& platform, const std::u16string& source,
                  const std::u16string& destination) {
  if (source.size() > kCopyPathLimit || destination.size() > kCopyPathLimit) {
    DispatchFailure(platform, kErrorFilenameExcedRange);
    return false;
  }
  // Where a failed copy may leave the file it made, empty or cut on a full
  // disk, only whether the name was free before tells that file from one
  // the user had there: a copy fails on those too, when the template is
  // missing or held, before it looks at the name.
  const bool was_free =
      !platform.CopyRemovesWhatItMade() && NameIsFree(platform, destination);
  auto copy = GuardedCall(platform, [&] {
    return platform.CopyFileW(source.c_str(), destination.c_str(),
                              /*fail_if_exists=*/true);
  });
  if (!copy.result) {
    DispatchFailure(platform, copy.last_error);
    // A name taken all the same was taken by someone else in the meantime.
    const bool taken = copy.last_error == kErrorFileExists ||
                       copy.last_error == kErrorAlreadyExists;
    if (was_free && !taken) {
      RemoveFailedCopy(platform, destination);
      return false;
    }
    // A file the user has under the name stays, whatever stopped the copy
    // (a taken name, or no template to copy).
    return FileExists(platform, destination);
  }
  // Where the copy gives the new file the template's attributes and date,
  // they are put right; elsewhere the new file is right as it is.
  if (platform.CopyCarriesAttributes()) {
    ClearCarriedAttributes(platform, destination);
    SetLastWriteTimeToNow(platform, destination);
  }
  return true;
}

std::string ToNarrow(Platform& platform, const std::u16string& wide) {
  // Four bytes a unit hold the longest narrow form of any code page.
  std::string narrow(wide.size() * 4, '\0');
  const int bytes = platform.WideCharToMultiByte(
      kCodePageAnsi, 0, wide.data(), static_cast<int>(wide.size()),
      narrow.data(), static_cast<int>(narrow.size()));
  narrow.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  return narrow;
}

std::u16string ToWide(Platform& platform, const std::string& narrow) {
  // No code page makes more units than bytes.
  std::u16string wide(narrow.size(), u'\0');
  const int units =
      platform.MultiByteToWideChar(kCodePageAnsi, kMbPrecomposed, narrow.data(),
                                   static_cast<int>(narrow.size()), wide.data(),
                                   static_cast<int>(wide.size()));
  wide.resize(units > 0 ? static_cast<size_t>(units) : 0);
  return wide;
}

// Where a user's own data folder lies: the first of these variables that
// holds an absolute path, and the folders below it up to the data folder,
// separated by "/" (the rule for Windows has none).  The variable's own
// folder is never made, only those below it.
struct UserFolderRule {
  const char16_t* variable;
  std::u16string_view below;
};
#if defined(_WIN32)
constexpr UserFolderRule kUserFolderRules[] = {{u"APPDATA", u"zknew"}};
#else
constexpr UserFolderRule kUserFolderRules[] = {
    {u"XDG_DATA_HOME", u"zknew"}, {u"HOME", u".local/share/zknew"}};
#endif

// The value of the environment variable `name`; empty when there is none
// or it cannot be read.  Asked directly, as the module path is: no value is
// an answer, not a failure.
std::u16string EnvironmentValue(Platform& platform, const char16_t* name) {
  std::u16string value(kModulePathBuffer, u'\0');
  uint32_t units = platform.GetEnvironmentVariableW(
      name, value.data(), static_cast<uint32_t>(value.size()));
  if (units >= value.size()) {
    // Too long for the buffer: `units` is the size it needs.
    value.resize(units);
    units = platform.GetEnvironmentVariableW(
        name, value.data(), static_cast<uint32_t>(value.size()));
    if (units >= value.size()) return {};
  }
  value.resize(units);
  return value;
}

// A path that names the same place from every current folder: from the
// root, or on Windows from a drive's root ("C:\").
bool IsAbsolute(std::u16string_view path) {
  if (!path.empty() && path.front() == kSeparator) return true;
#if defined(_WIN32)
  return path.size() >= 3 && path[1] == u':' && path[2] == kSeparator;
#else
  return false;
#endif
}

// The folder `folder` (without a separator at its end) as a folder: made
// when it is not one, one level only.
void MakeFolder(Platform& platform, const std::u16string& folder) {
  if (!FolderExists(platform, folder)) CreateFolder(platform, folder);
}

}  // namespace

std::u16string ProgramFolder(Platform& platform) {
  char16_t buffer[kModulePathBuffer];
  const uint32_t units = platform.GetModuleFileNameW(buffer, kModulePathBuffer);
  std::u16string path(buffer,
                      units < kModulePathBuffer ? units : kModulePathBuffer);
  if (units >= kModulePathBuffer) {
    // Cut short: only the whole path tells whether the folder's own text
    // ends within the units that count.
    constexpr uint32_t kLongestPath = 32768;
    path.resize(kLongestPath);
    const uint32_t whole =
        platform.GetModuleFileNameW(path.data(), kLongestPath);
    if (whole == 0 || whole >= kLongestPath) return {};
    path.resize(whole);
  }
  // No separator at all (npos) lies beyond the counted units too.
  const size_t separator = path.rfind(kSeparator);
  if (separator >= kModulePathCounted) return {};
  path.resize(separator + 1);
  return path;
}

std::u16string DataFolder(Platform& platform,
                          const std::u16string& program_folder) {
  auto check = GuardedCall(
      platform, [&] { return platform.CanAddEntries(program_folder.c_str()); });
  if (check.result) return program_folder;
  // Only a definite "not here, not for this user" moves the run; a check
  // that could not be made leaves it where it always is, so that a passing
  // fault never splits a user's numbering between two places.
  if (check.last_error != kErrorAccessDenied &&
      check.last_error != kErrorWriteProtect) {
    DispatchFailure(platform, check.last_error);
    return program_folder;
  }
  for (const UserFolderRule& rule : kUserFolderRules) {
    std::u16string folder = EnvironmentValue(platform, rule.variable);
    if (!IsAbsolute(folder)) continue;
    if (folder.back() != kSeparator) folder += kSeparator;
    for (const char16_t unit : rule.below) {
      if (unit != u'/') {
        folder += unit;
        continue;
      }
      MakeFolder(platform, folder);
      folder += kSeparator;
    }
    MakeFolder(platform, folder);
    folder += kSeparator;
    MakeFolder(platform, folder + kFilesFolder);
    return folder;
  }
  return program_folder;
}

int32_t NewFileRun(Platform& platform) {
  const std::u16string folder = ProgramFolder(platform);
  // Without a program folder every path would name something else.
  if (folder.empty()) return kRunFailed;
  // The counter and the scratch folder; the template stays beside the
  // program.
  const std::u16string data = DataFolder(platform, folder);

  const std::u16string scratch = data + u"tempfiles";
  MakeFolder(platform, scratch);

  const int32_t run_number = CounterUpdate(platform, data);

  std::u16string wide = scratch + kSeparator + u"zknewapp";
  const NumberText number = RunNumberText(run_number);
  for (const char digit : number.view()) wide += static_cast<char16_t>(digit);
  wide += u".bas";
  const std::string narrow = ToNarrow(platform, wide);
  const std::u16string destination = ToWide(platform, narrow);

  // A code page that lacks a character of the path replaces it, and the
  // replaced path may name a file anywhere; such a path is not used.
  const bool round_trip =
      destination == wide && narrow.find('\0') == std::string::npos;
  if (!round_trip) {
    DispatchFailure(platform, kErrorNoUnicodeTranslation);
    return kRunFailed;
  }
  const bool file_there = CopyTemplate(
      platform, folder + kFilesFolder + kSeparator + u"zktinytemplate.bas",
      destination);
  const std::intptr_t opened =
      platform.ShellExecuteA("Open", narrow.c_str(), "", "", kSwShowNormal);
  // The run's outcome, from how its two last steps ended.
  return file_there && opened > kShellExecuteFailureLimit ? kRunSucceeded
                                                          : kRunFailed;
}

}  // namespace zknew
