// The floating-point control state that a guarded call keeps for its caller:
// on x86 the whole x87 control word and, where the processor has SSE, the
// MXCSR register (its rounding, masks, flush-to-zero and flags); on 64-bit
// ARM the FPCR and FPSR registers, on 32-bit ARM the FPSCR register that
// holds both (rounding, flush-to-zero, default NaN, half-precision format,
// trap enables and flags); elsewhere the floating-point environment of
// <cfenv>.  A system call may change these registers behind the caller's
// back, and the number rules depend on the x87 control word being exactly
// the numeric setting.  On x86 and ARM each register is read and written
// whole with the processor's own instructions: no library call in every
// guarded call, and nothing left to what a C library's environment covers.
#ifndef ZKNEW_PLATFORM_FLOATING_POINT_H_
#define ZKNEW_PLATFORM_FLOATING_POINT_H_

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#if defined(__i386__)
#include <cpuid.h>
#endif
#elif !defined(__aarch64__) && !(defined(__arm__) && defined(__ARM_FP))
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

#elif defined(__aarch64__)

/// The saved registers: FPCR holds the controls, FPSR the flags.
struct FloatingPointControl {
  uint64_t fpcr = 0;
  uint64_t fpsr = 0;
};

inline FloatingPointControl SaveFloatingPointControl() {
  FloatingPointControl saved;
  __asm__ volatile("mrs %0, fpcr" : "=r"(saved.fpcr));
  __asm__ volatile("mrs %0, fpsr" : "=r"(saved.fpsr));
  return saved;
}

inline void RestoreFloatingPointControl(const FloatingPointControl& saved) {
  __asm__ volatile("msr fpcr, %0" : : "r"(saved.fpcr));
  __asm__ volatile("msr fpsr, %0" : : "r"(saved.fpsr));
}

#elif defined(__arm__) && defined(__ARM_FP)

/// The saved register: FPSCR, controls and flags in one.
struct FloatingPointControl {
  uint32_t fpscr = 0;
};

inline FloatingPointControl SaveFloatingPointControl() {
  FloatingPointControl saved;
  __asm__ volatile("vmrs %0, fpscr" : "=r"(saved.fpscr));
  return saved;
}

inline void RestoreFloatingPointControl(const FloatingPointControl& saved) {
  __asm__ volatile("vmsr fpscr, %0" : : "r"(saved.fpscr));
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
