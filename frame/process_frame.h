// Start-up and exit around the new-file run, the same for every platform.
#ifndef ZKNEW_FRAME_PROCESS_FRAME_H_
#define ZKNEW_FRAME_PROCESS_FRAME_H_

#include <string_view>

#include "platform/platform.h"

namespace zknew {

/// The text of the platform guard's message box.
inline constexpr char kNoSupportMessage[] = "Win98 No Support";

/// Loads the numeric setting: x87 control word 0x133F (all exceptions
/// masked, 64-bit significand, round to nearest); elsewhere round to nearest
/// with no traps.
void EstablishNumericSetting();

/// What a process does once it is started: make a new file (NewFileRun), or
/// open the folder of this user's new files (ProgramsFolderRun).
enum class Run { kNewFile, kProgramsFolder };

/// The run that the command line asks for: kProgramsFolder when its first
/// argument is "--programs", kNewFile for anything else, which is ignored.
Run RunAskedFor(std::string_view first_argument);

/// The first argument of a Windows command line's arguments, the text
/// after the program's name: the first run of characters that are not
/// blanks or tabs, without the double quotes around it.
std::string_view FirstArgument(std::string_view arguments);

/// The process: platform guard, COM apartment, numeric setting, one run,
/// exit with its result (kRunSucceeded or kRunFailed).  Never returns; ends
/// with kExitFatal after a refusal or a fatal failure.
[[noreturn]] void ProcessEntry(Platform& platform, Run run = Run::kNewFile);

}  // namespace zknew

#endif  // ZKNEW_FRAME_PROCESS_FRAME_H_
