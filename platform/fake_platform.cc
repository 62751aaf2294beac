#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/narrow_text.h"

namespace zknew {
namespace {

// Win32 values the fake needs beyond those the program names.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorInvalidWindowHandle = 1400;
constexpr uint32_t kErrorNoAssociation = 1155;
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kFileShareRead = 1;
constexpr uint32_t kFileShareWrite = 2;
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kTruncateExisting = 5;
constexpr uint32_t kFileCurrent = 1;
constexpr uint32_t kFileEnd = 2;
constexpr uint32_t kFileAttributeReadOnly = 0x1;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000E);
constexpr int32_t kSFalse = 1;
constexpr std::intptr_t kSeErrNoAssoc = 31;

bool Reads(uint32_t access) {
  return access & (kGenericRead | kGenericAll | 0x1);
}
bool Writes(uint32_t access) {
  return access & (kGenericWrite | kGenericAll | 0x2 | 0x4);
}

// Trailing separators name the same entry; the root is the empty text.
std::u16string_view Normal(std::u16string_view path) {
  while (!path.empty() && path.back() == kSeparator) path.remove_suffix(1);
  return path;
}

std::u16string_view ParentOf(std::u16string_view path) {
  const size_t last = path.rfind(kSeparator);
  return last == std::u16string_view::npos ? std::u16string_view()
                                           : Normal(path.substr(0, last));
}

std::u16string_view Terminated(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// The log's spelling of narrow bytes: the separator as "/", so that lines
// read the same on every build.
std::string Portable(std::string text) {
  if (kSeparator != u'/') std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string PathText(std::u16string_view path) {
  return Portable(WideToNarrow(path));
}

std::string PathText(const char16_t* path) {
  return path == nullptr ? "null" : PathText(std::u16string_view(path));
}

std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += kSeparator == u'\\' ? "/" : "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string QuotedOrNull(const char* text) {
  return text == nullptr ? "null" : Quoted(text);
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string Bool(bool value) { return value ? "TRUE" : "FALSE"; }

std::string HandleText(Handle handle) {
  return handle == kInvalidHandleValue ? "INVALID"
                                       : "#" + std::to_string(handle);
}

std::string AccessText(uint32_t access) {
  if (access == kGenericRead) return "GENERIC_READ";
  if (access == kGenericWrite) return "GENERIC_WRITE";
  if (access == (kGenericRead | kGenericWrite))
    return "GENERIC_READ|GENERIC_WRITE";
  return Hex(access);
}

std::string DispositionText(uint32_t disposition) {
  switch (disposition) {
    case kCreateNew:
      return "CREATE_NEW";
    case kCreateAlways:
      return "CREATE_ALWAYS";
    case kOpenExisting:
      return "OPEN_EXISTING";
    case kOpenAlways:
      return "OPEN_ALWAYS";
    case kTruncateExisting:
      return "TRUNCATE_EXISTING";
    default:
      return Hex(disposition);
  }
}

std::string MoveMethodText(uint32_t method) {
  switch (method) {
    case kFileBegin:
      return "FILE_BEGIN";
    case kFileCurrent:
      return "FILE_CURRENT";
    case kFileEnd:
      return "FILE_END";
    default:
      return Hex(method);
  }
}

std::string FileTypeText(uint32_t type) {
  switch (type) {
    case kFileTypeUnknown:
      return "UNKNOWN";
    case kFileTypeDisk:
      return "DISK";
    case kFileTypeChar:
      return "CHAR";
    case kFileTypePipe:
      return "PIPE";
    default:
      return Hex(type);
  }
}

std::string CodePageText(uint32_t code_page) {
  return code_page == kCodePageAnsi ? "CP_ACP" : std::to_string(code_page);
}

// The ops whose failure the fake can report; the rest always succeed.
bool CanFail(Op op) {
  switch (op) {
    case Op::UnlockCounter:
    case Op::SetErrorMode:
    case Op::SetLastError:
    case Op::GetLastError:
    case Op::CoUninitialize:
    case Op::ExitProcess:
      return false;
    default:
      return true;
  }
}

}  // namespace

const OpSet kGuardedFileOps = {
    Op::CreateDirectoryW, Op::CopyFileW,      Op::CreateFileW,
    Op::GetFileType,      Op::SetFilePointer, Op::ReadFile,
    Op::WriteFile,        Op::SetEndOfFile,   Op::CloseHandle,
};

const OpSet kFileOps = {
    Op::GetModuleFileNameW, Op::GetFileAttributesW, Op::CreateDirectoryW,
    Op::CopyFileW,          Op::CreateFileW,        Op::GetFileType,
    Op::SetFilePointer,     Op::ReadFile,           Op::WriteFile,
    Op::SetEndOfFile,       Op::CloseHandle,        Op::LockCounter,
    Op::UnlockCounter,
};

std::u16string FakePath(std::string_view utf8_with_slashes) {
  std::u16string path = NarrowToWide(utf8_with_slashes);
  std::replace(path.begin(), path.end(), u'/', kSeparator);
  return path;
}

const char* OpName(Op op) {
  switch (op) {
    case Op::GetModuleFileNameW:
      return "GetModuleFileNameW";
    case Op::GetFileAttributesW:
      return "GetFileAttributesW";
    case Op::CreateDirectoryW:
      return "CreateDirectoryW";
    case Op::CopyFileW:
      return "CopyFileW";
    case Op::WideCharToMultiByte:
      return "WideCharToMultiByte";
    case Op::MultiByteToWideChar:
      return "MultiByteToWideChar";
    case Op::CreateFileW:
      return "CreateFileW";
    case Op::GetFileType:
      return "GetFileType";
    case Op::SetFilePointer:
      return "SetFilePointer";
    case Op::ReadFile:
      return "ReadFile";
    case Op::WriteFile:
      return "WriteFile";
    case Op::SetEndOfFile:
      return "SetEndOfFile";
    case Op::CloseHandle:
      return "CloseHandle";
    case Op::LockCounter:
      return "LockCounter";
    case Op::UnlockCounter:
      return "UnlockCounter";
    case Op::SetErrorMode:
      return "SetErrorMode";
    case Op::SetLastError:
      return "SetLastError";
    case Op::GetLastError:
      return "GetLastError";
    case Op::GetVersionExA:
      return "GetVersionExA";
    case Op::MessageBoxA:
      return "MessageBoxA";
    case Op::ShellExecuteA:
      return "ShellExecuteA";
    case Op::CoInitialize:
      return "CoInitialize";
    case Op::CoUninitialize:
      return "CoUninitialize";
    case Op::ExitProcess:
      return "ExitProcess";
  }
  return "?";
}

uint32_t FakePlatform::DefaultError(Op op) {
  switch (op) {
    case Op::GetModuleFileNameW:
      return kErrorNotEnoughMemory;
    case Op::GetFileAttributesW:
      return kErrorFileNotFound;
    case Op::CreateDirectoryW:
      return kErrorAccessDenied;
    case Op::CopyFileW:
      return kErrorAccessDenied;
    case Op::WideCharToMultiByte:
      return kErrorInsufficientBuffer;
    case Op::MultiByteToWideChar:
      return kErrorNoUnicodeTranslation;
    case Op::CreateFileW:
      return kErrorSharingViolation;
    case Op::GetFileType:
      return kErrorInvalidHandle;
    case Op::SetFilePointer:
      return kErrorNegativeSeek;
    case Op::ReadFile:
      return kErrorAccessDenied;
    case Op::WriteFile:
      return kErrorDiskFull;
    case Op::SetEndOfFile:
      return kErrorDiskFull;
    case Op::CloseHandle:
      return kErrorInvalidHandle;
    case Op::GetVersionExA:
      return kErrorInvalidParameter;
    case Op::MessageBoxA:
      return kErrorInvalidWindowHandle;
    case Op::ShellExecuteA:
      return kErrorNoAssociation;
    case Op::CoInitialize:
      return kErrorNotEnoughMemory;
    default:
      return 0;
  }
}

FakePlatform::FakePlatform() : module_path_(FakePath("/p/zknew")) {
  entries_[u""] = Entry{EntryKind::kFolder, {}};
}

FakePlatform::~FakePlatform() = default;

// Laying out and inspection.

void FakePlatform::AddFolder(std::u16string_view path) {
  entries_[std::u16string(Normal(path))] = Entry{EntryKind::kFolder, {}};
}

void FakePlatform::AddFile(std::u16string_view path, std::string_view bytes) {
  entries_[std::u16string(Normal(path))] =
      Entry{EntryKind::kFile, std::string(bytes)};
}

void FakePlatform::AddPipe(std::u16string_view path, std::string_view bytes) {
  entries_[std::u16string(Normal(path))] =
      Entry{EntryKind::kPipe, std::string(bytes)};
}

void FakePlatform::AddDevice(std::u16string_view path) {
  entries_[std::u16string(Normal(path))] = Entry{EntryKind::kDevice, {}};
}

void FakePlatform::SetReadOnly(std::u16string_view path, bool read_only) {
  Entry* entry = Find(path);
  if (entry == nullptr) {
    ADD_FAILURE() << "SetReadOnly of a missing entry " << PathText(path);
    return;
  }
  entry->read_only = read_only;
}

void FakePlatform::Remove(std::u16string_view path) {
  entries_.erase(std::u16string(Normal(path)));
}

bool FakePlatform::Exists(std::u16string_view path) const {
  return Find(path) != nullptr;
}

std::optional<EntryKind> FakePlatform::KindOf(std::u16string_view path) const {
  const Entry* entry = Find(path);
  if (entry == nullptr) return std::nullopt;
  return entry->kind;
}

std::optional<std::string> FakePlatform::FileBytes(
    std::u16string_view path) const {
  const Entry* entry = Find(path);
  if (entry == nullptr || entry->kind == EntryKind::kFolder)
    return std::nullopt;
  return entry->bytes;
}

std::vector<std::string> FakePlatform::Listing() const {
  std::vector<std::string> lines;
  for (const auto& [path, entry] : entries_) {
    if (path.empty()) continue;
    std::string line;
    switch (entry.kind) {
      case EntryKind::kFolder:
        line = "d ";
        break;
      case EntryKind::kFile:
        line = "f ";
        break;
      case EntryKind::kPipe:
        line = "p ";
        break;
      case EntryKind::kDevice:
        line = "c ";
        break;
    }
    line += PathText(path);
    if (entry.kind == EntryKind::kFile || entry.kind == EntryKind::kPipe) {
      line += " " + Quoted(entry.bytes);
    }
    if (entry.read_only) line += " ro";
    lines.push_back(std::move(line));
  }
  return lines;
}

int FakePlatform::OpenHandleCount() const {
  return static_cast<int>(handles_.size() + locks_.size());
}

void FakePlatform::EndProcess() {
  handles_.clear();
  locks_.clear();
  com_depth_ = 0;
}

// Failure injection.

void FakePlatform::Fail(Op op, Fault fault) {
  if (!CanFail(op)) {
    ADD_FAILURE() << OpName(op) << " cannot be made to fail";
    return;
  }
  rules_.push_back(Rule{{op}, fault});
}

void FakePlatform::FailNthCall(int nth, uint32_t error, bool returns_ok,
                               const OpSet& ops) {
  for (const Op op : ops) {
    if (!CanFail(op)) ADD_FAILURE() << OpName(op) << " cannot be made to fail";
  }
  rules_.push_back(
      Rule{ops, Fault{.nth = nth, .error = error, .returns_ok = returns_ok}});
}

void FakePlatform::ShortWrite(int nth, uint32_t bytes_written) {
  short_writes_.emplace_back(nth, bytes_written);
}

void FakePlatform::ClearFailures() {
  rules_.clear();
  short_writes_.clear();
}

FakePlatform::Injected FakePlatform::CheckFailure(Op op) {
  Injected injected;
  // Every rule that covers the op counts the call, whether or not an earlier
  // rule fires for it.
  for (Rule& rule : rules_) {
    if (rule.ops.count(op) == 0) continue;
    ++rule.seen;
    const Fault& fault = rule.fault;
    const bool fires = fault.nth == 0 || rule.seen == fault.nth ||
                       (fault.persist && rule.seen > fault.nth);
    if (fires && !injected.fire) {
      injected.fire = true;
      injected.returns_ok = fault.returns_ok;
      injected.error = fault.error != 0 ? fault.error : DefaultError(op);
    }
  }
  if (injected.fire) ++failures_fired_;
  return injected;
}

// The call log.

void FakePlatform::Record(Op op, std::string text) {
  log_.push_back(LogEntry{op, std::move(text), last_error_});
  if (const auto hook = hooks_.find(op); hook != hooks_.end()) hook->second();
}

std::vector<LogEntry> FakePlatform::Calls(Op op) const {
  std::vector<LogEntry> calls;
  for (const LogEntry& entry : log_) {
    if (entry.op == op) calls.push_back(entry);
  }
  return calls;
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
  for (const LogEntry& entry : log_) {
    text += entry.text + "  [last error " +
            std::to_string(entry.last_error_after) + "]\n";
  }
  return text;
}

bool FakePlatform::IsGuarded(size_t index) const {
  if (index < 2 || index + 2 >= log_.size()) return false;
  return log_[index - 2].op == Op::SetErrorMode &&
         log_[index - 2].text.rfind("SetErrorMode(0x8001)", 0) == 0 &&
         log_[index - 1].text == "SetLastError(0)" &&
         log_[index + 1].op == Op::GetLastError &&
         log_[index + 2].op == Op::SetErrorMode;
}

std::vector<std::string> FakePlatform::GuardedCalls(const OpSet& ops) const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < log_.size(); ++i) {
    if (ops.count(log_[i].op) != 0 && IsGuarded(i))
      lines.push_back(log_[i].text);
  }
  return lines;
}

std::vector<std::string> FakePlatform::UnguardedCalls(const OpSet& ops) const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < log_.size(); ++i) {
    if (ops.count(log_[i].op) != 0 && !IsGuarded(i))
      lines.push_back(log_[i].text);
  }
  return lines;
}

// Tree helpers.

const FakePlatform::Entry* FakePlatform::Find(std::u16string_view path) const {
  const auto it = entries_.find(std::u16string(Normal(path)));
  return it == entries_.end() ? nullptr : &it->second;
}

FakePlatform::Entry* FakePlatform::Find(std::u16string_view path) {
  const auto it = entries_.find(std::u16string(Normal(path)));
  return it == entries_.end() ? nullptr : &it->second;
}

uint32_t FakePlatform::CheckPlace(std::u16string_view path) const {
  if (path.find_first_of(u"?*") != std::u16string_view::npos) {
    return kErrorInvalidName;
  }
  if (Normal(path).empty()) return kErrorPathNotFound;
  const Entry* parent = Find(ParentOf(Normal(path)));
  if (parent == nullptr || parent->kind != EntryKind::kFolder) {
    return kErrorPathNotFound;
  }
  return 0;
}

bool FakePlatform::ParentReadOnly(std::u16string_view path) const {
  const Entry* parent = Find(ParentOf(Normal(path)));
  return parent != nullptr && parent->read_only;
}

bool FakePlatform::SharingConflict(std::u16string_view path, uint32_t access,
                                   uint32_t share_mode) const {
  const std::u16string_view key = Normal(path);
  for (const auto& [handle, open] : handles_) {
    if (open.path != key) continue;
    if ((Reads(access) && !(open.share_mode & kFileShareRead)) ||
        (Writes(access) && !(open.share_mode & kFileShareWrite)) ||
        (Reads(open.access) && !(share_mode & kFileShareRead)) ||
        (Writes(open.access) && !(share_mode & kFileShareWrite))) {
      return true;
    }
  }
  return false;
}

FakePlatform::OpenFile* FakePlatform::FindHandle(Handle file) {
  const auto it = handles_.find(file);
  if (it == handles_.end() || Find(it->second.path) == nullptr) return nullptr;
  return &it->second;
}

// Files.

uint32_t FakePlatform::GetModuleFileNameW(char16_t* buffer, uint32_t size) {
  uint32_t result = 0;
  const Injected injected = CheckFailure(Op::GetModuleFileNameW);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else {
    const uint32_t length = static_cast<uint32_t>(module_path_.size());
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
    if (injected.fire) last_error_ = injected.error;
  }
  Record(Op::GetModuleFileNameW, "GetModuleFileNameW(size " +
                                     std::to_string(size) + ") -> " +
                                     std::to_string(result));
  return result;
}

uint32_t FakePlatform::GetFileAttributesW(const char16_t* path) {
  const std::u16string_view name = Terminated(path);
  uint32_t result = kInvalidFileAttributes;
  const Injected injected = CheckFailure(Op::GetFileAttributesW);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (const uint32_t code = CheckPlace(name); code != 0) {
    last_error_ = code;
  } else if (const Entry* entry = Find(name); entry == nullptr) {
    last_error_ = kErrorFileNotFound;
  } else {
    result = entry->kind == EntryKind::kFolder ? kFileAttributeDirectory
                                               : kFileAttributeArchive;
    if (entry->read_only) result |= kFileAttributeReadOnly;
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  Record(Op::GetFileAttributesW,
         "GetFileAttributesW(" + PathText(path) + ") -> " +
             (result == kInvalidFileAttributes ? "INVALID" : Hex(result)));
  return result;
}

bool FakePlatform::CreateDirectoryW(const char16_t* path) {
  const std::u16string_view name = Terminated(path);
  bool result = false;
  const Injected injected = CheckFailure(Op::CreateDirectoryW);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (const uint32_t code = CheckPlace(name); code != 0) {
    last_error_ = code;
  } else if (Find(name) != nullptr) {
    last_error_ = kErrorAlreadyExists;
  } else if (ParentReadOnly(name)) {
    last_error_ = kErrorAccessDenied;
  } else {
    AddFolder(name);
    result = true;
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  Record(Op::CreateDirectoryW,
         "CreateDirectoryW(" + PathText(path) + ") -> " + Bool(result));
  return result;
}

bool FakePlatform::CopyFileW(const char16_t* source,
                             const char16_t* destination, bool fail_if_exists) {
  const std::u16string_view from = Terminated(source);
  const std::u16string_view to = Terminated(destination);
  bool result = false;
  const Injected injected = CheckFailure(Op::CopyFileW);
  const Entry* source_entry = Find(from);
  const Entry* destination_entry = Find(to);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (!fail_if_exists) {
    // The program copies only where nothing has the name, and so does the
    // POSIX backend.
    last_error_ = kErrorInvalidParameter;
  } else if (const uint32_t code = CheckPlace(from); code != 0) {
    last_error_ = code;
  } else if (source_entry == nullptr) {
    last_error_ = kErrorFileNotFound;
  } else if (source_entry->kind == EntryKind::kFolder) {
    last_error_ = kErrorAccessDenied;
  } else if (SharingConflict(from, kGenericRead, kFileShareRead)) {
    last_error_ = kErrorSharingViolation;
  } else if (const uint32_t code = CheckPlace(to); code != 0) {
    last_error_ = code;
  } else if (destination_entry != nullptr) {
    // A file, a folder or anything else: the name is taken.
    last_error_ = kErrorFileExists;
  } else if (ParentReadOnly(to)) {
    last_error_ = kErrorAccessDenied;
  } else {
    Entry* copied_from = Find(from);
    std::string bytes;
    if (copied_from->kind == EntryKind::kFile) bytes = copied_from->bytes;
    if (copied_from->kind == EntryKind::kPipe) bytes.swap(copied_from->bytes);
    AddFile(to, bytes);
    result = true;
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  Record(Op::CopyFileW, "CopyFileW(" + PathText(source) + ", " +
                            PathText(destination) + ", " +
                            Bool(fail_if_exists) + ") -> " + Bool(result));
  return result;
}

int FakePlatform::WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                                      const char16_t* wide, int wide_units,
                                      char* narrow, int narrow_size) {
  int result = 0;
  std::u16string_view text;
  if (wide != nullptr && wide_units == -1) {
    text =
        std::u16string_view(wide, std::char_traits<char16_t>::length(wide) + 1);
  } else if (wide != nullptr && wide_units > 0) {
    text = std::u16string_view(wide, static_cast<size_t>(wide_units));
  }
  const Injected injected = CheckFailure(Op::WideCharToMultiByte);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (text.empty() || narrow_size < 0) {
    last_error_ = kErrorInvalidParameter;
  } else {
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
      size_t units = 1;
      char32_t code_point = text[i];
      if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < text.size() &&
          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        code_point =
            0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        units = 2;
      }
      const auto replacement = replacements_.find(code_point);
      bytes += replacement != replacements_.end()
                   ? replacement->second
                   : WideToNarrow(text.substr(i, units));
      i += units;
    }
    const int needed = static_cast<int>(bytes.size());
    if (narrow_size == 0) {
      result = needed;
    } else if (narrow_size < needed) {
      last_error_ = kErrorInsufficientBuffer;
    } else {
      std::memcpy(narrow, bytes.data(), bytes.size());
      result = needed;
    }
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  Record(Op::WideCharToMultiByte,
         "WideCharToMultiByte(" + CodePageText(code_page) + ", " + Hex(flags) +
             ", " + Quoted(WideToNarrow(text)) + ", " +
             std::to_string(wide_units) + ", size " +
             std::to_string(narrow_size) + ") -> " + std::to_string(result));
  return result;
}

int FakePlatform::MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                                      const char* narrow, int narrow_bytes,
                                      char16_t* wide, int wide_size) {
  int result = 0;
  std::string_view text;
  if (narrow != nullptr && narrow_bytes == -1) {
    text = std::string_view(narrow, std::strlen(narrow) + 1);
  } else if (narrow != nullptr && narrow_bytes > 0) {
    text = std::string_view(narrow, static_cast<size_t>(narrow_bytes));
  }
  const Injected injected = CheckFailure(Op::MultiByteToWideChar);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (text.empty() || wide_size < 0) {
    last_error_ = kErrorInvalidParameter;
  } else {
    const std::u16string units = NarrowToWide(text);
    const int needed = static_cast<int>(units.size());
    if (wide_size == 0) {
      result = needed;
    } else if (wide_size < needed) {
      last_error_ = kErrorInsufficientBuffer;
    } else {
      std::copy(units.begin(), units.end(), wide);
      result = needed;
    }
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  Record(Op::MultiByteToWideChar,
         "MultiByteToWideChar(" + CodePageText(code_page) + ", " +
             (flags == kMbPrecomposed ? std::string("MB_PRECOMPOSED")
                                      : Hex(flags)) +
             ", " + Quoted(text) + ", " + std::to_string(narrow_bytes) +
             ", size " + std::to_string(wide_size) + ") -> " +
             std::to_string(result));
  return result;
}

Handle FakePlatform::CreateFileW(const char16_t* path, uint32_t desired_access,
                                 uint32_t share_mode, bool inherit_handle,
                                 uint32_t creation_disposition,
                                 uint32_t flags_and_attributes) {
  const std::u16string_view name = Terminated(path);
  Handle result = kInvalidHandleValue;
  const Injected injected = CheckFailure(Op::CreateFileW);
  Entry* entry = Find(name);
  const bool must_exist = creation_disposition == kOpenExisting ||
                          creation_disposition == kTruncateExisting;
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (const uint32_t code = CheckPlace(name); code != 0) {
    last_error_ = code;
  } else if (creation_disposition < kCreateNew ||
             creation_disposition > kTruncateExisting) {
    last_error_ = kErrorInvalidParameter;
  } else if (entry != nullptr && entry->kind == EntryKind::kFolder) {
    // A folder opens only with backup semantics, which the program never asks.
    last_error_ = kErrorAccessDenied;
  } else if (entry != nullptr && creation_disposition == kCreateNew) {
    last_error_ = kErrorFileExists;
  } else if (entry != nullptr && entry->read_only && Writes(desired_access)) {
    last_error_ = kErrorAccessDenied;
  } else if (entry != nullptr &&
             SharingConflict(name, desired_access, share_mode)) {
    last_error_ = kErrorSharingViolation;
  } else if (entry == nullptr && must_exist) {
    last_error_ = kErrorFileNotFound;
  } else if (entry == nullptr && ParentReadOnly(name)) {
    last_error_ = kErrorAccessDenied;
  } else {
    if (entry == nullptr) {
      AddFile(name, {});
      // Creating a file clears the code, as Win32 does for the dispositions
      // that may create.
      last_error_ = 0;
    } else {
      if (entry->kind == EntryKind::kFile &&
          (creation_disposition == kCreateAlways ||
           creation_disposition == kTruncateExisting)) {
        entry->bytes.clear();
      }
      if (creation_disposition == kOpenAlways ||
          creation_disposition == kCreateAlways) {
        last_error_ = kErrorAlreadyExists;
      }
    }
    result = next_handle_++;
    handles_[result] =
        OpenFile{std::u16string(Normal(name)), desired_access, share_mode};
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  std::string flags = flags_and_attributes == kFileAttributeNormal
                          ? "NORMAL"
                          : Hex(flags_and_attributes);
  Record(Op::CreateFileW, "CreateFileW(" + PathText(path) + ", " +
                              AccessText(desired_access) + ", share " +
                              std::to_string(share_mode) + ", " +
                              (inherit_handle ? "inherit" : "no inherit") +
                              ", " + DispositionText(creation_disposition) +
                              ", " + flags + ") -> " + HandleText(result));
  return result;
}

uint32_t FakePlatform::GetFileType(Handle file) {
  uint32_t result = kFileTypeUnknown;
  const Injected injected = CheckFailure(Op::GetFileType);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (const OpenFile* open = FindHandle(file); open == nullptr) {
    last_error_ = kErrorInvalidHandle;
  } else {
    switch (Find(open->path)->kind) {
      case EntryKind::kFile:
        result = kFileTypeDisk;
        break;
      case EntryKind::kPipe:
        result = kFileTypePipe;
        break;
      case EntryKind::kDevice:
        result = kFileTypeChar;
        break;
      case EntryKind::kFolder:
        result = kFileTypeUnknown;
        break;
    }
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  Record(Op::GetFileType,
         "GetFileType(" + HandleText(file) + ") -> " + FileTypeText(result));
  return result;
}

uint32_t FakePlatform::SetFilePointer(Handle file, int32_t low, int32_t* high,
                                      uint32_t move_method) {
  const std::string high_in = high == nullptr ? "null" : std::to_string(*high);
  uint32_t result = kInvalidSetFilePointer;
  const Injected injected = CheckFailure(Op::SetFilePointer);
  OpenFile* open = FindHandle(file);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (open == nullptr) {
    last_error_ = kErrorInvalidHandle;
  } else if (move_method > kFileEnd) {
    last_error_ = kErrorInvalidParameter;
  } else {
    const Entry* entry = Find(open->path);
    const int64_t distance =
        high == nullptr
            ? int64_t{low}
            : static_cast<int64_t>((uint64_t(uint32_t(*high)) << 32) |
                                   uint32_t(low));
    int64_t base = 0;
    if (move_method == kFileCurrent) base = open->position;
    if (move_method == kFileEnd)
      base = static_cast<int64_t>(entry->bytes.size());
    const int64_t position = base + distance;
    if (entry->kind != EntryKind::kFile) {
      // A pipe or a device has no position; the move succeeds and means
      // nothing.
      result = 0;
      if (high != nullptr) *high = 0;
    } else if (position < 0) {
      last_error_ = kErrorNegativeSeek;
    } else {
      open->position = position;
      result = static_cast<uint32_t>(position);
      if (high != nullptr) *high = static_cast<int32_t>(position >> 32);
    }
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  std::string text = "SetFilePointer(" + HandleText(file) + ", " +
                     std::to_string(low) + ", high " + high_in + ", " +
                     MoveMethodText(move_method) + ") -> ";
  text += result == kInvalidSetFilePointer ? "INVALID" : std::to_string(result);
  if (high != nullptr) text += " (high " + std::to_string(*high) + ")";
  Record(Op::SetFilePointer, std::move(text));
  return result;
}

bool FakePlatform::ReadFile(Handle file, void* buffer, uint32_t count,
                            uint32_t* read) {
  bool result = false;
  uint32_t done = 0;
  const Injected injected = CheckFailure(Op::ReadFile);
  OpenFile* open = FindHandle(file);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (open == nullptr) {
    last_error_ = kErrorInvalidHandle;
  } else if (!Reads(open->access)) {
    last_error_ = kErrorAccessDenied;
  } else {
    Entry* entry = Find(open->path);
    if (entry->kind == EntryKind::kFile) {
      const int64_t size = static_cast<int64_t>(entry->bytes.size());
      if (open->position < size) {
        done = static_cast<uint32_t>(
            std::min<int64_t>(count, size - open->position));
        std::memcpy(buffer, entry->bytes.data() + open->position, done);
        open->position += done;
      }
    } else if (entry->kind == EntryKind::kPipe) {
      done =
          static_cast<uint32_t>(std::min<size_t>(count, entry->bytes.size()));
      std::memcpy(buffer, entry->bytes.data(), done);
      entry->bytes.erase(0, done);
    }
    result = true;
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  if (read != nullptr) *read = done;
  Record(Op::ReadFile, "ReadFile(" + HandleText(file) + ", " +
                           std::to_string(count) + ") -> " + Bool(result) +
                           ", read " + std::to_string(done));
  return result;
}

bool FakePlatform::WriteFile(Handle file, const void* buffer, uint32_t count,
                             uint32_t* written) {
  const std::string_view bytes(static_cast<const char*>(buffer), count);
  bool result = false;
  uint32_t done = 0;
  const Injected injected = CheckFailure(Op::WriteFile);
  // A short write is counted among the writes that reach the file.
  uint32_t limit = count;
  OpenFile* open = FindHandle(file);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (open == nullptr) {
    last_error_ = kErrorInvalidHandle;
  } else if (!Writes(open->access)) {
    last_error_ = kErrorAccessDenied;
  } else {
    for (auto& [countdown, bytes_written] : short_writes_) {
      if (--countdown == 0) {
        limit = std::min(limit, bytes_written);
        ++failures_fired_;
      }
    }
    done = limit;
    Entry* entry = Find(open->path);
    if (entry->kind == EntryKind::kFile) {
      const size_t position = static_cast<size_t>(open->position);
      if (entry->bytes.size() < position + done) {
        entry->bytes.resize(position + done, '\0');
      }
      entry->bytes.replace(position, done, bytes.substr(0, done));
      open->position += done;
    } else if (entry->kind == EntryKind::kPipe) {
      entry->bytes += bytes.substr(0, done);
    }
    result = true;
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  if (written != nullptr) *written = done;
  Record(Op::WriteFile, "WriteFile(" + HandleText(file) + ", " + Quoted(bytes) +
                            ") -> " + Bool(result) + ", wrote " +
                            std::to_string(done));
  return result;
}

bool FakePlatform::SetEndOfFile(Handle file) {
  bool result = false;
  const Injected injected = CheckFailure(Op::SetEndOfFile);
  OpenFile* open = FindHandle(file);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (open == nullptr) {
    last_error_ = kErrorInvalidHandle;
  } else if (!Writes(open->access)) {
    last_error_ = kErrorAccessDenied;
  } else if (Entry* entry = Find(open->path); entry->kind != EntryKind::kFile) {
    last_error_ = kErrorInvalidFunction;
  } else {
    entry->bytes.resize(static_cast<size_t>(open->position), '\0');
    result = true;
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  Record(Op::SetEndOfFile,
         "SetEndOfFile(" + HandleText(file) + ") -> " + Bool(result));
  return result;
}

bool FakePlatform::CloseHandle(Handle file) {
  bool result = false;
  const Injected injected = CheckFailure(Op::CloseHandle);
  const bool known = handles_.count(file) != 0;
  // An injected failure still releases the handle, so that a leak check
  // after a run measures the program and not the fault.
  handles_.erase(file);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (!known) {
    last_error_ = kErrorInvalidHandle;
  } else {
    result = true;
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  Record(Op::CloseHandle,
         "CloseHandle(" + HandleText(file) + ") -> " + Bool(result));
  return result;
}

Handle FakePlatform::LockCounter(const char16_t* counter_path) {
  const std::u16string name(Normal(Terminated(counter_path)));
  Handle result = kInvalidHandleValue;
  // The lock never touches the last-error code, even when it fails.
  const Injected injected = CheckFailure(Op::LockCounter);
  const bool held =
      std::any_of(locks_.begin(), locks_.end(),
                  [&](const auto& lock) { return lock.second == name; });
  if (!injected.fire && !held) {
    result = next_handle_++;
    locks_[result] = name;
  }
  Record(Op::LockCounter, "LockCounter(" + PathText(counter_path) + ") -> " +
                              HandleText(result));
  return result;
}

void FakePlatform::UnlockCounter(Handle lock) {
  locks_.erase(lock);
  Record(Op::UnlockCounter, "UnlockCounter(" + HandleText(lock) + ")");
}

// Error state.

uint32_t FakePlatform::SetErrorMode(uint32_t mode) {
  const uint32_t previous = error_mode_;
  error_mode_ = mode;
  Record(Op::SetErrorMode,
         "SetErrorMode(" + Hex(mode) + ") -> " + Hex(previous));
  return previous;
}

void FakePlatform::SetLastError(uint32_t code) {
  last_error_ = code;
  Record(Op::SetLastError, "SetLastError(" + std::to_string(code) + ")");
}

uint32_t FakePlatform::GetLastError() {
  Record(Op::GetLastError, "GetLastError() -> " + std::to_string(last_error_));
  return last_error_;
}

// Process and desktop.

bool FakePlatform::GetVersionExA(OsVersionInfo* info) {
  bool result = false;
  const uint32_t size = info->size;
  const Injected injected = CheckFailure(Op::GetVersionExA);
  if (injected.fire && !injected.returns_ok) {
    last_error_ = injected.error;
  } else if (size != kOsVersionInfoSize && size != 156) {
    // Win32 accepts only the sizes of OSVERSIONINFOA and OSVERSIONINFOEXA.
    last_error_ = kErrorInsufficientBuffer;
  } else {
    info->major_version = major_;
    info->minor_version = minor_;
    info->build_number = build_;
    info->platform_id = platform_id_;
    result = true;
  }
  if (injected.fire && injected.returns_ok) last_error_ = injected.error;
  Record(Op::GetVersionExA,
         "GetVersionExA(size " + std::to_string(size) + ") -> " + Bool(result) +
             (result ? ", platform " + std::to_string(platform_id_) : ""));
  return result;
}

int FakePlatform::MessageBoxA(const char* text, const char* caption,
                              uint32_t style) {
  int result = 1;  // IDOK: the user dismissed it.
  const Injected injected = CheckFailure(Op::MessageBoxA);
  if (injected.fire) {
    if (!injected.returns_ok) result = 0;
    last_error_ = injected.error;
  }
  Record(Op::MessageBoxA, "MessageBoxA(" + QuotedOrNull(text) + ", " +
                              QuotedOrNull(caption) + ", " + Hex(style) +
                              ") -> " + std::to_string(result));
  return result;
}

std::intptr_t FakePlatform::ShellExecuteA(const char* verb, const char* file,
                                          const char* parameters,
                                          const char* directory, int show) {
  std::intptr_t result = 42;  // Above 32: the desktop took the request.
  const Injected injected = CheckFailure(Op::ShellExecuteA);
  if (injected.fire) {
    if (!injected.returns_ok) result = kSeErrNoAssoc;
    last_error_ = injected.error;
  }
  Record(Op::ShellExecuteA,
         "ShellExecuteA(" + QuotedOrNull(verb) + ", " + QuotedOrNull(file) +
             ", " + QuotedOrNull(parameters) + ", " + QuotedOrNull(directory) +
             ", " + std::to_string(show) + ") -> " + std::to_string(result));
  return result;
}

int32_t FakePlatform::CoInitialize() {
  int32_t result;
  const Injected injected = CheckFailure(Op::CoInitialize);
  if (injected.fire && !injected.returns_ok) {
    result = kEOutOfMemory;
    last_error_ = injected.error;
  } else {
    result = ++com_depth_ == 1 ? 0 : kSFalse;
    if (injected.fire) last_error_ = injected.error;
  }
  Record(Op::CoInitialize,
         "CoInitialize() -> " + Hex(static_cast<uint32_t>(result)));
  return result;
}

void FakePlatform::CoUninitialize() {
  if (com_depth_ > 0) --com_depth_;
  Record(Op::CoUninitialize, "CoUninitialize()");
}

void FakePlatform::ExitProcess(uint32_t exit_status) {
  exit_status_ = exit_status;
  Record(Op::ExitProcess, "ExitProcess(" + std::to_string(exit_status) + ")");
  throw FakeExit{exit_status};
}

}  // namespace zknew
