// Where a run keeps its counter and scratch folder: the program folder, or
// the user's own data folder when the program folder refuses this user new
// entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "generator/new_file_run.h"
#include "platform/guarded_call.h"
#include "platform/narrow_text.h"
#include "testing/fake_platform.h"
#include "testing/program_folder_layout.h"

namespace zknew {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kTemplate = "10 PRINT \"HELLO\"\r\n";

// The program folder /p/ as a lab installs it: the template and a counter
// of an earlier run (the count 6) in it, everything read-only to this user.
void LayOutLocked(FakePlatform& fake) {
  LayOut(fake, {.template_bytes = kTemplate, .scratch = false, .locked = true});
}

#if defined(_WIN32)
constexpr char kUserVariable[] = "APPDATA";
#else
constexpr char kUserVariable[] = "XDG_DATA_HOME";
#endif

// A program folder the user may not write moves the counter and the scratch
// folder to the user's data folder, which the run makes below the folder
// the environment names; nothing is written beside the program, the
// template is the one there, and the run makes and opens zknewapp1.bas.
// The next run goes on from there.
TEST(DataFolderTest, LockedProgramFolderMovesTheRunToTheUsersOwn) {
  FakePlatform fake;
  LayOutLocked(fake);
  fake.AddFolder(FakePath("/u"));
  fake.AddFolder(FakePath("/u/data"));
  fake.SetEnvironment(kUserVariable, "/u/data");
  const auto program_folder = ListingOf(fake, "/p/");

  EXPECT_EQ(NewFileRun(fake), kRunSucceeded) << fake.log().Text();
  fake.EndProcess();
  EXPECT_EQ(NewFileRun(fake), kRunSucceeded) << fake.log().Text();

  EXPECT_EQ(ListingOf(fake, "/p/"), program_folder);
  EXPECT_THAT(fake.Listing(),
              ::testing::IsSupersetOf(
                  {"d /u/data/zknew", "d /u/data/zknew/files",
                   "f /u/data/zknew/files/counter.txt \" 2\\r\\n\"",
                   "d /u/data/zknew/tempfiles",
                   "f /u/data/zknew/tempfiles/zknewapp1.bas \"10 PRINT "
                   "\\\"HELLO\\\"\\r\\n\"",
                   "f /u/data/zknew/tempfiles/zknewapp2.bas \"10 PRINT "
                   "\\\"HELLO\\\"\\r\\n\""}));
  EXPECT_EQ(fake.log().Calls({Op::CopyFileW}).at(0).path,
            FakePath("/p/files/zktinytemplate.bas"));
  EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA}),
              ElementsAre("ShellExecuteA(\"Open\", "
                          "\"/u/data/zknew/tempfiles/zknewapp1.bas\", \"\", "
                          "\"\", 1) -> 42",
                          "ShellExecuteA(\"Open\", "
                          "\"/u/data/zknew/tempfiles/zknewapp2.bas\", \"\", "
                          "\"\", 1) -> 42"));
  // The check is a guarded call, and so is every folder made.
  EXPECT_THAT(fake.log().UnguardedCalls(), IsEmpty());
  EXPECT_THAT(fake.log().GuardedCalls({Op::GetEnvironmentVariableW}),
              IsEmpty());
  EXPECT_EQ(fake.OpenHandleCount(), 0);
}

// Two users of one locked program folder number on their own.
TEST(DataFolderTest, TwoUsersNumberOnTheirOwn) {
  FakePlatform fake;
  LayOutLocked(fake);
  for (const char* user : {"/ann", "/bob"}) fake.AddFolder(FakePath(user));
  for (const char* user : {"/ann", "/bob", "/ann", "/ann", "/bob"}) {
    fake.SetEnvironment(kUserVariable, user);
    ASSERT_EQ(NewFileRun(fake), kRunSucceeded) << fake.log().Text();
    fake.EndProcess();
  }
  EXPECT_EQ(fake.FileBytes(FakePath("/ann/zknew/files/counter.txt")), " 3\r\n");
  EXPECT_EQ(fake.FileBytes(FakePath("/bob/zknew/files/counter.txt")), " 2\r\n");
  EXPECT_EQ(fake.FileBytes(FakePath("/p/files/counter.txt")), " 6\r\n");
}

// Only a definite refusal of this user moves the run: access denied or a
// write-protected medium.  Any other outcome of the check (a folder that
// is there and writable, a fault the system reports) keeps the run where
// it is, and without reading the environment; a fatal code ends it.
// Rows: the check's fault (none: the folder's own answer), whether the
// program folder is locked, where the counter ends up, the exit.
TEST(DataFolderTest, OnlyARefusalMovesTheRun) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    bool locked;
    bool moved;
    std::optional<uint32_t> exit_status;
  };
  const Case cases[] = {
      {"a writable folder", std::nullopt, false, false, std::nullopt},
      {"a locked folder", std::nullopt, true, true, std::nullopt},
      {"access denied", Fault{.error = kErrorAccessDenied}, false, true,
       std::nullopt},
      {"a write-protected medium", Fault{.error = kErrorWriteProtect}, false,
       true, std::nullopt},
      {"the folder not found", Fault{.error = kErrorPathNotFound}, false, false,
       std::nullopt},
      {"no memory", Fault{.error = kErrorNotEnoughMemory}, true, false,
       std::nullopt},
      {"a device fault", Fault{.error = 31}, true, false, std::nullopt},
      {"a fatal code", Fault{.error = kErrorArenaTrashed}, false, false,
       kExitFatal},
      {"success with a code left", Fault{.error = 5, .returns_ok = true}, false,
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    if (c.locked) {
      LayOutLocked(fake);
    } else {
      LayOut(fake, {.template_bytes = kTemplate, .scratch = false});
    }
    fake.AddFolder(FakePath("/u"));
    fake.SetEnvironment(kUserVariable, "/u");
    if (c.fault) fake.Fail(Op::CanAddEntries, *c.fault);

    const std::optional<uint32_t> status =
        ExitStatusOf([&] { NewFileRun(fake); });

    EXPECT_EQ(status, c.exit_status);
    EXPECT_EQ(fake.log().CallCount(Op::CanAddEntries), 1);
    EXPECT_EQ(fake.log().Calls({Op::CanAddEntries}).at(0).path,
              FakePath("/p/"));
    EXPECT_EQ(fake.log().CallCount(Op::GetEnvironmentVariableW),
              c.moved ? 1 : 0);
    EXPECT_EQ(fake.KindOf(FakePath("/u/zknew")),
              c.moved ? std::optional(EntryKind::kFolder) : std::nullopt);
    if (c.exit_status) continue;
    EXPECT_EQ(fake.FileBytes(FakePath("/p/files/counter.txt")),
              c.moved || c.locked ? " 6\r\n" : " 7\r\n");
  }
}

// A user's data folder that cannot be had leaves the run in the program
// folder, as it always was there: with no variable, an empty one or one
// that names no absolute path, nothing is made anywhere and the run fails.
TEST(DataFolderTest, NoDataFolderToBeHadLeavesTheRunWhereItWas) {
  const std::vector<std::vector<std::pair<const char*, const char*>>> cases = {
    {},
    {{kUserVariable, ""}},
    {{kUserVariable, "relative/data"}},
#if !defined(_WIN32)
    {{"HOME", ""}},
    {{"HOME", "home/ann"}},
    {{"XDG_DATA_HOME", "data"}, {"HOME", "."}},
#endif
  };
  for (const auto& environment : cases) {
    SCOPED_TRACE(testing::PrintToString(environment));
    FakePlatform fake;
    LayOutLocked(fake);
    for (const auto& [name, value] : environment) {
      fake.SetEnvironment(name, value);
    }
    const auto before = fake.Listing();

    EXPECT_EQ(NewFileRun(fake), kRunFailed);

    EXPECT_EQ(fake.Listing(), before);
    EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA}),
                ElementsAre("ShellExecuteA(\"Open\", "
                            "\"/p/tempfiles/zknewapp7.bas\", \"\", \"\", 1) "
                            "-> 42"));
  }
}

// A program folder that carries the installed-for-everyone mark, which the
// packages put there, is never written into, even by a user who may write
// it (root, an administrator): every run uses the user's own data folder,
// and the question whether the folder takes new entries is not asked.
// Without a data folder of the user's to be had, nothing is made anywhere
// and nothing is opened.
TEST(DataFolderTest, MarkedProgramFolderIsNeverWrittenInto) {
  for (const bool has_variable : {true, false}) {
    SCOPED_TRACE(has_variable ? "a data folder to be had" : "none");
    FakePlatform fake;
    LayOut(fake, {.template_bytes = kTemplate, .scratch = false});
    fake.AddFile(FakePath("/p/zkinstalled.txt"), "installed for everyone");
    fake.AddFolder(FakePath("/u"));
    if (has_variable) fake.SetEnvironment(kUserVariable, "/u");
    const auto program_folder = ListingOf(fake, "/p/");
    const auto before = fake.Listing();

    EXPECT_EQ(NewFileRun(fake), has_variable ? kRunSucceeded : kRunFailed);

    EXPECT_EQ(ListingOf(fake, "/p/"), program_folder);
    EXPECT_EQ(fake.log().CallCount(Op::CanAddEntries), 0);
    if (has_variable) {
      EXPECT_EQ(fake.FileBytes(FakePath("/u/zknew/files/counter.txt")),
                " 1\r\n");
      EXPECT_EQ(fake.FileBytes(FakePath("/u/zknew/tempfiles/zknewapp1.bas")),
                kTemplate);
    } else {
      EXPECT_EQ(fake.Listing(), before);
      EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 0);
      EXPECT_EQ(fake.log().CallCount(Op::CreateFileW), 0);
    }
  }
}

// The folders a run makes in the user's data folder are the user's alone;
// the scratch folder it makes beside a writable program is made as before,
// with default security.  A data folder that is there already costs one
// question; one that is not is made from the outermost missing folder in.
TEST(DataFolderTest, FoldersMadeForTheUserAreTheUsersAlone) {
  FakePlatform fake;
  LayOut(fake, {.template_bytes = kTemplate, .scratch = false});
  EXPECT_EQ(NewFileRun(fake), kRunSucceeded);
  EXPECT_THAT(fake.log().Lines({Op::CreateDirectoryW}),
              ElementsAre("CreateDirectoryW(/p/tempfiles, default) -> TRUE"));

  FakePlatform locked;
  LayOutLocked(locked);
  locked.AddFolder(FakePath("/u"));
  locked.SetEnvironment(kUserVariable, "/u");
  EXPECT_EQ(NewFileRun(locked), kRunSucceeded);
  std::vector<std::string> first = {
      "GetFileAttributesW(/p/zkinstalled.txt) -> INVALID",
      "GetFileAttributesW(/u/zknew/files) -> INVALID",
      "GetFileAttributesW(/u/zknew) -> INVALID"};
#if !defined(_WIN32)
  // XDG_DATA_HOME is made too where it is missing: it is asked about.
  first.push_back("GetFileAttributesW(/u) -> 0x10");
#endif
  first.insert(
      first.end(),
      {"CreateDirectoryW(/u/zknew, owner only) -> TRUE",
       "CreateDirectoryW(/u/zknew/files, owner only) -> TRUE",
       "GetFileAttributesW(/u/zknew/tempfiles) -> INVALID",
       "CreateDirectoryW(/u/zknew/tempfiles, owner only) -> TRUE",
       "GetFileAttributesW(/u/zknew/tempfiles/zknewapp1.bas) -> 0x21"});
  EXPECT_EQ(locked.log().Lines({Op::GetFileAttributesW, Op::CreateDirectoryW}),
            first);

  locked.EndProcess();
  locked.ClearLog();
  EXPECT_EQ(NewFileRun(locked), kRunSucceeded);
  EXPECT_THAT(
      locked.log().Lines({Op::GetFileAttributesW, Op::CreateDirectoryW}),
      ElementsAre(
          "GetFileAttributesW(/p/zkinstalled.txt) -> INVALID",
          "GetFileAttributesW(/u/zknew/files) -> 0x10",
          "GetFileAttributesW(/u/zknew/tempfiles) -> 0x10",
          "GetFileAttributesW(/u/zknew/tempfiles/zknewapp2.bas) -> 0x21"));
}

#if !defined(_WIN32)
// On Linux the data folder is $XDG_DATA_HOME/zknew when that is an
// absolute path, else $HOME/.local/share/zknew: the folders below HOME are
// made too, the outermost first, HOME itself never; XDG_DATA_HOME is made
// where it is missing, with every folder on its way.  Every folder made is
// the user's alone.  Rows: the environment, the data folder, the folders
// the run makes.
TEST(DataFolderTest, LinuxDataFolder) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> environment;
    const char* data;
    std::vector<std::string> made;
  };
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/home/ann/data"}, {"HOME", "/home/ann"}},
       "/home/ann/data/zknew/",
       {"/home/ann/data/zknew"}},
      {{{"HOME", "/home/ann"}},
       "/home/ann/.local/share/zknew/",
       {"/home/ann/.local", "/home/ann/.local/share",
        "/home/ann/.local/share/zknew"}},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/ann/"}},
       "/home/ann/.local/share/zknew/",
       {"/home/ann/.local", "/home/ann/.local/share",
        "/home/ann/.local/share/zknew"}},
      {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/ann"}},
       "/home/ann/.local/share/zknew/",
       {"/home/ann/.local", "/home/ann/.local/share",
        "/home/ann/.local/share/zknew"}},
      // XDG_DATA_HOME is made where it is missing, the folders on its way
      // too, however it is spelt.
      {{{"XDG_DATA_HOME", "/home/ann/none"}, {"HOME", "/home/ann"}},
       "/home/ann/none/zknew/",
       {"/home/ann/none", "/home/ann/none/zknew"}},
      {{{"XDG_DATA_HOME", "//home//ann/new/deeper/"}},
       "/home/ann/new/deeper/zknew/",
       {"/home/ann/new", "/home/ann/new/deeper", "/home/ann/new/deeper/zknew"}},
      // HOME itself never: without it nothing is made.
      {{{"HOME", "/home/bob"}}, "/home/bob/.local/share/zknew/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    FakePlatform fake;
    LayOutLocked(fake);
    fake.AddFolder(FakePath("/home"));
    fake.AddFolder(FakePath("/home/ann"));
    fake.AddFolder(FakePath("/home/ann/data"));
    for (const auto& [name, value] : c.environment) {
      fake.SetEnvironment(name, value);
    }

    EXPECT_EQ(NewFileRun(fake), c.made.empty() ? kRunFailed : kRunSucceeded);

    std::vector<std::string> made;
    for (const LogEntry& entry : fake.log().Calls({Op::CreateDirectoryW})) {
      if (entry.result != 0) made.push_back(fake_log::PathText(entry.path));
      EXPECT_TRUE(entry.owner_only) << fake_log::Text(entry);
    }
    std::vector<std::string> expected = c.made;
    if (!expected.empty()) {
      expected.push_back(std::string(c.data) + "files");
      expected.push_back(std::string(c.data) + "tempfiles");
    }
    EXPECT_EQ(made, expected);
    EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA}),
                ElementsAre("ShellExecuteA(\"Open\", \"" + std::string(c.data) +
                            "tempfiles/zknewapp1.bas\", \"\", \"\", 1) -> 42"));
  }
}
#else
// On Windows the data folder is %APPDATA%\zknew, APPDATA being a path from
// a drive's root or a share.
TEST(DataFolderTest, WindowsDataFolder) {
  for (const char* appdata :
       {"C:/Users/ann/AppData/Roaming", "C:/Users/ann/AppData/Roaming/",
        "//server/ann"}) {
    SCOPED_TRACE(appdata);
    FakePlatform fake;
    LayOutLocked(fake);
    std::string parent;
    for (const char* part : {"C:", "/Users", "/ann", "/AppData", "/Roaming"}) {
      parent += part;
      fake.AddFolder(FakePath(parent));
    }
    fake.AddFolder(FakePath("//server/ann"));
    fake.SetEnvironment("APPDATA", appdata);
    // As the system hands it over, "/" and all: no separator of its own.
    fake.SetRawEnvironment("APPDATA", NarrowToWide(appdata));

    EXPECT_EQ(NewFileRun(fake), kRunSucceeded) << fake.log().Text();

    std::string data = appdata;
    if (data.back() != '/') data += '/';
    data += "zknew/";
    EXPECT_EQ(fake.FileBytes(FakePath(data + "files/counter.txt")), " 1\r\n");
    EXPECT_EQ(fake.FileBytes(FakePath(data + "tempfiles/zknewapp1.bas")),
              kTemplate);
  }
}
#endif

// A value longer than the first buffer is read whole, with a second call;
// a data folder past the folder creation's limit is refused whole, and
// nothing is made anywhere.
TEST(DataFolderTest, LongValueIsReadWholeAndItsPathLimitsHold) {
  FakePlatform fake;
  LayOutLocked(fake);
  const std::string base = FolderOfUnits(300);
  fake.AddFolder(FakePath(base));
  fake.SetEnvironment(kUserVariable, base);
  const auto before = fake.Listing();

  EXPECT_EQ(NewFileRun(fake), kRunFailed);

  const std::vector<LogEntry> reads =
      fake.log().Calls({Op::GetEnvironmentVariableW});
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].number, 264u);
  EXPECT_EQ(reads[0].result, 301);
  EXPECT_EQ(reads[1].result, 300);
  EXPECT_EQ(fake.log().CallCount(Op::CreateDirectoryW), 0);
  EXPECT_EQ(fake.Listing(), before);
  EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA}),
              ElementsAre("ShellExecuteA(\"Open\", \"" + base +
                          "zknew/tempfiles/zknewapp1.bas\", \"\", \"\", 1) "
                          "-> 42"));
}

}  // namespace
}  // namespace zknew
