// Runtime choice of instruction set. Every library is built for plain x86-64 (SSE2);
// kernels that use AVX2 or AVX-512 are compiled for them per function (the target
// macros below) and chosen at run time from what the processor and the operating
// system support, never at build time. Tests and benchmarks pin a lower tier with
// limit_tier to run every kernel set the machine has.
#pragma once

namespace bw::cpu {

// BW_SSE2: the baseline kernels, written with SSE2 intrinsics, are compiled. On x86
// they are the processor's own; a WebAssembly build made with -msimd128 -msse2 gets
// them through the toolchain's translation of SSE2 into WebAssembly's 128-bit
// vectors. BW_X86: the processor is x86, and the AVX2 and AVX-512 tiers exist.
#if defined(__x86_64__) || defined(__i386__) || (defined(__wasm_simd128__) && defined(__SSE2__))
#define BW_SSE2 1
#else
#define BW_SSE2 0
#endif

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

// The kernel sets, each needing the one before it. kPlain runs no vector code at all:
// it is all a build for another processor has, and on x86 it stays reachable so tests
// can check the plain kernels against the vector ones.
enum class Tier { kPlain = -1, kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

// The best tier the processor (and the operating system) can run: kBaseline or more
// on x86, kBaseline in a WebAssembly build with the SSE2 translation, kPlain elsewhere.
Tier best_tier();

// The tier in use: the best one, unless limited by limit_tier.
Tier active_tier();

// Lets tests and benchmarks run a lower tier than the processor offers; asking for
// more than it offers gives the best it offers. Callers that pick their kernels once
// (the tracer, when it prepares a scene) see the change from their next choice on.
// Not for use while other threads are running kernels.
void limit_tier(Tier highest);

// Whether the tier in use includes the AVX2 (AVX-512) kernels.
inline bool use_avx2() { return active_tier() >= Tier::kAvx2; }
inline bool use_avx512() { return active_tier() >= Tier::kAvx512; }

// Limits the tier for the life of the object, then restores the previous limit.
class ScopedTier {
 public:
  explicit ScopedTier(Tier highest) : saved_(active_tier()) { limit_tier(highest); }
  ~ScopedTier() { limit_tier(saved_); }
  ScopedTier(const ScopedTier&) = delete;
  ScopedTier& operator=(const ScopedTier&) = delete;

 private:
  Tier saved_;
};

}  // namespace bw::cpu
