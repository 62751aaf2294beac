#include "testing/fake_log.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "platform/narrow_text.h"

namespace zknew {
namespace {

// Win32 codes the table needs beyond those the program names.
constexpr uint32_t kErrorInvalidWindowHandle = 1400;
constexpr uint32_t kErrorNoAssociation = 1155;

// Each operation once, in the order of Op.
// clang-format off
constexpr OpInfo kOps[] = {
    {Op::GetModuleFileNameW,  "GetModuleFileNameW",  kErrorNotEnoughMemory,      true},
    {Op::GetFileAttributesW,  "GetFileAttributesW",  kErrorFileNotFound,         true},
    {Op::CreateDirectoryW,    "CreateDirectoryW",    kErrorAccessDenied,         true},
    {Op::CanAddEntries,       "CanAddEntries",       kErrorAccessDenied,         true},
    {Op::CopyFileW,           "CopyFileW",           kErrorAccessDenied,         true},
    {Op::DeleteFileW,         "DeleteFileW",         kErrorAccessDenied,         true},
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
    {Op::SetFileTime,         "SetFileTime",         kErrorAccessDenied,         true},
    {Op::LockCounter,         "LockCounter",         0,                          true},
    {Op::UnlockCounter,       "UnlockCounter",       0,                          false},
    {Op::Sleep,               "Sleep",               0,                          false},
    {Op::GetSystemTimeAsFileTime, "GetSystemTimeAsFileTime", 0,                  false},
    {Op::GetEnvironmentVariableW, "GetEnvironmentVariableW", kErrorEnvvarNotFound, true},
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
  for (size_t i = 0; i < std::size(kOps); ++i) {
    if (static_cast<size_t>(kOps[i].op) != i) return false;
  }
  return std::size(kOps) == static_cast<size_t>(Op::ExitProcess) + 1;
}
static_assert(OneRowPerOpInOrder());

}  // namespace

const OpInfo& InfoOf(Op op) { return kOps[static_cast<size_t>(op)]; }

const OpSet kGuardedFileOps = {
    Op::CreateDirectoryW, Op::CanAddEntries,      Op::CopyFileW,
    Op::DeleteFileW,      Op::SetFileAttributesW, Op::CreateFileW,
    Op::GetFileType,      Op::SetFilePointer,     Op::ReadFile,
    Op::WriteFile,        Op::SetEndOfFile,       Op::CloseHandle,
    Op::SetFileTime,
};

const OpSet kFileOps = {
    Op::GetModuleFileNameW, Op::GetFileAttributesW, Op::CreateDirectoryW,
    Op::CanAddEntries,      Op::CopyFileW,          Op::DeleteFileW,
    Op::SetFileAttributesW, Op::CreateFileW,        Op::GetFileType,
    Op::SetFilePointer,     Op::ReadFile,           Op::WriteFile,
    Op::SetEndOfFile,       Op::CloseHandle,        Op::SetFileTime,
    Op::LockCounter,        Op::UnlockCounter,
};

void PrintTo(const LogEntry& entry, std::ostream* out) {
  *out << fake_log::Text(entry);
}

}  // namespace zknew

namespace zknew::fake_log {
namespace {

struct Name {
  uint32_t value;
  const char* name;
};

std::string Named(uint32_t value, std::initializer_list<Name> names) {
  for (const Name& name : names) {
    if (name.value == value) return name.name;
  }
  return Hex(value);
}

std::string Number(int64_t value) { return std::to_string(value); }

std::string Bool(int64_t value) { return value != 0 ? "TRUE" : "FALSE"; }

// "Name(first, second) -> result", or "Name(first, second)" when `result`
// is empty.
std::string CallText(Op op, std::initializer_list<std::string> arguments,
                     std::string_view result = {}) {
  std::string text = OpName(op);
  text += '(';
  for (const std::string& argument : arguments) {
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
  if (kSeparator != u'/') std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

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
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + digits;
}

std::string HandleText(Handle handle) {
  if (handle == kInvalidHandleValue) return "INVALID";
  std::string text = "#";
  return text += std::to_string(handle);
}

std::string AccessText(uint32_t access) {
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
