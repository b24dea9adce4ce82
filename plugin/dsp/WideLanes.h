#pragma once

// Wider vector lanes, chosen at run time: the shipped binary is built for plain x86-64, and a
// kernel marked VANTOR_TARGET_AVX or VANTOR_TARGET_AVX2 is called only where kHaveAvx or
// kHaveAvx2 holds. The marks never enable fused multiply-adds, so a kernel whose lanes perform
// the baseline's scalar operations gives the baseline's results bit for bit.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTOR_WIDE_LANES 1
#define VANTOR_TARGET_AVX __attribute__ ((target ("avx")))
#define VANTOR_TARGET_AVX2 __attribute__ ((target ("avx2")))

namespace vantor
{
// Decided once, during static initialisation, never on the audio thread.
inline const bool kHaveAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

inline const bool kHaveAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
} // namespace vantor
#else
#define VANTOR_WIDE_LANES 0
#endif
