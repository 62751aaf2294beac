/*
 * Runs CounterUpdate against a fake platform and judges an update by the number it returns, the
 * bytes left in the counter file and the log of platform calls. Each case builds a FakePlatform of
 * its own, so files, faults and log entries do not carry over between table rows. Order matters
 * within a case: the folder is laid out first, then the fault is arranged, then the update runs,
 * and the log is read last. The count of open handles afterwards shows whether files and locks
 * were given back.
 */
#include "generator/counter_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded_call.h"
#include "testing/fake_platform.h"
#include "testing/fault_sweep.h"
#include "testing/program_folder_layout.h"

namespace zknew {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Ends in a separator, as CounterUpdate requires of its data folder; kFiles below names a folder
// as an entry and has none.
const std::u16string kFolder = FakePath("/p/");
const std::u16string kFiles = FakePath("/p/files");
const std::u16string kCounter = FakePath("/p/files/counter.txt");

// The program folder "/p/" with "files" and, unless `counter` is nothing, a
// counter file holding it.
ProgramFolderLayout WithCounter(std::optional<std::string> counter) {
  // Nothing and an empty string are different cases: the first leaves the file out, the second
  // makes a file of zero bytes.
  return {.counter = std::move(counter),
          .template_bytes = std::nullopt,
          .scratch = false};
}

// The offsets at which pieces were read: the position set just before each
// ReadFile.
std::vector<int64_t> ReadOffsets(const FakePlatform& fake) {
  std::vector<int64_t> offsets;
  // Stands for "no seek yet". The offsets expected below start at 0, so a read without a seek
  // before it makes the comparison fail.
  int64_t last_seek = -1;
  for (const LogEntry& entry : fake.log().entries()) {
    if (entry.op == Op::SetFilePointer) last_seek = entry.offset;
    // last_seek is kept after a read, so a second read without a new seek reports the same offset
    // again.
    if (entry.op == Op::ReadFile) offsets.push_back(last_seek);
  }
  return offsets;
}

// Pins the order of the whole update. The lock is taken before the first open and given back after
// the last close, so the read and the write count as one step to other processes. The reading
// handle is closed before the file is opened for writing, because share 0 would exclude the second
// open. The cut comes after the write, which lets a failed write leave the rest of the old file in
// place.
TEST(CounterFileTest, OneUpdateMakesExactlyTheseCalls) {
  FakePlatform fake;
  LayOut(fake, WithCounter(" 41\r\n"));

  EXPECT_EQ(CounterUpdate(fake, kFolder), 42);

  EXPECT_EQ(fake.FileBytes(kCounter), " 42\r\n");
  EXPECT_THAT(
      fake.log().Lines(kFileOps),
      ElementsAre(
          "LockCounter(/p/files/counter.txt) -> #1",
          "CreateFileW(/p/files/counter.txt, GENERIC_READ, share 0, inherit, "
          "OPEN_EXISTING, NORMAL) -> #2",
          "GetFileType(#2) -> DISK", "SetFilePointer(#2, 0, FILE_BEGIN) -> 0",
          "ReadFile(#2, 128) -> TRUE, read 5", "CloseHandle(#2) -> TRUE",
          "CreateFileW(/p/files/counter.txt, GENERIC_WRITE, share 0, inherit, "
          "OPEN_ALWAYS, NORMAL) -> #3",
          "GetFileType(#3) -> DISK", "SetFilePointer(#3, 0, FILE_BEGIN) -> 0",
          "WriteFile(#3, \" 42\\r\\n\") -> TRUE, wrote 5",
          "SetEndOfFile(#3) -> TRUE", "CloseHandle(#3) -> TRUE",
          "UnlockCounter(#1)"))
      << fake.log().Text();
  EXPECT_THAT(fake.log().UnguardedCalls(), IsEmpty());
  EXPECT_EQ(fake.OpenHandleCount(), 0);
}

TEST(CounterFileTest, ReadsTheFirstLineInPiecesOf128Bytes) {
  struct Case {
    const char* name;
    std::string counter;
    int32_t run_number;
    std::string rewritten;
    // Offsets of the reads in order, which show where the search for the line's end stopped.
    std::vector<int64_t> pieces;
  };
  // The offsets follow from the lengths. "41" has no line end, so a second read at 2 is needed to
  // find the end of the file. With 125 zeros and "41" the CR is byte 128, and the LF is only seen
  // by a read at 128. With 383 zeros the "4" is byte 384, the last of the third piece, and the "1"
  // opens the fourth at 384. The lowest value is spelt -2147483647 - 1 because 2147483648 does not
  // fit an int; its minus sign takes the place of the leading space.
  const std::vector<Case> cases = {
      {"written form and CR LF", " 41\r\n", 42, " 42\r\n", {0}},
      {"no line end", "41", 42, " 42\r\n", {0, 2}},
      {"LF alone belongs to the line", "\n41\n7\n", 42, " 42\r\n", {0, 6}},
      {"empty", "", 1, " 1\r\n", {0, 0}},
      {"CR first", "\r41", 1, " 1\r\n", {0}},
      {"Ctrl-Z first",
       "\x1A"
       "41",
       1,
       " 1\r\n",
       {0}},
      {"Ctrl-Z ends the line",
       "41\x1A"
       "99",
       42,
       " 42\r\n",
       {0}},
      {"second line ignored and dropped", "41\r\n99\r\n", 42, " 42\r\n", {0}},
      {"wraps to the lowest value",
       "2147483647\r\n",
       -2147483647 - 1,
       "-2147483648\r\n",
       {0}},
      {"CR as 128th byte, LF as 129th",
       std::string(125, '0') + "41\r\n7",
       42,
       " 42\r\n",
       {0, 128}},
      {"digits split across four pieces",
       std::string(383, '0') + "41\r\n",
       42,
       " 42\r\n",
       {0, 128, 256, 384}},
      {"the line is read to its end after the number",
       "41 " + std::string(300, 'x') + "\r\n",
       42,
       " 42\r\n",
       {0, 128, 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    LayOut(fake, WithCounter(c.counter));
    EXPECT_EQ(CounterUpdate(fake, kFolder), c.run_number);
    EXPECT_EQ(fake.FileBytes(kCounter), c.rewritten);
    EXPECT_THAT(ReadOffsets(fake), ElementsAreArray(c.pieces))
        << fake.log().Text();
    EXPECT_EQ(fake.OpenHandleCount(), 0);
  }
}

TEST(CounterFileTest, FailuresAreSilentAndTheUpdateGoesOn) {
  struct Case {
    const char* name;
    // Runs after the standard layout with " 41\r\n", so it may replace or remove that counter as
    // well as plant a fault.
    std::function<void(FakePlatform&)> arrange;
    int32_t run_number;
    // Nothing means that no file is at the counter path, be it missing or a folder.
    std::optional<std::string> counter_after;
    int writes;        // WriteFile calls made
    int handles_left;  // open files and locks afterwards, another opener's too
  };
  // A first line of two pieces whose second one, read with `op`, fails.
  const std::string kLongLine = std::string(200, '0') + "41\r\n";
  // The line is 204 bytes long, so its first piece ends at 128 and the second call of `op` belongs
  // to the second piece. The inner function copies `op`, a parameter that is gone by the time it
  // runs, but may refer to kLongLine, which outlives the loop.
  const auto long_line_fails = [&kLongLine](Op op) {
    return [&kLongLine, op](FakePlatform& fake) {
      fake.AddFile(kCounter, kLongLine);
      fake.Fail(op, {.nth = 2});
    };
  };
  // A count that is there is never lost: a counter that cannot be read is
  // not rewritten, and a rewrite that fails leaves the old line or the new
  // one whole.
  const std::vector<Case> cases = {
      {"counter file missing",
       [](FakePlatform& fake) { fake.Remove(kCounter); }, 1, " 1\r\n", 1, 0},
      {"folder files missing", [](FakePlatform& fake) { fake.Remove(kFiles); },
       1, std::nullopt, 0, 0},
      {"held open by another opener",
       [](FakePlatform& fake) {
         // The handle is deliberately left open with share 0, so the update's opens stay excluded;
         // it is the one handle counted at the end.
         fake.CreateFileW(kCounter.c_str(), kGenericRead, 0, false,
                          kOpenExisting, kFileAttributeNormal);
       },
       1, " 41\r\n", 0, 1},
      {"read-only", [](FakePlatform& fake) { fake.SetReadOnly(kCounter); }, 42,
       " 41\r\n", 0, 0},
      {"a folder", [](FakePlatform& fake) { fake.AddFolder(kCounter); }, 1,
       std::nullopt, 0, 0},
      {"first read fails",
       [](FakePlatform& fake) { fake.Fail(Op::ReadFile, {.nth = 1}); }, 1,
       " 41\r\n", 0, 0},
      {"a later piece cannot be read", long_line_fails(Op::ReadFile), 1,
       kLongLine, 0, 0},
      {"the seek to a later piece fails", long_line_fails(Op::SetFilePointer),
       1, kLongLine, 0, 0},
      {"disk full on the write",
       [](FakePlatform& fake) {
         // The run number is still 42: it comes from the read, and a failed rewrite does not
         // change it.
         fake.Fail(Op::WriteFile, {.nth = 1, .error = kErrorDiskFull});
       },
       42, " 41\r\n", 1, 0},
      {"write leaves a code behind: no cut follows",
       [](FakePlatform& fake) {
         // The second line makes a missing cut visible. Both first lines are five bytes long, so
         // the new one covers the old exactly and "second" stays.
         fake.AddFile(kCounter, " 41\r\nsecond\r\n");
         fake.Fail(Op::WriteFile, {.nth = 1, .returns_ok = true});
       },
       42, " 42\r\nsecond\r\n", 1, 0},
      {"short write",
       [](FakePlatform& fake) {
         // The two bytes that get written, " 4", are the same in the old line and the new one, so
         // the text still reads 41.
         fake.AddFile(kCounter, " 41\r\nsecond\r\n");
         fake.ShortWrite(1, 2);
       },
       42, " 41\r\nsecond\r\n", 1, 0},
      {"cut at the close fails: the new line stands whole",
       [](FakePlatform& fake) {
         // Six bytes here against five in " 42\r\n": without the cut the old final LF stays behind
         // the new line.
         fake.AddFile(kCounter, "0041\r\n");
         fake.Fail(Op::SetEndOfFile, {.nth = 1});
       },
       42, " 42\r\n\n", 1, 0},
      {"close after writing fails",
       [](FakePlatform& fake) { fake.Fail(Op::CloseHandle, {.nth = 2}); }, 42,
       " 42\r\n", 1, 0},
      {"lock cannot be had",
       [](FakePlatform& fake) { fake.Fail(Op::LockCounter); }, 42, " 42\r\n", 1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    LayOut(fake, WithCounter(" 41\r\n"));
    c.arrange(fake);
    // Drops what the layout and the arrangement logged, so the checks below see the update's calls
    // alone.
    fake.ClearLog();
    // ExitStatusOf gives nothing when the process was not ended, which is what a failure that is
    // not fatal must lead to.
    const auto status = ExitStatusOf(
        [&] { EXPECT_EQ(CounterUpdate(fake, kFolder), c.run_number); });
    EXPECT_EQ(status, std::nullopt);
    EXPECT_EQ(fake.FileBytes(kCounter), c.counter_after);
    EXPECT_EQ(fake.log().CallCount(Op::WriteFile), c.writes)
        << fake.log().Text();
    EXPECT_EQ(fake.OpenHandleCount(), c.handles_left);
    EXPECT_THAT(fake.log().UnguardedCalls(), IsEmpty());
  }
  {
    SCOPED_TRACE("folder files missing leaves nothing behind");
    FakePlatform fake;
    LayOut(fake, WithCounter(std::nullopt));
    fake.Remove(kFiles);
    // Taken after the removal, so equal listings prove that the update made neither the folder nor
    // a counter.
    const auto before = fake.Listing();
    CounterUpdate(fake, kFolder);
    EXPECT_EQ(fake.Listing(), before);
  }
}

// A counter that is no disk file (a pipe, a device) is closed as soon as
// its type is known: never read, written or cut, and left as it is.
TEST(CounterFileTest, CounterThatIsNoDiskFileIsClosedUnread) {
  for (const uint32_t type : {kFileTypePipe, kFileTypeChar}) {
    SCOPED_TRACE(type);
    FakePlatform fake;
    LayOut(fake, WithCounter(std::nullopt));
    fake.AddNonDiskFile(kCounter, type);
    const auto before = fake.Listing();

    EXPECT_EQ(CounterUpdate(fake, kFolder), 1);

    const std::string kind = type == kFileTypePipe ? "PIPE" : "CHAR";
    // The exact list also shows that no second open follows: a counter that was not read is not
    // opened for writing.
    EXPECT_THAT(
        fake.log().Lines(kFileOps),
        ElementsAre("LockCounter(/p/files/counter.txt) -> #1",
                    "CreateFileW(/p/files/counter.txt, GENERIC_READ, share 0, "
                    "inherit, OPEN_EXISTING, NORMAL) -> #2",
                    "GetFileType(#2) -> " + kind, "CloseHandle(#2) -> TRUE",
                    "UnlockCounter(#1)"));
    EXPECT_THAT(fake.log().UnguardedCalls(), IsEmpty());
    EXPECT_EQ(fake.Listing(), before);
    EXPECT_EQ(fake.OpenHandleCount(), 0);
  }
}

// An open that fails once the handle is out closes that handle before
// anything else, and leaves the file as it was.
TEST(CounterFileTest, OpenThatFailsAfterTheHandleClosesIt) {
  struct Case {
    Op op;
    int nth;
    // Tells the opens apart. The open for reading makes the first GetFileType and SetFilePointer,
    // the open for writing the second ones.
    bool read_side;
  };
  const Case cases[] = {
      {Op::GetFileType, 1, true},     {Op::SetFilePointer, 1, true},
      {Op::ReadFile, 1, true},        {Op::GetFileType, 2, false},
      {Op::SetFilePointer, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(OpName(c.op)) + " #" + std::to_string(c.nth));
    FakePlatform fake;
    LayOut(fake, WithCounter(" 41\r\n"));
    fake.Fail(c.op, {.nth = c.nth});

    // A fault while reading leaves no count, hence 1; on the writing side 41 has already been
    // read, hence 42.
    EXPECT_EQ(CounterUpdate(fake, kFolder), c.read_side ? 1 : 42);
    // A counter that cannot be read is not opened for writing.
    EXPECT_EQ(fake.log().CallCount(Op::CreateFileW), c.read_side ? 1 : 2);

    const std::vector<LogEntry> after = fake.log().AfterFault();
    // Must stop the test here, since after[0] is read below.
    ASSERT_FALSE(after.empty()) << fake.log().Text();
    // The last open logged is the one that met the fault, as no further open follows it.
    const Handle opened = fake.log().Calls({Op::CreateFileW}).back().handle;
    EXPECT_EQ(fake.log().FirstFault()->handle, opened);
    EXPECT_EQ(after[0].op, Op::CloseHandle) << fake.log().Text();
    EXPECT_EQ(after[0].handle, opened);
    EXPECT_EQ(after[0].result, 1);
    EXPECT_EQ(fake.OpenHandleCount(), 0);
    EXPECT_EQ(fake.FileBytes(kCounter), " 41\r\n");
    EXPECT_EQ(fake.log().CallCount(Op::WriteFile), 0);
  }
}

// Every guarded call of the update, failing with a fatal code, ends the
// process at that call: at most the handle that call opened is closed.
// With any other code the update runs to its end and leaves nothing open.
TEST(CounterFileTest, FailureSweepOverEveryGuardedCall) {
  for (const uint32_t code : {kErrorArenaTrashed, kErrorInvalidBlock,
                              kErrorBadEnvironment, kErrorAccessDenied}) {
    SCOPED_TRACE("code " + std::to_string(code));
    // Decides which of the two outcomes below is expected, so a code added to the list needs no
    // other change.
    const bool fatal = IsFatalError(code);
    SweepFaults(
        {.error = code},
        [](FakePlatform& fake) { LayOut(fake, WithCounter(" 41\r\n")); },
        [](FakePlatform& fake) { CounterUpdate(fake, kFolder); },
        [&](FakePlatform& fake, const SweepCase& c) {
          if (!fatal) {
            EXPECT_EQ(c.status, std::nullopt);
            EXPECT_EQ(fake.OpenHandleCount(), 0);
            // The lock is released exactly once, whichever call failed.
            EXPECT_EQ(fake.log().CallCount(Op::UnlockCounter), 1);
            return;
          }
          ASSERT_EQ(c.status, kExitFatal) << fake.log().Text();
          EXPECT_TRUE(fake.log().EndedAtTheFault());
          // The process ends at the fault, so the normal release at the end of the update is not
          // reached.
          EXPECT_EQ(fake.log().CallCount(Op::UnlockCounter), 0);
        });
  }
}

// The counter path here is the folder plus "files/counter.txt" (17 units).
TEST(CounterFileTest, RefusesPathsBeforeAnyPlatformCall) {
  std::string asterisk_at_236 = FolderOfUnits(238);
  // Index 237 is the closing separator, so this is the last character of the folder's name. The
  // path stays at 238 + 17 = 255 units, within kCounterPathLimit, and the wildcard alone decides.
  asterisk_at_236[236] = '*';
  struct Case {
    const char* name;
    std::string folder;
    bool opened;
  };
  // "?" and "*" are wildcards on Windows alone; elsewhere they are
  // characters of a name.
#if defined(_WIN32)
  constexpr bool wildcards = true;
#else
  constexpr bool wildcards = false;
#endif
  const std::vector<Case> cases = {
      {"question mark", "/p?/", !wildcards},
      {"asterisk", "/p*/", !wildcards},
      {"255 units", FolderOfUnits(238), true},
      {"256 units", FolderOfUnits(239), false},
      {"asterisk at unit 236", asterisk_at_236, !wildcards},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    ProgramFolderLayout layout = WithCounter(" 41\r\n");
    layout.folder = c.folder;
    LayOut(fake, layout);
    const std::u16string counter = FakePath(c.folder + "files/counter.txt");
    const auto before = fake.Listing();

    // A refused path counts as a counter that cannot be read, so the run number is 1 although the
    // file holds 41.
    EXPECT_EQ(CounterUpdate(fake, FakePath(c.folder)), c.opened ? 42 : 1);

    if (c.opened) {
      EXPECT_EQ(fake.FileBytes(counter), " 42\r\n");
    } else {
      EXPECT_THAT(fake.log().Calls(kGuardedFileOps), IsEmpty());
      EXPECT_EQ(fake.Listing(), before);
    }
    EXPECT_EQ(fake.OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace zknew
