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
#endif
}

}  // namespace zknew
