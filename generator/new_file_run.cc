#include "generator/new_file_run.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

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

void CreateFolder(Platform& platform, const std::u16string& path,
                  bool owner_only) {
  if (HoldsWildcard(path)) return DispatchFailure(platform, kErrorInvalidName);
  // A longer path is refused whole, never cut to a folder it does not name.
  if (path.size() > kCreateFolderLimit) {
    return DispatchFailure(platform, kErrorFilenameExcedRange);
  }
  auto create = GuardedCall(platform, [&] {
    return platform.CreateDirectoryW(path.c_str(), owner_only);
  });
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

// A copy that fails for want of room has made its file, and filled it only
// in part: no other failure means that, since the copy never replaces a
// file and opens the template before it makes one.
bool FailedAfterMakingTheFile(uint32_t error) {
  return error == kErrorDiskFull || error == kErrorHandleDiskFull;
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
  auto copy = GuardedCall(platform, [&] {
    return platform.CopyFileW(source.c_str(), destination.c_str(),
                              /*fail_if_exists=*/true);
  });
  if (!copy.result) {
    DispatchFailure(platform, copy.last_error);
    // Where the copy may leave what it made, empty or cut, that file is
    // removed; a file that was there, or that another process made in the
    // meantime, makes the copy fail otherwise and stays.
    if (!platform.CopyRemovesWhatItMade() &&
        FailedAfterMakingTheFile(copy.last_error)) {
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

// Asks the desktop to open `path`: with its narrow form where that names
// the same place, else with the wide path itself, so that a code page that
// lacks a character of it never makes it name another (a best-fit "L" for
// "Ł", a fullwidth "＼" read as a separator).  The conversions are made
// directly, as the open request is.
std::intptr_t OpenInDesktop(Platform& platform, const std::u16string& path) {
  const std::string narrow = ToNarrow(platform, path);
  const bool round_trip = narrow.find('\0') == std::string::npos &&
                          ToWide(platform, narrow) == path;
  if (round_trip) {
    return platform.ShellExecuteA("Open", narrow.c_str(), "", "",
                                  kSwShowNormal);
  }
  return platform.ShellExecuteW(u"Open", path.c_str(), u"", u"", kSwShowNormal);
}

// Where a user's own data folder lies: the first of these variables that
// holds an absolute path, and the names of the folders below it up to the
// data folder.  The variable's own folder is made where it is missing only
// where the rules of its system ask for it (XDG_DATA_HOME).
struct UserFolderRule {
  const char16_t* variable;
  std::initializer_list<std::u16string_view> below;
  bool made_when_missing;
};
#if defined(_WIN32)
const UserFolderRule kUserFolderRules[] = {{u"APPDATA", {u"zknew"}, false}};
#else
const UserFolderRule kUserFolderRules[] = {
    {u"XDG_DATA_HOME", {u"zknew"}, true},
    {u"HOME", {u".local", u"share", u"zknew"}, false}};
#endif

// The units the first read of a variable's value offers; a longer value is
// read again into a buffer of its size.
constexpr uint32_t kEnvironmentBuffer = 264;

// The value of the environment variable `name`; empty when there is none
// or it cannot be read.  Asked directly, as the module path is: no value is
// an answer, not a failure.
std::u16string EnvironmentValue(Platform& platform, const char16_t* name) {
  std::u16string value(kEnvironmentBuffer, u'\0');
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
#if defined(_WIN32)
  // Windows takes "/" for a separator in a path, and so does the run.
  std::replace(value.begin(), value.end(), u'/', kSeparator);
#endif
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
void MakeFolder(Platform& platform, const std::u16string& folder,
                bool owner_only) {
  if (!FolderExists(platform, folder)) {
    CreateFolder(platform, folder, owner_only);
  }
}

// The user's data folder by `rule`, from the variable's value `base` (an
// absolute path): each folder from the first one that may be made down to
// "files" in the data folder.
DataFolder UserDataFolder(const UserFolderRule& rule,
                          const std::u16string& base) {
  DataFolder data{{}, true, {}};
  std::u16string folder;
  if (rule.made_when_missing) {
    // Each folder of the path may be missing, from the first below the
    // root (a POSIX path, from "/"), and each is a level.
    size_t start = 0;
    while (start < base.size()) {
      const size_t end = std::min(base.find(kSeparator, start), base.size());
      if (end > start) {
        folder += kSeparator;
        folder.append(base, start, end - start);
        data.levels.push_back(folder);
      }
      start = end + 1;
    }
  } else {
    // The folder itself is there or not; a share ("\\server\ann") keeps
    // its leading separators.
    folder = base;
    while (!folder.empty() && folder.back() == kSeparator) folder.pop_back();
  }
  for (const std::u16string_view name : rule.below) {
    folder += kSeparator;
    folder += name;
    data.levels.push_back(folder);
  }
  data.path = folder + kSeparator;
  data.levels.push_back(data.path + kFilesFolder);
  return data;
}

// Whether the program folder carries the installed-for-everyone mark.
// Asked directly, as the folder test is: "no" is an answer.
bool CarriesInstalledMark(Platform& platform,
                          const std::u16string& program_folder) {
  const std::u16string mark = program_folder + kInstalledMark;
  return !HoldsWildcard(mark) &&
         platform.GetFileAttributesW(mark.c_str()) != kInvalidFileAttributes;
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

DataFolder ChooseDataFolder(Platform& platform,
                            const std::u16string& program_folder) {
  const bool marked = CarriesInstalledMark(platform, program_folder);
  if (!marked) {
    auto check = GuardedCall(platform, [&] {
      return platform.CanAddEntries(program_folder.c_str());
    });
    if (check.result) return {program_folder, false, {}};
    // Only a definite "not here, not for this user" moves the run; a check
    // that could not be made leaves it where it always is, so that a
    // passing fault never splits a user's numbering between two places.
    if (check.last_error != kErrorAccessDenied &&
        check.last_error != kErrorWriteProtect) {
      DispatchFailure(platform, check.last_error);
      return {program_folder, false, {}};
    }
  }
  for (const UserFolderRule& rule : kUserFolderRules) {
    const std::u16string base = EnvironmentValue(platform, rule.variable);
    if (IsAbsolute(base)) return UserDataFolder(rule, base);
  }
  // Nowhere of the user's: a marked folder is still never written into.
  if (marked) return {};
  return {program_folder, false, {}};
}

void MakeDataFolder(Platform& platform, const DataFolder& data) {
  const std::vector<std::u16string>& levels = data.levels;
  size_t there = levels.size();
  while (there > 0 && !FolderExists(platform, levels[there - 1])) --there;
  for (size_t level = there; level < levels.size(); ++level) {
    CreateFolder(platform, levels[level], /*owner_only=*/true);
  }
}

namespace {

// The data folder of this run, made as needed, and its scratch folder in
// it; empty when there is none.
std::u16string MakeScratchFolder(Platform& platform, const DataFolder& data) {
  if (data.path.empty()) return {};
  MakeDataFolder(platform, data);
  std::u16string scratch = data.path + kScratchFolder;
  MakeFolder(platform, scratch, /*owner_only=*/data.own);
  return scratch;
}

}  // namespace

int32_t NewFileRun(Platform& platform) {
  const std::u16string folder = ProgramFolder(platform);
  // Without a program folder every path would name something else.
  if (folder.empty()) return kRunFailed;
  // The counter and the scratch folder; the template stays beside the
  // program.
  const DataFolder data = ChooseDataFolder(platform, folder);
  const std::u16string scratch = MakeScratchFolder(platform, data);
  if (scratch.empty()) return kRunFailed;

  const int32_t run_number = CounterUpdate(platform, data.path);

  std::u16string new_file = scratch + kSeparator + u"zknewapp";
  const NumberText number = RunNumberText(run_number);
  for (const char digit : number.view())
    new_file += static_cast<char16_t>(digit);
  new_file += u".bas";

  const bool file_there = CopyTemplate(
      platform, folder + kFilesFolder + kSeparator + u"zktinytemplate.bas",
      new_file);
  const std::intptr_t opened = OpenInDesktop(platform, new_file);
  // The run's outcome, from how its two last steps ended.
  return file_there && opened > kShellExecuteFailureLimit ? kRunSucceeded
                                                          : kRunFailed;
}

int32_t ProgramsFolderRun(Platform& platform) {
  const std::u16string folder = ProgramFolder(platform);
  if (folder.empty()) return kRunFailed;
  const std::u16string scratch =
      MakeScratchFolder(platform, ChooseDataFolder(platform, folder));
  if (scratch.empty()) return kRunFailed;
  const bool there = FolderExists(platform, scratch);
  const std::intptr_t opened = OpenInDesktop(platform, scratch);
  return there && opened > kShellExecuteFailureLimit ? kRunSucceeded
                                                     : kRunFailed;
}

}  // namespace zknew
