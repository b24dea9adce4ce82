#pragma once

// Marks a function whose loops run in vector lanes to be built twice, for plain x86-64 and for
// AVX2, with the processor's own choice made once when the library loads. Only multiplies, adds,
// divisions, square roots and selects run in those lanes, never fused multiply-adds, so both
// builds give the same results bit for bit.
// Not under ThreadSanitizer, whose runtime is not up yet when the loader picks a build.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__) && ! defined(__SANITIZE_THREAD__)
#define VANTOR_LANE_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
#define VANTOR_LANE_CLONES
#endif
