// The one place that sets the numeric setting, the control word the number
// rules depend on.  The guarded call (platform/floating_point.h) only saves
// the caller's control state and puts it back.
#include <cfenv>
#include <cstdint>

#include "frame/process_frame.h"

namespace zknew {

void EstablishNumericSetting() {
  std::fesetround(FE_TONEAREST);
#if defined(__i386__) || defined(__x86_64__)
  // All six exceptions masked, 64-bit significand, round to nearest, bit 12.
  const uint16_t control_word = 0x133F;
  __asm__ volatile("fldcw %0" : : "m"(control_word));
#elif defined(__aarch64__)
  // Every control cleared: round to nearest, no trap, denormals kept, NaNs
  // propagated, IEEE half precision.  The flags live in FPSR and stay.
  const uint64_t fpcr = 0;
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#elif defined(__arm__) && defined(__ARM_FP)
  // The same controls cleared, short vectors (Len, Stride) off; the flags
  // (N, Z, C, V, QC and the cumulative exception bits) stay as they are.
  constexpr uint32_t kFlags = 0xF800009F;
  uint32_t fpscr;
  __asm__ volatile("vmrs %0, fpscr" : "=r"(fpscr));
  fpscr &= kFlags;
  __asm__ volatile("vmsr fpscr, %0" : : "r"(fpscr));
#endif
}

}  // namespace zknew
