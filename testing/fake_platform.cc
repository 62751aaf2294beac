/*
 * Plays the part of the platform in tests: a tree of files and folders, open handles, a clock, an
 * environment and an error code, all held in memory. A typical call first passes its arguments
 * through ArgumentInModel, then asks Begin whether an injected fault applies, does its work on the
 * tree, and ends in Finish or Log, which records it. Tests lay out the tree and add faults
 * beforehand, then read the tree and the log. Paths are looked up without trailing separators, and
 * errors travel through the shared last_error_, so the order of checks inside a method decides
 * which code the program sees.
 */
#include "testing/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/narrow_text.h"
#include "testing/fake_log.h"

namespace zknew {
namespace {

using fake_log::AccessText;
using fake_log::HandleText;
using fake_log::Hex;
using fake_log::PathText;
using fake_log::Quoted;

// Win32 values the fake needs beyond those the program names.
constexpr uint32_t kMbTypeMask = 0xF;  // the buttons of a message box
// The constant exceeds the range of int32_t, so the cast yields a negative number, which is how an
// HRESULT marks a failure.
constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000E);
// Not an error: an HRESULT of zero or above is a success. CoInitialize gives this one when COM was
// initialised already.
constexpr int32_t kSFalse = 1;
// The attributes a file may have in the model, FILE_ATTRIBUTE_NORMAL aside.
constexpr uint32_t kModelledAttributes =
    kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeSystem |
    kFileAttributeArchive;
// The system time at the start: 2026-01-01 00:00 UTC as a FILETIME.
constexpr uint64_t kStartTime = 134'116'992'000'000'000;
// A FILETIME counts units of 100 nanoseconds, and 10,000 of them make one millisecond.
constexpr uint64_t kTicksPerMillisecond = 10'000;

// Trailing separators name the same entry; the root is the empty text.
std::u16string_view WithoutTrailingSeparators(std::u16string_view path) {
  while (!path.empty() && path.back() == kSeparator) path.remove_suffix(1);
  return path;
}

// Expects a path already stripped of trailing separators; otherwise the path itself would come
// back as its own parent. Writing / for the separator, /p/zknew gives /p, and /p gives the empty
// text, which is the key of the root.
std::u16string_view ParentOf(std::u16string_view path) {
  const size_t last = path.rfind(kSeparator);
  return last == std::u16string_view::npos
             ? std::u16string_view()
             : WithoutTrailingSeparators(path.substr(0, last));
}

// An empty text, not an absent one.
bool IsEmptyText(const char* text) { return text != nullptr && *text == '\0'; }

}  // namespace

// Lets tests write paths with plain slashes. Slashes are replaced after widening, so the result
// matches the keys of entries_ whatever kSeparator is.
std::u16string FakePath(std::string_view utf8_with_slashes) {
  std::u16string path = NarrowToWide(utf8_with_slashes);
  std::replace(path.begin(), path.end(), u'/', kSeparator);
  return path;
}

// The module path is only a name here: neither the program's file nor its folder is put in the
// tree, so a test that needs them must add them.
FakePlatform::FakePlatform() : module_path_(FakePath("/p/zknew")) {
  // The root must exist as an entry, because PathError looks up the parent of a top-level name
  // under the empty key and would otherwise answer kErrorPathNotFound.
  entries_[u""] = Entry{EntryKind::kFolder, {}};
}

FakePlatform::~FakePlatform() = default;

// Laying out and inspection.

void FakePlatform::AddFolder(std::u16string_view path) {
  // Assignment replaces whatever stood at the name. No parent is checked here, unlike in
  // CreateDirectoryW, so a layout has to add the folders above by itself.
  entries_[std::u16string(WithoutTrailingSeparators(path))] =
      Entry{EntryKind::kFolder, {}};
}

// Replaces an existing entry as a whole, attributes included, and charges nothing to room_.
// CreateFileW and CopyFileW build on it, and CopyFileW does its own accounting and then sets
// attributes and time.
void FakePlatform::AddFile(std::u16string_view path, std::string_view bytes) {
  entries_[std::u16string(WithoutTrailingSeparators(path))] =
      Entry{EntryKind::kFile, std::string(bytes), kFileTypeDisk,
            kFileAttributeArchive};
}

void FakePlatform::AddNonDiskFile(std::u16string_view path,
                                  uint32_t file_type) {
  // The entry has no bytes. Its file type is what makes Attributes and GetFileAttributesW refuse
  // it and makes ModelsHandle reject reads and writes through its handle.
  entries_[std::u16string(WithoutTrailingSeparators(path))] =
      Entry{EntryKind::kFile, {}, file_type, kFileAttributeArchive};
}

void FakePlatform::SetReadOnly(std::u16string_view path) {
  // at() throws for a path that was not laid out, so add the entry first. The flag is added to the
  // others; on a folder it makes PathError refuse new entries inside.
  entries_.at(std::u16string(WithoutTrailingSeparators(path))).attributes |=
      kFileAttributeReadOnly;
}

bool FakePlatform::IsReadOnly(std::u16string_view path) const {
  const Entry* entry = Find(path);
  return entry != nullptr && (entry->attributes & kFileAttributeReadOnly) != 0;
}

void FakePlatform::SetAttributes(std::u16string_view path,
                                 uint32_t attributes) {
  // Replaces the whole set, where SetReadOnly adds one flag. A path without an entry throws, and a
  // folder is reported as a test failure.
  Entry& entry = entries_.at(std::u16string(WithoutTrailingSeparators(path)));
  EXPECT_EQ(entry.kind, EntryKind::kFile) << "attributes of a folder";
  entry.attributes = attributes;
}

// Looks without logging or counting faults; GetFileAttributesW takes its successful answer from
// here. A folder reports the directory attribute alone, even after SetReadOnly, while a missing or
// non-disk entry reports kInvalidFileAttributes.
uint32_t FakePlatform::Attributes(std::u16string_view path) const {
  const Entry* entry = Find(path);
  if (entry == nullptr || entry->file_type != kFileTypeDisk) {
    return kInvalidFileAttributes;
  }
  return entry->kind == EntryKind::kFolder ? kFileAttributeDirectory
                                           : entry->attributes;
}

uint64_t FakePlatform::LastWriteTime(std::u16string_view path) const {
  const Entry* entry = Find(path);
  // Zero stands for a missing entry.
  return entry != nullptr ? entry->last_write : 0;
}

uint64_t FakePlatform::SystemTime() const {
  // The time follows the fake clock, not the real one, so runs repeat exactly. A Sleep of 250
  // moves it on by 2,500,000 ticks.
  return kStartTime + clock_ms_ * kTicksPerMillisecond;
}

void FakePlatform::HoldFile(std::u16string_view path, uint32_t milliseconds) {
  // Stores a deadline on the fake clock, not a duration. A hold of 100 set when the clock reads 50
  // ends at 150, since IsHeld compares with less-than. A second hold on the same name replaces the
  // first, and the file need not exist yet.
  held_until_[std::u16string(WithoutTrailingSeparators(path))] =
      clock_ms_ + milliseconds;
}

void FakePlatform::Remove(std::u16string_view path) {
  const std::u16string name(WithoutTrailingSeparators(path));
  entries_.erase(name);
  // The separator at the end of the prefix keeps siblings out: removing /a takes /a/b but leaves
  // /ab.
  const std::u16string below = name + kSeparator;
  // In the ordered map, names sharing the prefix stand next to each other, so the loop starts at
  // the first candidate and stops at the first name that lacks it.
  auto it = entries_.lower_bound(below);
  while (it != entries_.end() && it->first.starts_with(below)) {
    it = entries_.erase(it);
  }
}

std::optional<EntryKind> FakePlatform::KindOf(std::u16string_view path) const {
  const Entry* entry = Find(path);
  if (entry == nullptr) return std::nullopt;
  return entry->kind;
}

std::optional<std::string> FakePlatform::FileBytes(
    std::u16string_view path) const {
  const Entry* entry = Find(path);
  // A folder answers like a missing entry. An empty file answers with an empty string, so the two
  // stay distinct.
  if (entry == nullptr || entry->kind == EntryKind::kFolder)
    return std::nullopt;
  return entry->bytes;
}

std::vector<std::u16string> FakePlatform::Paths() const {
  std::vector<std::u16string> paths;
  for (const auto& [path, entry] : entries_) {
    // The root is an entry of its own but is left out, here and in Listing, because no test added
    // it.
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

// Makes one line per entry in the order of the map, so two trees can be compared as text however
// they were built. Flags come in the fixed order ro, hidden, system; the archive flag is not
// shown.
std::vector<std::string> FakePlatform::Listing() const {
  std::vector<std::string> lines;
  for (const auto& [path, entry] : entries_) {
    if (path.empty()) continue;
    std::string line = entry.kind == EntryKind::kFolder ? "d " : "f ";
    line += PathText(path);
    if (entry.kind == EntryKind::kFile) line += ' ' + Quoted(entry.bytes);
    if (entry.file_type != kFileTypeDisk)
      line += ' ' + fake_log::FileTypeText(entry.file_type);
    if ((entry.attributes & kFileAttributeReadOnly) != 0) line += " ro";
    if ((entry.attributes & kFileAttributeHidden) != 0) line += " hidden";
    if ((entry.attributes & kFileAttributeSystem) != 0) line += " system";
    lines.push_back(std::move(line));
  }
  return lines;
}

int FakePlatform::OpenHandleCount() const {
  // Counter locks count too, so a leak check covers a lock that was never released as well as a
  // file left open.
  return static_cast<int>(handles_.size() + locks_.size());
}

// Drops what a system releases when a process ends: handles, locks and COM initialisations. The
// tree, the clock, the log and the fault rules stay, so a test can go on with a second run on the
// same disk.
void FakePlatform::EndProcess() {
  handles_.clear();
  locks_.clear();
  com_depth_ = 0;
}

// Fault injection.

void FakePlatform::Fail(const OpSet& ops, Fault fault) {
  // Methods such as Sleep and UnlockCounter never ask Begin, so a rule on them could not fire; the
  // expectation reports such a test instead of letting it pass unnoticed.
  for (const Op op : ops) {
    EXPECT_TRUE(InfoOf(op).can_fail) << OpName(op) << " cannot be made to fail";
  }
  // The rule counts calls from this moment on; those made earlier do not bring nth closer. All ops
  // in the set share one count, so with two ops and nth 2 the fault may hit either.
  rules_.push_back(Rule{ops, fault});
}

void FakePlatform::ShortWrite(int nth, uint32_t bytes_written) {
  // The number counts down in WriteFile, from now on. With ShortWrite(2, 3) the next write is
  // whole and the one after stores at most 3 bytes.
  short_writes_.emplace_back(nth, bytes_written);
}

// Ends injected faults and short writes only. Holds set by HoldFile, the limit in room_ and the
// hooks remain in force.
void FakePlatform::ClearFailures() {
  rules_.clear();
  short_writes_.clear();
}

namespace {
// One set for the whole process, shared by all fakes, so the ops gathered over many tests add up.
// As a function-local static it is created at first use, whatever the order of static
// initialisation.
OpSet& OpsCheckedSoFar() {
  static OpSet ops;
  return ops;
}
}  // namespace

const OpSet& FakePlatform::OpsWithArgumentChecks() { return OpsCheckedSoFar(); }

// Returns true if the call may go on. On false the caller must return its failure value at once,
// before Begin, so that the rejected call is neither counted by a rule nor logged.
bool FakePlatform::ArgumentInModel(Op op, bool modelled,
                                   std::string_view argument) {
  // Recorded before the outcome is known: the set tells which ops have a check that ran, not which
  // checks failed.
  OpsCheckedSoFar().insert(op);
  if (modelled) return true;
  std::string message = OpName(op);
  message += ": ";
  message += argument;
  message += " is outside the fake's model";
  // Outside a running test there is no test to attach a failure to, so the message goes to stderr
  // and the process stops.
  if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
  }
  ADD_FAILURE() << message << "\nThe calls before it:\n" << log_.Text();
  // An op that reports errors through the last-error code gets one here as well; an op whose
  // default_error is zero leaves the old code in place.
  if (InfoOf(op).default_error != 0) last_error_ = kErrorInvalidParameter;
  return false;
}

// Returns true if the call should do its work and false if a fault makes it fail. It must run once
// per call, since each run advances the counts of the rules.
bool FakePlatform::Begin(Op op) {
  const Fault* fired = nullptr;
  // Every rule that covers the op counts the call, whether or not an earlier
  // rule fires for it.
  for (Rule& rule : rules_) {
    if (rule.ops.count(op) == 0) continue;
    ++rule.seen;
    const Fault& fault = rule.fault;
    // An nth of zero fires on each covered call; any other value fires once, when the count
    // reaches it. With rules for nth 1 and nth 2 on the same op, the first call trips one and the
    // second call the other.
    const bool fires = fault.nth == 0 || rule.seen == fault.nth;
    // When several rules fire for one call, the one added first decides the error.
    if (fires && fired == nullptr) fired = &fault;
  }
  if (fired == nullptr) return true;
  fault_in_call_ = true;
  const uint32_t default_error = InfoOf(op).default_error;
  // An operation that fails by its result alone leaves no code.
  if (default_error == 0) return false;
  // A fault without an error of its own uses the usual one for the op.
  const uint32_t code = fired->error != 0 ? fired->error : default_error;
  // Here the call succeeds and still leaves an error code. The code is parked until Log, because
  // the work that follows may write last_error_ itself and would overwrite it.
  if (fired->returns_ok) {
    code_at_finish_ = code;
    return true;
  }
  last_error_ = code;
  return false;
}

// Tells apart misuse that the fake does not imitate from errors the program may meet. A counter
// lock used as a file, or a handle opened for other access, fails the test; an unknown handle
// passes, and BeginWith answers it with kErrorInvalidHandle.
bool FakePlatform::ModelsHandle(Op op, Handle file, uint32_t access) {
  if (!ArgumentInModel(op, locks_.count(file) == 0,
                       "the counter lock " + HandleText(file))) {
    return false;
  }
  const auto it = handles_.find(file);
  if (access == 0 || it == handles_.end()) return true;
  const OpenFile& open = it->second;
  // One matching bit is enough, which lets SetFilePointer pass read and write together and accept
  // a handle opened for either.
  return ArgumentInModel(
             op, (open.access & access) != 0,
             HandleText(file) + ", opened with " + AccessText(open.access)) &&
         ArgumentInModel(op, EntryOf(open).file_type == kFileTypeDisk,
                         HandleText(file) + ", a file not on disk");
}

// Null means the call must fail, with last_error_ already set where the op has a code. The fault
// is asked first, so a call with an unknown handle still counts for the rules. The pointer leads
// into handles_ and ends with the handle's entry there.
FakePlatform::OpenFile* FakePlatform::BeginWith(Op op, Handle file) {
  if (!Begin(op)) return nullptr;
  const auto it = handles_.find(file);
  if (it == handles_.end()) {
    last_error_ = kErrorInvalidHandle;
    return nullptr;
  }
  return &it->second;
}

void FakePlatform::Log(LogEntry call) {
  // Written last, so the parked code wins over anything the operation set. The exchange also
  // empties the slot; otherwise the code would appear again after the next call.
  if (code_at_finish_) last_error_ = *std::exchange(code_at_finish_, {});
  call.fault = std::exchange(fault_in_call_, false);
  call.last_error = last_error_;
  // Copied out now because the entry is moved into the log before the hook is looked up.
  const Op op = call.op;
  log_.Append(std::move(call));
  // The hook runs after the record and the error code are settled, so it can inspect the log with
  // this call in it. What it changes in the tree is met by later calls, as this one has done its
  // work.
  if (const auto hook = hooks_.find(op); hook != hooks_.end()) {
    hook->second();
  }
}

// Tree helpers.

const FakePlatform::Entry* FakePlatform::Find(std::u16string_view path) const {
  // Reads the tree alone: it neither sets an error nor applies PathError, so callers choose the
  // code for a missing entry.
  const auto it =
      entries_.find(std::u16string(WithoutTrailingSeparators(path)));
  return it == entries_.end() ? nullptr : &it->second;
}

FakePlatform::Entry& FakePlatform::EntryOf(const OpenFile& open) {
  // A handle stores a name, not a pointer, so each use sees the current entry. at() throws if a
  // test took the entry away while the handle was open.
  return entries_.at(open.path);
}

// Expects a name without trailing separators, since it is compared exactly. A file is held while a
// handle for reading or writing is open or until its HoldFile deadline; a handle for the
// attributes alone holds nothing.
bool FakePlatform::IsHeld(const std::u16string& name) const {
  return std::any_of(handles_.begin(), handles_.end(),
                     [&](const auto& open) {
                       return open.second.path == name &&
                              open.second.access != kFileWriteAttributes;
                     }) ||
         (held_until_.count(name) != 0 && clock_ms_ < held_until_.at(name));
}

// Returns zero if the place is usable, else the error code. It judges the wildcard and the parent,
// not whether the path itself exists. With a file at /a, the path /a/b gives kErrorPathNotFound,
// as the parent must be a folder.
uint32_t FakePlatform::PathError(std::u16string_view path,
                                 bool new_entry) const {
  if (HoldsWildcard(path)) return kErrorInvalidName;
  const Entry* parent = Find(ParentOf(WithoutTrailingSeparators(path)));
  if (parent == nullptr || parent->kind != EntryKind::kFolder) {
    return kErrorPathNotFound;
  }
  // A read-only folder refuses new names but does not hinder work on entries already in it, so
  // callers pass whether the call would create one.
  return new_entry && (parent->attributes & kFileAttributeReadOnly) != 0
             ? kErrorAccessDenied
             : 0;
}

// Narrows like WideToNarrow except for the units listed in replacements_. If x is listed as ?, the
// text axb is cut into a, x and b and becomes a?b. The replacement bytes go in as they are,
// without another conversion.
std::string FakePlatform::Narrow(std::u16string_view wide) const {
  std::string bytes;
  for (;;) {
    size_t kept = 0;
    while (kept < wide.size() && replacements_.count(wide[kept]) == 0) ++kept;
    bytes += WideToNarrow(wide.substr(0, kept));
    if (kept == wide.size()) return bytes;
    bytes += replacements_.at(wide[kept]);
    wide.remove_prefix(kept + 1);
  }
}

// Files.

uint32_t FakePlatform::GetModuleFileNameW(char16_t* buffer, uint32_t size) {
  constexpr Op op = Op::GetModuleFileNameW;
  if (!ArgumentInModel(op, buffer != nullptr && size != 0,
                       "a buffer of " + std::to_string(size) + " units")) {
    return 0;
  }
  uint32_t result = 0;
  if (Begin(op)) {
    const auto length = static_cast<uint32_t>(module_path_.size());
    // The comparison is strict to leave room for the NUL. The initial module path has 8 units: a
    // size of 9 returns 8, while a size of 8 fills the buffer without a NUL and returns 8, so a
    // result equal to the size means truncation.
    if (length < size) {
      std::copy(module_path_.begin(), module_path_.end(), buffer);
      buffer[length] = u'\0';
      result = length;
    } else {
      // Win32 truncates to the buffer, without a NUL, and says so.
      std::copy_n(module_path_.begin(), size, buffer);
      result = size;
      last_error_ = kErrorInsufficientBuffer;
    }
  }
  return Finish({.op = op, .number = size}, result);
}

uint32_t FakePlatform::GetFileAttributesW(const char16_t* path) {
  constexpr Op op = Op::GetFileAttributesW;
  if (!ArgumentInModel(op, path != nullptr, "a null path")) {
    return kInvalidFileAttributes;
  }
  uint32_t result = kInvalidFileAttributes;
  if (Begin(op)) {
    const Entry* entry = Find(path);
    // Asked before the missing-entry test, so a missing folder gives kErrorPathNotFound and only a
    // missing name in an existing folder gives kErrorFileNotFound.
    if (const uint32_t code = PathError(path, false); code != 0) {
      last_error_ = code;
    } else if (entry == nullptr) {
      last_error_ = kErrorFileNotFound;
    } else if (entry->file_type != kFileTypeDisk) {
      // Only files and folders have attributes.
      last_error_ = kErrorInvalidParameter;
    } else {
      result = Attributes(path);
    }
  }
  // No attributes: the query failed at its work, and its own code stands.
  if (result == kInvalidFileAttributes) code_at_finish_.reset();
  return Finish({.op = op, .path = path}, result);
}

bool FakePlatform::CreateDirectoryW(const char16_t* path, bool owner_only) {
  constexpr Op op = Op::CreateDirectoryW;
  if (!ArgumentInModel(op, path != nullptr, "a null path")) return false;
  bool result = false;
  if (Begin(op)) {
    // Known before PathError runs, so that a folder already present in a read-only parent reports
    // kErrorAlreadyExists and not kErrorAccessDenied.
    const bool taken = Find(path) != nullptr;
    if (const uint32_t code = PathError(path, !taken); code != 0) {
      last_error_ = code;
    } else if (taken) {
      last_error_ = kErrorAlreadyExists;
    } else {
      // AddFolder would overwrite an entry, so it is reached only when the name is free.
      AddFolder(path);
      result = true;
    }
  }
  return Finish({.op = op, .path = path, .owner_only = owner_only}, result);
}

bool FakePlatform::CanAddEntries(const char16_t* folder) {
  constexpr Op op = Op::CanAddEntries;
  if (!ArgumentInModel(op, folder != nullptr, "a null path")) return false;
  // The name is built only after the null check has passed; the separator is then demanded because
  // a child name is appended directly.
  const std::u16string_view name(folder);
  if (!ArgumentInModel(
          op, !name.empty() && name.back() == kSeparator,
          "the path " + PathText(name) + ", without a separator at its end")) {
    return false;
  }
  bool result = false;
  if (Begin(op)) {
    // What a new entry in the folder would meet.
    const std::u16string entry = std::u16string(name) + u"x";
    // PathError looks at the parent, so any child name without a wildcard serves as a probe.
    // Nothing is created, and an entry already called x makes no difference.
    if (const uint32_t code = PathError(entry, true); code != 0) {
      last_error_ = code;
    } else {
      result = true;
    }
  }
  return Finish({.op = op, .path = folder}, result);
}

// The chain of checks runs in a fixed order: source place, source entry, a hold on the source,
// destination place, destination entry, then free room. When several conditions are wrong at once,
// the earliest decides the code.
bool FakePlatform::CopyFileW(const char16_t* source,
                             const char16_t* destination, bool fail_if_exists) {
  constexpr Op op = Op::CopyFileW;
  if (!ArgumentInModel(op, source != nullptr && destination != nullptr,
                       "a null path") ||
      !ArgumentInModel(op, fail_if_exists,
                       "fail_if_exists FALSE (a replacing copy)")) {
    return false;
  }
  bool result = false;
  if (Begin(op)) {
    const Entry* from = Find(source);
    const Entry* to = Find(destination);
    if (const uint32_t code = PathError(source, false); code != 0) {
      last_error_ = code;
    } else if (from == nullptr) {
      last_error_ = kErrorFileNotFound;
    } else if (from->kind == EntryKind::kFolder) {
      last_error_ = kErrorAccessDenied;
    } else if (IsHeld(std::u16string(WithoutTrailingSeparators(source)))) {
      // The source is opened first, before the copy looks at the name.
      last_error_ = kErrorSharingViolation;
    } else if (const uint32_t place = PathError(destination, to == nullptr);
               place != 0) {
      last_error_ = place;
    } else if (to != nullptr) {
      last_error_ = kErrorFileExists;
    } else {
      // Win32 carries the source's attributes and last-write time over; the
      // POSIX copy makes a plain file, dated now.
      const uint32_t attributes =
          copy_carries_ ? from->attributes : kFileAttributeArchive;
      const uint64_t last_write =
          copy_carries_ ? from->last_write : SystemTime();
      // The file is made first, then filled with as much as the disk holds.
      const std::string_view bytes = from->bytes;
      // An empty room_ means a disk without limit. With 4 bytes of room and a source of 10, fits
      // is false and written becomes 4.
      const bool fits = !room_ || bytes.size() <= *room_;
      const size_t written = fits ? bytes.size() : static_cast<size_t>(*room_);
      const std::u16string name(WithoutTrailingSeparators(destination));
      // The bytes are a view into the source entry, which therefore has to stay in place while the
      // destination is inserted, as entries of a std::map do.
      AddFile(name, bytes.substr(0, written));
      if (room_) *room_ -= written;
      // AddFile gave the entry its defaults, so the chosen attributes and time are put on
      // afterwards.
      Entry& made = entries_.at(name);
      made.attributes = attributes;
      made.last_write = last_write;
      if (fits) {
        result = true;
      } else {
        last_error_ = kErrorDiskFull;
        // On a full disk the cut-off file either stays, with its bytes charged, or is removed and
        // the room given back. In the example of 4 bytes of room, the first leaves room 0 and a
        // 4-byte file, the second room 4 and no file.
        if (copy_removes_) {
          entries_.erase(name);
          *room_ += written;
        }
      }
    }
  }
  return Finish({.op = op, .path = source, .destination = destination}, result);
}

bool FakePlatform::DeleteFileW(const char16_t* path) {
  constexpr Op op = Op::DeleteFileW;
  if (!ArgumentInModel(op, path != nullptr, "a null path")) return false;
  bool result = false;
  if (Begin(op)) {
    const std::u16string name(WithoutTrailingSeparators(path));
    const Entry* entry = Find(name);
    // The read-only test precedes the hold test, so a file that is both reports
    // kErrorAccessDenied. Waiting for the hold to end would not help there, and a retry on
    // kErrorSharingViolation is not triggered.
    if (const uint32_t code = PathError(path, false); code != 0) {
      last_error_ = code;
    } else if (entry == nullptr) {
      last_error_ = kErrorFileNotFound;
    } else if (entry->kind == EntryKind::kFolder ||
               (entry->attributes & kFileAttributeReadOnly) != 0) {
      last_error_ = kErrorAccessDenied;
    } else if (IsHeld(name)) {
      last_error_ = kErrorSharingViolation;
    } else {
      // Deleting gives back the room its bytes took, which lets a copy that met a full disk
      // succeed later.
      if (room_) *room_ += entry->bytes.size();
      entries_.erase(name);
      result = true;
    }
  }
  return Finish({.op = op, .path = path}, result);
}

bool FakePlatform::SetFileAttributesW(const char16_t* path,
                                      uint32_t attributes) {
  constexpr Op op = Op::SetFileAttributesW;
  // The null check has to come first: the short-circuit keeps the folder check below it, which
  // reads the path, from running on null. Attributes must be the normal value alone or a non-empty
  // set of the modelled flags.
  if (!ArgumentInModel(op, path != nullptr, "a null path") ||
      !ArgumentInModel(
          op,
          attributes == kFileAttributeNormal ||
              (attributes != 0 && (attributes & ~kModelledAttributes) == 0),
          "attributes " + Hex(attributes)) ||
      !ArgumentInModel(op, KindOf(path) != EntryKind::kFolder,
                       "the folder " + PathText(path))) {
    return false;
  }
  bool result = false;
  if (Begin(op)) {
    const auto entry =
        entries_.find(std::u16string(WithoutTrailingSeparators(path)));
    if (const uint32_t code = PathError(path, false); code != 0) {
      last_error_ = code;
    } else if (entry == entries_.end()) {
      last_error_ = kErrorFileNotFound;
    } else {
      // The new value replaces the old set, so the read-only flag is cleared by leaving it out. A
      // read-only file does not refuse this call, which makes it the way to a delete.
      entry->second.attributes = attributes;
      result = true;
    }
  }
  return Finish({.op = op, .path = path, .number = attributes}, result);
}

int FakePlatform::WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                                      const char16_t* wide, int wide_units,
                                      char* narrow, int narrow_size) {
  constexpr Op op = Op::WideCharToMultiByte;
  if (!ModelsConversion(op, code_page, flags, 0, wide != nullptr, wide_units,
                        narrow != nullptr, narrow_size)) {
    return 0;
  }
  // The text is bounded by its length, so no terminating NUL is needed and one inside the length
  // is converted like any other unit.
  const std::u16string_view text(wide, static_cast<size_t>(wide_units));
  // The log gets the plain conversion while the program gets the one with replacements, so a log
  // line still shows the text that was asked for.
  return Convert(op, WideToNarrow(text), wide_units, Narrow(text), narrow,
                 narrow_size);
}

int FakePlatform::MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                                      const char* narrow, int narrow_bytes,
                                      char16_t* wide, int wide_size) {
  constexpr Op op = Op::MultiByteToWideChar;
  // The precomposed flag is required here, whereas the conversion to narrow text requires flags of
  // zero.
  if (!ModelsConversion(op, code_page, flags, kMbPrecomposed, narrow != nullptr,
                        narrow_bytes, wide != nullptr, wide_size)) {
    return 0;
  }
  const std::string_view text(narrow, static_cast<size_t>(narrow_bytes));
  return Convert(op, std::string(text), narrow_bytes, NarrowToWide(text), wide,
                 wide_size);
}

// Narrows both conversions to the calls the fake imitates. A negative length, which Win32 takes as
// NUL-terminated, and a size of zero, which asks for the needed size, are rejected; a missing
// buffer is accepted only with an empty text.
bool FakePlatform::ModelsConversion(Op op, uint32_t code_page, uint32_t flags,
                                    uint32_t modelled_flags, bool has_text,
                                    int length, bool has_buffer, int size) {
  return ArgumentInModel(op, code_page == kCodePageAnsi,
                         "code page " + Hex(code_page)) &&
         ArgumentInModel(op, flags == modelled_flags, "flags " + Hex(flags)) &&
         ArgumentInModel(op, has_text && length >= 0,
                         "a text of length " + std::to_string(length)) &&
         ArgumentInModel(op, length == 0 || (has_buffer && size > 0),
                         "a buffer of size " + std::to_string(size));
}

// Serves both directions; size and result count units of the target, bytes or wide characters. No
// NUL is appended, so three converted units fit a size of 3. A buffer that is too small stays
// untouched.
template <typename Unit>
int FakePlatform::Convert(Op op, std::string text, int length,
                          const std::basic_string<Unit>& converted, Unit* out,
                          int size) {
  int result = 0;
  if (Begin(op)) {
    if (length == 0) {
      // Win32 converts no empty text.
      last_error_ = kErrorInvalidParameter;
    } else if (size < static_cast<int>(converted.size())) {
      last_error_ = kErrorInsufficientBuffer;
    } else {
      std::copy(converted.begin(), converted.end(), out);
      result = static_cast<int>(converted.size());
    }
  }
  return Finish({.op = op,
                 .text = std::move(text),
                 .length = static_cast<uint32_t>(length),
                 .number = static_cast<uint32_t>(size)},
                result);
}

Handle FakePlatform::CreateFileW(const char16_t* path, uint32_t desired_access,
                                 uint32_t share_mode, bool inherit_handle,
                                 uint32_t creation_disposition,
                                 uint32_t flags_and_attributes) {
  constexpr Op op = Op::CreateFileW;
  // An open for the attributes alone, which sharing does not concern.
  const bool for_attributes = desired_access == kFileWriteAttributes;
  if (!ArgumentInModel(op, path != nullptr, "a null path") ||
      !ArgumentInModel(op,
                       desired_access == kGenericRead ||
                           desired_access == kGenericWrite || for_attributes,
                       "access " + Hex(desired_access)) ||
      !ArgumentInModel(op, share_mode == (for_attributes ? kFileShareAll : 0),
                       "share mode " + Hex(share_mode)) ||
      !ArgumentInModel(
          op,
          creation_disposition == kOpenExisting ||
              (creation_disposition == kOpenAlways && !for_attributes),
          "disposition " + std::to_string(creation_disposition)) ||
      !ArgumentInModel(op, flags_and_attributes == kFileAttributeNormal,
                       "flags and attributes " + Hex(flags_and_attributes))) {
    return kInvalidHandleValue;
  }
  Handle result = kInvalidHandleValue;
  if (Begin(op)) {
    const std::u16string name(WithoutTrailingSeparators(path));
    const Entry* entry = Find(name);
    // Only an open-always of a missing file creates, and only then may a read-only folder refuse
    // the call.
    const bool creates =
        entry == nullptr && creation_disposition == kOpenAlways;
    if (const uint32_t code = PathError(path, creates); code != 0) {
      last_error_ = code;
    } else if (entry == nullptr && !creates) {
      last_error_ = kErrorFileNotFound;
    } else if (entry != nullptr && entry->kind == EntryKind::kFolder) {
      // A folder opens only with backup semantics, which the program never
      // asks.
      last_error_ = kErrorAccessDenied;
    } else if (entry != nullptr &&
               (entry->attributes & kFileAttributeReadOnly) != 0 &&
               desired_access == kGenericWrite) {
      last_error_ = kErrorAccessDenied;
    } else if (!for_attributes && IsHeld(name)) {
      // One for the attributes excludes none and is excluded by none.
      last_error_ = kErrorSharingViolation;
    } else {
      // Both branches succeed, and the error code alone tells them apart: zero for a new file,
      // kErrorAlreadyExists for one that was there. A plain open of an existing file leaves the
      // code as it was.
      if (creates) {
        AddFile(name, {});
        // Creating a file clears the code, as Win32 does for the
        // dispositions that may create.
        last_error_ = 0;
      } else if (creation_disposition == kOpenAlways) {
        last_error_ = kErrorAlreadyExists;
      }
      // Files and counter locks draw from the same counter, which is how ModelsHandle can
      // recognise a lock passed where a file is expected.
      result = next_handle_++;
      // The stored access decides later what the handle may do, and makes IsHeld refuse other
      // opens while it is for reading or writing.
      handles_[result] = OpenFile{name, desired_access};
    }
  }
  return Finish({.op = op,
                 .path = path,
                 .handle = result,
                 .access = desired_access,
                 .share = share_mode,
                 .disposition = creation_disposition,
                 .inherit_handle = inherit_handle},
                result);
}

uint32_t FakePlatform::GetFileType(Handle file) {
  constexpr Op op = Op::GetFileType;
  uint32_t result = kFileTypeUnknown;
  // No access is demanded, so a handle to something not on disk is accepted too; finding that out
  // is what the call is for.
  if (!ModelsHandle(op, file)) return result;
  if (const OpenFile* open = BeginWith(op, file)) {
    result = EntryOf(*open).file_type;
  }
  return Finish({.op = op, .handle = file}, result);
}

uint32_t FakePlatform::SetFilePointer(Handle file, int32_t low, int32_t* high,
                                      uint32_t move_method) {
  constexpr Op op = Op::SetFilePointer;
  // Built ahead of the checks because a message quotes it, hence the branch for a null high part.
  // Both halves go through unsigned types so that a negative low does not spread its sign: high 1
  // and low -1 give 8,589,934,591.
  const int64_t offset =
      high == nullptr
          ? low
          : static_cast<int64_t>(uint64_t{static_cast<uint32_t>(*high)} << 32 |
                                 static_cast<uint32_t>(low));
  if (!ArgumentInModel(op, high != nullptr, "a null high part") ||
      !ArgumentInModel(op, move_method == kFileBegin,
                       "move method " + std::to_string(move_method)) ||
      !ArgumentInModel(op, offset >= 0, "position " + std::to_string(offset)) ||
      !ModelsHandle(op, file, kGenericRead | kGenericWrite)) {
    return kInvalidSetFilePointer;
  }
  int64_t position = -1;
  if (OpenFile* open = BeginWith(op, file)) {
    // A position past the end is accepted and changes no bytes yet; a later WriteFile or
    // SetEndOfFile fills the gap.
    open->position = offset;
    position = offset;
    *high = static_cast<int32_t>(offset >> 32);
  }
  // The log carries the full 64-bit position, or -1 for a failure, while the return value holds
  // the low half only.
  Log({.op = op, .handle = file, .offset = offset, .result = position});
  return position < 0 ? kInvalidSetFilePointer
                      : static_cast<uint32_t>(position);
}

bool FakePlatform::ReadFile(Handle file, void* buffer, uint32_t count,
                            uint32_t* read) {
  constexpr Op op = Op::ReadFile;
  if (!ArgumentInModel(op, buffer != nullptr && read != nullptr,
                       "a null buffer or count") ||
      !ModelsHandle(op, file, kGenericRead)) {
    return false;
  }
  bool result = false;
  uint32_t done = 0;
  if (OpenFile* open = BeginWith(op, file)) {
    const std::string& bytes = EntryOf(*open).bytes;
    const auto size = static_cast<int64_t>(bytes.size());
    // Also keeps a position past the end from giving a negative remainder. With 10 bytes, position
    // 8 and count 4, the read yields 2 bytes; the next one yields 0 and still succeeds, which is
    // how the end of the file shows.
    if (open->position < size) {
      done = static_cast<uint32_t>(
          std::min<int64_t>(count, size - open->position));
      std::memcpy(buffer, bytes.data() + open->position, done);
      open->position += done;
    }
    result = true;
  }
  *read = done;
  return Finish({.op = op, .handle = file, .length = count, .done = done},
                result);
}

bool FakePlatform::WriteFile(Handle file, const void* buffer, uint32_t count,
                             uint32_t* written) {
  constexpr Op op = Op::WriteFile;
  // A null buffer is fine for an empty write, but the count pointer is needed in any case.
  if (!ArgumentInModel(op,
                       (buffer != nullptr || count == 0) && written != nullptr,
                       "a null buffer or count") ||
      !ModelsHandle(op, file, kGenericWrite)) {
    return false;
  }
  const std::string_view bytes(static_cast<const char*>(buffer), count);
  bool result = false;
  uint32_t done = 0;
  if (OpenFile* open = BeginWith(op, file)) {
    // A short write is counted among the writes that reach the file.
    done = count;
    // Each entry counts down on every write that gets this far and acts only when it hits zero;
    // further writes take it below zero, where it stays silent. If two hit zero together, the
    // smaller limit holds.
    for (auto& [countdown, bytes_written] : short_writes_) {
      if (--countdown == 0) {
        done = std::min(done, bytes_written);
        // Begin did not know of this fault, so the flag is set here for Log to mark the call.
        fault_in_call_ = true;
      }
    }
    std::string& data = EntryOf(*open).bytes;
    const auto position = static_cast<size_t>(open->position);
    // Grows the file before replacing and fills a gap with zeros: 3 bytes written at position 5 of
    // a 2-byte file give 8 bytes, of which 2 to 4 are zero.
    if (data.size() < position + done) data.resize(position + done, '\0');
    // Replaces as many bytes as it inserts, so data behind the written range does not shift.
    data.replace(position, done, bytes.substr(0, done));
    open->position += done;
    // A short write still reports success; the caller learns of it only by comparing the written
    // count with the requested one.
    result = true;
  }
  *written = done;
  // The log keeps all bytes the program offered, with done telling how many of them were stored.
  return Finish({.op = op,
                 .text = std::string(bytes),
                 .handle = file,
                 .length = count,
                 .done = done},
                result);
}

bool FakePlatform::SetEndOfFile(Handle file) {
  constexpr Op op = Op::SetEndOfFile;
  if (!ModelsHandle(op, file, kGenericWrite)) return false;
  bool result = false;
  if (const OpenFile* open = BeginWith(op, file)) {
    // Cuts or extends the file to the handle's position, so the position must be set first. An
    // extension is filled with zeros.
    EntryOf(*open).bytes.resize(static_cast<size_t>(open->position), '\0');
    result = true;
  }
  return Finish({.op = op, .handle = file}, result);
}

// Closing a handle twice fails the second time with kErrorInvalidHandle, as the first close
// removed it from handles_.
bool FakePlatform::CloseHandle(Handle file) {
  constexpr Op op = Op::CloseHandle;
  if (!ModelsHandle(op, file)) return false;
  const bool result = BeginWith(op, file) != nullptr;
  // A fault still releases the handle, so that a leak check after a run
  // measures the program and not the fault.
  handles_.erase(file);
  return Finish({.op = op, .handle = file}, result);
}

bool FakePlatform::SetFileTime(Handle file, const uint64_t* creation,
                               const uint64_t* last_access,
                               const uint64_t* last_write) {
  constexpr Op op = Op::SetFileTime;
  // Demands a handle opened for writing attributes. One opened with kGenericWrite is outside the
  // model, although it may write the bytes.
  if (!ArgumentInModel(op, creation == nullptr && last_access == nullptr,
                       "a creation or last-access time") ||
      !ArgumentInModel(op, last_write != nullptr, "no last-write time") ||
      !ModelsHandle(op, file, kFileWriteAttributes)) {
    return false;
  }
  bool result = false;
  if (const OpenFile* open = BeginWith(op, file)) {
    EntryOf(*open).last_write = *last_write;
    result = true;
  }
  return Finish({.op = op, .handle = file, .time = *last_write}, result);
}

Handle FakePlatform::LockCounter(const char16_t* counter_path) {
  constexpr Op op = Op::LockCounter;
  // One lock may be held at a time. The message is built even when the check passes, so the
  // conditional keeps it from dereferencing the start of an empty set.
  if (!ArgumentInModel(op, counter_path != nullptr, "a null path") ||
      !ArgumentInModel(op, locks_.empty(),
                       "a second lock while " +
                           HandleText(locks_.empty() ? kInvalidHandleValue
                                                     : *locks_.begin()) +
                           " is held")) {
    return kInvalidHandleValue;
  }
  Handle result = kInvalidHandleValue;
  if (Begin(op)) {
    // The path goes to the log alone: no entry for the lock appears in the tree, and files there
    // are not held by it.
    result = next_handle_++;
    locks_.insert(result);
  }
  return Finish({.op = op, .path = counter_path, .handle = result}, result);
}

void FakePlatform::UnlockCounter(Handle lock) {
  constexpr Op op = Op::UnlockCounter;
  // Releasing a lock that is not held fails the test, since the method has no result through which
  // the program could notice.
  if (!ArgumentInModel(op, locks_.count(lock) != 0,
                       HandleText(lock) + ", which is no lock held")) {
    return;
  }
  locks_.erase(lock);
  Log({.op = op, .handle = lock});
}

void FakePlatform::Sleep(uint32_t milliseconds) {
  // Advances the clock before logging, so a hook on Sleep already sees the new time and any hold
  // that ended by it. No real time passes.
  clock_ms_ += milliseconds;
  Log({.op = Op::Sleep, .number = milliseconds});
}

void FakePlatform::GetSystemTimeAsFileTime(uint64_t* time) {
  constexpr Op op = Op::GetSystemTimeAsFileTime;
  if (!ArgumentInModel(op, time != nullptr, "a null time")) return;
  *time = SystemTime();
  Log({.op = op, .time = *time});
}

// Environment.

uint32_t FakePlatform::GetEnvironmentVariableW(const char16_t* name,
                                               char16_t* buffer,
                                               uint32_t size) {
  constexpr Op op = Op::GetEnvironmentVariableW;
  if (!ArgumentInModel(op, name != nullptr, "a null name") ||
      !ArgumentInModel(op, buffer != nullptr && size > 0,
                       "a buffer of " + std::to_string(size) + " units")) {
    return 0;
  }
  uint32_t result = 0;
  if (Begin(op)) {
    const auto variable = environment_.find(name);
    // A variable set to the empty text also returns 0 but leaves the error code unchanged, so only
    // kErrorEnvvarNotFound marks a missing one.
    if (variable == environment_.end()) {
      last_error_ = kErrorEnvvarNotFound;
    } else if (const std::u16string& value = variable->second;
               value.size() >= size) {
      // Too small a buffer is not an error here: the result is the size needed, NUL included. For
      // the value abc a size of 3 returns 4 and copies nothing, while a size of 4 copies it and
      // returns 3.
      result = static_cast<uint32_t>(value.size() + 1);
    } else {
      std::copy(value.begin(), value.end(), buffer);
      buffer[value.size()] = u'\0';
      result = static_cast<uint32_t>(value.size());
    }
  }
  return Finish({.op = op, .text = WideToNarrow(name), .number = size}, result);
}

// Error state.

uint32_t FakePlatform::SetErrorMode(uint32_t mode) {
  // Hands back the former mode so that a caller can restore it later.
  const uint32_t previous = std::exchange(error_mode_, mode);
  return Finish({.op = Op::SetErrorMode, .number = mode}, previous);
}

void FakePlatform::SetLastError(uint32_t code) {
  last_error_ = code;
  Log({.op = Op::SetLastError, .number = code});
}

uint32_t FakePlatform::GetLastError() {
  // Read before the call is logged, because a hook run from there may change the code. Reading
  // does not clear it.
  const uint32_t code = last_error_;
  return Finish({.op = Op::GetLastError}, code);
}

// Process and desktop.

bool FakePlatform::GetVersionExA(OsVersionInfo* info) {
  constexpr Op op = Op::GetVersionExA;
  // The caller has to fill in the size field before the call. The message is built even on
  // success, so it must not read the size through a null pointer.
  if (!ArgumentInModel(op, info != nullptr && info->size == kOsVersionInfoSize,
                       info == nullptr ? std::string("a null structure")
                                       : "a structure of size " +
                                             std::to_string(info->size))) {
    return false;
  }
  bool result = false;
  if (Begin(op)) {
    info->major_version = major_;
    info->minor_version = minor_;
    info->build_number = build_;
    info->platform_id = platform_id_;
    result = true;
  }
  return Finish({.op = op, .number = info->size}, result);
}

int FakePlatform::MessageBoxA(const char* text, const char* caption,
                              uint32_t style) {
  constexpr Op op = Op::MessageBoxA;
  // Only a box with a lone OK button and no caption is modelled, which is why a single answer is
  // enough.
  if (!ArgumentInModel(op, text != nullptr, "a null text") ||
      !ArgumentInModel(op, caption == nullptr, "a caption") ||
      !ArgumentInModel(op, (style & kMbTypeMask) == 0, "style " + Hex(style))) {
    return 0;
  }
  // IDOK: the user dismissed it.
  const int result = Begin(op) ? 1 : 0;
  return Finish({.op = op, .text = text, .number = style}, result);
}

std::intptr_t FakePlatform::ShellExecuteA(const char* verb, const char* file,
                                          const char* parameters,
                                          const char* directory, int show) {
  constexpr Op op = Op::ShellExecuteA;
  // The verb is compared exactly, case included. For the parameters and the folder an empty text
  // is required, and null is not taken as one.
  if (!ArgumentInModel(op, verb != nullptr && std::strcmp(verb, "Open") == 0,
                       verb == nullptr ? std::string("a null verb")
                                       : "the verb " + Quoted(verb)) ||
      !ArgumentInModel(op, file != nullptr, "a null file") ||
      !ArgumentInModel(op, IsEmptyText(parameters),
                       "parameters other than \"\"") ||
      !ArgumentInModel(op, IsEmptyText(directory),
                       "a working folder other than \"\"")) {
    return kSeErrNoAssoc;
  }
  // Above 32: the desktop took the request.
  const std::intptr_t result = Begin(op) ? 42 : kSeErrNoAssoc;
  // Nothing is started; the request exists only in the log. The file is logged both widened and as
  // its bytes, while ShellExecuteW logs the path alone.
  return Finish({.op = op,
                 .path = NarrowToWide(file),
                 .text = file,
                 .number = static_cast<uint32_t>(show)},
                result);
}

std::intptr_t FakePlatform::ShellExecuteW(const char16_t* verb,
                                          const char16_t* file,
                                          const char16_t* parameters,
                                          const char16_t* directory, int show) {
  constexpr Op op = Op::ShellExecuteW;
  // Null gives false, matching IsEmptyText for narrow text.
  const auto empty = [](const char16_t* text) {
    return text != nullptr && *text == u'\0';
  };
  if (!ArgumentInModel(
          op, verb != nullptr && std::u16string_view(verb) == u"Open",
          verb == nullptr ? std::string("a null verb")
                          : "the verb " + Quoted(WideToNarrow(verb))) ||
      !ArgumentInModel(op, file != nullptr, "a null file") ||
      !ArgumentInModel(op, empty(parameters), "parameters other than L\"\"") ||
      !ArgumentInModel(op, empty(directory),
                       "a working folder other than L\"\"")) {
    return kSeErrNoAssoc;
  }
  // Above 32: the desktop took the request.
  const std::intptr_t result = Begin(op) ? 42 : kSeErrNoAssoc;
  return Finish({.op = op, .path = file, .number = static_cast<uint32_t>(show)},
                result);
}

int32_t FakePlatform::CoInitialize() {
  constexpr Op op = Op::CoInitialize;
  int32_t result = kEOutOfMemory;
  // The first success returns 0 and a nested one kSFalse; both raise the depth and need a
  // CoUninitialize of their own. A fault returns kEOutOfMemory and leaves the depth alone.
  if (Begin(op)) result = ++com_depth_ == 1 ? 0 : kSFalse;
  return Finish({.op = op}, result);
}

void FakePlatform::CoUninitialize() {
  // The depth stops at zero, so a surplus call does not spoil the answer of the next CoInitialize.
  // It is still logged.
  if (com_depth_ > 0) --com_depth_;
  Log({.op = Op::CoUninitialize});
}

// Must not return to the program, so it throws after logging; whoever runs the program catches
// FakeExit and reads the status. Handles stay open here, which lets a test count leaks before
// EndProcess drops them.
void FakePlatform::ExitProcess(uint32_t exit_status) {
  Log({.op = Op::ExitProcess, .number = exit_status});
  throw FakeExit{exit_status};
}

// Every row of testing/fake_ops.def names a platform call that the fake
// overrides: a row without its method (or with a name the interface does
// not have) stops the build here.
namespace {
// Splits a pointer to a member function into its class and its function type. The general template
// has no definition, so anything else fails to compile.
template <typename Method>
struct MethodOf;
template <typename Class, typename Function>
struct MethodOf<Function Class::*> {
  using Of = Class;
  using Type = Function;
};
}  // namespace
// For a method that is merely inherited, the address has the type of a member of the base class,
// so the first comparison fails unless the fake declares its own. The second comparison demands
// the same signature as in Platform.
#define ZKNEW_FAKE_OP_NAME(name)                                        \
  static_assert(                                                        \
      std::is_same_v<MethodOf<decltype(&FakePlatform::name)>::Of,       \
                     FakePlatform> &&                                   \
          std::is_same_v<MethodOf<decltype(&FakePlatform::name)>::Type, \
                         MethodOf<decltype(&Platform::name)>::Type>,    \
      "the row " #name " of testing/fake_ops.def has no method of the fake");
#include "testing/fake_ops.def"

}  // namespace zknew
