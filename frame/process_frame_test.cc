/*
 * Runs ProcessEntry against an in-memory platform and judges it by its exit status, the calls it
 * logged and the files it left. A test lays out a program folder, plants a failure or an odd
 * state, lets the process run to its exit, then reads the fake's log. Order matters: LayOut comes
 * first, so that a planted fault or changed file acts on a ready folder and not on the building of
 * it. The tests cover the platform guard, the apartment around the run, the exit status, fatal and
 * silent failures, the numeric setting and the command line.
 */
#include "frame/process_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/floating_point.h"
#include "platform/guarded_call.h"
#include "testing/fake_platform.h"
#include "testing/fault_sweep.h"
#include "testing/program_folder_layout.h"
#include "testing/run_to_exit.h"

namespace zknew {
namespace {

using ::testing::ElementsAre;

// A ready program folder "/p/" whose counter makes the run number 7.
const ProgramFolderLayout kReady = {.template_bytes = "10 END\r\n"};

TEST(ProcessFrameTest, RunsOnceInsideTheApartmentAndExitsWithZero) {
  FakePlatform fake;
  LayOut(fake, kReady);

  EXPECT_EQ(RunToExit(fake), 0u);

  EXPECT_THAT(
      fake.log().Lines(kFrameOps),
      ElementsAre("GetVersionExA(size 148) -> TRUE", "CoInitialize() -> 0x0",
                  "CoUninitialize()", "ExitProcess(0)"));
  // The whole run lies between the apartment's opening and its closing.
  const std::vector<LogEntry>& log = fake.log().entries();
  // Keeps the indexes below in range: on a log of fewer than two entries, size() - 2 would wrap
  // round to a huge number.
  ASSERT_GE(log.size(), 4u);
  // Entry 0 is the version query, so the apartment opens at entry 1; the last entry is
  // ExitProcess, so it closes at the one before.
  EXPECT_EQ(log[1].op, Op::CoInitialize);
  EXPECT_EQ(log[log.size() - 2].op, Op::CoUninitialize);
  EXPECT_EQ(fake.log().CallCount(Op::GetModuleFileNameW), 1);
  EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 1);
  // The written form of a positive number starts with a blank, and the update ends the line with
  // CR LF.
  EXPECT_EQ(fake.FileBytes(FakePath("/p/files/counter.txt")), " 7\r\n");
  EXPECT_EQ(fake.com_depth(), 0);
}

TEST(ProcessFrameTest, PlatformGuardPassesOnlyTheNtFamily) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    bool passes;
  };
  // The id is captured by value because the returned function runs later, in the loop over the
  // cases, when the parameter is gone.
  const auto id = [](uint32_t platform_id) {
    return
        [platform_id](FakePlatform& fake) { fake.SetPlatformId(platform_id); };
  };
  const std::vector<Case> cases = {
      {"Win32s", id(0), false},
      {"Windows 95, 98 and Me", id(1), false},
      {"Windows NT", id(2), true},
      {"Windows CE", id(3), false},
      {"an unknown id", id(4), false},
      {"version query fails",
       [](FakePlatform& fake) { fake.Fail(Op::GetVersionExA); }, false},
      {"version query fails, id 2 still set",
       [](FakePlatform& fake) {
         // ProcessEntry does not look at the query's return value, just at the platform id. The
         // refusal expected here therefore rests on a failed query leaving that id at 0, whatever
         // id the platform would have reported.
         fake.SetPlatformId(2);
         fake.Fail(Op::GetVersionExA);
       },
       false},
      {"NT with version numbers of no Windows",
       [](FakePlatform& fake) { fake.SetVersion(0, 0, 0); }, true},
      {"message box fails",
       [](FakePlatform& fake) {
         // The message box's result is not looked at either, so the exit with the fatal status
         // follows even when no box could be shown.
         fake.SetPlatformId(1);
         fake.Fail(Op::MessageBoxA);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    LayOut(fake, kReady);
    c.arrange(fake);
    // Taken after the case is arranged, so that any difference later is the process's own doing.
    const auto before = fake.Listing();

    const uint32_t status = RunToExit(fake);

    if (c.passes) {
      EXPECT_EQ(status, 0u);
      EXPECT_EQ(fake.log().CallCount(Op::MessageBoxA), 0);
      EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 1);
      continue;
    }
    EXPECT_EQ(status, kExitFatal);
    const std::vector<LogEntry>& log = fake.log().entries();
    // Three entries exactly: a CoInitialize or any file call after the refusal would make a
    // fourth. It has to be an ASSERT, as the checks below index the log.
    ASSERT_EQ(log.size(), 3u) << fake.log().Text();
    EXPECT_EQ(log[0].op, Op::GetVersionExA);
    EXPECT_EQ(log[1].op, Op::MessageBoxA);
    EXPECT_EQ(log[1].text, "Win98 No Support");
    // 0x12000 is MB_TASKMODAL (0x2000) together with MB_SETFOREGROUND (0x10000).
    EXPECT_EQ(log[1].number, 0x12000u);
    EXPECT_EQ(log[2].op, Op::ExitProcess);
    EXPECT_EQ(log[2].number, kExitFatal);
    EXPECT_EQ(fake.Listing(), before);
  }
}

// The run's outcome is the exit status.
TEST(ProcessFrameTest, ExitStatusIsTheRunsOutcome) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"a new file, opened", [](FakePlatform&) {}, 0},
      {"a taken name, kept and opened",
       [](FakePlatform& fake) {
         // The counter makes this run number 7, so this is the very name the run wants for its new
         // file.
         fake.AddFile(FakePath("/p/tempfiles/zknewapp7.bas"), "10 REM MINE");
       },
       0},
      {"no template",
       [](FakePlatform& fake) {
         fake.Remove(FakePath("/p/files/zktinytemplate.bas"));
       },
       1},
      {"the open request refused",
       [](FakePlatform& fake) { fake.Fail(Op::ShellExecuteA); }, 1},
      {"no program folder",
       [](FakePlatform& fake) { fake.SetModulePath(u"zknew"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    LayOut(fake, kReady);
    c.arrange(fake);

    EXPECT_EQ(RunToExit(fake), c.status) << fake.log().Text();

    // ProcessEntry closes the apartment before it passes on the result, so a run that ends with 1
    // closes it just as one that ends with 0.
    EXPECT_EQ(fake.log().CallCount(Op::CoUninitialize), 1);
    EXPECT_EQ(fake.log().entries().back().op, Op::ExitProcess);
    EXPECT_EQ(fake.log().entries().back().number, c.status);
  }
}

// ProcessEntry drops CoInitialize's result, so the frame calls are those of a normal run, apart
// from the logged code 0x8007000E (out of memory), and the file is still made and opened.
TEST(ProcessFrameTest, FailedApartmentChangesNothing) {
  FakePlatform fake;
  LayOut(fake, kReady);
  fake.Fail(Op::CoInitialize);

  EXPECT_EQ(RunToExit(fake), 0u);

  EXPECT_THAT(fake.log().Lines(kFrameOps),
              ElementsAre("GetVersionExA(size 148) -> TRUE",
                          "CoInitialize() -> 0x8007000E", "CoUninitialize()",
                          "ExitProcess(0)"));
  EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 1);
  EXPECT_EQ(fake.FileBytes(FakePath("/p/tempfiles/zknewapp7.bas")),
            "10 END\r\n");
}

// A fatal code at any guarded call ends the process there: no later step of
// the run, no shell open request, and no closing of the apartment.
TEST(ProcessFrameTest, FatalFailureEndsTheProcessAtThatCall) {
  for (const uint32_t code :
       {kErrorArenaTrashed, kErrorInvalidBlock, kErrorBadEnvironment}) {
    SCOPED_TRACE("code " + std::to_string(code));
    const std::optional<uint32_t> status = SweepFaults(
        {.error = code}, [](FakePlatform& fake) { LayOut(fake, kReady); },
        [](FakePlatform& fake) { ProcessEntry(fake); },
        [](FakePlatform& fake, const SweepCase& c) {
          EXPECT_EQ(c.status, kExitFatal) << fake.log().Text();
          EXPECT_TRUE(fake.log().EndedAtTheFault());
          // The process exits inside the guarded call that failed, so ProcessEntry does not get as
          // far as its own CoUninitialize.
          EXPECT_EQ(fake.log().CallCount(Op::CoUninitialize), 0);
          EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 0);
          EXPECT_EQ(fake.log().CallCount(Op::MessageBoxA), 0);
          EXPECT_THAT(fake.log().Lines({Op::ExitProcess}),
                      ElementsAre("ExitProcess(255)"));
        });
    // The sweep returns an optional: an empty one differs from 0 and fails this check too.
    EXPECT_EQ(status, 0u);
  }
}

// The exit status tells whether the new file is there and its open was
// asked for, whatever failed on the way.
TEST(ProcessFrameTest, NonFatalFailuresEverywhereAreSilent) {
  struct Case {
    const char* name;
    Fault fault;
    OpSet ops;
    uint32_t status;
  };
  // GetVersionExA is left out of the set: were it to fail, the platform guard would refuse and the
  // run under test would not start.
  OpSet run_ops = kGuardedFileOps;
  run_ops.insert({Op::GetFileAttributesW, Op::WideCharToMultiByte,
                  Op::MultiByteToWideChar, Op::ShellExecuteA, Op::LockCounter,
                  Op::CoInitialize});
  // Kept as a second set so that the first case still learns its program folder and goes on to
  // meet the other failures.
  OpSet with_module_path = run_ops;
  with_module_path.insert(Op::GetModuleFileNameW);
  // In the last case the calls succeed yet leave an error code behind; that code alone must not
  // turn the outcome into a failure, hence status 0.
  const Case cases[] = {
      {"every call fails", {}, run_ops, 1},
      {"every call fails, the module path too", {}, with_module_path, 1},
      {"every call succeeds but leaves a code",
       {.error = kErrorAccessDenied, .returns_ok = true},
       with_module_path,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    LayOut(fake, kReady);
    fake.Fail(c.ops, c.fault);

    EXPECT_EQ(RunToExit(fake), c.status) << fake.log().Text();

    EXPECT_EQ(fake.log().CallCount(Op::MessageBoxA), 0);
    EXPECT_EQ(fake.log().CallCount(Op::CoUninitialize), 1);
    EXPECT_EQ(fake.OpenHandleCount(), 0);
    // Shows that the planted faults were really met; otherwise a case could pass without testing
    // anything.
    EXPECT_GT(fake.log().FaultsFired(), 0);
  }
}

TEST(ProcessFrameTest, RunSeesTheNumericSetting) {
  std::fenv_t saved;
  std::fegetenv(&saved);
  // Rounding upward is planted first, so that round to nearest seen inside the run can come only
  // from ProcessEntry's own setting.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  FakePlatform fake;
  LayOut(fake, kReady);
  // The standard rounding modes are not negative, so -1 fails the check below if the hook is not
  // reached.
  int rounding = -1;
  [[maybe_unused]] uint16_t control_word = 0;
  // The run asks for the module path after EstablishNumericSetting, so a sample taken at this call
  // shows the setting the run works under.
  fake.OnCall(Op::GetModuleFileNameW, [&] {
    rounding = std::fegetround();
#if defined(__i386__) || defined(__x86_64__)
    control_word = SaveFloatingPointControl().x87_control;
#endif
  });

  RunToExit(fake);
  // Put back before the checks, so that neither they nor later tests run under the changed
  // setting.
  std::fesetenv(&saved);

  EXPECT_EQ(rounding, FE_TONEAREST);
#if defined(__i386__) || defined(__x86_64__)
  // Bit 6 is reserved: the processor reads it back as it likes.
  EXPECT_EQ(control_word & ~0x40, 0x133F) << std::hex << control_word;
#endif
}

// The first argument "--programs" asks for the folder, in the process as
// in the run; anything else is ignored and makes a new file.  On Windows
// the argument is the first of the command line's arguments, quoted or
// not.
TEST(ProcessFrameTest, CommandLineAsksForTheProgramsFolder) {
  EXPECT_EQ(RunAskedFor("--programs"), Run::kProgramsFolder);
  // The match is exact: a shorter text, or a longer one such as "--programs=1", makes a new file.
  for (const char* other : {"", "--program", "--programs=1", "-p", "x"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(RunAskedFor(other), Run::kNewFile);
  }
  struct Line {
    const char* arguments;
    const char* first;
  };
  // A quoted argument keeps its blanks, so "a b" stays whole. With no closing quote the search
  // finds nothing and the rest of the line is taken. Without quotes a blank or a tab ends the
  // argument, so in the last line "--programs" comes second and is not seen.
  for (const Line line :
       {Line{"", ""}, Line{"   ", ""}, Line{"--programs", "--programs"},
        Line{" \t--programs other", "--programs"},
        Line{"\"--programs\" x", "--programs"},
        Line{"\"--programs", "--programs"}, Line{"\"a b\" c", "a b"},
        Line{"x\t--programs", "x"}}) {
    SCOPED_TRACE(line.arguments);
    EXPECT_EQ(FirstArgument(line.arguments), line.first);
  }

  FakePlatform fake;
  LayOut(fake);
  // The run is named outright because ProcessEntry's default is kNewFile.
  EXPECT_EQ(ExitStatusOf([&] { ProcessEntry(fake, Run::kProgramsFolder); }),
            0u);
  EXPECT_THAT(
      fake.log().Lines(kFrameOps),
      ElementsAre("GetVersionExA(size 148) -> TRUE", "CoInitialize() -> 0x0",
                  "CoUninitialize()", "ExitProcess(0)"));
  // The folder itself is opened, not a file in it. The fake's answer 42 counts as accepted, as
  // ShellExecute reports success by a value above 32.
  EXPECT_THAT(
      fake.log().Lines({Op::ShellExecuteA}),
      ElementsAre(
          "ShellExecuteA(\"Open\", \"/p/tempfiles\", \"\", \"\", 1) -> 42"));
}

}  // namespace
}  // namespace zknew
