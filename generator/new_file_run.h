// One new-file run: the data folder, the scratch folder, the counter update,
// the copy of the template under the run's number, and the desktop's open
// request for the new file.
#ifndef ZKNEW_GENERATOR_NEW_FILE_RUN_H_
#define ZKNEW_GENERATOR_NEW_FILE_RUN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zknew {

/// Units requested from the module path query, and how many of them count.
inline constexpr uint32_t kModulePathBuffer = 264;
inline constexpr uint32_t kModulePathCounted = 260;
/// Longest path, in units, handed to folder creation and to the copy.
inline constexpr size_t kCreateFolderLimit = 255;
inline constexpr size_t kCopyPathLimit = 256;

/// The folder of the running executable, ending in a separator.  Empty when
/// there is none: the path cannot be had, holds no separator, or the folder's
/// own text does not end within the first 260 units of the executable's path.
std::u16string ProgramFolder(Platform& platform);

/// The file that the packages which install zknew for every user (the MSI,
/// the Debian packages) put beside the program, and that no archive holds:
/// where it is, every run uses the user's own data folder, whoever runs it,
/// so that nothing is ever written into an installed program folder.
inline constexpr char16_t kInstalledMark[] = u"zkinstalled.txt";

/// Where a run keeps the counter and the scratch folder.
struct DataFolder {
  /// Ends in a separator; empty when there is none to be had.
  std::u16string path;
  /// The user's own data folder, not the program folder: the folders a
  /// run makes there are the user's alone.
  bool own = false;
  /// The folders from the outermost one a run may make to `path` + "files",
  /// each without a separator at its end; empty for the program folder,
  /// where "files" is never made.
  std::vector<std::u16string> levels;
};

/// Where this user's runs keep the counter and the scratch folder now, asked
/// of the system but not made.  The program folder, unless it carries the
/// installed-for-everyone mark (kInstalledMark) or the system refuses this
/// user new entries in it (its permissions, a read-only mount, share or
/// medium); a check that could not be made keeps it, so that a passing
/// fault never splits a user's numbering.  Otherwise the user's own:
/// %APPDATA%\zknew on Windows (forward slashes taken as separators);
/// $XDG_DATA_HOME/zknew where that is an absolute path, else
/// $HOME/.local/share/zknew, elsewhere.  The folders below APPDATA and HOME
/// may be made, those themselves never; XDG_DATA_HOME is made too where it
/// is missing.  Without such a variable: the program folder, or none at
/// all for a marked one.
DataFolder ChooseDataFolder(Platform& platform,
                            const std::u16string& program_folder);

/// Makes the folders of `data` that are missing, "files" included, the
/// outermost first, each for its owner alone.  Asks first of the innermost,
/// so that a data folder already there costs one question.
void MakeDataFolder(Platform& platform, const DataFolder& data);

/// What a run returns, which the process ends with as its exit status
/// (kExitFatal, guarded_call.h, is the third).  kRunSucceeded: the new file
/// is there, made by this run or kept as it was under a taken name, and the
/// open request was accepted.  kRunFailed: no new file, or the open request
/// was refused.
inline constexpr int32_t kRunSucceeded = 0;
inline constexpr int32_t kRunFailed = 1;
/// ShellExecute's results up to this one are failures.
inline constexpr std::intptr_t kShellExecuteFailureLimit = 32;

/// Makes one new file from the template beside the program, in the
/// scratch folder of the data folder (ChooseDataFolder, made as needed),
/// and asks the desktop to open it.
/// Where the copy carries them over, the new file loses the template's
/// read-only, hidden and system attributes and its date, and is dated at
/// the run; neither step decides the result.  A file that already has the
/// new file's name is kept as it is and opened; a copy that fails leaves
/// nothing of its own there.
/// Every step is attempted whatever happened before; failures are dispatched
/// and otherwise silent.  Returns kRunSucceeded or kRunFailed, decided by
/// the run's two last steps, the copy and the open request.
int32_t NewFileRun(Platform& platform);

/// Asks the desktop to open the scratch folder that this user's runs use
/// now, made first where it is missing, as a run makes it; nothing else is
/// made and the counter is not touched.  kRunSucceeded when the folder is
/// there and the open request was accepted, kRunFailed otherwise.
int32_t ProgramsFolderRun(Platform& platform);

/// The scratch folder's name in the data folder.
inline constexpr char16_t kScratchFolder[] = u"tempfiles";

}  // namespace zknew

#endif  // ZKNEW_GENERATOR_NEW_FILE_RUN_H_
