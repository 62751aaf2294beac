// The floating-point control state that a guarded call keeps for its caller:
// on x86 the whole x87 control word and, where the processor has SSE, the
// MXCSR register (its rounding, masks, flush-to-zero and flags); elsewhere
// the floating-point environment of <cfenv>.  A system call may change
// either register behind the caller's back, and the number rules depend on
// the x87 control word being exactly the numeric setting.
#ifndef ZKNEW_PLATFORM_FLOATING_POINT_H_
#define ZKNEW_PLATFORM_FLOATING_POINT_H_

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#if defined(__i386__)
#include <cpuid.h>
#endif
#else
#include <cfenv>
#endif

namespace zknew {

#if defined(__i386__) || defined(__x86_64__)

/// The saved registers.
struct FloatingPointControl {
  uint16_t x87_control = 0;
  uint32_t mxcsr = 0;
};

/// True when the processor has SSE and so an MXCSR register.  Every x86-64
/// processor has it; on x86 cpuid tells, once per process.
inline bool HasMxcsr() {
#if defined(__x86_64__)
  return true;
#else
  static const bool has_sse = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE) != 0;
  }();
  return has_sse;
#endif
}

inline FloatingPointControl SaveFloatingPointControl() {
  FloatingPointControl saved;
  __asm__ volatile("fnstcw %0" : "=m"(saved.x87_control));
  if (HasMxcsr()) __asm__ volatile("stmxcsr %0" : "=m"(saved.mxcsr));
  return saved;
}

inline void RestoreFloatingPointControl(const FloatingPointControl& saved) {
  __asm__ volatile("fldcw %0" : : "m"(saved.x87_control));
  if (HasMxcsr()) __asm__ volatile("ldmxcsr %0" : : "m"(saved.mxcsr));
}

#else

struct FloatingPointControl {
  std::fenv_t environment;
};

inline FloatingPointControl SaveFloatingPointControl() {
  FloatingPointControl saved;
  std::fegetenv(&saved.environment);
  return saved;
}

inline void RestoreFloatingPointControl(const FloatingPointControl& saved) {
  std::fesetenv(&saved.environment);
}

#endif

}  // namespace zknew

#endif  // ZKNEW_PLATFORM_FLOATING_POINT_H_
