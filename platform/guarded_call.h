// The guarded system call and the failure dispatch, written once over the
// platform interface for every backend.
#ifndef ZKNEW_PLATFORM_GUARDED_CALL_H_
#define ZKNEW_PLATFORM_GUARDED_CALL_H_

#include <cstdint>
#include <utility>

#include "platform/floating_point.h"
#include "platform/platform.h"

namespace zknew {

/// The error mode held during a guarded call: the system shows neither its
/// critical-error box nor its box for a file it cannot find.
inline constexpr uint32_t kGuardedErrorMode =
    kSemFailCriticalErrors | kSemNoOpenFileErrorBox;

/// What a guarded call hands back: the operation's own result and the
/// last-error code read right after it.
template <typename T>
struct Guarded {
  T result;
  uint32_t last_error;
  /// The call left a last-error code behind: after a failure, and also
  /// after a success that left one.
  bool left_code() const { return last_error != 0; }
};

/// Takes and releases the process-wide lock word (0 free, all ones held).
/// Not re-entrant: a guarded call must not make another one.
void AcquireGuardLock();
void ReleaseGuardLock();

/// Makes `call` (a callable over nothing) as a guarded system call: one at a
/// time, the floating-point control state (floating_point.h) saved and
/// restored, error mode 0x8001 for the length of the call, last-error code
/// cleared before and read after.
template <typename Call>
auto GuardedCall(Platform& platform, Call&& call)
    -> Guarded<decltype(std::forward<Call>(call)())> {
  AcquireGuardLock();
  const FloatingPointControl saved_fp = SaveFloatingPointControl();
  const uint32_t previous_mode = platform.SetErrorMode(kGuardedErrorMode);
  platform.SetLastError(0);
  auto result = std::forward<Call>(call)();
  RestoreFloatingPointControl(saved_fp);
  const uint32_t last_error = platform.GetLastError();
  platform.SetErrorMode(previous_mode);
  ReleaseGuardLock();
  return {std::move(result), last_error};
}

/// True for the last-error codes that end the process: 7
/// (ERROR_ARENA_TRASHED), 9 (ERROR_INVALID_BLOCK), 10 (ERROR_BAD_ENVIRONMENT).
constexpr bool IsFatalError(uint32_t code) {
  return code == kErrorArenaTrashed || code == kErrorInvalidBlock ||
         code == kErrorBadEnvironment;
}

/// The exit status of a process that did not get to end its run: a fatal
/// fault ended it (DispatchFailure), or the platform guard refused the
/// system it runs on (ProcessEntry).
inline constexpr uint32_t kExitFatal = 255;

/// Hands a failed operation's code on.  A fatal code ends the process with
/// kExitFatal at once; any other code (0 included) is dropped silently:
/// nothing is shown, logged or remembered, and the caller goes on.
void DispatchFailure(Platform& platform, uint32_t code);

}  // namespace zknew

#endif  // ZKNEW_PLATFORM_GUARDED_CALL_H_
