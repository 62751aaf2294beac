// Every platform call of one whole process, made to fail in turn: once the
// Win32 way and once succeeding while leaving a code behind, each with a
// code that is not fatal and with each of 7, 9 and 10.  For every case the
// exit status, the calls made afterwards and the handles still open are
// checked, and that nothing is lost: the user's earlier new files stay as
// they are, the counter holds the old count or the new one as a whole line,
// a new file is the whole template or absent (or what a failed copy left,
// where its removal failed or the run could not tell it from the user's),
// nothing is written beside a program its user cannot write, and the next
// run without a fault goes on from the stored count.
#include "testing/fault_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "generator/number_text.h"
#include "platform/guarded_call.h"
#include "testing/fake_platform.h"
#include "testing/program_folder_layout.h"
#include "testing/run_to_exit.h"

namespace zknew {
namespace {

constexpr char kTemplate[] = "10 PRINT \"NEW\"\r\n";
constexpr char kOldCounter[] = " 41\r\n";

// Earlier new files that the user has written in: run 1's, and run 41's,
// the last one the counter names.
const std::vector<std::pair<std::string, std::string>> kUserFiles = {
    {"zknewapp1.bas", "10 PRINT \"MY FIRST\"\r\n"},
    {"zknewapp41.bas", "10 PRINT \"MY LATEST\"\r\n"},
};

// The program folders swept.  kFresh: no scratch folder, a read-only
// template, so that one run makes every kind of call.  kInUse: the scratch
// folder with the user's files in it.  kDiskFull: kInUse on a disk with room
// for only 5 bytes, so that the copy fails and leaves a cut file to remove.
// In these the counter makes the run number 42.  kLocked: the program
// folder and all in it read-only to this user, as a lab installs it, and
// the user's data folder not made yet (its parent is there): the run makes
// it, numbers from 1 there, and writes nothing beside the program.
enum Folder : unsigned { kFresh = 1, kInUse = 2, kDiskFull = 4, kLocked = 8 };
constexpr Folder kFolders[] = {kFresh, kInUse, kDiskFull, kLocked};
constexpr unsigned kWritable = kFresh | kInUse | kDiskFull;
constexpr uint64_t kRoomOnAFullDisk = 5;

const char* NameOf(Folder folder) {
  switch (folder) {
    case kFresh:
      return "fresh";
    case kInUse:
      return "in use";
    case kDiskFull:
      return "disk full";
    case kLocked:
      return "locked";
  }
  return "?";
}

// The variable that names the user's data folder, and its value: the data
// folder is "zknew" below it.
#if defined(_WIN32)
constexpr char kUserVariable[] = "APPDATA";
#else
constexpr char kUserVariable[] = "XDG_DATA_HOME";
#endif
constexpr char kUserBase[] = "/u/data";

// Where the counter and the scratch folder are.
std::string DataOf(Folder folder) {
  return folder == kLocked ? std::string(kUserBase) + "/zknew/" : "/p/";
}

// The count stored there before the run, when there is one.
std::optional<int32_t> OldCountOf(Folder folder) {
  return folder == kLocked ? std::nullopt : std::optional<int32_t>(41);
}

void LayOutSwept(FakePlatform& fake, Folder folder) {
  const bool in_use = folder == kInUse || folder == kDiskFull;
  const bool locked = folder == kLocked;
  // A locked folder may hold a counter of its own, from a run made before
  // it was locked: the run never uses it.
  LayOut(fake, {.counter = locked ? " 9\r\n" : kOldCounter,
                .template_bytes = kTemplate,
                .template_read_only = !in_use,
                .scratch = in_use,
                .scratch_files = in_use ? kUserFiles : decltype(kUserFiles){},
                .locked = locked,
                .room_for_copies = folder == kDiskFull
                                       ? std::optional(kRoomOnAFullDisk)
                                       : std::nullopt});
  if (locked) {
    fake.AddFolder(FakePath("/u"));
    fake.AddFolder(FakePath(kUserBase));
    fake.SetEnvironment(kUserVariable, kUserBase);
  }
}

// The calls of a run that can fail, and so the ones the sweep fails in
// turn: all but those that cannot (they carry the guard, release the lock,
// pause or end the process) and the platform guard's query, which the
// frame's tests cover.
const OpSet kSwept = [] {
  OpSet ops;
  for (const Op op : kAllOps) {
    if (InfoOf(op).can_fail && op != Op::GetVersionExA) ops.insert(op);
  }
  return ops;
}();

// One call of a complete run, in the order the run makes them, whether its
// caller dispatches it when it fails the Win32 way and when it succeeds but
// leaves a code behind, and the folders whose complete run makes it.
struct Row {
  Op op;
  int nth;
  bool dispatches_failure;
  bool dispatches_leftover;
  unsigned folders;
};

// Where the user's data folder is made, the questions of the folders on its
// way: on Linux the data folder's variable, XDG_DATA_HOME, is made too where
// it is missing, so the question goes on up to the first folder there.
#if defined(_WIN32)
constexpr int kUp = 0;
#else
constexpr int kUp = 1;
#endif

// A run in a program folder its user may write, then one in the locked
// folder, whose data folder is made.  Two calls fail by nature there: the
// check keeps its own failure and code when a fault would let it succeed
// leaving another, and the read open of a counter that is not there yet,
// which hands out no handle, leaves the fault's code and is dispatched
// either way.
// clang-format off
constexpr Row kRun[] = {
    {Op::CoInitialize,        1, false, false, kWritable},  // its result is not looked at
    {Op::GetModuleFileNameW,  1, false, false, kWritable},  // made directly
    {Op::GetFileAttributesW,  1, false, false, kWritable},  // the mark: an answer
    {Op::CanAddEntries,       1, true,  false, kWritable},  // 5 and 19 are answers
    {Op::GetFileAttributesW,  2, false, false, kWritable},  // the folder test: an answer
    {Op::CreateDirectoryW,    1, true,  true,  kFresh},  // the guard's mark decides
    {Op::LockCounter,         1, false, false, kWritable},  // without it: unserialised
    {Op::CreateFileW,         1, true,  false, kWritable},  // judged by the handle
    {Op::GetFileType,         1, true,  false, kWritable},  // judged by the type
    {Op::SetFilePointer,      1, true,  true,  kWritable},
    {Op::ReadFile,            1, true,  true,  kWritable},
    {Op::CloseHandle,         1, true,  true,  kWritable},
    {Op::CreateFileW,         2, true,  false, kWritable},  // OPEN_ALWAYS leaves 183
    {Op::GetFileType,         2, true,  false, kWritable},
    {Op::SetFilePointer,      2, true,  true,  kWritable},
    {Op::WriteFile,           1, true,  true,  kWritable},  // the whole new line
    {Op::SetEndOfFile,        1, true,  true,  kWritable},  // the cut at the close
    {Op::CloseHandle,         2, true,  true,  kWritable},
    {Op::CopyFileW,           1, true,  false, kWritable},  // judged by its result
    {Op::DeleteFileW,         1, true,  false, kDiskFull},  // what the copy left
    {Op::GetFileAttributesW,  3, false, false, kFresh | kInUse},  // read-only?
    {Op::SetFileAttributesW,  1, true,  false, kFresh},  // judged by its result
    {Op::CreateFileW,         3, true,  false, kFresh | kInUse},  // to date it
    {Op::SetFileTime,         1, true,  false, kFresh | kInUse},  // judged by its result
    {Op::CloseHandle,         3, true,  true,  kFresh | kInUse},
    {Op::WideCharToMultiByte, 1, false, false, kWritable},  // made directly
    {Op::MultiByteToWideChar, 1, false, false, kWritable},
    {Op::ShellExecuteA,       1, false, false, kWritable},  // its result decides the status

    {Op::CoInitialize,            1, false, false, kLocked},
    {Op::GetModuleFileNameW,      1, false, false, kLocked},
    {Op::GetFileAttributesW,      1, false, false, kLocked},  // the mark
    {Op::CanAddEntries,           1, true,  false, kLocked},  // refused: 5 an answer
    {Op::GetEnvironmentVariableW, 1, false, false, kLocked},  // made directly
    {Op::GetFileAttributesW,      2, false, false, kLocked},  // zknew/files
    {Op::GetFileAttributesW,      3, false, false, kLocked},  // zknew
#if !defined(_WIN32)
    {Op::GetFileAttributesW,      4, false, false, kLocked},  // XDG_DATA_HOME: there
#endif
    {Op::CreateDirectoryW,        1, true,  true,  kLocked},  // zknew
    {Op::CreateDirectoryW,        2, true,  true,  kLocked},  // zknew/files
    {Op::GetFileAttributesW,      4 + kUp, false, false, kLocked},  // zknew/tempfiles
    {Op::CreateDirectoryW,        3, true,  true,  kLocked},
    {Op::LockCounter,             1, false, false, kLocked},
    {Op::CreateFileW,             1, true,  true,  kLocked},  // no counter yet: 2
    {Op::CreateFileW,             2, true,  false, kLocked},  // OPEN_ALWAYS makes it
    {Op::GetFileType,             1, true,  false, kLocked},
    {Op::SetFilePointer,          1, true,  true,  kLocked},
    {Op::WriteFile,               1, true,  true,  kLocked},
    {Op::SetEndOfFile,            1, true,  true,  kLocked},
    {Op::CloseHandle,             1, true,  true,  kLocked},
    {Op::CopyFileW,               1, true,  false, kLocked},
    {Op::GetFileAttributesW,      5 + kUp, false, false, kLocked},  // read-only?
    {Op::SetFileAttributesW,      1, true,  false, kLocked},
    {Op::CreateFileW,             3, true,  false, kLocked},
    {Op::SetFileTime,             1, true,  false, kLocked},
    {Op::CloseHandle,             2, true,  true,  kLocked},
    {Op::WideCharToMultiByte,     1, false, false, kLocked},
    {Op::MultiByteToWideChar,     1, false, false, kLocked},
    {Op::ShellExecuteA,           1, false, false, kLocked},
};
// clang-format on

// The row of the call `call` in `folder`'s run, or nullptr.
const Row* RowOf(Folder folder, const LogEntry& call) {
  for (const Row& row : kRun) {
    if ((row.folders & folder) != 0 && row.op == call.op &&
        row.nth == call.nth) {
      return &row;
    }
  }
  return nullptr;
}

std::string CounterLine(int32_t run_number) {
  return std::string(WrittenForm(run_number).view()) + "\r\n";
}

// A complete run makes the table's calls of its folder, in the table's
// order, and ends with 0 where its copy is made; on the full disk, where
// nothing is left of the copy, with 1.  It makes a call as a guarded one
// exactly where the operation table (fake_ops.def) says it does.
TEST(FaultSweepTest, TheTableListsEveryCallOfACompleteRun) {
  const OpSet every_op(std::begin(kAllOps), std::end(kAllOps));
  for (const Folder folder : kFolders) {
    SCOPED_TRACE(NameOf(folder));
    FakePlatform fake;
    LayOutSwept(fake, folder);
    EXPECT_EQ(RunToExit(fake), folder == kDiskFull ? 1u : 0u)
        << fake.log().Text();
    std::vector<std::pair<Op, int>> made;
    for (const LogEntry& entry : fake.log().Calls(kSwept)) {
      made.emplace_back(entry.op, entry.nth);
    }
    std::vector<std::pair<Op, int>> listed;
    for (const Row& row : kRun) {
      if ((row.folders & folder) != 0) listed.emplace_back(row.op, row.nth);
    }
    EXPECT_EQ(made, listed);
    for (const LogEntry& entry : fake.log().GuardedCalls(every_op)) {
      EXPECT_TRUE(InfoOf(entry.op).guarded)
          << fake_log::Text(entry) << " is made as a guarded call";
    }
    for (const LogEntry& entry : fake.log().UnguardedCalls(kGuardedFileOps)) {
      ADD_FAILURE() << fake_log::Text(entry)
                    << " is not made as a guarded call";
    }
  }
}

// The count the counter file's bytes store, where one fault may have left
// them: the old count or the new one as a whole line; and where there was
// no counter before, no file or an empty one (the count 0) too.
std::optional<int32_t> StoredCount(const std::optional<std::string>& counter,
                                   std::optional<int32_t> old_count) {
  if (!old_count && (!counter || counter->empty())) return 0;
  if (!counter) return std::nullopt;
  const int32_t old = old_count.value_or(0);
  for (const int32_t count : {old, old + 1}) {
    if ((count != 0 || old_count) && *counter == CounterLine(count)) {
      return count;
    }
  }
  return std::nullopt;
}

// What the copy leaves on the full disk: the template cut to the room.
const std::string kCutCopy = std::string(kTemplate, kRoomOnAFullDisk);

// Whether the cut copy a failed copy leaves stays under run 42's name: only
// where its removal failed, and then the run knows it is no new file.
enum class Remnant { kNone, kOurs };

Remnant RemnantOf(const Row& row, bool leftover) {
  return !leftover && row.op == Op::DeleteFileW ? Remnant::kOurs
                                                : Remnant::kNone;
}

// The user's files are as they were, and every other file in the scratch
// folder is a new file holding the template, whole; or the cut copy, where
// it may stay.
void CheckNewFiles(const FakePlatform& fake, Folder folder, Remnant remnant) {
  const bool in_use = folder == kInUse || folder == kDiskFull;
  const std::u16string scratch = FakePath(DataOf(folder) + "tempfiles/");
  for (const std::u16string& path : fake.Paths()) {
    if (path.rfind(scratch, 0) != 0) continue;
    const std::u16string name = path.substr(scratch.size());
    const auto user_file =
        std::find_if(kUserFiles.begin(), kUserFiles.end(),
                     [&](const auto& f) { return FakePath(f.first) == name; });
    if (in_use && user_file != kUserFiles.end()) continue;
    EXPECT_EQ(name.rfind(u"zknewapp", 0), 0u) << testing::PrintToString(path);
    const std::optional<std::string> bytes = fake.FileBytes(path);
    const bool cut_may_stay =
        remnant != Remnant::kNone && name == u"zknewapp42.bas";
    EXPECT_TRUE(bytes == kTemplate || (cut_may_stay && bytes == kCutCopy))
        << testing::PrintToString(path) << " holds "
        << testing::PrintToString(bytes);
  }
  if (!in_use) return;
  for (const auto& [name, bytes] : kUserFiles) {
    EXPECT_EQ(fake.FileBytes(FakePath(DataOf(folder) + "tempfiles/" + name)),
              bytes)
        << name;
  }
}

// What one case left: the end it came to, the calls after the fault, and
// that nothing is lost, in this run and in the next one without a fault.
void CheckCase(FakePlatform& fake, const SweepCase& c, const Row& row,
               uint32_t code, Folder folder, bool leftover) {
  ASSERT_EQ(fake.log().FaultsFired(), 1) << fake.log().Text();
  const std::vector<LogEntry> after = fake.log().AfterFault();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().op, Op::ExitProcess);
  EXPECT_EQ(fake.FileBytes(FakePath("/p/files/zktinytemplate.bas")), kTemplate);
  const std::u16string counter_path =
      FakePath(DataOf(folder) + "files/counter.txt");
  const std::optional<std::string> counter = fake.FileBytes(counter_path);
  const std::optional<int32_t> old_count = OldCountOf(folder);
  const std::optional<int32_t> stored = StoredCount(counter, old_count);
  EXPECT_TRUE(stored) << "the counter holds \"" << counter.value_or("(none)")
                      << "\"";
  const Remnant remnant = RemnantOf(row, leftover);
  CheckNewFiles(fake, folder, remnant);
  if (folder == kLocked) {
    // Nothing is ever written beside the program.
    FakePlatform untouched;
    LayOutSwept(untouched, folder);
    EXPECT_EQ(ListingOf(fake, "/p/"), ListingOf(untouched, "/p/"));
  }

  const bool fatal = IsFatalError(code) && (leftover ? row.dispatches_leftover
                                                     : row.dispatches_failure);
  const int32_t run_number = old_count.value_or(0) + 1;
  if (fatal) {
    // The end comes at that very call: at most the handle that call's open
    // handed out is closed first.
    EXPECT_EQ(c.status, kExitFatal) << fake.log().Text();
    EXPECT_TRUE(fake.log().EndedAtTheFault());
    EXPECT_EQ(fake.log().CallCount(Op::CoUninitialize), 0);
  } else {
    // 0 exactly when the open request was accepted (above 32) for a file
    // that is there, unless the run knows it for the cut copy.
    const std::vector<LogEntry> opens =
        fake.log().Calls({Op::ShellExecuteA, Op::ShellExecuteW});
    const bool accepted = opens.size() == 1 && opens[0].result > 32;
    const std::optional<std::string> opened =
        accepted ? fake.FileBytes(opens[0].path) : std::nullopt;
    const bool file_there =
        opened && !(remnant == Remnant::kOurs && opened == kCutCopy);
    EXPECT_EQ(c.status, accepted && file_there ? 0u : 1u) << fake.log().Text();
    EXPECT_EQ(fake.OpenHandleCount(), 0) << fake.log().Text();
    EXPECT_EQ(fake.log().CallCount(Op::CoUninitialize), 1);
    const std::vector<LogEntry>& log = fake.log().entries();
    EXPECT_EQ(log[log.size() - 2].op, Op::CoUninitialize);
    if (row.op == Op::GetModuleFileNameW && !leftover) {
      // No program folder: nothing is touched or opened.
      for (const LogEntry& entry : after) {
        EXPECT_EQ(kSwept.count(entry.op), 0u) << testing::PrintToString(entry);
      }
      EXPECT_EQ(stored, old_count.value_or(0));
    } else {
      // The later steps are still attempted: the copy and the open
      // request, for the new file of the run's number; a conversion that
      // fails leaves the request to the wide path.
      EXPECT_EQ(fake.log().CallCount(Op::CopyFileW), 1);
      EXPECT_EQ(opens.size(), 1u);
      if (!opens.empty() && stored == run_number) {
        EXPECT_EQ(opens[0].path,
                  FakePath(DataOf(folder) + "tempfiles/zknewapp" +
                           std::to_string(run_number) + ".bas"));
      }
    }
  }

  // The next run without a fault, on a disk with room, goes on from the
  // stored count.
  if (!stored) return;
  fake.EndProcess();
  fake.ClearFailures();
  fake.ClearLog();
  fake.SetRoomForCopies(std::nullopt);
  ASSERT_EQ(RunToExit(fake), 0u) << fake.log().Text();
  const int32_t next = *stored + 1;
  EXPECT_EQ(fake.FileBytes(counter_path), CounterLine(next));
  EXPECT_EQ(fake.FileBytes(FakePath(DataOf(folder) + "tempfiles/zknewapp" +
                                    std::to_string(next) + ".bas")),
            kTemplate);
  CheckNewFiles(fake, folder, remnant);
}

TEST(FaultSweepTest, EveryCallFailingInTurn) {
  for (const Folder folder : kFolders) {
    for (const bool leftover : {false, true}) {
      // 0: each call's own default code.
      for (const uint32_t code :
           {0u, kErrorArenaTrashed, kErrorInvalidBlock, kErrorBadEnvironment}) {
        SCOPED_TRACE(std::string(NameOf(folder)) +
                     (leftover ? ": succeeds, leaving " : ": fails with ") +
                     std::to_string(code));
        SweepFaults(
            {.ops = kSwept, .error = code, .returns_ok = leftover},
            [&](FakePlatform& fake) { LayOutSwept(fake, folder); },
            [](FakePlatform& fake) { ProcessEntry(fake); },
            [&](FakePlatform& fake, const SweepCase& c) {
              const Row* row = RowOf(folder, c.call);
              ASSERT_NE(row, nullptr) << "a call the table does not list";
              CheckCase(fake, c, *row, code, folder, leftover);
            });
      }
    }
  }
}

}  // namespace
}  // namespace zknew
