// Runtime choice of instruction set for the pixel kernels. The library is built for
// plain x86-64 (SSE2); kernels that use AVX2 are compiled for it per function and
// chosen at run time from what the processor reports, never at build time.
#pragma once

namespace bw::detail {

#if defined(__x86_64__) || defined(__i386__)
#define BW_X86 1
#define BW_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define BW_X86 0
#define BW_TARGET_AVX2
#endif

// True when the AVX2 kernels are in use: the processor has AVX2 and nobody switched
// them off.
bool use_avx2();

// Whether the processor could run the AVX2 kernels at all.
bool cpu_has_avx2();

// Lets tests and benchmarks run the baseline kernels on an AVX2 machine (false), or
// go back to the best the processor offers (true). Not for use while images are being
// processed on other threads.
void allow_avx2(bool allowed);

}  // namespace bw::detail
