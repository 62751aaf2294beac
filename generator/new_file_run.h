// One new-file run: the data folder, the scratch folder, the counter update,
// the copy of the template under the run's number, and the desktop's open
// request for the new file.
#ifndef ZKNEW_GENERATOR_NEW_FILE_RUN_H_
#define ZKNEW_GENERATOR_NEW_FILE_RUN_H_

#include <cstdint>
#include <string>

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

/// Where this run keeps the counter and the scratch folder, ending in a
/// separator: `program_folder` when this user may make entries in it, or
/// when the system could not say; otherwise (the folder's permissions, a
/// read-only mount, share or medium refuse it) the user's own data folder,
/// with "files" made in it as needed: %APPDATA%\zknew on Windows;
/// $XDG_DATA_HOME/zknew where that is an absolute path, else
/// $HOME/.local/share/zknew, elsewhere.  The folders below APPDATA,
/// XDG_DATA_HOME or HOME are made one level at a time, those themselves
/// never.  Without such a variable, `program_folder`.
std::u16string DataFolder(Platform& platform,
                          const std::u16string& program_folder);

/// What a run returns, which the process ends with as its exit status
/// (kExitFatal, guarded_call.h, is the third).  kRunSucceeded: the new file
/// is there, made by this run or kept as it was under a taken name, and the
/// open request was accepted.  kRunFailed: no new file, or the open request
/// was refused.
inline constexpr int32_t kRunSucceeded = 0;
inline constexpr int32_t kRunFailed = 1;
/// ShellExecuteA's results up to this one are failures.
inline constexpr std::intptr_t kShellExecuteFailureLimit = 32;

/// Makes one new file from the template beside the program, in the
/// scratch folder of the data folder (DataFolder), and asks the desktop to
/// open it.
/// Where the copy carries them over, the new file loses the template's
/// read-only, hidden and system attributes and its date, and is dated at
/// the run; neither step decides the result.  A file that already has the
/// new file's name is kept as it is and opened; a copy that fails leaves
/// nothing of its own there.
/// Every step is attempted whatever happened before; failures are dispatched
/// and otherwise silent.  Returns kRunSucceeded or kRunFailed, decided by
/// the run's two last steps, the copy and the open request.
int32_t NewFileRun(Platform& platform);

}  // namespace zknew

#endif  // ZKNEW_GENERATOR_NEW_FILE_RUN_H_
