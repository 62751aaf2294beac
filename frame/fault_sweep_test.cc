// Every platform call of one whole process, made to fail in turn: once the
// Win32 way and once succeeding while leaving a code behind, each with a
// code that is not fatal and with each of 7, 9 and 10.  For every case the
// exit status, the calls made afterwards and the handles still open are
// checked, and that nothing is lost: the user's earlier new files stay as
// they are, the counter holds the old count or the new one as a whole line,
// a new file is the whole template or absent, and the next run without a
// fault goes on from the stored count.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame/run_to_exit.h"
#include "generator/number_text.h"
#include "platform/fake_platform.h"
#include "platform/guarded_call.h"

namespace zknew {
namespace {

constexpr char kTemplate[] = "10 PRINT \"NEW\"\r\n";
constexpr char kOldCounter[] = " 41\r\n";

// Earlier new files that the user has written in: run 1's, and run 41's,
// the last one the counter names.
const std::vector<std::pair<std::string, std::string>> kUserFiles = {
    {"/p/tempfiles/zknewapp1.bas", "10 PRINT \"MY FIRST\"\r\n"},
    {"/p/tempfiles/zknewapp41.bas", "10 PRINT \"MY LATEST\"\r\n"},
};

// A ready program folder whose counter makes the run number 42: without a
// scratch folder and with a read-only template, so that one run makes every
// kind of call, or with the scratch folder and the user's files in it.
void LayOut(FakePlatform& fake, bool in_use = false) {
  fake.AddFolder(FakePath("/p"));
  fake.AddFolder(FakePath("/p/files"));
  fake.AddFile(FakePath("/p/files/counter.txt"), kOldCounter);
  fake.AddFile(FakePath("/p/files/zktinytemplate.bas"), kTemplate);
  if (!in_use) fake.SetReadOnly(FakePath("/p/files/zktinytemplate.bas"));
  if (in_use) {
    fake.AddFolder(FakePath("/p/tempfiles"));
    for (const auto& [path, bytes] : kUserFiles) {
      fake.AddFile(FakePath(path), bytes);
    }
  }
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
    {Op::WriteFile,           1, true,  true},   // the whole new line
    {Op::SetEndOfFile,        1, true,  true},   // the cut at the close
    {Op::CloseHandle,         2, true,  true},
    {Op::WideCharToMultiByte, 1, false, false},  // made directly
    {Op::MultiByteToWideChar, 1, false, false},
    {Op::CopyFileW,           1, true,  false},  // judged by its result
    {Op::GetFileAttributesW,  2, false, false},  // the new file: read-only?
    {Op::SetFileAttributesW,  1, true,  false},  // judged by its result
    {Op::ShellExecuteA,       1, false, false},  // its result decides the status
};
// clang-format on

// Calls that cannot fail (they carry the guard, release the lock or end the
// process), and the platform guard's query, which the frame's tests cover.
bool Bookkeeping(Op op) {
  return !InfoOf(op).can_fail || op == Op::GetVersionExA;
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

// The number a counter file's bytes store when they are one whole line.
std::optional<int32_t> StoredLine(const std::string& counter) {
  for (const int32_t count : {41, 42}) {
    if (counter == CounterLine(count)) return count;
  }
  return std::nullopt;
}

// The user's files are as they were, and every other new file is the
// template, whole.  Returns how many such new files there are.
int CheckNewFiles(const FakePlatform& fake, bool in_use) {
  for (const auto& [path, bytes] : kUserFiles) {
    if (in_use) {
      EXPECT_EQ(fake.FileBytes(FakePath(path)), bytes) << path;
    }
  }
  int new_files = 0;
  for (const std::string& line : fake.Listing()) {
    const size_t name = line.find("/p/tempfiles/zknewapp");
    if (name == std::string::npos) continue;
    const std::string path = line.substr(name, line.find(' ', name) - name);
    const bool user_file =
        in_use && std::any_of(kUserFiles.begin(), kUserFiles.end(),
                              [&](const auto& f) { return f.first == path; });
    if (user_file) continue;
    ++new_files;
    EXPECT_EQ(fake.FileBytes(FakePath(path)), kTemplate) << path;
  }
  return new_files;
}

TEST(FaultSweepTest, EveryCallFailingInTurn) {
  int cases = 0;
  for (const bool in_use : {false, true}) {
    for (const Row& row : kRun) {
      for (const bool leftover : {false, true}) {
        for (const uint32_t code :
             {InfoOf(row.op).default_error, kErrorArenaTrashed,
              kErrorInvalidBlock, kErrorBadEnvironment}) {
          SCOPED_TRACE(std::string(in_use ? "in use: " : "fresh: ") +
                       OpName(row.op) + " #" + std::to_string(row.nth) +
                       (leftover ? " succeeds, leaving " : " fails with ") +
                       std::to_string(code));
          FakePlatform fake;
          LayOut(fake, in_use);
          fake.Fail(row.op,
                    {.nth = row.nth, .error = code, .returns_ok = leftover});
          const uint32_t status = RunToExit(fake);
          // The scratch folder exists already: no creation to fail; the
          // template is writable: no attribute to clear.
          if (in_use && (row.op == Op::CreateDirectoryW ||
                         row.op == Op::SetFileAttributesW)) {
            EXPECT_EQ(fake.FaultsFired(), 0);
            continue;
          }
          ++cases;
          ASSERT_EQ(fake.FaultsFired(), 1) << fake.LogText();
          const std::vector<LogEntry>& log = fake.log();
          const size_t failed_at = fake.fault_indices()[0];
          EXPECT_EQ(log[failed_at].op, row.op);
          EXPECT_EQ(
              std::count_if(log.begin(), log.begin() + failed_at + 1,
                            [&](const LogEntry& e) { return e.op == row.op; }),
              row.nth);
          const std::vector<LogEntry> after = fake.AfterFault();
          ASSERT_FALSE(after.empty());
          EXPECT_EQ(after.back().op, Op::ExitProcess);
          EXPECT_EQ(fake.FileBytes(FakePath("/p/files/zktinytemplate.bas")),
                    kTemplate);
          const std::string counter =
              fake.FileBytes(FakePath("/p/files/counter.txt")).value();
          const std::optional<int32_t> stored = StoredLine(counter);
          EXPECT_TRUE(stored) << "the counter holds \"" << counter << "\"";
          CheckNewFiles(fake, in_use);

          const bool fatal =
              IsFatalError(code) &&
              (leftover ? row.dispatches_leftover : row.dispatches_failure);
          if (fatal) {
            // The end comes at that very call: at most the handle that
            // call's open handed out is closed first.
            EXPECT_EQ(status, 255u) << fake.LogText();
            EXPECT_TRUE(fake.EndedAtTheFault());
            EXPECT_EQ(fake.CallCount(Op::CoUninitialize), 0);
          } else {
            // 0 exactly when the open request was accepted for a file that
            // is there.
            const auto opens = fake.Lines({Op::ShellExecuteA});
            const bool accepted =
                opens.size() == 1 && !opens[0].ends_with("-> 31");
            const bool file_there =
                accepted &&
                fake.FileBytes(FakePath(opens[0].substr(
                    opens[0].find("/p/"),
                    opens[0].find(".bas") + 4 - opens[0].find("/p/"))));
            EXPECT_EQ(status, accepted && file_there ? 0u : 1u)
                << fake.LogText();
            EXPECT_EQ(fake.OpenHandleCount(), 0) << fake.LogText();
            EXPECT_EQ(fake.CallCount(Op::CoUninitialize), 1);
            EXPECT_EQ(log[log.size() - 2].op, Op::CoUninitialize);
            if (row.op == Op::GetModuleFileNameW && !leftover) {
              // No program folder: nothing is touched or opened.
              for (const LogEntry& entry : after) {
                EXPECT_TRUE(Bookkeeping(entry.op)) << entry.text;
              }
              EXPECT_EQ(counter, kOldCounter);
            } else {
              // The later steps are still attempted: the copy and the open
              // request, for the new file of the run's number.
              const bool conversion_failed =
                  !leftover && (row.op == Op::WideCharToMultiByte ||
                                row.op == Op::MultiByteToWideChar);
              EXPECT_EQ(fake.CallCount(Op::CopyFileW),
                        conversion_failed ? 0 : 1);
              EXPECT_EQ(opens.size(), conversion_failed ? 0u : 1u);
              if (!opens.empty() && stored == 42) {
                EXPECT_NE(opens[0].find("zknewapp42.bas"), std::string::npos)
                    << opens[0];
              }
            }
          }

          // The next run without a fault goes on from the stored count.
          if (!stored) continue;
          fake.EndProcess();
          fake.ClearFailures();
          fake.ClearLog();
          ASSERT_EQ(RunToExit(fake), 0u);
          const int32_t next = *stored + 1;
          EXPECT_EQ(fake.FileBytes(FakePath("/p/files/counter.txt")),
                    CounterLine(next));
          EXPECT_EQ(fake.FileBytes(FakePath("/p/tempfiles/zknewapp" +
                                            std::to_string(next) + ".bas")),
                    kTemplate);
          CheckNewFiles(fake, in_use);
        }
      }
    }
  }
  // Each layout: every call, failing or leaving a code, with four codes; the
  // layout in use has no folder creation and no attribute to clear.
  EXPECT_EQ(cases, 22 * 2 * 4 + 20 * 2 * 4);
}

}  // namespace
}  // namespace zknew
