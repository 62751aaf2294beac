// Every platform call of one whole process, made to fail in turn: once the
// Win32 way and once succeeding while leaving a code behind, each with a
// code that is not fatal and with each of 7, 9 and 10.  For every case the
// exit status, the calls made afterwards, the files left and the handles
// still open are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame/process_frame.h"
#include "generator/number_text.h"
#include "platform/fake_platform.h"
#include "platform/guarded_call.h"

namespace zknew {
namespace {

constexpr char kTemplate[] = "10 PRINT \"NEW\"\r\n";

// A ready program folder without a scratch folder, so that one run makes
// every kind of call: the run number is 42.
void LayOut(FakePlatform& fake) {
  fake.AddFolder(FakePath("/p"));
  fake.AddFolder(FakePath("/p/files"));
  fake.AddFile(FakePath("/p/files/counter.txt"), " 41\r\n");
  fake.AddFile(FakePath("/p/files/zktinytemplate.bas"), kTemplate);
  fake.SetModulePath(FakePath("/p/zknew"));
}

// One call of a complete run, in the order the run makes them, and whether
// its caller dispatches it when it fails the Win32 way and when it succeeds
// but leaves a code behind.
struct Row {
  Op op;
  int nth;
  bool dispatches_failure;
  bool dispatches_leftover;
};

// clang-format off
constexpr Row kRun[] = {
    {Op::CoInitialize,        1, false, false},  // its result is not looked at
    {Op::GetModuleFileNameW,  1, false, false},  // made directly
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
    {Op::SetEndOfFile,        1, true,  true},   // the emptying
    {Op::WriteFile,           1, true,  true},   // the written form
    {Op::WriteFile,           2, true,  true},   // CR LF
    {Op::SetEndOfFile,        2, true,  true},   // the cut at the close
    {Op::CloseHandle,         2, true,  true},
    {Op::WideCharToMultiByte, 1, false, false},  // made directly
    {Op::MultiByteToWideChar, 1, false, false},
    {Op::CopyFileW,           1, true,  false},  // judged by its result
    {Op::ShellExecuteA,       1, false, false},  // its result is dropped
};
// clang-format on

// Calls that only carry the guard or end the process.
bool Bookkeeping(Op op) {
  return op == Op::SetErrorMode || op == Op::SetLastError ||
         op == Op::GetLastError || op == Op::UnlockCounter ||
         op == Op::CoUninitialize || op == Op::ExitProcess ||
         op == Op::GetVersionExA;
}

int Count(const std::vector<LogEntry>& log, Op op) {
  return static_cast<int>(std::count_if(
      log.begin(), log.end(), [op](const LogEntry& e) { return e.op == op; }));
}

// The index in `log` of the nth call of `op`.
std::optional<size_t> IndexOf(const std::vector<LogEntry>& log, Op op,
                              int nth) {
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].op == op && --nth == 0) return i;
  }
  return std::nullopt;
}

std::string CounterLine(int32_t run_number) {
  return std::string(WrittenForm(run_number).view()) + "\r\n";
}

TEST(FaultSweepTest, TheTableListsEveryCallOfACompleteRun) {
  FakePlatform fake;
  LayOut(fake);
  ASSERT_EQ(RunToExit(fake), 0u);
  std::vector<std::string> made;
  for (const LogEntry& entry : fake.log()) {
    if (!Bookkeeping(entry.op)) made.push_back(OpName(entry.op));
  }
  std::vector<std::string> listed;
  for (const Row& row : kRun) listed.push_back(OpName(row.op));
  EXPECT_EQ(made, listed);
}

TEST(FaultSweepTest, EveryCallFailingInTurn) {
  int cases = 0;
  for (const Row& row : kRun) {
    for (const bool leftover : {false, true}) {
      for (const uint32_t code :
           {FakePlatform::DefaultError(row.op), kErrorArenaTrashed,
            kErrorInvalidBlock, kErrorBadEnvironment}) {
        SCOPED_TRACE(std::string(OpName(row.op)) + " #" +
                     std::to_string(row.nth) +
                     (leftover ? " succeeds, leaving " : " fails with ") +
                     std::to_string(code));
        ++cases;
        FakePlatform fake;
        LayOut(fake);
        fake.Fail(row.op,
                  {.nth = row.nth, .error = code, .returns_ok = leftover});
        const uint32_t status = RunToExit(fake);
        ASSERT_EQ(fake.FailuresFired(), 1) << fake.LogText();
        const std::vector<LogEntry>& log = fake.log();
        const size_t failed_at = IndexOf(log, row.op, row.nth).value();
        std::vector<Op> after;
        for (size_t i = failed_at + 1; i < log.size(); ++i) {
          if (log[i].op != Op::SetErrorMode && log[i].op != Op::SetLastError &&
              log[i].op != Op::GetLastError) {
            after.push_back(log[i].op);
          }
        }
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), Op::ExitProcess);

        const bool fatal =
            IsFatalError(code) &&
            (leftover ? row.dispatches_leftover : row.dispatches_failure);
        if (fatal) {
          // The end comes at that very call: at most the handle that call's
          // open handed out is closed first.
          EXPECT_EQ(status, 255u) << fake.LogText();
          after.pop_back();
          EXPECT_LE(after.size(), 1u) << fake.LogText();
          if (!after.empty()) {
            EXPECT_EQ(after[0], Op::CloseHandle);
          }
          EXPECT_EQ(Count(log, Op::CoUninitialize), 0);
          continue;
        }

        EXPECT_EQ(status, 0u) << fake.LogText();
        EXPECT_EQ(fake.OpenHandleCount(), 0) << fake.LogText();
        EXPECT_EQ(Count(log, Op::CoUninitialize), 1);
        EXPECT_EQ(log[log.size() - 2].op, Op::CoUninitialize);
        EXPECT_EQ(fake.FileBytes(FakePath("/p/files/zktinytemplate.bas")),
                  kTemplate);

        if (row.op == Op::GetModuleFileNameW && !leftover) {
          // No program folder: nothing is touched and nothing is opened.
          for (const Op op : after) {
            EXPECT_TRUE(Bookkeeping(op)) << OpName(op);
          }
          EXPECT_EQ(fake.FileBytes(FakePath("/p/files/counter.txt")),
                    " 41\r\n");
          EXPECT_FALSE(fake.Exists(FakePath("/p/tempfiles")));
          continue;
        }
        // Every later step is still attempted.
        EXPECT_EQ(Count(log, Op::CreateFileW), 2) << fake.LogText();
        const bool conversion_failed =
            !leftover && (row.op == Op::WideCharToMultiByte ||
                          row.op == Op::MultiByteToWideChar);
        EXPECT_EQ(Count(log, Op::CopyFileW), conversion_failed ? 0 : 1);
        EXPECT_EQ(Count(log, Op::ShellExecuteA), conversion_failed ? 0 : 1);

        // The counter holds a run number's line; after a failed write only
        // the other write's bytes; its old line when the write open failed;
        // nothing when the open failed just after emptying it.
        const std::string counter =
            fake.FileBytes(FakePath("/p/files/counter.txt")).value();
        std::optional<int32_t> stored;
        bool expected_counter =
            counter == " 41\r\n" || counter == "\r\n" ||
            (counter.empty() && row.op == Op::SetEndOfFile && row.nth == 1);
        for (const int32_t run_number : {42, 1}) {
          if (counter == CounterLine(run_number)) stored = run_number;
          expected_counter =
              expected_counter || counter == WrittenForm(run_number).view();
        }
        EXPECT_TRUE(stored || expected_counter) << counter;

        // The new file exists exactly when the copy succeeded, under the
        // number the counter holds.
        const auto copies = fake.Calls(Op::CopyFileW);
        const bool copied =
            !copies.empty() && copies[0].text.ends_with("-> TRUE");
        int new_files = 0;
        for (const std::string& line : fake.Listing()) {
          if (line.find("/p/tempfiles/zknewapp") != std::string::npos) {
            ++new_files;
            EXPECT_NE(
                line.find(stored ? "zknewapp" + std::to_string(*stored) + ".bas"
                                 : std::string("zknewapp")),
                std::string::npos)
                << line;
          }
        }
        EXPECT_EQ(new_files, copied ? 1 : 0) << fake.LogText();
      }
    }
  }
  EXPECT_EQ(cases, 22 * 2 * 4);
}

}  // namespace
}  // namespace zknew
