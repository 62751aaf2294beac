#include "platform/guarded_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <functional>
#include <ios>
#include <string>
#include <vector>

#include "platform/floating_point.h"
#include "testing/fake_platform.h"

namespace zknew {
namespace {

using ::testing::ElementsAre;

TEST(GuardedCallTest, WrapsTheCallInErrorModeAndLastError) {
  FakePlatform fake;
  fake.AddFolder(FakePath("/p"));
  fake.SetErrorMode(0x3);
  fake.ClearLog();

  uint32_t mode_during_call = 0;
  const Guarded<bool> made = GuardedCall(fake, [&] {
    mode_during_call = fake.error_mode();
    return fake.CreateDirectoryW(FakePath("/p/tempfiles").c_str(), false);
  });

  EXPECT_TRUE(made.result);
  EXPECT_EQ(made.last_error, 0u);
  EXPECT_EQ(mode_during_call, 0x8001u);
  EXPECT_EQ(fake.error_mode(), 0x3u);
  EXPECT_THAT(
      fake.log().Lines(),
      ElementsAre("SetErrorMode(0x8001) -> 0x3", "SetLastError(0)",
                  "CreateDirectoryW(/p/tempfiles, default) -> TRUE",
                  "GetLastError() -> 0", "SetErrorMode(0x3) -> 0x8001"));
}

// The mark looks at the code the call leaves, not at what it returns, and a
// code left over from before the call never counts.
TEST(GuardedCallTest, FailedMarkFollowsTheCodeLeftByTheCall) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    bool result;
    uint32_t last_error;
  };
  const std::vector<Case> cases = {
      {"clean success", [](FakePlatform&) {}, true, 0},
      {"stale code before the call",
       [](FakePlatform& fake) { fake.SetLastError(kErrorAccessDenied); }, true,
       0},
      {"failure",
       [](FakePlatform& fake) { fake.AddFolder(FakePath("/p/new")); }, false,
       kErrorAlreadyExists},
      {"success that leaves a code",
       [](FakePlatform& fake) {
         fake.Fail(Op::CreateDirectoryW,
                   {.error = kErrorAlreadyExists, .returns_ok = true});
       },
       true, kErrorAlreadyExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.AddFolder(FakePath("/p"));
    c.arrange(fake);
    const Guarded<bool> made = GuardedCall(fake, [&] {
      return fake.CreateDirectoryW(FakePath("/p/new").c_str(), false);
    });
    EXPECT_EQ(made.result, c.result);
    EXPECT_EQ(made.last_error, c.last_error);
    EXPECT_EQ(made.left_code(), c.last_error != 0);
  }
}

#if defined(__i386__) || defined(__x86_64__)
// Every bit of both registers comes back, the x87 word's bit 12 and the SSE
// rounding, flush-to-zero and flags included, whatever the call left there.
TEST(GuardedCallTest, RestoresTheCallersFloatingPointControl) {
  FakePlatform fake;
  const FloatingPointControl caller = SaveFloatingPointControl();
  // x87: bit 12, 64-bit significand, rounding toward zero, every exception
  // masked (bit 6 always reads as set).  SSE: rounding toward zero, flush to
  // zero, denormals are zero, every exception masked and no flag raised.
  constexpr uint16_t kX87 = 0x1F7F;
  constexpr uint32_t kMxcsr = 0xFFC0;
  RestoreFloatingPointControl({.x87_control = kX87, .mxcsr = kMxcsr});

  const Guarded<uint32_t> typed = GuardedCall(fake, [&] {
    // An operation that leaves both units changed behind it: the x87
    // default word, SSE defaults with the divide-by-zero flag raised.
    RestoreFloatingPointControl({.x87_control = 0x027F, .mxcsr = 0x1F84});
    return fake.GetFileType(kInvalidHandleValue);
  });
  const FloatingPointControl after = SaveFloatingPointControl();
  RestoreFloatingPointControl(caller);

  EXPECT_EQ(after.x87_control, kX87);
  EXPECT_EQ(after.mxcsr, HasMxcsr() ? kMxcsr : 0u);
  EXPECT_EQ(typed.result, kFileTypeUnknown);
  EXPECT_EQ(typed.last_error, kErrorInvalidHandle);
}
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
// The registers as one value: on 64-bit ARM FPCR and FPSR (the controls in
// the low half, the flags in the high half), on 32-bit ARM FPSCR.
#if defined(__aarch64__)
uint64_t ArmFloatingPointRegisters() {
  uint64_t fpcr, fpsr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  __asm__ volatile("mrs %0, fpsr" : "=r"(fpsr));
  return (fpsr << 32) | fpcr;
}
void SetArmFloatingPointRegisters(uint64_t value) {
  const uint64_t fpcr = value & 0xFFFFFFFF, fpsr = value >> 32;
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
  __asm__ volatile("msr fpsr, %0" : : "r"(fpsr));
}
// All the controls but the bits of later architecture versions: trap
// enables, flush-to-zero, default NaN, half-precision format and rounding
// (AHP, DN, FZ, RMode); all the flags: QC, IDC, IXC, UFC, OFC, DZC, IOC.
constexpr uint64_t kEveryArmCore = 0x0800009F'07C00000;
constexpr uint64_t kPlanted = ~uint64_t{0};
#else
uint64_t ArmFloatingPointRegisters() {
  uint32_t fpscr;
  __asm__ volatile("vmrs %0, fpscr" : "=r"(fpscr));
  return fpscr;
}
void SetArmFloatingPointRegisters(uint64_t value) {
  const uint32_t fpscr = static_cast<uint32_t>(value);
  __asm__ volatile("vmsr fpscr, %0" : : "r"(fpscr));
}
// N, Z, C, V, DN, FZ, RMode and the cumulative flags.  Not AHP: it comes
// with the half-precision format of VFPv3, and the ARM1176's VFPv2 has
// none.
constexpr uint64_t kEveryArmCore = 0xF3C0009F;
// Every bit but Len and Stride: they turn on short vectors, with which the
// test's own floating-point code would compute on vectors, or fault on the
// cores that have none.  The register is restored whole, these bits too.
constexpr uint64_t kPlanted = 0xFFC8FFFF;
#endif

// Every bit that the processor lets be set comes back, whichever way the
// call turned it: the caller's bits all set and the call clearing them,
// then the other way round.
TEST(GuardedCallTest, RestoresTheCallersFloatingPointControl) {
  FakePlatform fake;
  const uint64_t caller = ArmFloatingPointRegisters();
  SetArmFloatingPointRegisters(kPlanted);
  const uint64_t settable = ArmFloatingPointRegisters();
  SetArmFloatingPointRegisters(caller);
  EXPECT_EQ(settable & kEveryArmCore, kEveryArmCore) << std::hex << settable;

  struct Case {
    const char* name;
    uint64_t before, in_call;
  };
  const Case cases[] = {
      {"set by the caller, cleared in the call", settable, 0},
      {"clear in the caller, set in the call", 0, settable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetArmFloatingPointRegisters(c.before);
    const Guarded<uint32_t> typed = GuardedCall(fake, [&] {
      SetArmFloatingPointRegisters(c.in_call);
      return fake.GetFileType(kInvalidHandleValue);
    });
    const uint64_t after = ArmFloatingPointRegisters();
    SetArmFloatingPointRegisters(caller);

    EXPECT_EQ(after, c.before) << std::hex << after;
    EXPECT_EQ(typed.result, kFileTypeUnknown);
    EXPECT_EQ(typed.last_error, kErrorInvalidHandle);
  }
}
#else
TEST(GuardedCallTest, RestoresTheCallersFloatingPointControl) {
  FakePlatform fake;
  const int caller_rounding = std::fegetround();
  ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);

  const Guarded<uint32_t> typed = GuardedCall(fake, [&] {
    std::fesetround(FE_UPWARD);
    return fake.GetFileType(kInvalidHandleValue);
  });
  const int rounding_after = std::fegetround();
  std::fesetround(caller_rounding);

  EXPECT_EQ(rounding_after, FE_TOWARDZERO);
  EXPECT_EQ(typed.result, kFileTypeUnknown);
}
#endif

TEST(DispatchFailureTest, OnlyHeapAndEnvironmentFaultsEndTheProcess) {
  struct Case {
    uint32_t code;
    bool fatal;
  };
  const Case cases[] = {
      {0, false},   {2, false},          {3, false},          {5, false},
      {6, false},   {7, true},           {8, false},          {9, true},
      {10, true},   {11, false},         {32, false},         {112, false},
      {183, false}, {0x80000007, false}, {0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    FakePlatform fake;
    const std::optional<uint32_t> status =
        ExitStatusOf([&] { DispatchFailure(fake, c.code); });
    if (c.fatal) {
      EXPECT_EQ(status, kExitFatal);
      EXPECT_THAT(fake.log().Lines(), ElementsAre("ExitProcess(255)"));
    } else {
      EXPECT_EQ(status, std::nullopt);
      EXPECT_TRUE(fake.log().entries().empty()) << fake.log().Text();
    }
  }
}

}  // namespace
}  // namespace zknew
