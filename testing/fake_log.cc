#include "testing/fake_log.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "platform/guarded_call.h"
#include "platform/narrow_text.h"

namespace zknew {
namespace {

// Win32 codes the table needs beyond those the program names.
constexpr uint32_t kErrorInvalidWindowHandle = 1400;
// A last-error code, used in the ShellExecuteA row. It is not kSeErrNoAssoc, which is a value that
// ShellExecuteA itself returns.
constexpr uint32_t kErrorNoAssociation = 1155;

// The operation table, made from the rows: kOps[i] is the row of the Op
// numbered i.
constexpr OpInfo kOps[] = {
#define ZKNEW_FAKE_OP(name, default_error, can_fail, guarded, kind) \
  {Op::name, #name, default_error, can_fail, guarded, OpKind::k##kind},
#include "testing/fake_ops.def"
};

// The guarded rows alone.
constexpr Op kGuardedOps[] = {
#define ZKNEW_FAKE_GUARDED_OP(name, default_error, can_fail, kind) Op::name,
#include "testing/fake_ops.def"
};

constexpr bool AmongGuarded(Op op) {
  for (const Op guarded : kGuardedOps) {
    if (guarded == op) return true;
  }
  return false;
}

// What the rows cannot say wrongly and still make sense: a call that cannot
// fail leaves no code of a fault, and a guarded call is a file operation
// that can fail.  And a row is guarded exactly when it is written so (a row
// written as ZKNEW_FAKE_OP itself would be missing from the guarded rows).
constexpr bool RowsAgree() {
  for (const OpInfo& info : kOps) {
    if (!info.can_fail && info.default_error != 0) return false;
    if (info.guarded && (!info.can_fail || info.kind != OpKind::kFile)) {
      return false;
    }
    if (info.guarded != AmongGuarded(info.op)) return false;
  }
  return true;
}
static_assert(RowsAgree());

OpSet OpsWhere(bool (*selects)(const OpInfo&)) {
  OpSet ops;
  for (const OpInfo& info : kOps) {
    if (selects(info)) ops.insert(info.op);
  }
  return ops;
}

}  // namespace

// There is no range check, so `op` must be one of the enumerators. The reference is to static data
// and stays valid for the whole run.
const OpInfo& InfoOf(Op op) { return kOps[static_cast<size_t>(op)]; }

const OpSet kGuardedFileOps(std::begin(kGuardedOps), std::end(kGuardedOps));

const OpSet kFileOps =
    OpsWhere([](const OpInfo& info) { return info.kind == OpKind::kFile; });

const OpSet kFrameOps =
    OpsWhere([](const OpInfo& info) { return info.kind == OpKind::kFrame; });

const OpSet kErrorStateOps = OpsWhere(
    [](const OpInfo& info) { return info.kind == OpKind::kErrorState; });

// GoogleTest finds a function of this name and signature by argument-dependent lookup, so it must
// stay in the namespace of LogEntry. Failed assertions then show the call's text instead of raw
// bytes.
void PrintTo(const LogEntry& entry, std::ostream* out) {
  *out << fake_log::Text(entry);
}

void CallLog::Append(LogEntry entry) {
  entry.nth = ++calls_of_op_[static_cast<size_t>(entry.op)];
  entries_.push_back(std::move(entry));
}

void CallLog::Clear() {
  entries_.clear();
  calls_of_op_ = {};
}

int CallLog::CallCount(Op op) const {
  return static_cast<int>(
      std::count_if(entries_.begin(), entries_.end(),
                    [op](const LogEntry& entry) { return entry.op == op; }));
}

std::vector<LogEntry> CallLog::Calls(const OpSet& ops) const {
  std::vector<LogEntry> calls;
  std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(calls),
               [&](const LogEntry& entry) { return ops.count(entry.op) != 0; });
  return calls;
}

std::vector<LogEntry> CallLog::GuardedCalls(const OpSet& ops) const {
  return CallsGuarded(ops, true);
}

std::vector<LogEntry> CallLog::UnguardedCalls(const OpSet& ops) const {
  return CallsGuarded(ops, false);
}

bool CallLog::IsGuarded(size_t i) const {
  const std::vector<LogEntry>& log = entries_;
  return i >= 2 && i + 2 < log.size() && log[i - 2].op == Op::SetErrorMode &&
         log[i - 2].number == kGuardedErrorMode &&
         log[i - 1].op == Op::SetLastError && log[i - 1].number == 0 &&
         log[i + 1].op == Op::GetLastError && log[i + 2].op == Op::SetErrorMode;
}

std::vector<LogEntry> CallLog::CallsGuarded(const OpSet& ops,
                                            bool guarded) const {
  std::vector<LogEntry> calls;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (ops.count(entries_[i].op) != 0 && IsGuarded(i) == guarded) {
      calls.push_back(entries_[i]);
    }
  }
  return calls;
}

std::vector<std::string> CallLog::Lines() const {
  std::vector<std::string> lines;
  for (const LogEntry& entry : entries_) {
    lines.push_back(fake_log::Text(entry));
  }
  return lines;
}

std::vector<std::string> CallLog::Lines(const OpSet& ops) const {
  std::vector<std::string> lines;
  for (const LogEntry& entry : Calls(ops)) {
    lines.push_back(fake_log::Text(entry));
  }
  return lines;
}

std::string CallLog::Text() const {
  std::string text;
  for (const LogEntry& entry : entries_) {
    text += fake_log::Text(entry) + "  [last error " +
            std::to_string(entry.last_error) +
            (entry.fault ? ", fault]\n" : "]\n");
  }
  return text;
}

int CallLog::FaultsFired() const {
  return static_cast<int>(
      std::count_if(entries_.begin(), entries_.end(),
                    [](const LogEntry& entry) { return entry.fault; }));
}

const LogEntry* CallLog::FirstFault() const {
  const auto it =
      std::find_if(entries_.begin(), entries_.end(),
                   [](const LogEntry& entry) { return entry.fault; });
  return it == entries_.end() ? nullptr : &*it;
}

std::vector<LogEntry> CallLog::AfterFault() const {
  std::vector<LogEntry> after;
  const LogEntry* fault = FirstFault();
  if (fault == nullptr) return after;
  for (auto it = entries_.begin() + (fault - entries_.data()) + 1;
       it != entries_.end(); ++it) {
    if (kErrorStateOps.count(it->op) == 0) after.push_back(*it);
  }
  return after;
}

::testing::AssertionResult CallLog::EndedAtTheFault() const {
  const LogEntry* fault = FirstFault();
  if (fault == nullptr) {
    return ::testing::AssertionFailure() << "no fault fired\n" << Text();
  }
  const std::vector<LogEntry> after = AfterFault();
  const auto ends = [](const LogEntry& entry) {
    return entry.op == Op::ExitProcess && entry.number == kExitFatal;
  };
  const auto releases = [&](const LogEntry& entry) {
    return entry.op == Op::CloseHandle &&
           fault->handle != kInvalidHandleValue &&
           entry.handle == fault->handle;
  };
  const bool ended =
      (after.size() == 1 && ends(after[0])) ||
      (after.size() == 2 && releases(after[0]) && ends(after[1]));
  if (ended) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the process did not end at the fault\n"
         << Text();
}

}  // namespace zknew

namespace zknew::fake_log {
namespace {

struct Name {
  uint32_t value;
  const char* name;
};

// Compares whole values, not single bits, and the first match wins. A value without a name is
// shown in hexadecimal, so unexpected input stays visible in the text.
std::string Named(uint32_t value, std::initializer_list<Name> names) {
  for (const Name& name : names) {
    if (name.value == value) return name.name;
  }
  return Hex(value);
}

// The 64-bit parameter lets any uint32_t through without turning negative: 0xFFFFFFFF prints as
// 4294967295.
std::string Number(int64_t value) { return std::to_string(value); }

std::string Bool(int64_t value) { return value != 0 ? "TRUE" : "FALSE"; }

// "Name(first, second) -> result", or "Name(first, second)" when `result`
// is empty.
std::string CallText(Op op, std::initializer_list<std::string> arguments,
                     std::string_view result = {}) {
  std::string text = OpName(op);
  text += '(';
  for (const std::string& argument : arguments) {
    // Compares addresses, not contents, to recognize the first argument. Equal arguments therefore
    // still get their comma, as in "null, null".
    if (&argument != arguments.begin()) text += ", ";
    text += argument;
  }
  text += ')';
  if (!result.empty()) {
    text += " -> ";
    text += result;
  }
  return text;
}

}  // namespace

std::string Text(const LogEntry& e) {
  const auto result = static_cast<uint32_t>(e.result);
  switch (e.op) {
    case Op::GetModuleFileNameW:
      return CallText(e.op, {"size " + Number(e.number)}, Number(e.result));
    case Op::GetFileAttributesW:
      return CallText(
          e.op, {PathText(e.path)},
          result == kInvalidFileAttributes ? "INVALID" : Hex(result));
    case Op::CreateDirectoryW:
      return CallText(
          e.op, {PathText(e.path), e.owner_only ? "owner only" : "default"},
          Bool(e.result));
    case Op::CanAddEntries:
    case Op::DeleteFileW:
      return CallText(e.op, {PathText(e.path)}, Bool(e.result));
    case Op::CopyFileW:
      return CallText(e.op, {PathText(e.path), PathText(e.destination), "TRUE"},
                      Bool(e.result));
    case Op::SetFileAttributesW:
      return CallText(e.op, {PathText(e.path), Hex(e.number)}, Bool(e.result));
    case Op::WideCharToMultiByte:
    case Op::MultiByteToWideChar:
      return CallText(
          e.op,
          {"CP_ACP", e.op == Op::WideCharToMultiByte ? "0" : "MB_PRECOMPOSED",
           Quoted(e.text), Number(e.length), "size " + Number(e.number)},
          Number(e.result));
    case Op::CreateFileW:
      return CallText(
          e.op,
          {PathText(e.path), AccessText(e.access),
           "share " + Named(e.share, {{0, "0"}, {kFileShareAll, "all"}}),
           e.inherit_handle ? "inherit" : "no inherit",
           Named(e.disposition, {{kOpenExisting, "OPEN_EXISTING"},
                                 {kOpenAlways, "OPEN_ALWAYS"}}),
           "NORMAL"},
          HandleText(e.handle));
    case Op::GetFileType:
      return CallText(e.op, {HandleText(e.handle)}, FileTypeText(result));
    case Op::SetFilePointer:
      return CallText(e.op,
                      {HandleText(e.handle), Number(e.offset), "FILE_BEGIN"},
                      e.result < 0 ? "INVALID" : Number(e.result));
    case Op::ReadFile:
      return CallText(e.op, {HandleText(e.handle), Number(e.length)},
                      Bool(e.result) + ", read " + Number(e.done));
    case Op::WriteFile:
      return CallText(e.op, {HandleText(e.handle), Quoted(e.text)},
                      Bool(e.result) + ", wrote " + Number(e.done));
    case Op::SetEndOfFile:
    case Op::CloseHandle:
      return CallText(e.op, {HandleText(e.handle)}, Bool(e.result));
    case Op::SetFileTime:
      return CallText(e.op,
                      {HandleText(e.handle), "null", "null",
                       Number(static_cast<int64_t>(e.time))},
                      Bool(e.result));
    case Op::LockCounter:
      return CallText(e.op, {PathText(e.path)}, HandleText(e.handle));
    case Op::UnlockCounter:
      return CallText(e.op, {HandleText(e.handle)});
    case Op::Sleep:
    case Op::SetLastError:
    case Op::ExitProcess:
      return CallText(e.op, {Number(e.number)});
    case Op::SetErrorMode:
      return CallText(e.op, {Hex(e.number)}, Hex(result));
    case Op::GetLastError:
      return CallText(e.op, {}, Number(e.result));
    case Op::GetSystemTimeAsFileTime:
      return CallText(e.op, {}, Number(static_cast<int64_t>(e.time)));
    case Op::GetEnvironmentVariableW:
      return CallText(e.op, {Quoted(e.text), "size " + Number(e.number)},
                      Number(e.result));
    case Op::GetVersionExA:
      return CallText(e.op, {"size " + Number(e.number)}, Bool(e.result));
    case Op::MessageBoxA:
      return CallText(e.op, {Quoted(e.text), "null", Hex(e.number)},
                      Number(e.result));
    case Op::ShellExecuteA:
      return CallText(
          e.op, {"\"Open\"", Quoted(e.text), "\"\"", "\"\"", Number(e.number)},
          Number(e.result));
    case Op::ShellExecuteW:
      return CallText(e.op,
                      {"L\"Open\"", "L" + Quoted(WideToNarrow(e.path)), "L\"\"",
                       "L\"\"", Number(e.number)},
                      Number(e.result));
    case Op::CoInitialize:
      return CallText(e.op, {}, Hex(result));
    case Op::CoUninitialize:
      return CallText(e.op, {});
  }
  // No entry holds a value outside Op; were one to, its number shows, and
  // nothing is looked up for it.
  return "Op " + Number(static_cast<int64_t>(e.op));
}

std::string PathText(std::u16string_view path) {
  std::string text = WideToNarrow(path);
  // Where the separator is a backslash it becomes a slash, so one expected text fits both
  // platforms. Where it is a slash, a backslash is an ordinary character of a name and is kept.
  // Replacing single bytes is sound because UTF-8 never uses the backslash byte inside a longer
  // sequence.
  if (kSeparator != u'/') std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Line ends and quotes are escaped so that an entry stays on one line and the end of its text is
// clear. Other control characters pass through unchanged.
std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        // Follows PathText where the separator is a backslash, as the bytes may hold a path: C:\a
        // becomes C:/a. Elsewhere the backslash is doubled like any escaped character.
        out += kSeparator == u'\\' ? "/" : "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string Hex(uint32_t value) {
  std::string digits;
  // Runs at least once, so that 0 gives "0x0" and not a bare "0x".
  do {
    // Digits come out lowest first and are therefore put in front: 32 gives "0", then "20". There
    // is no padding to a fixed width.
    digits.insert(digits.begin(), "0123456789ABCDEF"[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + digits;
}

std::string HandleText(Handle handle) {
  // The invalid handle gets a word so that a failed open or lock stands out; other handles read
  // like "#5".
  if (handle == kInvalidHandleValue) return "INVALID";
  std::string text = "#";
  return text += std::to_string(handle);
}

std::string AccessText(uint32_t access) {
  // Read and write access together match none of these names and show as 0xC0000000.
  return Named(access, {{kGenericRead, "GENERIC_READ"},
                        {kGenericWrite, "GENERIC_WRITE"},
                        {kFileWriteAttributes, "FILE_WRITE_ATTRIBUTES"}});
}

std::string FileTypeText(uint32_t type) {
  return Named(type, {{kFileTypeUnknown, "UNKNOWN"},
                      {kFileTypeDisk, "DISK"},
                      {kFileTypeChar, "CHAR"},
                      {kFileTypePipe, "PIPE"}});
}

}  // namespace zknew::fake_log
