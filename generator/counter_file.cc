#include "generator/counter_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "generator/number_text.h"
#include "platform/guarded_call.h"

namespace zknew {
namespace {

constexpr uint32_t kPieceSize = 128;
constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr char kCtrlZ = 0x1A;

// Why an open refuses `path`, or 0: an empty path, a wildcard of the
// platform within the first 255 units, or a path longer than the open
// accepts.
uint32_t PathRefusal(const std::u16string& path) {
  if (path.empty() || FirstWildcard(path) < kCounterPathLimit) {
    return kErrorInvalidName;
  }
  if (path.size() > kCounterPathLimit) return kErrorFilenameExcedRange;
  return 0;
}

// What the read side learnt of the counter file.
enum class ReadOutcome {
  kRead,        // the first line, possibly empty, or no line at all
  kMissing,     // no file (2) or no folder (3): nothing to lose
  kUnreadable,  // there, but its count could not be had
};

// The counter file across one update: not open, open for reading, or open
// for writing, with at most one handle at a time.
class CounterFile {
 public:
  CounterFile(Platform& platform, const std::u16string& path)
      : platform_(platform), path_(path) {}

  // Exclusive open of the existing file, reading its first piece.  A file
  // that is missing tells apart from one that is there but cannot be read.
  ReadOutcome OpenForReading() {
    if (!Open(kGenericRead, kOpenExisting)) {
      return open_error_ == kErrorFileNotFound ||
                     open_error_ == kErrorPathNotFound
                 ? ReadOutcome::kMissing
                 : ReadOutcome::kUnreadable;
    }
    const uint32_t error = ReadPiece(0);
    if (error != 0) {
      FailOpen(error);
      return ReadOutcome::kUnreadable;
    }
    state_ = State::kReading;
    return ReadOutcome::kRead;
  }

  // Exclusive open-or-create, positioned at the start.  The old bytes stay
  // until the new line is written over them.
  bool OpenForWriting() {
    if (!Open(kGenericWrite, kOpenAlways)) return false;
    state_ = State::kWriting;
    return true;
  }

  // Hands `number` the bytes of the first line, up to CR, Ctrl-Z or the
  // end of the data, piece by piece: a line of any length needs no memory
  // beyond the piece.  The whole line is read, also once the number has
  // ended.  False when a read fails: `number` is then of no use.  No line
  // at all (an empty file, Ctrl-Z first) leaves `number` at 0 and is no
  // failure of the file.
  bool ReadFirstLine(NumberReader& number) {
    if (state_ != State::kReading) return false;
    bool reading_number = true;
    for (;;) {
      if (index_ == valid_) {
        if (!NextPiece()) return false;
        if (valid_ == 0) return true;  // The end of the data.
      }
      // The piece's run of ordinary bytes goes to the number at once.
      const unsigned char* const start = buffer_ + index_;
      const unsigned char* const end = buffer_ + valid_;
      const unsigned char* const stop = std::find_if(
          start, end,
          [](unsigned char byte) { return byte == kCr || byte == kCtrlZ; });
      if (reading_number) {
        reading_number =
            number.Read(std::string_view(reinterpret_cast<const char*>(start),
                                         static_cast<size_t>(stop - start)));
      }
      index_ = static_cast<uint32_t>(stop - buffer_);
      if (stop == end) continue;
      if (*stop == kCtrlZ) return true;  // It stays unconsumed.
      ++index_;                          // The CR, and an LF after it.
      if (index_ == valid_ && !NextPiece()) return false;
      if (index_ < valid_ && buffer_[index_] == kLf) ++index_;
      return true;
    }
  }

  // The whole of `bytes` in one call.  False when the write fails or is
  // short: what it left stands, and nothing more is written or cut.
  bool Write(std::string_view bytes) {
    if (state_ != State::kWriting) return false;
    uint32_t written = 0;
    const auto size = static_cast<uint32_t>(bytes.size());
    auto write = GuardedCall(platform_, [&] {
      return platform_.WriteFile(handle_, bytes.data(), size, &written);
    });
    if (write.left_code()) {
      DispatchFailure(platform_, write.last_error);
      return false;
    }
    if (written != size) {
      DispatchFailure(platform_, kErrorDiskFull);
      return false;
    }
    return true;
  }

  // Releases the file; with `cut`, a file open for writing is first cut at
  // the current position, the end of what was written.  Of two failures the
  // first is the one dispatched.
  void Close(bool cut = false) {
    if (state_ == State::kNotOpen) return;
    const bool writing = state_ == State::kWriting;
    state_ = State::kNotOpen;
    uint32_t first_error = 0;
    if (writing && cut) {
      auto end = GuardedCall(platform_,
                             [&] { return platform_.SetEndOfFile(handle_); });
      first_error = end.last_error;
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
    open_error_ = 0;
    if (!PathAcceptable()) return false;
    auto open = OpenOnce(access, disposition);
    // Another process's handle (a sync tool, a scanner, a run elsewhere on
    // a shared folder) excludes the open for a moment: it is waited for.
    while (open.result == kInvalidHandleValue &&
           open.last_error == kErrorSharingViolation &&
           waited_ms_ < kHeldCounterWaitMs) {
      platform_.Sleep(kHeldCounterPauseMs);
      waited_ms_ += kHeldCounterPauseMs;
      open = OpenOnce(access, disposition);
    }
    if (open.result == kInvalidHandleValue) {
      open_error_ = open.last_error;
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
    if (seek.left_code()) return FailOpen(seek.last_error);
    return true;
  }

  Guarded<Handle> OpenOnce(uint32_t access, uint32_t disposition) {
    return GuardedCall(platform_, [&] {
      return platform_.CreateFileW(path_.c_str(), access, 0, true, disposition,
                                   kFileAttributeNormal);
    });
  }

  // A refused path fails the open before any platform call.
  bool PathAcceptable() {
    const uint32_t refusal = PathRefusal(path_);
    if (refusal != 0) {
      open_error_ = refusal;
      DispatchFailure(platform_, refusal);
    }
    return refusal == 0;
  }

  bool FailOpen(uint32_t error) {
    GuardedCall(platform_, [&] { return platform_.CloseHandle(handle_); });
    handle_ = kInvalidHandleValue;
    DispatchFailure(platform_, error);
    return false;
  }

  // Reads up to 128 bytes into the buffer from the file's position, which
  // the caller has just set to `offset`.  Returns the failure's code, 0 on
  // success.
  uint32_t ReadPiece(uint64_t offset) {
    buffer_offset_ = offset;
    index_ = 0;
    valid_ = 0;
    uint32_t read = 0;
    auto piece = GuardedCall(platform_, [&] {
      return platform_.ReadFile(handle_, buffer_, kPieceSize, &read);
    });
    if (piece.left_code()) return piece.last_error;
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
  // Why the last open failed when it got no handle at all; 0 otherwise.
  uint32_t open_error_ = 0;
  // How long this update has waited for a held file, both opens together.
  uint32_t waited_ms_ = 0;
  unsigned char buffer_[kPieceSize];
  uint64_t buffer_offset_ = 0;
  uint32_t valid_ = 0;
  uint32_t index_ = 0;
};

}  // namespace

int32_t CounterUpdate(Platform& platform, std::u16string_view data_folder) {
  std::u16string path(data_folder);
  path += kFilesFolder;
  path += kSeparator;
  path += u"counter.txt";

  // Keeps concurrent runs from reading the same count or resetting each
  // other's counter; without it the update goes on unserialised.
  // A path the opens refuse is not handed to the lock either.
  const Handle lock = PathRefusal(path) == 0
                          ? platform.LockCounter(path.c_str())
                          : kInvalidHandleValue;

  CounterFile file(platform, path);
  ReadOutcome outcome = file.OpenForReading();
  NumberReader first_line;
  if (outcome == ReadOutcome::kRead && !file.ReadFirstLine(first_line)) {
    outcome = ReadOutcome::kUnreadable;
  }
  file.Close();
  const int32_t stored_count =
      outcome == ReadOutcome::kRead ? first_line.Count() : 0;
  const int32_t run_number = NextRunNumber(stored_count);

  // A count that is there but could not be read (held, not a file, a failed
  // read) is left as it is: run number 1 written over it would lose it.  The
  // new line goes over the old bytes in one write, so that any single failure
  // leaves the old count or the new one, each a whole line; only then is the
  // rest cut away.
  if (outcome != ReadOutcome::kUnreadable && file.OpenForWriting()) {
    const NumberText written = WrittenForm(run_number);
    char line[sizeof written.bytes + 2];
    std::memcpy(line, written.bytes, written.size);
    line[written.size] = kCr;
    line[written.size + 1] = kLf;
    const bool whole = file.Write(std::string_view(line, written.size + 2u));
    file.Close(/*cut=*/whole);
  }

  if (lock != kInvalidHandleValue) platform.UnlockCounter(lock);
  return run_number;
}

}  // namespace zknew
