// Runtime choice of instruction set for the pixel kernels. The library is built for
// plain x86-64 (SSE2); kernels that use AVX2 or AVX-512 are compiled for them per
// function and chosen at run time from what the processor reports, never at build
// time.
#pragma once

namespace bw::detail {

#if defined(__x86_64__) || defined(__i386__)
#define BW_X86 1
#define BW_TARGET_AVX2 __attribute__((target("avx2")))
// Everything the AVX-512 kernels use: byte permutes (VBMI), byte masks (BW), 128- and
// 256-bit forms (VL), and BMI2 for spreading bit masks.
#define BW_TARGET_AVX512 \
  __attribute__((target("avx2,bmi,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi")))
#else
#define BW_X86 0
#define BW_TARGET_AVX2
#define BW_TARGET_AVX512
#endif

// The AVX-512 kernels need 64-bit mask and bit-spreading instructions: 64-bit builds
// only (a 32-bit build tops out at AVX2).
#if defined(__x86_64__)
#define BW_AVX512 1
#else
#define BW_AVX512 0
#endif

// The kernel sets, each needing the one before it.
enum class Isa { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

// The best kernel set the processor (and the operating system) can run.
Isa best_isa();

// The kernel set in use: the best one, unless limited by limit_isa.
Isa active_isa();

// Lets tests and benchmarks run a lower kernel set than the processor offers; asking
// for more than it offers gives the best it offers. Not for use while images are
// being processed on other threads.
void limit_isa(Isa highest);

// True when the AVX2 (AVX-512) kernels are in use.
inline bool use_avx2() { return active_isa() >= Isa::kAvx2; }
inline bool use_avx512() { return active_isa() >= Isa::kAvx512; }

// Whether the processor could run the AVX2 kernels at all.
inline bool cpu_has_avx2() { return best_isa() >= Isa::kAvx2; }
inline bool cpu_has_avx512() { return best_isa() >= Isa::kAvx512; }

// The baseline kernels (false), or back to the best the processor offers (true).
inline void allow_avx2(bool allowed) { limit_isa(allowed ? Isa::kAvx512 : Isa::kBaseline); }

}  // namespace bw::detail
