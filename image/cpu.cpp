/*
 * Detects once which kernel set the processor supports, and keeps a separate active level that
 * starts at that best and that limit_isa can lower or restore but never raise above it.
 */
#include "image/cpu.h"

namespace bw::detail {

namespace {
Isa detect() {
#if BW_X86
  // The checks include the operating system's saving of the wider registers.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return Isa::kBaseline;
  // Every listed feature is required; lacking any one of them falls back to AVX2.
  if (BW_AVX512 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
    return Isa::kAvx512;
  return Isa::kAvx2;
#else
  return Isa::kBaseline;
#endif
}

Isa& active() {
  static Isa isa = best_isa();
  return isa;
}
}  // namespace

Isa best_isa() {
  static const Isa best = detect();
  return best;
}

Isa active_isa() { return active(); }

// Clamps to the best, so asking for kAvx512 on an AVX2-only processor sets kAvx2.
void limit_isa(Isa highest) { active() = highest < best_isa() ? highest : best_isa(); }

}  // namespace bw::detail
