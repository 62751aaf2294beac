// Every platform call of one whole process, made to fail in turn: once the
// Win32 way and once succeeding while leaving a code behind, each with a
// code that is not fatal and with each of 7, 9 and 10.  For every case the
// exit status, the calls made afterwards and the handles still open are
// checked, and that nothing is lost: the user's earlier new files stay as
// they are, the counter holds the old count or the new one as a whole line,
// a new file is the whole template or absent, and the next run without a
// fault goes on from the stored count.
#include "testing/fault_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The program folders swept.  Fresh: without a scratch folder and with a
// read-only template, so that one run makes every kind of call.  In use:
// with the scratch folder and the user's files in it.  Locked: the program
// folder and all in it read-only to this user, as a lab installs it, and
// the user's data folder not made yet (its parent is there): the run
// makes it, and writes nothing beside the program.
enum class Kind { kFresh, kInUse, kLocked };

struct SweptLayout {
  Kind kind;
  const char* name;
  // Where the counter and the scratch folder are.
  std::string data;
  // The count stored before the run, when there is one.
  std::optional<int32_t> old_count;
};

// The variable that names the user's data folder, and its value: the data
// folder is "zknew" below it.
#if defined(_WIN32)
constexpr char kUserVariable[] = "APPDATA";
#else
constexpr char kUserVariable[] = "XDG_DATA_HOME";
#endif
constexpr char kUserBase[] = "/u/data";

const SweptLayout kLayouts[] = {
    {Kind::kFresh, "fresh", "/p/", 41},
    {Kind::kInUse, "in use", "/p/", 41},
    {Kind::kLocked, "locked", std::string(kUserBase) + "/zknew/", std::nullopt},
};

void LayOutSwept(FakePlatform& fake, const SweptLayout& layout) {
  const bool in_use = layout.kind == Kind::kInUse;
  const bool locked = layout.kind == Kind::kLocked;
  // A locked folder may hold a counter of its own, from a run made before
  // it was locked: the run never uses it.
  LayOut(fake, {.counter = locked ? " 9\r\n" : kOldCounter,
                .template_bytes = kTemplate,
                .template_read_only = !in_use,
                .scratch = in_use,
                .scratch_files = in_use ? kUserFiles : decltype(kUserFiles){},
                .locked = locked});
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
  for (int i = 0; i <= static_cast<int>(Op::ExitProcess); ++i) {
    const Op op = static_cast<Op>(i);
    if (InfoOf(op).can_fail && op != Op::GetVersionExA) ops.insert(op);
  }
  return ops;
}();

// One call of a complete run, in the order the run makes them, and whether
// its caller dispatches it when it fails the Win32 way and when it succeeds
// but leaves a code behind.
struct Row {
  Op op;
  int nth;
  bool dispatches_failure;
  bool dispatches_leftover;
};

// A run in a program folder its user may write.
// clang-format off
constexpr Row kRun[] = {
    {Op::CoInitialize,        1, false, false},  // its result is not looked at
    {Op::GetModuleFileNameW,  1, false, false},  // made directly
    {Op::CanAddEntries,       1, true,  false},  // 5 and 19 are answers
    {Op::GetFileAttributesW,  1, false, false},  // the folder test: an answer
    {Op::CreateDirectoryW,    1, true,  true},   // the guard's mark decides
    {Op::LockCounter,         1, false, false},  // without it: unserialised
    {Op::CreateFileW,         1, true,  false},  // judged by the handle
    {Op::GetFileType,         1, true,  false},  // judged by the type
    {Op::SetFilePointer,      1, true,  true},
    {Op::ReadFile,            1, true,  true},
    {Op::CloseHandle,         1, true,  true},
    {Op::CreateFileW,         2, true,  false},  // OPEN_ALWAYS leaves 183
    {Op::GetFileType,         2, true,  false},
    {Op::SetFilePointer,      2, true,  true},
    {Op::WriteFile,           1, true,  true},   // the whole new line
    {Op::SetEndOfFile,        1, true,  true},   // the cut at the close
    {Op::CloseHandle,         2, true,  true},
    {Op::WideCharToMultiByte, 1, false, false},  // made directly
    {Op::MultiByteToWideChar, 1, false, false},
    {Op::CopyFileW,           1, true,  false},  // judged by its result
    {Op::GetFileAttributesW,  2, false, false},  // the new file: read-only?
    {Op::SetFileAttributesW,  1, true,  false},  // judged by its result
    {Op::CreateFileW,         3, true,  false},  // the new file, to date it
    {Op::SetFileTime,         1, true,  false},  // judged by its result
    {Op::CloseHandle,         3, true,  true},
    {Op::ShellExecuteA,       1, false, false},  // its result decides the status
};

// A run in the locked program folder, whose data folder is made.  A call
// that fails by nature there (the check, the read open of a counter that
// is not there yet) fails whatever a fault makes it leave, and so is
// dispatched either way.
constexpr Row kLockedRun[] = {
    {Op::CoInitialize,            1, false, false},
    {Op::GetModuleFileNameW,      1, false, false},
    {Op::CanAddEntries,           1, true,  true},   // refused: 5 an answer
    {Op::GetEnvironmentVariableW, 1, false, false},  // made directly
    {Op::GetFileAttributesW,      1, false, false},  // zknew
    {Op::CreateDirectoryW,        1, true,  true},
    {Op::GetFileAttributesW,      2, false, false},  // zknew/files
    {Op::CreateDirectoryW,        2, true,  true},
    {Op::GetFileAttributesW,      3, false, false},  // zknew/tempfiles
    {Op::CreateDirectoryW,        3, true,  true},
    {Op::LockCounter,             1, false, false},
    {Op::CreateFileW,             1, true,  true},   // no counter yet: 2
    {Op::CreateFileW,             2, true,  false},  // OPEN_ALWAYS makes it
    {Op::GetFileType,             1, true,  false},
    {Op::SetFilePointer,          1, true,  true},
    {Op::WriteFile,               1, true,  true},
    {Op::SetEndOfFile,            1, true,  true},
    {Op::CloseHandle,             1, true,  true},
    {Op::WideCharToMultiByte,     1, false, false},
    {Op::MultiByteToWideChar,     1, false, false},
    {Op::CopyFileW,               1, true,  false},
    {Op::GetFileAttributesW,      4, false, false},
    {Op::SetFileAttributesW,      1, true,  false},
    {Op::CreateFileW,             3, true,  false},
    {Op::SetFileTime,             1, true,  false},
    {Op::CloseHandle,             2, true,  true},
    {Op::ShellExecuteA,           1, false, false},
};
// clang-format on

// The calls a complete run makes in `layout`, in their order: in the
// folder in use, where the scratch folder is there and the template is
// writable, all of the fresh one's but the folder's creation and the
// clearing of the attribute.
std::vector<Row> RunOf(const SweptLayout& layout) {
  if (layout.kind == Kind::kLocked) {
    return {std::begin(kLockedRun), std::end(kLockedRun)};
  }
  std::vector<Row> rows;
  for (const Row& row : kRun) {
    if (layout.kind == Kind::kInUse &&
        (row.op == Op::CreateDirectoryW || row.op == Op::SetFileAttributesW)) {
      continue;
    }
    rows.push_back(row);
  }
  return rows;
}

// The row of the call `call` in `layout`'s run, or nothing.
std::optional<Row> RowOf(const SweptLayout& layout, const LogEntry& call) {
  for (const Row& row : RunOf(layout)) {
    if (row.op == call.op && row.nth == call.nth) return row;
  }
  return std::nullopt;
}

std::string CounterLine(int32_t run_number) {
  return std::string(WrittenForm(run_number).view()) + "\r\n";
}

// A complete run makes the table's calls, in its order.
TEST(FaultSweepTest, TheTableListsEveryCallOfACompleteRun) {
  for (const SweptLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    FakePlatform fake;
    LayOutSwept(fake, layout);
    ASSERT_EQ(RunToExit(fake), 0u) << fake.LogText();
    std::vector<std::pair<Op, int>> made;
    for (const LogEntry& entry : fake.Calls(kSwept)) {
      made.emplace_back(entry.op, entry.nth);
    }
    std::vector<std::pair<Op, int>> listed;
    for (const Row& row : RunOf(layout)) listed.emplace_back(row.op, row.nth);
    EXPECT_EQ(made, listed);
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

// The user's files are as they were, and every other file in the scratch
// folder is a new file holding the template, whole.
void CheckNewFiles(const FakePlatform& fake, const SweptLayout& layout) {
  const bool in_use = layout.kind == Kind::kInUse;
  const std::u16string scratch = FakePath(layout.data + "tempfiles/");
  for (const std::u16string& path : fake.Paths()) {
    if (path.rfind(scratch, 0) != 0) continue;
    const std::u16string name = path.substr(scratch.size());
    const auto user_file =
        std::find_if(kUserFiles.begin(), kUserFiles.end(),
                     [&](const auto& f) { return FakePath(f.first) == name; });
    if (in_use && user_file != kUserFiles.end()) continue;
    EXPECT_EQ(name.rfind(u"zknewapp", 0), 0u) << testing::PrintToString(path);
    EXPECT_EQ(fake.FileBytes(path), kTemplate) << testing::PrintToString(path);
  }
  if (!in_use) return;
  for (const auto& [name, bytes] : kUserFiles) {
    EXPECT_EQ(fake.FileBytes(FakePath(layout.data + "tempfiles/" + name)),
              bytes)
        << name;
  }
}

// What one case left: the end it came to, the calls after the fault, and
// that nothing is lost, in this run and in the next one without a fault.
void CheckCase(FakePlatform& fake, const SweepCase& c, const Row& row,
               uint32_t code, const SweptLayout& layout, bool leftover) {
  ASSERT_EQ(fake.FaultsFired(), 1) << fake.LogText();
  const std::vector<LogEntry> after = fake.AfterFault();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().op, Op::ExitProcess);
  EXPECT_EQ(fake.FileBytes(FakePath("/p/files/zktinytemplate.bas")), kTemplate);
  const std::u16string counter_path =
      FakePath(layout.data + "files/counter.txt");
  const std::optional<std::string> counter = fake.FileBytes(counter_path);
  const std::optional<int32_t> stored = StoredCount(counter, layout.old_count);
  EXPECT_TRUE(stored) << "the counter holds \"" << counter.value_or("(none)")
                      << "\"";
  CheckNewFiles(fake, layout);
  if (layout.kind == Kind::kLocked) {
    // Nothing is ever written beside the program.
    FakePlatform untouched;
    LayOutSwept(untouched, layout);
    EXPECT_EQ(ListingOf(fake, "/p/"), ListingOf(untouched, "/p/"));
  }

  const bool fatal = IsFatalError(code) && (leftover ? row.dispatches_leftover
                                                     : row.dispatches_failure);
  const int32_t run_number = layout.old_count.value_or(0) + 1;
  if (fatal) {
    // The end comes at that very call: at most the handle that call's open
    // handed out is closed first.
    EXPECT_EQ(c.status, 255u) << fake.LogText();
    EXPECT_TRUE(fake.EndedAtTheFault());
    EXPECT_EQ(fake.CallCount(Op::CoUninitialize), 0);
  } else {
    // 0 exactly when the open request was accepted (above 32) for a file
    // that is there.
    const std::vector<LogEntry> opens = fake.Calls({Op::ShellExecuteA});
    const bool accepted = opens.size() == 1 && opens[0].result > 32;
    const bool file_there =
        accepted && fake.FileBytes(opens[0].path).has_value();
    EXPECT_EQ(c.status, accepted && file_there ? 0u : 1u) << fake.LogText();
    EXPECT_EQ(fake.OpenHandleCount(), 0) << fake.LogText();
    EXPECT_EQ(fake.CallCount(Op::CoUninitialize), 1);
    const std::vector<LogEntry>& log = fake.log();
    EXPECT_EQ(log[log.size() - 2].op, Op::CoUninitialize);
    if (row.op == Op::GetModuleFileNameW && !leftover) {
      // No program folder: nothing is touched or opened.
      for (const LogEntry& entry : after) {
        EXPECT_EQ(kSwept.count(entry.op), 0u) << testing::PrintToString(entry);
      }
      EXPECT_EQ(stored, layout.old_count.value_or(0));
    } else {
      // The later steps are still attempted: the copy and the open
      // request, for the new file of the run's number.
      const bool conversion_failed =
          !leftover && (row.op == Op::WideCharToMultiByte ||
                        row.op == Op::MultiByteToWideChar);
      EXPECT_EQ(fake.CallCount(Op::CopyFileW), conversion_failed ? 0 : 1);
      EXPECT_EQ(opens.size(), conversion_failed ? 0u : 1u);
      if (!opens.empty() && stored == run_number) {
        EXPECT_EQ(opens[0].path, FakePath(layout.data + "tempfiles/zknewapp" +
                                          std::to_string(run_number) + ".bas"));
      }
    }
  }

  // The next run without a fault goes on from the stored count.
  if (!stored) return;
  fake.EndProcess();
  fake.ClearFailures();
  fake.ClearLog();
  ASSERT_EQ(RunToExit(fake), 0u) << fake.LogText();
  const int32_t next = *stored + 1;
  EXPECT_EQ(fake.FileBytes(counter_path), CounterLine(next));
  EXPECT_EQ(fake.FileBytes(FakePath(layout.data + "tempfiles/zknewapp" +
                                    std::to_string(next) + ".bas")),
            kTemplate);
  CheckNewFiles(fake, layout);
}

TEST(FaultSweepTest, EveryCallFailingInTurn) {
  for (const SweptLayout& layout : kLayouts) {
    for (const bool leftover : {false, true}) {
      // 0: each call's own default code.
      for (const uint32_t code :
           {0u, kErrorArenaTrashed, kErrorInvalidBlock, kErrorBadEnvironment}) {
        SCOPED_TRACE(std::string(layout.name) + ": " +
                     (leftover ? "succeeds, leaving " : "fails with ") +
                     std::to_string(code));
        SweepFaults(
            {.ops = kSwept, .error = code, .returns_ok = leftover},
            [&](FakePlatform& fake) { LayOutSwept(fake, layout); },
            [](FakePlatform& fake) { ProcessEntry(fake); },
            [&](FakePlatform& fake, const SweepCase& c) {
              const std::optional<Row> row = RowOf(layout, c.call);
              ASSERT_TRUE(row) << "a call the table does not list";
              CheckCase(fake, c, *row, code, layout, leftover);
            });
      }
    }
  }
}

}  // namespace
}  // namespace zknew
