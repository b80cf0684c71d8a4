#include "render/cell_kernel.h"

#include <cmath>
#include <cstddef>

#include "cpu/cpu.h"

#if BW_X86
#include <immintrin.h>
#endif

namespace bw::detail {

void clear_block(TriBlock& b) {
  for (int i = 0; i < kBlockLanes; ++i) set_lane(b, i, -1, {}, {}, {});
}

void set_lane(TriBlock& b, int lane, std::int32_t index, Float3 p0, Float3 e1, Float3 e2) {
  b.p0x[lane] = p0.x;
  b.p0y[lane] = p0.y;
  b.p0z[lane] = p0.z;
  b.e1x[lane] = e1.x;
  b.e1y[lane] = e1.y;
  b.e1z[lane] = e1.z;
  b.e2x[lane] = e2.x;
  b.e2y[lane] = e2.y;
  b.e2z[lane] = e2.z;
  b.index[lane] = index;
}

namespace {

// ---- Plain lanes: the reference shape of every kernel ----

void cell_test_scalar(const TriBlock* blocks, int count, const Ray& ray, float exit, Hit& hit) {
  const Float3 d = ray.dir, o = ray.origin;
  for (int k = 0; k < count; ++k) {
    const TriBlock& b = blocks[k];
    for (int j = 0; j < kBlockLanes; ++j) {
      const float pvx = d.y * b.e2z[j] - d.z * b.e2y[j];
      const float pvy = d.z * b.e2x[j] - d.x * b.e2z[j];
      const float pvz = d.x * b.e2y[j] - d.y * b.e2x[j];
      const float det = b.e1x[j] * pvx + b.e1y[j] * pvy + b.e1z[j] * pvz;
      if (std::fabs(det) < 0.00001f) continue;
      const float r = 1.0f / det;
      const float tvx = o.x - b.p0x[j], tvy = o.y - b.p0y[j], tvz = o.z - b.p0z[j];
      const float u = (tvx * pvx + tvy * pvy + tvz * pvz) * r;
      if (u < 0.0f || u > 1.0f) continue;
      const float qvx = tvy * b.e1z[j] - tvz * b.e1y[j];
      const float qvy = tvz * b.e1x[j] - tvx * b.e1z[j];
      const float qvz = tvx * b.e1y[j] - tvy * b.e1x[j];
      const float v = (d.x * qvx + d.y * qvy + d.z * qvz) * r;
      if (v < 0.0f || u + v > 1.0f) continue;
      const float t = (b.e2x[j] * qvx + b.e2y[j] * qvy + b.e2z[j] * qvz) * r;
      if (t <= 0.00001f) continue;
      if (t <= exit && t < hit.distance) hit = {t, b.index[j], u, v};
    }
  }
}

#if BW_X86

// Takes the accepted lanes of `mask` in order.
inline void take_lanes(unsigned mask, const float* t, const float* u, const float* v,
                       const std::int32_t* index, Hit& hit) {
  while (mask) {
    const int j = __builtin_ctz(mask);
    mask &= mask - 1;
    if (t[j] < hit.distance) hit = {t[j], index[j], u[j], v[j]};
  }
}

// ---- SSE2, four lanes at a time ----

void cell_test_sse2(const TriBlock* blocks, int count, const Ray& ray, float exit, Hit& hit) {
  const __m128 dx = _mm_set1_ps(ray.dir.x), dy = _mm_set1_ps(ray.dir.y), dz = _mm_set1_ps(ray.dir.z);
  const __m128 ox = _mm_set1_ps(ray.origin.x), oy = _mm_set1_ps(ray.origin.y),
               oz = _mm_set1_ps(ray.origin.z);
  const __m128 eps = _mm_set1_ps(0.00001f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 vexit = _mm_set1_ps(exit);
  for (int k = 0; k < count; ++k) {
    const TriBlock& b = blocks[k];
    for (int h = 0; h < kBlockLanes; h += 4) {
      const __m128 e1x = _mm_load_ps(b.e1x + h), e1y = _mm_load_ps(b.e1y + h),
                   e1z = _mm_load_ps(b.e1z + h);
      const __m128 e2x = _mm_load_ps(b.e2x + h), e2y = _mm_load_ps(b.e2y + h),
                   e2z = _mm_load_ps(b.e2z + h);
      const __m128 pvx = _mm_sub_ps(_mm_mul_ps(dy, e2z), _mm_mul_ps(dz, e2y));
      const __m128 pvy = _mm_sub_ps(_mm_mul_ps(dz, e2x), _mm_mul_ps(dx, e2z));
      const __m128 pvz = _mm_sub_ps(_mm_mul_ps(dx, e2y), _mm_mul_ps(dy, e2x));
      const __m128 det = _mm_add_ps(_mm_add_ps(_mm_mul_ps(e1x, pvx), _mm_mul_ps(e1y, pvy)),
                                    _mm_mul_ps(e1z, pvz));
      __m128 miss = _mm_cmplt_ps(_mm_and_ps(det, abs_mask), eps);
      if (_mm_movemask_ps(miss) == 0xf) continue;
      const __m128 r = _mm_div_ps(one, det);
      const __m128 tvx = _mm_sub_ps(ox, _mm_load_ps(b.p0x + h));
      const __m128 tvy = _mm_sub_ps(oy, _mm_load_ps(b.p0y + h));
      const __m128 tvz = _mm_sub_ps(oz, _mm_load_ps(b.p0z + h));
      const __m128 u = _mm_mul_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(tvx, pvx), _mm_mul_ps(tvy, pvy)), _mm_mul_ps(tvz, pvz)),
          r);
      miss = _mm_or_ps(miss, _mm_or_ps(_mm_cmplt_ps(u, zero), _mm_cmpgt_ps(u, one)));
      if (_mm_movemask_ps(miss) == 0xf) continue;
      const __m128 qvx = _mm_sub_ps(_mm_mul_ps(tvy, e1z), _mm_mul_ps(tvz, e1y));
      const __m128 qvy = _mm_sub_ps(_mm_mul_ps(tvz, e1x), _mm_mul_ps(tvx, e1z));
      const __m128 qvz = _mm_sub_ps(_mm_mul_ps(tvx, e1y), _mm_mul_ps(tvy, e1x));
      const __m128 v = _mm_mul_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, qvx), _mm_mul_ps(dy, qvy)), _mm_mul_ps(dz, qvz)), r);
      miss = _mm_or_ps(miss, _mm_or_ps(_mm_cmplt_ps(v, zero), _mm_cmpgt_ps(_mm_add_ps(u, v), one)));
      const __m128 t = _mm_mul_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(e2x, qvx), _mm_mul_ps(e2y, qvy)), _mm_mul_ps(e2z, qvz)),
          r);
      miss = _mm_or_ps(miss, _mm_cmple_ps(t, eps));
      const __m128 take = _mm_andnot_ps(miss, _mm_cmple_ps(t, vexit));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_ps(take));
      if (mask) {
        alignas(16) float ts[4], us[4], vs[4];
        _mm_store_ps(ts, t);
        _mm_store_ps(us, u);
        _mm_store_ps(vs, v);
        take_lanes(mask, ts, us, vs, b.index + h, hit);
      }
    }
  }
}

// ---- AVX2, eight lanes at a time ----

#define BW_AVX2 BW_TARGET_AVX2 __attribute__((always_inline)) inline

// The rays of eight lanes (one ray repeated, or eight rays).
struct Rays8 {
  __m256 ox, oy, oz, dx, dy, dz;
};

// What the triangle test leaves per lane: t, u, v, and all ones where it missed.
struct Test8 {
  __m256 t, u, v, miss;
};

// The triangle test of the plain kernel on eight lanes, its steps in its order;
// `field(f)` gives field f of the lanes' triangles in block order (0-2 p0, 3-5 e1,
// 6-8 e2). False where the plain test would have returned early for every lane in
// `lanes` (so nothing can be taken).
template <class Fields>
BW_AVX2 bool triangle_test8(const Rays8& ray, const Fields& field, unsigned lanes, Test8& out) {
  const __m256 eps = _mm256_set1_ps(0.00001f), zero = _mm256_setzero_ps(),
               one = _mm256_set1_ps(1.0f);
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 dx = ray.dx, dy = ray.dy, dz = ray.dz;
  const __m256 e1x = field(3), e1y = field(4), e1z = field(5);
  const __m256 e2x = field(6), e2y = field(7), e2z = field(8);
  const __m256 pvx = _mm256_sub_ps(_mm256_mul_ps(dy, e2z), _mm256_mul_ps(dz, e2y));
  const __m256 pvy = _mm256_sub_ps(_mm256_mul_ps(dz, e2x), _mm256_mul_ps(dx, e2z));
  const __m256 pvz = _mm256_sub_ps(_mm256_mul_ps(dx, e2y), _mm256_mul_ps(dy, e2x));
  const __m256 det = _mm256_add_ps(
      _mm256_add_ps(_mm256_mul_ps(e1x, pvx), _mm256_mul_ps(e1y, pvy)), _mm256_mul_ps(e1z, pvz));
  __m256 miss = _mm256_cmp_ps(_mm256_and_ps(det, abs_mask), eps, _CMP_LT_OQ);
  if ((static_cast<unsigned>(_mm256_movemask_ps(miss)) & lanes) == lanes) return false;
  const __m256 r = _mm256_div_ps(one, det);
  const __m256 tvx = _mm256_sub_ps(ray.ox, field(0));
  const __m256 tvy = _mm256_sub_ps(ray.oy, field(1));
  const __m256 tvz = _mm256_sub_ps(ray.oz, field(2));
  const __m256 u = _mm256_mul_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(tvx, pvx), _mm256_mul_ps(tvy, pvy)),
                    _mm256_mul_ps(tvz, pvz)),
      r);
  miss = _mm256_or_ps(miss, _mm256_or_ps(_mm256_cmp_ps(u, zero, _CMP_LT_OQ),
                                         _mm256_cmp_ps(u, one, _CMP_GT_OQ)));
  if ((static_cast<unsigned>(_mm256_movemask_ps(miss)) & lanes) == lanes) return false;
  const __m256 qvx = _mm256_sub_ps(_mm256_mul_ps(tvy, e1z), _mm256_mul_ps(tvz, e1y));
  const __m256 qvy = _mm256_sub_ps(_mm256_mul_ps(tvz, e1x), _mm256_mul_ps(tvx, e1z));
  const __m256 qvz = _mm256_sub_ps(_mm256_mul_ps(tvx, e1y), _mm256_mul_ps(tvy, e1x));
  const __m256 v = _mm256_mul_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, qvx), _mm256_mul_ps(dy, qvy)),
                    _mm256_mul_ps(dz, qvz)),
      r);
  miss = _mm256_or_ps(miss, _mm256_or_ps(_mm256_cmp_ps(v, zero, _CMP_LT_OQ),
                                         _mm256_cmp_ps(_mm256_add_ps(u, v), one, _CMP_GT_OQ)));
  const __m256 t = _mm256_mul_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(e2x, qvx), _mm256_mul_ps(e2y, qvy)),
                    _mm256_mul_ps(e2z, qvz)),
      r);
  out = {t, u, v, _mm256_or_ps(miss, _mm256_cmp_ps(t, eps, _CMP_LE_OQ))};
  return true;
}

// The eight triangles of a block.
struct BlockFields {
  const float* block;
  BW_AVX2 __m256 operator()(int f) const { return _mm256_load_ps(block + 8 * f); }
};

BW_TARGET_AVX2 void cell_test_avx2(const TriBlock* blocks, int count,
                                                    const Ray& ray, float exit, Hit& hit) {
  const Rays8 rays{_mm256_set1_ps(ray.origin.x), _mm256_set1_ps(ray.origin.y),
                   _mm256_set1_ps(ray.origin.z), _mm256_set1_ps(ray.dir.x),
                   _mm256_set1_ps(ray.dir.y),    _mm256_set1_ps(ray.dir.z)};
  const __m256 vexit = _mm256_set1_ps(exit);
  for (int k = 0; k < count; ++k) {
    const TriBlock& b = blocks[k];
    Test8 hit8;
    if (!triangle_test8(rays, BlockFields{reinterpret_cast<const float*>(&b)}, 0xffu, hit8)) continue;
    const __m256 take = _mm256_andnot_ps(hit8.miss, _mm256_cmp_ps(hit8.t, vexit, _CMP_LE_OQ));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(take));
    if (mask) {
      alignas(32) float ts[8], us[8], vs[8];
      _mm256_store_ps(ts, hit8.t);
      _mm256_store_ps(us, hit8.u);
      _mm256_store_ps(vs, hit8.v);
      take_lanes(mask, ts, us, vs, b.index, hit);
    }
  }
}

// Field f of slot j of the eight rays' cell lists: gathered (lanes outside `on` read
// nothing), or a plain broadcast when every lane has the same list, as neighbouring
// rays mostly do.
struct SlotFields {
  const float* shared;
  const float* blocks;
  __m256i at;
  __m256 on;
  int j;
  BW_AVX2 __m256 operator()(int f) const {
    if (shared) return _mm256_broadcast_ss(shared + f * 8 + j);
    return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), blocks,
                                    _mm256_add_epi32(at, _mm256_set1_epi32(f * 8)), on, 4);
  }
};

#endif  // BW_X86

}  // namespace

#if BW_X86

namespace {

BW_TARGET_AVX2 void cell_test_lanes8(const TriBlock* blocks,
                                                      const std::int32_t* first, unsigned lanes,
                                                      int slots, const float* ox_, const float* oy_,
                                                      const float* oz_, const float* dx_,
                                                      const float* dy_, const float* dz_,
                                                      const float* exits, Hit* hits) {
  static_assert(sizeof(TriBlock) == 80 * sizeof(float), "gather offsets assume the packed block");
  const __m256 dx = _mm256_load_ps(dx_), dy = _mm256_load_ps(dy_), dz = _mm256_load_ps(dz_);
  const __m256 ox = _mm256_load_ps(ox_), oy = _mm256_load_ps(oy_), oz = _mm256_load_ps(oz_);
  const __m256 vexit = _mm256_load_ps(exits);
  const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i on = _mm256_cmpeq_epi32(
      _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(lanes)), lane_bits), lane_bits);
  const __m256 onf = _mm256_castsi256_ps(on);
  // Lanes outside `lanes` read nothing: their offset is 0 and their gathers are masked.
  const __m256i base = _mm256_and_si256(
      _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)),
                         _mm256_set1_epi32(80)),
      on);
  alignas(32) float hd_[8], hu_[8], hv_[8];
  alignas(32) std::int32_t hi_[8];
  for (int l = 0; l < 8; ++l) {
    hd_[l] = hits[l].distance;
    hu_[l] = hits[l].u;
    hv_[l] = hits[l].v;
    hi_[l] = hits[l].triangle;
  }
  __m256 hd = _mm256_load_ps(hd_), hu = _mm256_load_ps(hu_), hv = _mm256_load_ps(hv_);
  __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi_));
  const float* fb = reinterpret_cast<const float*>(blocks);
  if (!lanes) return;
  unsigned taken_any = 0;
  const float* shared = nullptr;
  {
    const int l0 = __builtin_ctz(lanes);
    bool same = true;
    for (unsigned m = lanes; m; m &= m - 1) same = same && first[__builtin_ctz(m)] == first[l0];
    if (same) shared = fb + static_cast<std::ptrdiff_t>(first[l0]) * 80;
  }
  const Rays8 rays{ox, oy, oz, dx, dy, dz};
  for (int j = 0; j < slots; ++j) {
    const __m256i at = _mm256_add_epi32(base, _mm256_set1_epi32(j));
    Test8 hit8;
    if (!triangle_test8(rays, SlotFields{shared, fb, at, onf, j}, lanes, hit8)) continue;
    // Per lane the slots come in list order, so taking where t < the lane's best so far
    // is the one-ray rule.
    const __m256 take = _mm256_and_ps(
        _mm256_andnot_ps(hit8.miss, _mm256_and_ps(_mm256_cmp_ps(hit8.t, vexit, _CMP_LE_OQ), onf)),
        _mm256_cmp_ps(hit8.t, hd, _CMP_LT_OQ));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(take));
    if (!mask) continue;
    taken_any |= mask;
    const __m256i idx = _mm256_mask_i32gather_epi32(
        _mm256_setzero_si256(), reinterpret_cast<const int*>(fb),
        _mm256_add_epi32(at, _mm256_set1_epi32(9 * 8)), _mm256_castps_si256(take), 4);
    hd = _mm256_blendv_ps(hd, hit8.t, take);
    hu = _mm256_blendv_ps(hu, hit8.u, take);
    hv = _mm256_blendv_ps(hv, hit8.v, take);
    hi = _mm256_blendv_epi8(hi, idx, _mm256_castps_si256(take));
  }
  if (!taken_any) return;
  _mm256_store_ps(hd_, hd);
  _mm256_store_ps(hu_, hu);
  _mm256_store_ps(hv_, hv);
  _mm256_store_si256(reinterpret_cast<__m256i*>(hi_), hi);
  for (; taken_any; taken_any &= taken_any - 1) {
    const int l = __builtin_ctz(taken_any);
    hits[l] = {hd_[l], hi_[l], hu_[l], hv_[l]};
  }
}

}  // namespace

#endif  // BW_X86

CellTest cell_test() {
#if BW_X86
  switch (cpu::active_tier()) {
    case cpu::Tier::kPlain:
      return cell_test_scalar;
    case cpu::Tier::kBaseline:
      return cell_test_sse2;
    default:
      return cell_test_avx2;
  }
#else
  return cell_test_scalar;
#endif
}

CellLanesTest cell_lanes_test() {
#if BW_X86
  if (cpu::use_avx2()) return cell_test_lanes8;
#endif
  return nullptr;
}

}  // namespace bw::detail
