/*
 * Detects the highest kernel tier once, through the processor's feature checks, and keeps a
 * separate active tier. The active tier starts at that best tier, and limit_tier can lower it but
 * never raise it above.
 */
#include "cpu/cpu.h"

namespace bw::cpu {

namespace {
Tier detect() {
#if BW_X86
  // The checks include the operating system's saving of the wider registers.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return Tier::kBaseline;
  // AVX-512 needs every listed extension; lacking any one leaves AVX2.
  if (BW_AVX512 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
    return Tier::kAvx512;
  return Tier::kAvx2;
#elif BW_SSE2
  return Tier::kBaseline;
#else
  return Tier::kPlain;
#endif
}

Tier& active() {
  static Tier tier = best_tier();
  return tier;
}
}  // namespace

Tier best_tier() {
  static const Tier best = detect();
  return best;
}

Tier active_tier() { return active(); }

// Clamps to the best tier, so asking for kAvx512 on an AVX2-only machine gives kAvx2.
void limit_tier(Tier highest) { active() = highest < best_tier() ? highest : best_tier(); }

}  // namespace bw::cpu
