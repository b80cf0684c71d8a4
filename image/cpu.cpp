#include "image/cpu.h"

namespace bw::detail {

namespace {
bool detect_avx2() {
#if BW_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

bool& avx2_flag() {
  static bool enabled = cpu_has_avx2();
  return enabled;
}
}  // namespace

bool cpu_has_avx2() {
  static const bool has = detect_avx2();
  return has;
}

bool use_avx2() { return avx2_flag(); }

void allow_avx2(bool allowed) { avx2_flag() = allowed && cpu_has_avx2(); }

}  // namespace bw::detail
