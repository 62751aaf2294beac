// The folder of the user's new programs, opened on request: the scratch
// folder this user's runs use now, made as a run makes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "generator/new_file_run.h"
#include "testing/fake_platform.h"
#include "testing/program_folder_layout.h"

namespace zknew {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

#if defined(_WIN32)
constexpr char kUserVariable[] = "APPDATA";
#else
constexpr char kUserVariable[] = "XDG_DATA_HOME";
#endif

std::string FolderLine(const std::string& folder) {
  return "ShellExecuteA(\"Open\", \"" + folder + "\", \"\", \"\", 1) -> 42";
}

// Beside a writable program, in the user's own data folder for a locked one
// or a marked one, and nowhere without a data folder to be had: the folder
// is made where it is missing and opened; the counter is not touched and
// no new file is made.  Rows: the folder's state, whether the user has a
// data folder, the folder opened (none: no request), the run's result.
TEST(ProgramsFolderTest, OpensTheFolderARunWouldUse) {
  struct Case {
    const char* name;
    bool locked;
    bool marked;
    bool scratch;
    bool variable;
    std::optional<std::string> opened;
    int32_t result;
  };
  const Case cases[] = {
      {"beside the program", false, false, true, true, "/p/tempfiles",
       kRunSucceeded},
      {"beside the program, made first", false, false, false, true,
       "/p/tempfiles", kRunSucceeded},
      {"a locked folder: the user's own", true, false, false, true,
       "/u/zknew/tempfiles", kRunSucceeded},
      {"a marked folder: the user's own", false, true, true, true,
       "/u/zknew/tempfiles", kRunSucceeded},
      {"a marked folder, no data folder", false, true, true, false,
       std::nullopt, kRunFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    LayOut(fake, {.scratch = c.scratch, .locked = c.locked});
    if (c.marked) fake.AddFile(FakePath("/p/zkinstalled.txt"), "");
    fake.AddFolder(FakePath("/u"));
    if (c.variable) fake.SetEnvironment(kUserVariable, "/u");

    EXPECT_EQ(ProgramsFolderRun(fake), c.result) << fake.log().Text();

    if (c.opened) {
      EXPECT_EQ(fake.KindOf(FakePath(*c.opened)), EntryKind::kFolder);
      EXPECT_THAT(fake.log().Lines({Op::ShellExecuteA, Op::ShellExecuteW}),
                  ElementsAre(FolderLine(*c.opened)));
    } else {
      EXPECT_EQ(fake.log().CallCount(Op::ShellExecuteA), 0);
    }
    EXPECT_EQ(fake.log().CallCount(Op::CreateFileW), 0);
    EXPECT_EQ(fake.log().CallCount(Op::CopyFileW), 0);
    EXPECT_EQ(fake.log().CallCount(Op::LockCounter), 0);
    EXPECT_EQ(fake.FileBytes(FakePath("/p/files/counter.txt")), " 6\r\n");
    EXPECT_EQ(fake.KindOf(FakePath("/u/zknew/files/counter.txt")),
              std::nullopt);
  }
}

// A folder that cannot be made, or an open request the desktop refuses,
// fails the request; the open is asked for all the same, as a run asks.
TEST(ProgramsFolderTest, FailsWhereTheFolderIsNotThereOrNotOpened) {
  FakePlatform no_folder;
  LayOut(no_folder, {.scratch = false});
  no_folder.Fail(Op::CreateDirectoryW);
  EXPECT_EQ(ProgramsFolderRun(no_folder), kRunFailed);
  EXPECT_THAT(no_folder.log().Lines({Op::ShellExecuteA}),
              ElementsAre(FolderLine("/p/tempfiles")));

  FakePlatform refused;
  LayOut(refused);
  refused.Fail(Op::ShellExecuteA);
  EXPECT_EQ(ProgramsFolderRun(refused), kRunFailed);
}

// A folder whose path the code page cannot hold is opened by its wide path.
TEST(ProgramsFolderTest, FolderOutsideTheCodePageIsOpenedWide) {
  FakePlatform fake;
  LayOut(fake, {.folder = "/\xC5\x81ukasz/"});
  fake.SetNarrowReplacements({{u'\u0141', "L"}});
  EXPECT_EQ(ProgramsFolderRun(fake), kRunSucceeded);
  EXPECT_THAT(fake.log().Calls({Op::ShellExecuteA}), IsEmpty());
  EXPECT_THAT(fake.log().Lines({Op::ShellExecuteW}),
              ElementsAre("ShellExecuteW(L\"Open\", L\"/\xC5\x81ukasz/"
                          "tempfiles\", L\"\", L\"\", 1) -> 42"));
}

}  // namespace
}  // namespace zknew
