/*
 * Simulates the Win32 calls of a program in memory, over a tree of entries keyed by normalized
 * path, a table of open handles and a clock that Sleep advances. A call that can fail first asks
 * Begin, or BeginWith when it takes a file handle, whether a planned fault stops it, then does its
 * work and ends in Finish, which logs the line with the last error. Calls that cannot fail go
 * straight to Finish. Tests lay out the tree and plan faults first, run the program until
 * ExitProcess throws, then examine the tree and the log. Begin and Finish share the pending fault
 * state, so a Begin must be followed by its Finish.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/fake_log.h"
#include "platform/narrow_text.h"

namespace zknew {
namespace {

using fake_log::Bool;
using fake_log::HandleText;
using fake_log::Hex;
using fake_log::PathText;
using fake_log::Quoted;
using fake_log::QuotedOrNull;

// Win32 values the fake needs beyond those the program names.
constexpr uint32_t kErrorInvalidWindowHandle = 1400;
constexpr uint32_t kErrorNoAssociation = 1155;
constexpr uint32_t kFileAttributeArchive = 0x20;
// The cast is needed because the value exceeds INT32_MAX; the result is negative, which is how an
// HRESULT marks failure. kSFalse is positive and so counts as success.
constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000E);
constexpr int32_t kSFalse = 1;
constexpr std::intptr_t kSeErrNoAssoc = 31;

// Each operation once, in the order of Op.
// clang-format off
constexpr OpInfo kOps[] = {
    {Op::GetModuleFileNameW,  "GetModuleFileNameW",  kErrorNotEnoughMemory,      true},
    {Op::GetFileAttributesW,  "GetFileAttributesW",  kErrorFileNotFound,         true},
    {Op::CreateDirectoryW,    "CreateDirectoryW",    kErrorAccessDenied,         true},
    {Op::CopyFileW,           "CopyFileW",           kErrorAccessDenied,         true},
    {Op::SetFileAttributesW,  "SetFileAttributesW",  kErrorAccessDenied,         true},
    {Op::WideCharToMultiByte, "WideCharToMultiByte", kErrorInsufficientBuffer,   true},
    {Op::MultiByteToWideChar, "MultiByteToWideChar", kErrorNoUnicodeTranslation, true},
    {Op::CreateFileW,         "CreateFileW",         kErrorSharingViolation,     true},
    {Op::GetFileType,         "GetFileType",         kErrorInvalidHandle,        true},
    {Op::SetFilePointer,      "SetFilePointer",      kErrorNegativeSeek,         true},
    {Op::ReadFile,            "ReadFile",            kErrorAccessDenied,         true},
    {Op::WriteFile,           "WriteFile",           kErrorDiskFull,             true},
    {Op::SetEndOfFile,        "SetEndOfFile",        kErrorDiskFull,             true},
    {Op::CloseHandle,         "CloseHandle",         kErrorInvalidHandle,        true},
    {Op::LockCounter,         "LockCounter",         0,                          true},
    {Op::UnlockCounter,       "UnlockCounter",       0,                          false},
    {Op::Sleep,               "Sleep",               0,                          false},
    {Op::SetErrorMode,        "SetErrorMode",        0,                          false},
    {Op::SetLastError,        "SetLastError",        0,                          false},
    {Op::GetLastError,        "GetLastError",        0,                          false},
    {Op::GetVersionExA,       "GetVersionExA",       kErrorInvalidParameter,     true},
    {Op::MessageBoxA,         "MessageBoxA",         kErrorInvalidWindowHandle,  true},
    {Op::ShellExecuteA,       "ShellExecuteA",       kErrorNoAssociation,        true},
    {Op::CoInitialize,        "CoInitialize",        kErrorNotEnoughMemory,      true},
    {Op::CoUninitialize,      "CoUninitialize",      0,                          false},
    {Op::ExitProcess,         "ExitProcess",         0,                          false},
};
// clang-format on

constexpr bool OneRowPerOpInOrder() {
  // The first check pins each row to its enumerator's value, the second catches a missing row at
  // the end. The latter relies on ExitProcess being the last enumerator, so an operation added
  // after it needs this line changed too.
  for (size_t i = 0; i < std::size(kOps); ++i) {
    if (static_cast<size_t>(kOps[i].op) != i) return false;
  }
  return std::size(kOps) == static_cast<size_t>(Op::ExitProcess) + 1;
}
// InfoOf indexes kOps directly by Op, so a row out of place would give an operation another one's
// name and default error. This stops the build instead.
static_assert(OneRowPerOpInOrder());

// Trailing separators name the same entry; the root is the empty text.
std::u16string_view Normal(std::u16string_view path) {
  while (!path.empty() && path.back() == kSeparator) path.remove_suffix(1);
  return path;
}

// "/p/files/a" gives "/p/files", and "/p" gives the empty text, which is the root. A name without
// a separator also counts as lying in the root.
std::u16string_view ParentOf(std::u16string_view path) {
  const size_t last = path.rfind(kSeparator);
  return last == std::u16string_view::npos ? std::u16string_view()
                                           : Normal(path.substr(0, last));
}

// The first "#N" in a log line: the handle the call took or handed out.
std::string HandleIn(const std::string& text) {
  const size_t hash = text.find('#');
  if (hash == std::string::npos) return {};
  // In "CreateFileW(...) -> #2" the digits run to the end, so `end` is npos; the length is then
  // larger than what remains and substr takes the rest, "#2".
  const size_t end = text.find_first_not_of("0123456789", hash + 1);
  return text.substr(hash, end - hash);
}

}  // namespace

const OpInfo& InfoOf(Op op) { return kOps[static_cast<size_t>(op)]; }

// The operations whose log lines are meant to be looked up with GuardedCalls and UnguardedCalls.
// GetModuleFileNameW, GetFileAttributesW and the two counter lock operations are in kFileOps but
// not here.
const OpSet kGuardedFileOps = {
    Op::CreateDirectoryW, Op::CopyFileW,   Op::SetFileAttributesW,
    Op::CreateFileW,      Op::GetFileType, Op::SetFilePointer,
    Op::ReadFile,         Op::WriteFile,   Op::SetEndOfFile,
    Op::CloseHandle,
};

// Contains UnlockCounter, which has can_fail false. The set therefore suits log filters such as
// Lines, while FailNthCall, which expects that its operations can fail, needs a set without it.
const OpSet kFileOps = {
    Op::GetModuleFileNameW, Op::GetFileAttributesW, Op::CreateDirectoryW,
    Op::CopyFileW,          Op::SetFileAttributesW, Op::CreateFileW,
    Op::GetFileType,        Op::SetFilePointer,     Op::ReadFile,
    Op::WriteFile,          Op::SetEndOfFile,       Op::CloseHandle,
    Op::LockCounter,        Op::UnlockCounter,
};

// Lets a test write one path for both builds: "/p/a" keeps its slashes where kSeparator is '/',
// and gets backslashes where it is not.
std::u16string FakePath(std::string_view utf8_with_slashes) {
  std::u16string path = NarrowToWide(utf8_with_slashes);
  std::replace(path.begin(), path.end(), u'/', kSeparator);
  return path;
}

FakePlatform::FakePlatform() : module_path_(FakePath("/p/zknew")) {
  // The root must exist from the start, because PlaceError looks up the parent of "/p" under the
  // empty key. Neither "/p" nor the module itself gets an entry here; a test that needs them adds
  // them.
  entries_[u""] = Entry{EntryKind::kFolder, {}};
}

FakePlatform::~FakePlatform() = default;

// Laying out and inspection.

void FakePlatform::AddFolder(std::u16string_view path) {
  // Replaces whatever had the name, including its read-only mark. Parents are neither created nor
  // checked, so a folder added below a missing one stays unreachable for the calls that use
  // PlaceError.
  entries_[std::u16string(Normal(path))] = Entry{EntryKind::kFolder, {}};
}

void FakePlatform::AddFile(std::u16string_view path, std::string_view bytes) {
  // Writes a fresh entry, so the read-only mark of an earlier file of that name is lost. Call
  // SetReadOnly after this, not before.
  entries_[std::u16string(Normal(path))] =
      Entry{EntryKind::kFile, std::string(bytes)};
}

void FakePlatform::AddNonDiskFile(std::u16string_view path,
                                  uint32_t file_type) {
  entries_[std::u16string(Normal(path))] =
      Entry{EntryKind::kFile, {}, file_type};
}

void FakePlatform::SetReadOnly(std::u16string_view path) {
  // The entry must already exist: at() throws for an unknown path. On a folder the mark makes
  // PlaceError refuse new entries in it.
  entries_.at(std::u16string(Normal(path))).read_only = true;
}

bool FakePlatform::IsReadOnly(std::u16string_view path) const {
  const Entry* entry = Find(path);
  return entry != nullptr && entry->read_only;
}

void FakePlatform::HoldFile(std::u16string_view path, uint32_t milliseconds) {
  // Stores a point on the fake clock, not a duration. With the clock at 100 and a hold of 300,
  // CreateFileW reports a sharing violation until Sleep has brought the clock to 400. A second
  // hold on the same path replaces the first.
  held_until_[std::u16string(Normal(path))] = clock_ms_ + milliseconds;
}

void FakePlatform::Remove(std::u16string_view path) {
  // Erases this one entry. Entries below a removed folder stay in the map but then fail with
  // kErrorPathNotFound. A handle still open on the path makes EntryOf throw at its next use, so
  // close it first.
  entries_.erase(std::u16string(Normal(path)));
}

std::optional<EntryKind> FakePlatform::KindOf(std::u16string_view path) const {
  const Entry* entry = Find(path);
  if (entry == nullptr) return std::nullopt;
  return entry->kind;
}

std::optional<std::string> FakePlatform::FileBytes(
    std::u16string_view path) const {
  const Entry* entry = Find(path);
  // A folder and a missing path both give nullopt; an empty file gives an empty string, so the two
  // cases stay distinct.
  if (entry == nullptr || entry->kind == EntryKind::kFolder)
    return std::nullopt;
  return entry->bytes;
}

std::vector<std::string> FakePlatform::Listing() const {
  std::vector<std::string> lines;
  for (const auto& [path, entry] : entries_) {
    // The root is the fake's own entry and would add a nameless line. A read-only disk file
    // holding "1" reads: f /p/a "1" ro.
    if (path.empty()) continue;
    std::string line = entry.kind == EntryKind::kFolder ? "d " : "f ";
    line += PathText(path);
    if (entry.kind == EntryKind::kFile) line += ' ' + Quoted(entry.bytes);
    if (entry.file_type != kFileTypeDisk)
      line += ' ' + fake_log::FileTypeText(entry.file_type);
    if (entry.read_only) line += " ro";
    lines.push_back(std::move(line));
  }
  return lines;
}

int FakePlatform::OpenHandleCount() const {
  // Counter locks count as well as files, so 0 means that both kinds were released.
  return static_cast<int>(handles_.size() + locks_.size());
}

// Drops what the system would reclaim when a process ends. The tree, the clock, the log and the
// planned faults stay, so a second run can start from the files that the first one left.
void FakePlatform::EndProcess() {
  handles_.clear();
  locks_.clear();
  com_depth_ = 0;
}

// Fault injection.

void FakePlatform::Fail(Op op, Fault fault) {
  EXPECT_TRUE(InfoOf(op).can_fail) << OpName(op) << " cannot be made to fail";
  // The expectation above does not stop the test, so the rule is added in either case. Order
  // matters: when several rules fire for one call, Begin uses the one added first.
  rules_.push_back(Rule{{op}, fault});
}

void FakePlatform::FailNthCall(int nth, uint32_t error, bool returns_ok,
                               const OpSet& ops) {
  for (const Op op : ops) {
    EXPECT_TRUE(InfoOf(op).can_fail) << OpName(op) << " cannot be made to fail";
  }
  // One rule holds the whole set, so its counter runs across all these operations together. With
  // nth 3 and the calls CreateFileW, ReadFile, WriteFile, it is the WriteFile that fails, though
  // it is the first of its kind.
  rules_.push_back(
      Rule{ops, Fault{.nth = nth, .error = error, .returns_ok = returns_ok}});
}

void FakePlatform::ShortWrite(int nth, uint32_t bytes_written) {
  // The number serves as a countdown that WriteFile lowers, so it counts from this call on, not
  // from the start of the log.
  short_writes_.emplace_back(nth, bytes_written);
}

void FakePlatform::ClearFailures() {
  // The log and its fault marks are kept, so AfterFault and LogText still work for faults that
  // have already fired.
  rules_.clear();
  short_writes_.clear();
}

std::vector<LogEntry> FakePlatform::AfterFault() const {
  std::vector<LogEntry> after;
  if (fault_indices_.empty()) return after;
  // Starts just behind the first fault, even if more followed. The error state calls are left out
  // because the guard around a failed call still has to read the code and restore the mode, which
  // is no further work of the program.
  for (size_t i = fault_indices_.front() + 1; i < log_.size(); ++i) {
    const Op op = log_[i].op;
    if (op != Op::SetErrorMode && op != Op::SetLastError &&
        op != Op::GetLastError) {
      after.push_back(log_[i]);
    }
  }
  return after;
}

::testing::AssertionResult FakePlatform::EndedAtTheFault() const {
  if (fault_indices_.empty()) {
    return ::testing::AssertionFailure() << "no fault fired\n" << LogText();
  }
  const std::vector<LogEntry> after = AfterFault();
  const std::string handle = HandleIn(log_[fault_indices_.front()].text);
  // Accepts two endings: ExitProcess(255) alone, or a CloseHandle of the faulted call's own handle
  // and then the exit. A WriteFile on #2 that fails may be followed by CloseHandle(#2). A
  // CreateFileW that fails logs INVALID, so `handle` is empty and the bare exit alone will do.
  const bool ended =
      !after.empty() && after.back().text == "ExitProcess(255)" &&
      (after.size() == 1 ||
       (after.size() == 2 && !handle.empty() &&
        after.front().text.rfind("CloseHandle(" + handle + ")", 0) == 0));
  if (ended) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the process did not end at the fault\n"
         << LogText();
}

// Decides whether the call does its normal work. True means go on, either without a fault or with
// one that merely leaves an error code; false means fail, with the code already in last_error_.
// The caller then has to reach Finish, which consumes the fault state set here.
bool FakePlatform::Begin(Op op) {
  const Fault* fired = nullptr;
  // Every rule that covers the op counts the call, whether or not an earlier
  // rule fires for it.
  for (Rule& rule : rules_) {
    if (rule.ops.count(op) == 0) continue;
    ++rule.seen;
    const Fault& fault = rule.fault;
    // An nth of 0 fires on every covered call. Another value fires once, since `seen` grows with
    // each call and equals it a single time.
    const bool fires = fault.nth == 0 || rule.seen == fault.nth;
    if (fires && fired == nullptr) fired = &fault;
  }
  if (fired == nullptr) return true;
  fault_in_call_ = true;
  const uint32_t default_error = InfoOf(op).default_error;
  // An operation that fails by its result alone leaves no code.
  if (default_error == 0) return false;
  const uint32_t code = fired->error != 0 ? fired->error : default_error;
  // The code waits for Finish because the call's own work may still set last_error_: CreateFileW
  // clears it when it creates a file, which would wipe out a code stored now.
  if (fired->returns_ok) {
    code_at_finish_ = code;
    return true;
  }
  last_error_ = code;
  return false;
}

// Begin comes first, so a call with a bad handle still advances the fault counters, and a planned
// fault keeps its own code instead of kErrorInvalidHandle. Null means the call must fail with
// last_error_ as it stands.
FakePlatform::OpenFile* FakePlatform::BeginWith(Op op, Handle file) {
  if (!Begin(op)) return nullptr;
  const auto it = handles_.find(file);
  if (it == handles_.end()) {
    last_error_ = kErrorInvalidHandle;
    return nullptr;
  }
  return &it->second;
}

void FakePlatform::Finish(Op op, std::initializer_list<std::string> arguments,
                          std::string_view result) {
  // Must precede the push below, so that the entry records the code the program will see. The
  // exchange empties the pending code, which would otherwise leak into the next call.
  if (code_at_finish_) last_error_ = *std::exchange(code_at_finish_, {});
  // The size before the push is the index of the entry about to be added, which ties the fault to
  // its own line.
  if (std::exchange(fault_in_call_, false))
    fault_indices_.push_back(log_.size());
  log_.push_back(LogEntry{op, fake_log::CallText(OpName(op), arguments, result),
                          last_error_});
  // Runs last, so a hook sees the complete log and a change it makes takes effect after this
  // call's work, between this operation and the program's next one.
  if (const auto hook = hooks_.find(op); hook != hooks_.end()) hook->second();
}

// The call log.

void FakePlatform::ClearLog() {
  log_.clear();
  // These are positions in log_, so they have to go with it; left behind, they would mark
  // unrelated lines or point past the end.
  fault_indices_.clear();
}

int FakePlatform::CallCount(Op op) const {
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(),
                    [op](const LogEntry& entry) { return entry.op == op; }));
}

std::vector<std::string> FakePlatform::Lines() const {
  std::vector<std::string> lines;
  for (const LogEntry& entry : log_) lines.push_back(entry.text);
  return lines;
}

std::vector<std::string> FakePlatform::Lines(const OpSet& ops) const {
  std::vector<std::string> lines;
  for (const LogEntry& entry : log_) {
    if (ops.count(entry.op) != 0) lines.push_back(entry.text);
  }
  return lines;
}

std::string FakePlatform::LogText() const {
  std::string text;
  // A line looks like "ReadFile(#2, 4) -> FALSE, read 0  [last error 5, fault]", with the code as
  // it stood once that call was done.
  for (size_t i = 0; i < log_.size(); ++i) {
    const bool fault =
        std::count(fault_indices_.begin(), fault_indices_.end(), i) != 0;
    text += log_[i].text + "  [last error " +
            std::to_string(log_[i].last_error_after) +
            (fault ? ", fault]\n" : "]\n");
  }
  return text;
}

std::vector<std::string> FakePlatform::GuardedCalls(const OpSet& ops) const {
  return CallsGuarded(ops, true);
}

std::vector<std::string> FakePlatform::UnguardedCalls(const OpSet& ops) const {
  return CallsGuarded(ops, false);
}

std::vector<std::string> FakePlatform::CallsGuarded(const OpSet& ops,
                                                    bool guarded) const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < log_.size(); ++i) {
    // A guarded call has exactly this shape: SetErrorMode(0x8001), SetLastError(0), the call,
    // GetLastError, SetErrorMode. Two calls inside one pair are both unguarded, as neither has all
    // four neighbours. The bounds come first to keep i - 2 from wrapping and i + 2 inside the log.
    // SetErrorMode is compared by prefix because its line goes on with a result.
    const bool in_guard =
        i >= 2 && i + 2 < log_.size() &&
        log_[i - 2].text.rfind("SetErrorMode(0x8001)", 0) == 0 &&
        log_[i - 1].text == "SetLastError(0)" &&
        log_[i + 1].op == Op::GetLastError &&
        log_[i + 2].op == Op::SetErrorMode;
    if (ops.count(log_[i].op) != 0 && in_guard == guarded) {
      lines.push_back(log_[i].text);
    }
  }
  return lines;
}

// Tree helpers.

const FakePlatform::Entry* FakePlatform::Find(std::u16string_view path) const {
  const auto it = entries_.find(std::u16string(Normal(path)));
  return it == entries_.end() ? nullptr : &it->second;
}

// An open handle stores the path rather than the entry, so each use finds the file's present
// state; at() throws if the file has been removed meanwhile.
FakePlatform::Entry& FakePlatform::EntryOf(const OpenFile& open) {
  return entries_.at(open.path);
}

// Returns 0 when the place is usable, otherwise the code to report. It does not tell whether the
// entry itself exists: for a missing "/p/a" in folder "/p" the result is 0 and the caller reports
// its own code, while a missing "/p" gives kErrorPathNotFound. A read-only parent matters only for
// new entries.
uint32_t FakePlatform::PlaceError(std::u16string_view path,
                                  bool new_entry) const {
  if (path.find_first_of(u"?*") != std::u16string_view::npos) {
    return kErrorInvalidName;
  }
  const Entry* parent = Find(ParentOf(Normal(path)));
  if (parent == nullptr || parent->kind != EntryKind::kFolder) {
    return kErrorPathNotFound;
  }
  return new_entry && parent->read_only ? kErrorAccessDenied : 0;
}

std::string FakePlatform::Narrow(std::u16string_view wide) const {
  std::string bytes;
  // Copies runs of ordinary units and swaps each listed unit for its replacement. With X mapped to
  // "?", "aXb" gives "a", then "?", then "b". Each round drops kept + 1 units, so the loop ends
  // even when replacements stand side by side.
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
  uint32_t result = 0;
  if (Begin(Op::GetModuleFileNameW)) {
    const auto length = static_cast<uint32_t>(module_path_.size());
    // Strictly less, because the NUL needs a place: the 8 units of "/p/zknew" fit a size of 9,
    // while a size of 8 takes the truncating branch and returns 8. A result equal to the size thus
    // signals truncation.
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
  Finish(Op::GetModuleFileNameW, {"size " + std::to_string(size)},
         std::to_string(result));
  return result;
}

uint32_t FakePlatform::GetFileAttributesW(const char16_t* path) {
  uint32_t result = kInvalidFileAttributes;
  if (Begin(Op::GetFileAttributesW)) {
    const Entry* entry = Find(path);
    if (const uint32_t code = PlaceError(path, false); code != 0) {
      last_error_ = code;
    } else if (entry == nullptr) {
      last_error_ = kErrorFileNotFound;
    } else {
      result = entry->kind == EntryKind::kFolder ? kFileAttributeDirectory
                                                 : kFileAttributeArchive;
      // The mark is reported for files alone. On a folder it has its effect through PlaceError and
      // does not show in the attributes.
      if (entry->kind == EntryKind::kFile && entry->read_only) {
        result |= kFileAttributeReadOnly;
      }
    }
  }
  Finish(Op::GetFileAttributesW, {PathText(path)},
         result == kInvalidFileAttributes ? "INVALID" : Hex(result));
  return result;
}

bool FakePlatform::CreateDirectoryW(const char16_t* path) {
  bool result = false;
  if (Begin(Op::CreateDirectoryW)) {
    const bool taken = Find(path) != nullptr;
    // The name counts as new only if it is free, so an existing folder inside a read-only parent
    // gives kErrorAlreadyExists and not kErrorAccessDenied.
    if (const uint32_t code = PlaceError(path, !taken); code != 0) {
      last_error_ = code;
    } else if (taken) {
      last_error_ = kErrorAlreadyExists;
    } else {
      AddFolder(path);
      result = true;
    }
  }
  Finish(Op::CreateDirectoryW, {PathText(path)}, Bool(result));
  return result;
}

bool FakePlatform::CopyFileW(const char16_t* source,
                             const char16_t* destination, bool fail_if_exists) {
  bool result = false;
  if (Begin(Op::CopyFileW)) {
    const Entry* from = Find(source);
    const Entry* to = Find(destination);
    // The source is judged completely before the destination, so if both are bad the source's code
    // is the one reported. fail_if_exists has no influence here and appears only in the log.
    if (const uint32_t code = PlaceError(source, false); code != 0) {
      last_error_ = code;
    } else if (from == nullptr) {
      last_error_ = kErrorFileNotFound;
    } else if (from->kind == EntryKind::kFolder) {
      last_error_ = kErrorAccessDenied;
    } else if (const uint32_t place = PlaceError(destination, to == nullptr);
               place != 0) {
      last_error_ = place;
    } else if (to != nullptr) {
      // The program copies only where nothing has the name.
      last_error_ = kErrorFileExists;
    } else {
      const bool read_only = from->read_only;
      AddFile(destination, from->bytes);
      // Win32 carries the source's attributes over.
      if (read_only) SetReadOnly(destination);
      result = true;
    }
  }
  Finish(Op::CopyFileW,
         {PathText(source), PathText(destination), Bool(fail_if_exists)},
         Bool(result));
  return result;
}

bool FakePlatform::SetFileAttributesW(const char16_t* path,
                                      uint32_t attributes) {
  bool result = false;
  if (Begin(Op::SetFileAttributesW)) {
    const auto entry = entries_.find(std::u16string(Normal(path)));
    if (const uint32_t code = PlaceError(path, false); code != 0) {
      last_error_ = code;
    } else if (entry == entries_.end()) {
      last_error_ = kErrorFileNotFound;
    } else {
      // Only the read-only bit is kept. Attributes without it make the file writable again, and
      // other bits show up in the log but are not stored.
      entry->second.read_only = (attributes & kFileAttributeReadOnly) != 0;
      result = true;
    }
  }
  Finish(Op::SetFileAttributesW, {PathText(path), Hex(attributes)},
         Bool(result));
  return result;
}

int FakePlatform::WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                                      const char16_t* wide, int wide_units,
                                      char* narrow, int narrow_size) {
  // A negative length is taken as no text; cast straight to size_t it would become a huge length.
  const std::u16string_view text(wide,
                                 static_cast<size_t>(std::max(wide_units, 0)));
  int result = 0;
  if (Begin(Op::WideCharToMultiByte)) {
    const std::string bytes = Narrow(text);
    // All or nothing: if the bytes do not fit, the buffer stays untouched and the result is 0. No
    // NUL is added, so the caller must use the returned length.
    if (narrow_size < static_cast<int>(bytes.size())) {
      last_error_ = kErrorInsufficientBuffer;
    } else {
      std::memcpy(narrow, bytes.data(), bytes.size());
      result = static_cast<int>(bytes.size());
    }
  }
  // The log shows the text before the replacements of Narrow, so a line tells what the program
  // passed and not what it got back.
  Finish(Op::WideCharToMultiByte,
         {fake_log::CodePageText(code_page),
          fake_log::ConversionFlagsText(flags), Quoted(WideToNarrow(text)),
          std::to_string(wide_units), "size " + std::to_string(narrow_size)},
         std::to_string(result));
  return result;
}

int FakePlatform::MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                                      const char* narrow, int narrow_bytes,
                                      char16_t* wide, int wide_size) {
  const std::string_view text(narrow,
                              static_cast<size_t>(std::max(narrow_bytes, 0)));
  int result = 0;
  if (Begin(Op::MultiByteToWideChar)) {
    const std::u16string units = NarrowToWide(text);
    // The size counts UTF-16 units, not bytes, and here too nothing is written on failure and no
    // NUL is added on success.
    if (wide_size < static_cast<int>(units.size())) {
      last_error_ = kErrorInsufficientBuffer;
    } else {
      std::copy(units.begin(), units.end(), wide);
      result = static_cast<int>(units.size());
    }
  }
  Finish(Op::MultiByteToWideChar,
         {fake_log::CodePageText(code_page),
          fake_log::ConversionFlagsText(flags), Quoted(text),
          std::to_string(narrow_bytes), "size " + std::to_string(wide_size)},
         std::to_string(result));
  return result;
}

Handle FakePlatform::CreateFileW(const char16_t* path, uint32_t desired_access,
                                 uint32_t share_mode, bool inherit_handle,
                                 uint32_t creation_disposition,
                                 uint32_t flags_and_attributes) {
  Handle result = kInvalidHandleValue;
  if (Begin(Op::CreateFileW)) {
    // The normalized name is what the handle stores, so the sharing check below finds an open file
    // even if one of the two paths had a trailing separator.
    const std::u16string name(Normal(path));
    const Entry* entry = Find(name);
    // Passed to PlaceError as new_entry: in a read-only folder an existing file still opens, while
    // kOpenAlways on a missing one gives kErrorAccessDenied.
    const bool creates =
        entry == nullptr && creation_disposition == kOpenAlways;
    if (const uint32_t code = PlaceError(path, creates); code != 0) {
      last_error_ = code;
    } else if (entry == nullptr && !creates) {
      last_error_ = kErrorFileNotFound;
    } else if (entry != nullptr && entry->kind == EntryKind::kFolder) {
      // A folder opens only with backup semantics, which the program never
      // asks.
      last_error_ = kErrorAccessDenied;
    } else if (entry != nullptr && entry->read_only &&
               (desired_access & kGenericWrite) != 0) {
      last_error_ = kErrorAccessDenied;
    } else if (std::any_of(handles_.begin(), handles_.end(),
                           [&](const auto& open) {
                             return open.second.path == name;
                           }) ||
               (held_until_.count(name) != 0 &&
                clock_ms_ < held_until_.at(name))) {
      // Every open the program makes excludes all others (share mode 0).
      last_error_ = kErrorSharingViolation;
    } else {
      if (creates) {
        AddFile(name, {});
        // Creating a file clears the code, as Win32 does for the
        // dispositions that may create.
        last_error_ = 0;
      } else if (creation_disposition == kOpenAlways) {
        // The open still succeeds; the code merely tells the caller that the file was there
        // before. A successful kOpenExisting leaves last_error_ as it was.
        last_error_ = kErrorAlreadyExists;
      }
      // Numbers go up and are not reused after a close, so "#3" in the log names one open. Counter
      // locks draw from the same sequence.
      result = next_handle_++;
      handles_[result] = OpenFile{name};
    }
  }
  Finish(Op::CreateFileW,
         {PathText(path), fake_log::AccessText(desired_access),
          "share " + std::to_string(share_mode),
          inherit_handle ? "inherit" : "no inherit",
          fake_log::DispositionText(creation_disposition),
          fake_log::AttributesText(flags_and_attributes)},
         HandleText(result));
  return result;
}

uint32_t FakePlatform::GetFileType(Handle file) {
  // Also the result for a failed call, so UNKNOWN alone is ambiguous and the caller must consult
  // the last error.
  uint32_t result = kFileTypeUnknown;
  if (const OpenFile* open = BeginWith(Op::GetFileType, file)) {
    result = EntryOf(*open).file_type;
  }
  Finish(Op::GetFileType, {HandleText(file)}, fake_log::FileTypeText(result));
  return result;
}

uint32_t FakePlatform::SetFilePointer(Handle file, int32_t low, int32_t* high,
                                      uint32_t move_method) {
  // Taken before the move, since *high is overwritten with the new upper half; the log line shows
  // both. `high` must not be null.
  const std::string high_in = std::to_string(*high);
  uint32_t result = kInvalidSetFilePointer;
  // Both halves pass through uint32_t, or a negative low half would spread its sign over the upper
  // 32 bits. High 1 and low 0 give position 4294967296.
  if (OpenFile* open = BeginWith(Op::SetFilePointer, file)) {
    // The program moves from the start of the file (FILE_BEGIN), with a
    // high part.
    open->position =
        static_cast<int64_t>(uint64_t{static_cast<uint32_t>(*high)} << 32 |
                             static_cast<uint32_t>(low));
    // Returns the lower half, so 4294967296 comes back as 0 with high 1. Success leaves
    // last_error_ alone, so a caller that has to tell a valid low half from kInvalidSetFilePointer
    // must clear the code beforehand.
    result = static_cast<uint32_t>(open->position);
    *high = static_cast<int32_t>(open->position >> 32);
  }
  Finish(
      Op::SetFilePointer,
      {HandleText(file), std::to_string(low), "high " + high_in,
       fake_log::MoveMethodText(move_method)},
      (result == kInvalidSetFilePointer ? "INVALID" : std::to_string(result)) +
          " (high " + std::to_string(*high) + ")");
  return result;
}

bool FakePlatform::ReadFile(Handle file, void* buffer, uint32_t count,
                            uint32_t* read) {
  bool result = false;
  uint32_t done = 0;
  if (OpenFile* open = BeginWith(Op::ReadFile, file)) {
    const std::string& bytes = EntryOf(*open).bytes;
    const auto size = static_cast<int64_t>(bytes.size());
    // At or past the end the read succeeds with 0 bytes, which is how the program sees end of
    // file. With 5 bytes and position 3, a request for 10 gives 2, and the next one gives 0.
    if (open->position < size) {
      done = static_cast<uint32_t>(
          std::min<int64_t>(count, size - open->position));
      std::memcpy(buffer, bytes.data() + open->position, done);
      open->position += done;
    }
    result = true;
  }
  *read = done;
  Finish(Op::ReadFile, {HandleText(file), std::to_string(count)},
         Bool(result) + ", read " + std::to_string(done));
  return result;
}

bool FakePlatform::WriteFile(Handle file, const void* buffer, uint32_t count,
                             uint32_t* written) {
  const std::string_view bytes(static_cast<const char*>(buffer), count);
  bool result = false;
  uint32_t done = 0;
  if (OpenFile* open = BeginWith(Op::WriteFile, file)) {
    // A short write is counted among the writes that reach the file.
    done = count;
    for (auto& [countdown, bytes_written] : short_writes_) {
      // Every countdown drops with each write and passes 0 once. After ShortWrite(2, 3) the first
      // write is whole and the second stores at most 3 bytes. That call still returns TRUE and
      // sets no code, so it is flagged as a fault here for the log.
      if (--countdown == 0) {
        done = std::min(done, bytes_written);
        fault_in_call_ = true;
      }
    }
    std::string& data = EntryOf(*open).bytes;
    const auto position = static_cast<size_t>(open->position);
    // A write beyond the end fills the gap with zero bytes: 2 bytes at position 6 of a 4-byte file
    // make it 8 long, with bytes 4 and 5 zero. It also ensures that the replace below overwrites
    // without changing the length.
    if (data.size() < position + done) data.resize(position + done, '\0');
    data.replace(position, done, bytes.substr(0, done));
    open->position += done;
    result = true;
  }
  *written = done;
  Finish(Op::WriteFile, {HandleText(file), Quoted(bytes)},
         Bool(result) + ", wrote " + std::to_string(done));
  return result;
}

bool FakePlatform::SetEndOfFile(Handle file) {
  bool result = false;
  if (const OpenFile* open = BeginWith(Op::SetEndOfFile, file)) {
    // Cuts or extends the file to the handle's position, with zero bytes for growth, so the
    // position has to be set beforehand by SetFilePointer, ReadFile or WriteFile. The position
    // itself does not move.
    EntryOf(*open).bytes.resize(static_cast<size_t>(open->position), '\0');
    result = true;
  }
  Finish(Op::SetEndOfFile, {HandleText(file)}, Bool(result));
  return result;
}

bool FakePlatform::CloseHandle(Handle file) {
  // Reduced to a bool at once, because the pointer refers to the element that the erase below
  // destroys.
  const bool result = BeginWith(Op::CloseHandle, file) != nullptr;
  // A fault still releases the handle, so that a leak check after a run
  // measures the program and not the fault.
  handles_.erase(file);
  Finish(Op::CloseHandle, {HandleText(file)}, Bool(result));
  return result;
}

Handle FakePlatform::LockCounter(const char16_t* counter_path) {
  Handle result = kInvalidHandleValue;
  // Nothing contends for the lock, so it is granted unless a fault is planned. Its default error
  // is 0, so such a fault shows in the result alone and leaves last_error_ untouched. The handle
  // goes into locks_, and CloseHandle would reject it as invalid.
  if (Begin(Op::LockCounter)) {
    result = next_handle_++;
    locks_.insert(result);
  }
  Finish(Op::LockCounter, {PathText(counter_path)}, HandleText(result));
  return result;
}

void FakePlatform::UnlockCounter(Handle lock) {
  // Does not ask Begin, as unlocking cannot fail. An unknown lock changes nothing but is still
  // logged.
  locks_.erase(lock);
  Finish(Op::UnlockCounter, {HandleText(lock)});
}

void FakePlatform::Sleep(uint32_t milliseconds) {
  // No real time passes. Moving the clock is what lets a hold set by HoldFile run out while the
  // program retries.
  clock_ms_ += milliseconds;
  Finish(Op::Sleep, {std::to_string(milliseconds)});
}

// Error state.

uint32_t FakePlatform::SetErrorMode(uint32_t mode) {
  // The old mode is returned so that the caller can put it back after a guarded call.
  const uint32_t previous = std::exchange(error_mode_, mode);
  Finish(Op::SetErrorMode, {Hex(mode)}, Hex(previous));
  return previous;
}

void FakePlatform::SetLastError(uint32_t code) {
  // Set before Finish, so that this call's own log entry already carries the new code.
  last_error_ = code;
  Finish(Op::SetLastError, {std::to_string(code)});
}

uint32_t FakePlatform::GetLastError() {
  Finish(Op::GetLastError, {}, std::to_string(last_error_));
  return last_error_;
}

// Process and desktop.

bool FakePlatform::GetVersionExA(OsVersionInfo* info) {
  bool result = false;
  if (Begin(Op::GetVersionExA)) {
    // Filled in only on success; after a fault these fields keep what the caller put there. The
    // size field is logged but not checked.
    info->major_version = major_;
    info->minor_version = minor_;
    info->build_number = build_;
    info->platform_id = platform_id_;
    result = true;
  }
  Finish(Op::GetVersionExA, {"size " + std::to_string(info->size)},
         Bool(result) +
             (result ? ", platform " + std::to_string(platform_id_) : ""));
  return result;
}

int FakePlatform::MessageBoxA(const char* text, const char* caption,
                              uint32_t style) {
  // IDOK: the user dismissed it.
  const int result = Begin(Op::MessageBoxA) ? 1 : 0;
  Finish(Op::MessageBoxA,
         {QuotedOrNull(text), QuotedOrNull(caption), Hex(style)},
         std::to_string(result));
  return result;
}

std::intptr_t FakePlatform::ShellExecuteA(const char* verb, const char* file,
                                          const char* parameters,
                                          const char* directory, int show) {
  // Above 32: the desktop took the request.
  const std::intptr_t result = Begin(Op::ShellExecuteA) ? 42 : kSeErrNoAssoc;
  Finish(Op::ShellExecuteA,
         {QuotedOrNull(verb), QuotedOrNull(file), QuotedOrNull(parameters),
          QuotedOrNull(directory), std::to_string(show)},
         std::to_string(result));
  return result;
}

int32_t FakePlatform::CoInitialize() {
  int32_t result = kEOutOfMemory;
  // The first call gives 0, a nested one gives 1, and both count as success that needs its own
  // CoUninitialize. A fault leaves the depth alone, so a failed call needs none.
  if (Begin(Op::CoInitialize)) result = ++com_depth_ == 1 ? 0 : kSFalse;
  Finish(Op::CoInitialize, {}, Hex(static_cast<uint32_t>(result)));
  return result;
}

void FakePlatform::CoUninitialize() {
  // Stops at 0: a negative depth would make the next CoInitialize answer as if it were nested.
  if (com_depth_ > 0) --com_depth_;
  Finish(Op::CoUninitialize, {});
}

void FakePlatform::ExitProcess(uint32_t exit_status) {
  // Logged before the throw, since EndedAtTheFault looks for this line. The exception stands in
  // for a call that does not return, so the program's code after it does not run; destructors on
  // the way out do, and the calls they make are logged behind this line.
  Finish(Op::ExitProcess, {std::to_string(exit_status)});
  throw FakeExit{exit_status};
}

}  // namespace zknew
