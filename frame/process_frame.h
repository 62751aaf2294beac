// Start-up and exit around the new-file run, the same for every platform.
#ifndef ZKNEW_FRAME_PROCESS_FRAME_H_
#define ZKNEW_FRAME_PROCESS_FRAME_H_

#include "platform/platform.h"

namespace zknew {

/// The text of the platform guard's message box.
inline constexpr char kNoSupportMessage[] = "Win98 No Support";

/// Loads the numeric setting: x87 control word 0x133F (all exceptions
/// masked, 64-bit significand, round to nearest); elsewhere round to nearest
/// with no traps.
void EstablishNumericSetting();

/// The process: platform guard, COM apartment, numeric setting, one run,
/// exit with its result (kRunSucceeded or kRunFailed).  Never returns; ends
/// with kExitFatal after a refusal or a fatal failure.
[[noreturn]] void ProcessEntry(Platform& platform);

}  // namespace zknew

#endif  // ZKNEW_FRAME_PROCESS_FRAME_H_
