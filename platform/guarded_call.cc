/*
 * Spins on one atomic word, whose acquire exchange pairs with the release store, and ends the
 * process on the fatal last-error codes.
 */
#include "platform/guarded_call.h"

#include <atomic>

namespace zknew {
namespace {

constinit std::atomic<uint32_t> guard_lock_word{0};

}  // namespace

void AcquireGuardLock() {
  while (guard_lock_word.exchange(0xFFFFFFFFu, std::memory_order_acquire) !=
         0) {
  }
}

void ReleaseGuardLock() { guard_lock_word.store(0, std::memory_order_release); }

void DispatchFailure(Platform& platform, uint32_t code) {
  if (IsFatalError(code)) platform.ExitProcess(kExitFatal);
}

}  // namespace zknew
