#include "generator/new_file_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/guarded_call.h"
#include "testing/fake_platform.h"
#include "testing/fault_sweep.h"
#include "testing/program_folder_layout.h"

namespace zknew {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kTemplate = "10 PRINT \"HELLO\"\r\n";

std::string ShellLine(const std::string& file) {
  return "ShellExecuteA(\"Open\", \"" + file + "\", \"\", \"\", 1) -> 42";
}

const OpSet kRunOps = {Op::GetModuleFileNameW,
                       Op::GetFileAttributesW,
                       Op::CreateDirectoryW,
                       Op::CopyFileW,
                       Op::DeleteFileW,
                       Op::SetFileAttributesW,
                       Op::GetSystemTimeAsFileTime,
                       Op::SetFileTime,
                       Op::ShellExecuteA};

// FILE_ATTRIBUTE_ARCHIVE, which a file laid out on the fake has.
constexpr uint32_t kArchive = 0x20;

TEST(NewFileRunTest, CopiesTheTemplateUnderTheRunNumberAndOpensIt) {
  FakePlatform fake;
  LayOut(fake, {.template_bytes = kTemplate});

  EXPECT_EQ(NewFileRun(fake), kRunSucceeded);

  EXPECT_EQ(fake.FileBytes(FakePath("/p/tempfiles/zknewapp7.bas")), kTemplate);
  EXPECT_EQ(fake.FileBytes(FakePath("/p/files/counter.txt")), " 7\r\n");
  EXPECT_THAT(fake.log().Lines(kRunOps),
              ElementsAre("GetModuleFileNameW(size 264) -> 8",
                          "GetFileAttributesW(/p/zkinstalled.txt) -> INVALID",
                          "GetFileAttributesW(/p/tempfiles) -> 0x10",
                          "CopyFileW(/p/files/zktinytemplate.bas, "
                          "/p/tempfiles/zknewapp7.bas, TRUE) -> TRUE",
                          "GetFileAttributesW(/p/tempfiles/zknewapp7.bas) "
                          "-> 0x20",
                          "GetSystemTimeAsFileTime() -> 134116992000000000",
                          "SetFileTime(#4, null, null, 134116992000000000) "
                          "-> TRUE",
                          ShellLine("/p/tempfiles/zknewapp7.bas")));
  // Only the file operations go through the guard.
  EXPECT_THAT(fake.log().UnguardedCalls(), IsEmpty());
  EXPECT_THAT(
      fake.log().GuardedCalls({Op::GetModuleFileNameW, Op::GetFileAttributesW,
                               Op::WideCharToMultiByte, Op::MultiByteToWideChar,
                               Op::GetSystemTimeAsFileTime, Op::ShellExecuteA}),
      IsEmpty());
  EXPECT_EQ(fake.OpenHandleCount(), 0);
}

// What a run returns, or the status the process ends with at a fatal code.
using End = std::variant<int32_t, uint32_t>;

TEST(NewFileRunTest, EveryStepRunsWhateverHappenedBefore) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    int run_number;
    bool creates;                         // CreateDirectoryW is called
    std::optional<std::string> counter;   // the counter file afterwards
    std::optional<std::string> new_file;  // the new file afterwards
    bool opens;                           // the shell open request is made
    // What the run returns, or the status the process ends with instead.
    End end = kRunSucceeded;
    int pauses = 0;  // Sleep calls while the counter is held
  };
  const End fails = kRunFailed;
  const End ends_fatally = kExitFatal;
  const auto remove = [](const char* path) {
    return [path](FakePlatform& fake) { fake.Remove(FakePath(path)); };
  };
  const std::vector<Case> cases = {
      {"scratch folder missing", remove("/p/tempfiles"), 7, true, " 7\r\n",
       kTemplate, true},
      {"plain file named tempfiles",
       [](FakePlatform& fake) { fake.AddFile(FakePath("/p/tempfiles"), "x"); },
       7, true, " 7\r\n", std::nullopt, true, fails},
      {"scratch folder cannot be created",
       [](FakePlatform& fake) {
         fake.Remove(FakePath("/p/tempfiles"));
         fake.SetReadOnly(FakePath("/p"));
       },
       7, true, " 7\r\n", std::nullopt, true, fails},
      {"counter file missing", remove("/p/files/counter.txt"), 1, false,
       " 1\r\n", kTemplate, true},
      {"folder files missing", remove("/p/files"), 1, false, std::nullopt,
       std::nullopt, true, fails},
      {"template missing", remove("/p/files/zktinytemplate.bas"), 7, false,
       " 7\r\n", std::nullopt, true, fails},
      // A file of the new file's name may hold what the user wrote after
      // an earlier run of that number: it is kept, and opened.
      {"new file name taken",
       [](FakePlatform& fake) {
         fake.AddFile(FakePath("/p/tempfiles/zknewapp7.bas"), "older");
       },
       7, false, " 7\r\n", "older", true},
      {"template missing, the name taken: the user's file is opened",
       [](FakePlatform& fake) {
         fake.Remove(FakePath("/p/files/zktinytemplate.bas"));
         fake.AddFile(FakePath("/p/tempfiles/zknewapp7.bas"), "10 REM MINE");
       },
       7, false, " 7\r\n", "10 REM MINE", true},
      {"a folder has the new file's name",
       [](FakePlatform& fake) {
         fake.AddFolder(FakePath("/p/tempfiles/zknewapp7.bas"));
       },
       7, false, " 7\r\n", std::nullopt, true, fails},
      // Only a file on disk is the new file: not a FIFO, not a device.
      {"a pipe has the new file's name",
       [](FakePlatform& fake) {
         fake.AddNonDiskFile(FakePath("/p/tempfiles/zknewapp7.bas"),
                             kFileTypePipe);
       },
       7, false, " 7\r\n", "", true, fails},
      {"a device has the new file's name",
       [](FakePlatform& fake) {
         fake.AddNonDiskFile(FakePath("/p/tempfiles/zknewapp7.bas"),
                             kFileTypeChar);
       },
       7, false, " 7\r\n", "", true, fails},
      {"counter cannot be read, an earlier zknewapp1.bas is kept",
       [](FakePlatform& fake) {
         fake.AddFile(FakePath("/p/tempfiles/zknewapp1.bas"), "10 REM MINE");
         fake.Fail(Op::ReadFile, {.nth = 1, .error = kErrorAccessDenied});
       },
       1, false, " 6\r\n", "10 REM MINE", true},
      // Another process holds the counter for a moment: it is waited for.
      {"counter held for 300 ms",
       [](FakePlatform& fake) {
         fake.AddFile(FakePath("/p/tempfiles/zknewapp1.bas"), "10 REM MINE");
         fake.HoldFile(FakePath("/p/files/counter.txt"), 300);
       },
       7, false, " 7\r\n", kTemplate, true, kRunSucceeded, 6},
      {"counter held throughout: the count and zknewapp1.bas are kept",
       [](FakePlatform& fake) {
         fake.AddFile(FakePath("/p/tempfiles/zknewapp1.bas"), "10 REM MINE");
         fake.HoldFile(FakePath("/p/files/counter.txt"), 60'000);
       },
       1, false, " 6\r\n", "10 REM MINE", true, kRunSucceeded, 40},
      {"counter held between its read and its write",
       [](FakePlatform& fake) {
         fake.OnCall(Op::CloseHandle, [&fake] {
           if (fake.log().CallCount(Op::CloseHandle) == 1) {
             fake.HoldFile(FakePath("/p/files/counter.txt"), 120);
           }
         });
       },
       7, false, " 7\r\n", kTemplate, true, kRunSucceeded, 3},
      {"counter open refused: not waited for",
       [](FakePlatform& fake) {
         fake.Fail(Op::CreateFileW, {.nth = 1, .error = kErrorAccessDenied});
       },
       1, false, " 6\r\n", kTemplate, true},
      {"shell open fails",
       [](FakePlatform& fake) { fake.Fail(Op::ShellExecuteA); }, 7, false,
       " 7\r\n", kTemplate, true, fails},
      {"copy succeeds but leaves a fatal code",
       [](FakePlatform& fake) {
         fake.Fail(Op::CopyFileW,
                   {.error = kErrorArenaTrashed, .returns_ok = true});
       },
       7, false, " 7\r\n", kTemplate, true},
      {"copy fails", [](FakePlatform& fake) { fake.Fail(Op::CopyFileW); }, 7,
       false, " 7\r\n", std::nullopt, true, fails},
      {"copy fails with a fatal code",
       [](FakePlatform& fake) {
         fake.Fail(Op::CopyFileW, {.error = kErrorArenaTrashed});
       },
       7, false, " 7\r\n", std::nullopt, false, ends_fatally},
      {"creation fails with a fatal code",
       [](FakePlatform& fake) {
         fake.Remove(FakePath("/p/tempfiles"));
         fake.Fail(Op::CreateDirectoryW, {.error = kErrorBadEnvironment});
       },
       6, true, " 6\r\n", std::nullopt, false, ends_fatally},
      {"creation succeeds but leaves a fatal code",
       [](FakePlatform& fake) {
         fake.Remove(FakePath("/p/tempfiles"));
         fake.Fail(Op::CreateDirectoryW,
                   {.error = kErrorInvalidBlock, .returns_ok = true});
       },
       6, true, " 6\r\n", std::nullopt, false, ends_fatally},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    LayOut(fake, {.template_bytes = kTemplate});
    c.arrange(fake);
    fake.ClearLog();

    int32_t result = -1;
    const auto status = ExitStatusOf([&] { result = NewFileRun(fake); });

    EXPECT_EQ(c.end, status ? End(*status) : End(result)) << fake.log().Text();
    EXPECT_EQ(fake.log().CallCount(Op::Sleep), c.pauses);
    for (const LogEntry& pause : fake.log().Calls({Op::Sleep})) {
      EXPECT_EQ(pause.number, 50u);
    }
    const std::string file =
        "/p/tempfiles/zknewapp" + std::to_string(c.run_number) + ".bas";
    EXPECT_EQ(fake.FileBytes(FakePath(file)), c.new_file);
    EXPECT_EQ(fake.FileBytes(FakePath("/p/files/counter.txt")), c.counter);
    EXPECT_EQ(fake.log().CallCount(Op::CreateDirectoryW), c.creates ? 1 : 0);
    const std::vector<LogEntry> opens = fake.log().Calls({Op::ShellExecuteA});
    ASSERT_EQ(opens.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(opens[0].path, FakePath(file));
      EXPECT_EQ(opens[0].number, 1u);
    }
    if (status) {
      EXPECT_EQ(fake.log().entries().back().op, Op::ExitProcess);
      EXPECT_EQ(fake.log().entries().back().number, kExitFatal);
    }
    EXPECT_EQ(fake.OpenHandleCount(), 0);
  }
}

// The copy carries the template's attributes and last-write time over: a
// read-only template would give a file the user cannot save, one in a
// folder hidden with everything in it a file the user cannot see, and
// every new file would be dated when the template was.  One change takes
// read-only, hidden and system away, the new file is dated at the run, and
// the template stays as it is.  Neither is a step the run depends on.
TEST(NewFileRunTest, NewFileIsTheUsersToSeeAndSaveAndDatedNow) {
  const uint32_t kCarried =
      kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeSystem;
  struct Case {
    const char* name;
    uint32_t template_attributes;
    std::optional<Op> failing;  // fails at the dating's calls: the nth
    Fault fault;
    uint32_t new_file_attributes;
    std::optional<uint32_t> changed_to;  // what SetFileAttributesW is given
    bool dated;  // the new file's last-write time is the run's
  };
  const Case cases[] = {
      {"plain template",
       kArchive,
       std::nullopt,
       {},
       kArchive,
       std::nullopt,
       true},
      {"read-only",
       kArchive | kFileAttributeReadOnly,
       std::nullopt,
       {},
       kArchive,
       kArchive,
       true},
      {"hidden, system and read-only",
       kArchive | kCarried,
       std::nullopt,
       {},
       kArchive,
       kArchive,
       true},
      {"hidden, without the archive bit",
       kFileAttributeHidden,
       std::nullopt,
       {},
       kFileAttributeNormal,
       kFileAttributeNormal,
       true},
      {"the change fails",
       kArchive | kCarried,
       Op::SetFileAttributesW,
       {},
       kArchive | kCarried,
       kArchive,
       true},
      {"the change leaves a code",
       kArchive | kFileAttributeHidden,
       Op::SetFileAttributesW,
       {.error = kErrorAccessDenied, .returns_ok = true},
       kArchive,
       kArchive,
       true},
      {"the open to date it fails",
       kArchive | kFileAttributeReadOnly,
       Op::CreateFileW,
       {.nth = 3},
       kArchive,
       kArchive,
       false},
      {"dating fails",
       kArchive,
       Op::SetFileTime,
       {},
       kArchive,
       std::nullopt,
       false},
      {"dating leaves a code",
       kArchive,
       Op::SetFileTime,
       {.error = kErrorAccessDenied, .returns_ok = true},
       kArchive,
       std::nullopt,
       true},
      {"the close after dating fails",
       kArchive,
       Op::CloseHandle,
       {.nth = 3},
       kArchive,
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    LayOut(fake, {.template_bytes = kTemplate});
    const std::u16string source = FakePath("/p/files/zktinytemplate.bas");
    const std::u16string file = FakePath("/p/tempfiles/zknewapp7.bas");
    fake.SetAttributes(source, c.template_attributes);
    if (c.failing) fake.Fail(*c.failing, c.fault);
    const uint64_t template_time = fake.LastWriteTime(source);
    const uint64_t run_time = fake.SystemTime();
    ASSERT_NE(template_time, run_time);

    EXPECT_EQ(NewFileRun(fake), kRunSucceeded);

    EXPECT_EQ(fake.FileBytes(file), kTemplate);
    EXPECT_EQ(fake.Attributes(file), c.new_file_attributes);
    EXPECT_EQ(fake.LastWriteTime(file), c.dated ? run_time : template_time);
    EXPECT_EQ(fake.Attributes(source), c.template_attributes);
    EXPECT_EQ(fake.LastWriteTime(source), template_time);
    // Guarded, on the new file alone, once at most.
    const std::vector<LogEntry> changes =
        fake.log().GuardedCalls({Op::SetFileAttributesW});
    ASSERT_EQ(changes.size(), c.changed_to ? 1u : 0u);
    if (c.changed_to) {
      EXPECT_EQ(changes[0].path, file);
      EXPECT_EQ(changes[0].number, *c.changed_to);
    }
    EXPECT_THAT(fake.log().UnguardedCalls(), IsEmpty());
    for (const LogEntry& open : fake.log().Calls({Op::CreateFileW})) {
      if (open.access == kFileWriteAttributes) {
        EXPECT_EQ(open.path, file);
      }
    }
    EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 1);
    EXPECT_EQ(fake.OpenHandleCount(), 0);
  }
}

// Where the copy makes a file of its own, writable by its owner and dated
// when it was made (the POSIX copy), nothing follows the copy but the open
// request: no question about the new file's attributes, no change, no
// date.
TEST(NewFileRunTest, CopyThatCarriesNothingOverIsLeftAsItIs) {
  FakePlatform fake;
  LayOut(fake, {.template_bytes = kTemplate});
  fake.SetCopyCarriesAttributes(false);
  fake.SetAttributes(FakePath("/p/files/zktinytemplate.bas"),
                     kArchive | kFileAttributeReadOnly | kFileAttributeHidden);

  EXPECT_EQ(NewFileRun(fake), kRunSucceeded);

  const std::u16string file = FakePath("/p/tempfiles/zknewapp7.bas");
  EXPECT_EQ(fake.Attributes(file), kArchive);
  EXPECT_EQ(fake.LastWriteTime(file), fake.SystemTime());
  std::vector<LogEntry> after_copy;
  for (const LogEntry& entry : fake.log().Calls(kFileOps)) {
    if (!after_copy.empty() || entry.op == Op::CopyFileW) {
      after_copy.push_back(entry);
    }
  }
  ASSERT_EQ(after_copy.size(), 1u);
  EXPECT_EQ(fake.log().CallCount(Op::GetSystemTimeAsFileTime), 0);
}

// A copy that fails on a full disk may leave the file it made, empty or
// cut: where it does, that file is removed, and only after such a failure,
// which means the copy made it.  Any other failure leaves the name as it
// is: a file the user had there, or one another process made meanwhile,
// stays.  Nothing is asked about the name before the copy.
TEST(NewFileRunTest, FailedCopyLeavesNothingOfItsOwn) {
  const std::u16string file = FakePath("/p/tempfiles/zknewapp7.bas");
  const std::u16string source = FakePath("/p/files/zktinytemplate.bas");
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    std::optional<std::string> left;  // at the new file's name afterwards
    int32_t result;
    int removals;  // DeleteFileW of the new file's name
  };
  const auto room = [](uint64_t bytes) {
    return [bytes](FakePlatform& fake) { fake.SetRoomForCopies(bytes); };
  };
  const auto mine = [&](FakePlatform& fake) { fake.AddFile(file, "10 MINE"); };
  // Another process makes the file just as the copy fails on its source.
  const auto theirs_meanwhile = [&](FakePlatform& fake) {
    fake.OnCall(Op::CopyFileW,
                [&fake, &file] { fake.AddFile(file, "10 THEIRS"); });
  };
  const std::vector<Case> cases = {
      {"full disk: the empty file is removed", room(0), std::nullopt,
       kRunFailed, 1},
      {"room for 5 bytes: the cut file is removed", room(5), std::nullopt,
       kRunFailed, 1},
      {"the removal fails: what it left stays, and the run fails",
       [](FakePlatform& fake) {
         fake.SetRoomForCopies(5);
         fake.Fail(Op::DeleteFileW);
       },
       kTemplate.substr(0, 5), kRunFailed, 1},
      {"a full disk that Windows reports for the handle",
       [](FakePlatform& fake) {
         fake.Fail(Op::CopyFileW, {.error = kErrorHandleDiskFull});
       },
       std::nullopt, kRunFailed, 1},
      // Nothing was made: there is nothing to remove.
      {"template missing, the name free",
       [&](FakePlatform& fake) { fake.Remove(source); }, std::nullopt,
       kRunFailed, 0},
      {"template missing, the user's file at the name",
       [&](FakePlatform& fake) {
         mine(fake);
         fake.Remove(source);
       },
       "10 MINE", kRunSucceeded, 0},
      {"template held, the user's file at the name",
       [&](FakePlatform& fake) {
         mine(fake);
         fake.HoldFile(source, 60'000);
       },
       "10 MINE", kRunSucceeded, 0},
      {"full disk, the user's file at the name",
       [&](FakePlatform& fake) {
         mine(fake);
         fake.SetRoomForCopies(0);
       },
       "10 MINE", kRunSucceeded, 0},
      {"template missing, another process's file made meanwhile",
       [&](FakePlatform& fake) {
         fake.Remove(source);
         theirs_meanwhile(fake);
       },
       "10 THEIRS", kRunSucceeded, 0},
      {"template held, another process's file made meanwhile",
       [&](FakePlatform& fake) {
         fake.HoldFile(source, 60'000);
         theirs_meanwhile(fake);
       },
       "10 THEIRS", kRunSucceeded, 0},
      {"a pipe at the name, template missing",
       [&](FakePlatform& fake) {
         fake.AddNonDiskFile(file, kFileTypePipe);
         fake.Remove(source);
       },
       "", kRunFailed, 0},
      {"a copy that removes what it made, full disk",
       [](FakePlatform& fake) {
         fake.SetCopyRemovesWhatItMade(true);
         fake.SetRoomForCopies(5);
       },
       std::nullopt, kRunFailed, 0},
      {"a copy that removes what it made, the user's file at the name",
       [&](FakePlatform& fake) {
         fake.SetCopyRemovesWhatItMade(true);
         mine(fake);
         fake.Remove(source);
       },
       "10 MINE", kRunSucceeded, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    LayOut(fake, {.template_bytes = kTemplate});
    c.arrange(fake);
    const std::optional<std::string> template_bytes = fake.FileBytes(source);

    EXPECT_EQ(NewFileRun(fake), c.result) << fake.log().Text();

    EXPECT_EQ(fake.FileBytes(file), c.left);
    EXPECT_EQ(fake.FileBytes(source), template_bytes);
    std::vector<std::string> before_copy;
    for (const LogEntry& entry : fake.log().Calls(kFileOps)) {
      if (entry.op == Op::CopyFileW) break;
      if (entry.path == file) before_copy.push_back(fake_log::Text(entry));
    }
    EXPECT_THAT(before_copy, IsEmpty());
    // Guarded, of the new file's name alone.
    const std::vector<LogEntry> removals =
        fake.log().GuardedCalls({Op::DeleteFileW});
    EXPECT_EQ(removals.size(), static_cast<size_t>(c.removals));
    EXPECT_EQ(fake.log().CallCount(Op::DeleteFileW), c.removals);
    for (const LogEntry& removal : removals) EXPECT_EQ(removal.path, file);
    EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA}),
                ElementsAre(ShellLine("/p/tempfiles/zknewapp7.bas")));
    EXPECT_EQ(fake.OpenHandleCount(), 0);
  }
}

// A fatal code from the removal ends the process there; any other failure
// of it is dispatched and the run goes on to the open request.
TEST(NewFileRunTest, FailedRemovalIsDispatched) {
  for (const uint32_t code : {kErrorAccessDenied, kErrorArenaTrashed}) {
    SCOPED_TRACE(code);
    FakePlatform fake;
    LayOut(fake, {.template_bytes = kTemplate});
    fake.SetRoomForCopies(0);
    fake.Fail(Op::DeleteFileW, {.error = code});

    int32_t result = -1;
    const auto status = ExitStatusOf([&] { result = NewFileRun(fake); });

    if (IsFatalError(code)) {
      EXPECT_EQ(status, kExitFatal);
      EXPECT_TRUE(fake.log().EndedAtTheFault());
    } else {
      EXPECT_EQ(status, std::nullopt);
      EXPECT_EQ(result, kRunFailed);
      EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 1);
    }
  }
}

// A file kept under a taken name is the user's: its attributes and its
// date stay.
TEST(NewFileRunTest, TakenNameKeepsItsAttributesAndDate) {
  FakePlatform fake;
  LayOut(fake, {.template_bytes = kTemplate});
  fake.SetReadOnly(FakePath("/p/files/zktinytemplate.bas"));
  const std::u16string file = FakePath("/p/tempfiles/zknewapp7.bas");
  fake.AddFile(file, "10 REM MINE");
  fake.SetAttributes(file,
                     kArchive | kFileAttributeReadOnly | kFileAttributeHidden);

  EXPECT_EQ(NewFileRun(fake), kRunSucceeded);

  EXPECT_EQ(fake.log().CallCount(Op::SetFileAttributesW), 0);
  EXPECT_EQ(fake.log().CallCount(Op::SetFileTime), 0);
  EXPECT_EQ(fake.log().CallCount(Op::CreateFileW), 2);  // the counter's alone
  EXPECT_EQ(fake.Attributes(file),
            kArchive | kFileAttributeReadOnly | kFileAttributeHidden);
  EXPECT_EQ(fake.LastWriteTime(file), 0u);
}

// Without the folder "files" a run creates nothing at all, yet still asks
// the shell to open the first run's file.
TEST(NewFileRunTest, MissingFilesFolderLeavesNothingBehind) {
  FakePlatform fake;
  LayOut(fake, {.template_bytes = kTemplate});
  fake.Remove(FakePath("/p/files"));
  const auto before = fake.Listing();
  EXPECT_EQ(NewFileRun(fake), kRunFailed);
  EXPECT_EQ(fake.Listing(), before);
  EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA}),
              ElementsAre(ShellLine("/p/tempfiles/zknewapp1.bas")));
}

// Where "?" and "*" are wildcards (Windows), a program folder that holds
// one skips the folder test and creation, and the counter open refuses
// the path; the copy has no such rule, and fails as the platform refuses
// its path.  Elsewhere they are characters of a name, and the run is the
// run of any folder.
TEST(NewFileRunTest, WildcardsInTheProgramFolderAreThePlatformsToRefuse) {
#if defined(_WIN32)
  constexpr bool wildcards = true;
#else
  constexpr bool wildcards = false;
#endif
  EXPECT_EQ(HoldsWildcard(u"p?q"), wildcards);
  EXPECT_EQ(HoldsWildcard(u"p*q"), wildcards);
  for (const char* folder : {"/p?q/", "/p*q/"}) {
    for (const bool scratch : {false, true}) {
      SCOPED_TRACE(std::string(folder) + (scratch ? " with" : " without") +
                   " tempfiles");
      FakePlatform fake;
      LayOut(
          fake,
          {.folder = folder, .template_bytes = kTemplate, .scratch = scratch});

      const int32_t result = NewFileRun(fake);

      const std::string counter = std::string(folder) + "files/counter.txt";
      if (wildcards) {
        EXPECT_EQ(result, kRunFailed);
        EXPECT_EQ(fake.log().CallCount(Op::GetFileAttributesW), 0);
        EXPECT_EQ(fake.log().CallCount(Op::CreateDirectoryW), 0);
        EXPECT_EQ(fake.log().CallCount(Op::CreateFileW), 0);
        EXPECT_EQ(fake.log().CallCount(Op::CopyFileW), 1);
        EXPECT_EQ(fake.log().CallCount(Op::DeleteFileW), 0);
        EXPECT_EQ(fake.FileBytes(FakePath(counter)), " 6\r\n");
        EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA}),
                    ElementsAre(ShellLine(std::string(folder) +
                                          "tempfiles/zknewapp1.bas")));
      } else {
        const std::string file =
            std::string(folder) + "tempfiles/zknewapp7.bas";
        EXPECT_EQ(result, kRunSucceeded);
        EXPECT_EQ(fake.log().CallCount(Op::CreateDirectoryW), scratch ? 0 : 1);
        EXPECT_EQ(fake.KindOf(FakePath(std::string(folder) + "tempfiles")),
                  EntryKind::kFolder);
        EXPECT_EQ(fake.FileBytes(FakePath(counter)), " 7\r\n");
        EXPECT_EQ(fake.FileBytes(FakePath(file)), kTemplate);
        EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA}),
                    ElementsAre(ShellLine(file)));
      }
    }
  }
}

// Of the executable's path only the first 260 units count, and the program
// folder must end within them.
TEST(NewFileRunTest, ProgramFolderMustEndWithinTheFirst260Units) {
  struct Case {
    size_t folder_units;  // with both separators
    size_t name_units;
    bool has_folder;
    // With a folder: the run number (1 where the counter path is beyond its
    // limit) and whether the new file is made (not where the copy's are).
    int run;
    bool made;
  };
  const Case cases[] = {
      {3, 5, true, 7, true},      {1, 5, true, 7, true},
      {252, 8, true, 1, false},   {200, 63, true, 7, true},
      {200, 64, true, 7, true},   {200, 100, true, 7, true},
      {260, 10, true, 1, false},  {261, 10, false, 0, false},
      {300, 10, false, 0, false}, {259, 1, true, 1, false},
      {0, 5, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("folder " + std::to_string(c.folder_units) + ", name " +
                 std::to_string(c.name_units));
    const std::string folder =
        c.folder_units == 0 ? "" : FolderOfUnits(c.folder_units);
    FakePlatform fake;
    LayOut(fake, {.folder = folder.empty() ? "/unused/" : folder,
                  .template_bytes = kTemplate});
    fake.SetModulePath(FakePath(folder + std::string(c.name_units, 'z')));
    const auto before = fake.Listing();

    const int32_t result = NewFileRun(fake);

    if (c.has_folder) {
      // The first question is whether the folder carries the mark.
      const LogEntry folder_test =
          fake.log().Calls({Op::GetFileAttributesW}).at(1);
      EXPECT_EQ(folder_test.path, FakePath(folder + "tempfiles"));
      EXPECT_EQ(folder_test.result, kFileAttributeDirectory);
      const std::string file =
          folder + "tempfiles/zknewapp" + std::to_string(c.run) + ".bas";
      EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA}),
                  ElementsAre(ShellLine(file)));
      EXPECT_EQ(fake.FileBytes(FakePath(file)),
                c.made ? std::optional(kTemplate) : std::nullopt);
      // The open request is accepted: the run succeeds exactly when the
      // new file is there.
      EXPECT_EQ(result, c.made ? kRunSucceeded : kRunFailed);
    } else {
      // No step touches any path, and nothing is opened.
      for (const LogEntry& entry : fake.log().entries()) {
        EXPECT_EQ(entry.op, Op::GetModuleFileNameW)
            << testing::PrintToString(entry);
      }
      EXPECT_EQ(fake.Listing(), before);
      EXPECT_EQ(result, kRunFailed);
    }
  }
}

// The paths here: creation = folder + 9 units, copy source = folder + 24,
// copy destination = folder + 22 + the run number's digits.
TEST(NewFileRunTest, PathsBeyondTheirLimitsAreRefusedWhole) {
  struct Case {
    const char* name;
    size_t folder_units;
    const char* counter;
    bool creates;
    bool copies;
  };
  const Case cases[] = {
      {"creation path of 255 units", 246, " 6", true, false},
      {"creation path of 256 units", 247, " 6", false, false},
      {"copy source of 256 units", 232, " 6", true, true},
      {"copy source of 257 units", 233, " 6", true, false},
      {"copy destination of 256 units", 224, "1999999999", true, true},
      {"copy destination of 257 units", 225, "1999999999", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = FolderOfUnits(c.folder_units);
    FakePlatform fake;
    LayOut(fake, {.folder = folder,
                  .counter = c.counter,
                  .template_bytes = kTemplate,
                  .scratch = false});

    EXPECT_EQ(NewFileRun(fake), c.copies ? kRunSucceeded : kRunFailed);

    EXPECT_EQ(fake.log().CallCount(Op::CreateDirectoryW), c.creates ? 1 : 0);
    EXPECT_EQ(fake.log().CallCount(Op::CopyFileW), c.copies ? 1 : 0);
    EXPECT_EQ(fake.KindOf(FakePath(folder + "tempfiles")),
              c.creates ? std::optional(EntryKind::kFolder) : std::nullopt);
    if (c.copies) {
      EXPECT_EQ(fake.log().Calls({Op::CopyFileW}).at(0).result, 1);
    }
    EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 1);
    EXPECT_EQ(fake.OpenHandleCount(), 0);
  }
}

// A code page that lacks a character of the program folder replaces it; the
// replaced path may name another folder, or climb out of this one.  The new
// file is made at its exact path all the same, and where its narrow form
// does not name it, the open request is made with the wide path.  Nothing
// lands in a replaced path.
TEST(NewFileRunTest, PathTheCodePageCannotHoldIsOpenedWide) {
  const std::string separator(1, static_cast<char>(kSeparator));
  struct Case {
    const char* folder;
    std::map<char16_t, std::string> replacements;
    bool narrow;  // the open request is ShellExecuteA's
  };
  const std::vector<Case> cases = {
      {"/\xC5\x81"
       "folder/",
       {{u'\u0141', "L"}},
       false},
      {"/\xD0\x96"
       "folder/",
       {{u'\u0416', "?"}},
       false},
      {"/a\xEF\xBC\xBC..\xEF\xBC\xBC"
       "b/",
       {{u'\uFF3C', separator}},
       false},
      // The same folders where the code page holds every character.
      {"/\xC5\x81"
       "folder/",
       {},
       true},
      {"/\xD0\x96"
       "folder/",
       {{u'\u0141', "L"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    FakePlatform fake;
    LayOut(fake,
           {.folder = c.folder, .template_bytes = kTemplate, .scratch = false});
    // Where a replaced path would lead.
    fake.AddFolder(FakePath("/Lfolder"));
    fake.AddFolder(FakePath("/Lfolder/tempfiles"));
    fake.AddFolder(FakePath("/a"));
    fake.AddFolder(FakePath("/a/tempfiles"));
    fake.SetNarrowReplacements(c.replacements);

    EXPECT_EQ(NewFileRun(fake), kRunSucceeded) << fake.log().Text();

    const std::string scratch = std::string(c.folder) + "tempfiles";
    const std::string file = scratch + "/zknewapp7.bas";
    EXPECT_EQ(
        fake.FileBytes(FakePath(std::string(c.folder) + "files/counter.txt")),
        " 7\r\n");
    EXPECT_EQ(fake.FileBytes(FakePath(file)), kTemplate);
    // Nothing lands anywhere else, in the replaced path least of all.
    const std::vector<std::u16string> paths = fake.Paths();
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                            [](const std::u16string& path) {
                              return path.find(u"zknewapp") != path.npos;
                            }),
              1)
        << testing::PrintToString(fake.Listing());
    if (c.narrow) {
      EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA, Op::ShellExecuteW}),
                  ElementsAre(ShellLine(file)));
    } else {
      EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA, Op::ShellExecuteW}),
                  ElementsAre("ShellExecuteW(L\"Open\", L\"" + file +
                              "\", L\"\", L\"\", 1) -> 42"));
    }
    EXPECT_THAT(fake.log().GuardedCalls({Op::ShellExecuteW}), IsEmpty());
  }
}

// Every guarded call of a run, failing: a fatal code ends the run at that
// call; any other code, or a success that leaves one, lets it run to the
// shell open request with nothing left open.
TEST(NewFileRunTest, FailureSweepOverEveryGuardedCall) {
  struct Sweep {
    uint32_t code;
    bool returns_ok;
  };
  for (const Sweep sweep :
       {Sweep{kErrorArenaTrashed, false}, Sweep{kErrorAccessDenied, false},
        Sweep{kErrorAccessDenied, true}}) {
    SCOPED_TRACE("code " + std::to_string(sweep.code) +
                 (sweep.returns_ok ? " left behind" : ""));
    SweepFaults(
        {.error = sweep.code, .returns_ok = sweep.returns_ok},
        [](FakePlatform& fake) {
          LayOut(fake, {.template_bytes = kTemplate, .scratch = false});
        },
        [](FakePlatform& fake) { NewFileRun(fake); },
        [&](FakePlatform& fake, const SweepCase& c) {
          if (!IsFatalError(sweep.code)) {
            EXPECT_EQ(c.status, std::nullopt) << fake.log().Text();
            EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 1);
            EXPECT_EQ(fake.OpenHandleCount(), 0);
            return;
          }
          ASSERT_EQ(c.status, kExitFatal) << fake.log().Text();
          // After the failed call, only the release of the handle it came
          // with.
          EXPECT_TRUE(fake.log().EndedAtTheFault());
        });
  }
}

}  // namespace
}  // namespace zknew
