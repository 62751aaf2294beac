#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

#include "frame/process_frame.h"
#include "platform/floating_point.h"

namespace zknew {
namespace {

#if defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
// On ARM the numeric setting clears every control that the processor lets
// be set (rounding, flush-to-zero, default NaN, half-precision format, trap
// enables) and keeps the flags.  The x87 control word is checked through a
// whole run (process_frame_test.cc).
TEST(NumericSettingTest, ClearsEveryArmControlAndKeepsTheFlags) {
  const FloatingPointControl caller = SaveFloatingPointControl();
  FloatingPointControl planted;
#if defined(__aarch64__)
  planted.fpcr = ~uint64_t{0};
  // QC, IDC, IXC, UFC, OFC, DZC, IOC.
  planted.fpsr = 0x0800009F;
#else
  // Every bit but short vectors' Len and Stride, which the numeric setting
  // clears all the same (guarded_call_test.cc says why they stay clear).
  planted.fpscr = 0xFFC8FFFF;
#endif
  RestoreFloatingPointControl(planted);
  const FloatingPointControl set = SaveFloatingPointControl();
  EstablishNumericSetting();
  const FloatingPointControl after = SaveFloatingPointControl();
  RestoreFloatingPointControl(caller);

#if defined(__aarch64__)
  // Rounding toward zero, FZ, DN and AHP at least were set.
  EXPECT_EQ(set.fpcr & 0x07C00000, 0x07C00000u) << std::hex << set.fpcr;
  EXPECT_EQ(after.fpcr, 0u) << std::hex << after.fpcr;
  EXPECT_EQ(after.fpsr, set.fpsr) << std::hex << after.fpsr;
#else
  // Controls: bits 8 to 26; flags: N, Z, C, V, QC (27 to 31), IDC (7) and
  // IXC to IOC (4 to 0).  Rounding toward zero, FZ and DN at least were set;
  // AHP only where there is a half-precision format (not on VFPv2).
  EXPECT_EQ(set.fpscr & 0x03C00000, 0x03C00000u) << std::hex << set.fpscr;
  EXPECT_EQ(after.fpscr, set.fpscr & 0xF800009F) << std::hex << after.fpscr;
#endif
}
#endif

}  // namespace
}  // namespace zknew
