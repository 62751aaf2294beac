#include "generator/counter_file.h"

#include <string>

#include "generator/number_text.h"
#include "platform/guarded_call.h"

namespace zknew {
namespace {

constexpr uint32_t kPieceSize = 128;
constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr char kCtrlZ = 0x1A;

// Why an open refuses `path`, or 0: an empty path, "?" or "*" within the
// first 255 units, or a path longer than the open accepts.
uint32_t PathRefusal(const std::u16string& path) {
  if (path.empty() || path.find_first_of(u"?*") < kCounterPathLimit) {
    return kErrorInvalidName;
  }
  if (path.size() > kCounterPathLimit) return kErrorFilenameExcedRange;
  return 0;
}

// The counter file across one update: not open, open for reading, or open
// for writing, with at most one handle at a time.
class CounterFile {
 public:
  CounterFile(Platform& platform, const std::u16string& path)
      : platform_(platform), path_(path) {}

  // Exclusive open of the existing file, reading its first piece.
  bool OpenForReading() {
    if (!Open(kGenericRead, kOpenExisting)) return false;
    const uint32_t error = ReadPiece(0);
    if (error != 0) return FailOpen(error);
    state_ = State::kReading;
    return true;
  }

  // Exclusive open-or-create, emptied at once.
  bool OpenForWriting() {
    if (!Open(kGenericWrite, kOpenAlways)) return false;
    auto cut =
        GuardedCall(platform_, [&] { return platform_.SetEndOfFile(handle_); });
    if (cut.failed()) return FailOpen(cut.last_error);
    state_ = State::kWriting;
    return true;
  }

  // The bytes of the first line, up to CR, Ctrl-Z or the end of the data.
  // Empty when the read fails, including when there is no line at all.
  std::string ReadFirstLine() {
    if (state_ != State::kReading) return {};
    std::string line;
    for (;;) {
      if (index_ == valid_) {
        if (!NextPiece()) return {};
        if (valid_ == 0) break;
      }
      const char byte = static_cast<char>(buffer_[index_]);
      if (byte == kCtrlZ) break;
      ++index_;
      if (byte == kCr) {
        if (index_ == valid_ && !NextPiece()) return {};
        if (index_ < valid_ && static_cast<char>(buffer_[index_]) == kLf)
          ++index_;
        return line;
      }
      line += byte;
    }
    // End of the data.  With nothing collected there is no line at all,
    // a failure that leaves the empty text and nothing else behind.
    return line;
  }

  // All of `bytes` in one call; a short write is a failure.
  void Write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (state_ != State::kWriting) return;
    uint32_t written = 0;
    const auto size = static_cast<uint32_t>(bytes.size());
    auto write = GuardedCall(platform_, [&] {
      return platform_.WriteFile(handle_, bytes.data(), size, &written);
    });
    if (write.failed()) {
      DispatchFailure(platform_, write.last_error);
    } else if (written != size) {
      DispatchFailure(platform_, kErrorDiskFull);
    }
  }

  // Releases the file; after writing it is first cut at the current
  // position.  Of two failures the first is the one dispatched.
  void Close() {
    if (state_ == State::kNotOpen) return;
    const bool writing = state_ == State::kWriting;
    state_ = State::kNotOpen;
    uint32_t first_error = 0;
    if (writing) {
      auto cut = GuardedCall(platform_,
                             [&] { return platform_.SetEndOfFile(handle_); });
      first_error = cut.last_error;
    }
    auto close =
        GuardedCall(platform_, [&] { return platform_.CloseHandle(handle_); });
    if (first_error == 0) first_error = close.last_error;
    handle_ = kInvalidHandleValue;
    if (first_error != 0) DispatchFailure(platform_, first_error);
  }

 private:
  enum class State { kNotOpen, kReading, kWriting };

  // CreateFileW, judged by its handle, then the check that it is a disk
  // file and the positioning at the start.  On failure the handle is
  // closed before the failure is dispatched.
  bool Open(uint32_t access, uint32_t disposition) {
    if (!PathAcceptable()) return false;
    auto open = GuardedCall(platform_, [&] {
      return platform_.CreateFileW(path_.c_str(), access, 0, true, disposition,
                                   kFileAttributeNormal);
    });
    if (open.result == kInvalidHandleValue) {
      DispatchFailure(platform_, open.last_error);
      return false;
    }
    handle_ = open.result;
    // Only a disk file is a counter file: a folder, a pipe or a device
    // could block the run or take the write.
    auto type =
        GuardedCall(platform_, [&] { return platform_.GetFileType(handle_); });
    if (type.result != kFileTypeDisk) {
      return FailOpen(type.last_error != 0 ? type.last_error
                                           : kErrorAccessDenied);
    }
    int32_t high = 0;
    auto seek = GuardedCall(platform_, [&] {
      return platform_.SetFilePointer(handle_, 0, &high, kFileBegin);
    });
    if (seek.failed()) return FailOpen(seek.last_error);
    return true;
  }

  // A refused path fails the open before any platform call.
  bool PathAcceptable() {
    const uint32_t refusal = PathRefusal(path_);
    if (refusal != 0) DispatchFailure(platform_, refusal);
    return refusal == 0;
  }

  bool FailOpen(uint32_t error) {
    GuardedCall(platform_, [&] { return platform_.CloseHandle(handle_); });
    handle_ = kInvalidHandleValue;
    DispatchFailure(platform_, error);
    return false;
  }

  // Fetches up to 128 bytes at `offset` into the buffer.  Returns the
  // failure's code, 0 on success.
  uint32_t ReadPiece(uint64_t offset) {
    buffer_offset_ = offset;
    index_ = 0;
    valid_ = 0;
    uint32_t read = 0;
    auto piece = GuardedCall(platform_, [&] {
      return platform_.ReadFile(handle_, buffer_, kPieceSize, &read);
    });
    if (piece.failed()) return piece.last_error;
    valid_ = read <= kPieceSize ? read : kPieceSize;
    return 0;
  }

  // The piece just after the last consumed byte.  A failure is dispatched
  // and ends the read.
  bool NextPiece() {
    const uint64_t offset = buffer_offset_ + index_;
    auto high = static_cast<int32_t>(offset >> 32);
    auto seek = GuardedCall(platform_, [&] {
      return platform_.SetFilePointer(handle_,
                                      static_cast<int32_t>(offset & 0xFFFFFFFF),
                                      &high, kFileBegin);
    });
    uint32_t error = seek.last_error;
    if (error == 0) error = ReadPiece(offset);
    if (error != 0) {
      DispatchFailure(platform_, error);
      return false;
    }
    return true;
  }

  Platform& platform_;
  const std::u16string& path_;
  State state_ = State::kNotOpen;
  Handle handle_ = kInvalidHandleValue;
  unsigned char buffer_[kPieceSize];
  uint64_t buffer_offset_ = 0;
  uint32_t valid_ = 0;
  uint32_t index_ = 0;
};

}  // namespace

int32_t CounterUpdate(Platform& platform, std::u16string_view program_folder) {
  std::u16string path(program_folder);
  path += u"files";
  path += kSeparator;
  path += u"counter.txt";

  // Keeps concurrent runs from reading the same count or resetting each
  // other's counter; without it the update goes on unserialised.
  // A path the opens refuse is not handed to the lock either.
  const Handle lock = PathRefusal(path) == 0
                          ? platform.LockCounter(path.c_str())
                          : kInvalidHandleValue;

  CounterFile file(platform, path);
  file.OpenForReading();
  const std::string line = file.ReadFirstLine();
  file.Close();

  const auto run_number =
      static_cast<int32_t>(static_cast<uint32_t>(StoredCount(line)) + 1u);

  file.OpenForWriting();
  file.Write(WrittenForm(run_number).view());
  file.Write("\r\n");
  file.Close();

  if (lock != kInvalidHandleValue) platform.UnlockCounter(lock);
  return run_number;
}

}  // namespace zknew
