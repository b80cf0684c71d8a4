#include "render/cell_kernel.h"

#include <cstddef>

#include "render/steps.h"

namespace bw::detail {

void clear_block(TriBlock& b) {
  for (int i = 0; i < kBlockLanes; ++i) set_lane(b, i, -1, {}, {}, {});
}

void set_lane(TriBlock& b, int lane, std::int32_t index, Float3 p0, Float3 e1, Float3 e2) {
  lanes::put_lanes(b.p0x, b.p0y, b.p0z, lane, p0);
  lanes::put_lanes(b.e1x, b.e1y, b.e1z, lane, e1);
  lanes::put_lanes(b.e2x, b.e2y, b.e2z, lane, e2);
  b.index[lane] = index;
}

namespace {

// Field f of lane j of a block (0-2 p0, 3-5 e1, 6-8 e2, as triangle_test reads them).
inline const float* block_field(const TriBlock& b, int f) {
  return reinterpret_cast<const float*>(&b) + f * kBlockLanes;
}

// ---- Plain lanes: one triangle after the other ----

void cell_test_scalar(const TriBlock* blocks, int count, const Ray& ray, float exit, Hit& hit) {
  const Float3 d = ray.dir, o = ray.origin;
  for (int k = 0; k < count; ++k) {
    const TriBlock& b = blocks[k];
    for (int j = 0; j < kBlockLanes; ++j) {
      auto field = [&](int f) { return block_field(b, f)[j]; };
      lanes::plain::TriangleHit<float> h;
      if (!lanes::plain::triangle_test(o.x, o.y, o.z, d.x, d.y, d.z, field, 1u, h) || h.miss)
        continue;
      if (h.t <= exit && h.t < hit.distance) hit = {h.t, b.index[j], h.u, h.v};
    }
  }
}

#if BW_SSE2

// ---- SSE2, eight lanes as two halves of four ----

void cell_test_sse2(const TriBlock* blocks, int count, const Ray& ray, float exit, Hit& hit) {
  using lanes::F4x2;
  const F4x2 ox(ray.origin.x), oy(ray.origin.y), oz(ray.origin.z);
  const F4x2 dx(ray.dir.x), dy(ray.dir.y), dz(ray.dir.z);
  const F4x2 vexit(exit);
  for (int k = 0; k < count; ++k) {
    const TriBlock& b = blocks[k];
    auto field = [&](int f) { return F4x2::load(block_field(b, f)); };
    lanes::plain::TriangleHit<F4x2> t8;
    lanes::plain::triangle_test<F4x2, decltype(field), false>(ox, oy, oz, dx, dy, dz, field, 0xffu,
                                                              t8);
    lanes::plain::take_nearest(t8, vexit, b.index, hit);
  }
}

// The block every lane of `lanes` (not empty) tests, as floats, when they all test the
// same one, as neighbouring rays mostly do; else null.
inline const float* shared_block(const float* blocks, const std::int32_t* first, unsigned lanes) {
  const std::int32_t f0 = first[__builtin_ctz(lanes)];
  for (unsigned m = lanes; m; m &= m - 1) {
    if (first[__builtin_ctz(m)] != f0) return nullptr;
  }
  return blocks + static_cast<std::ptrdiff_t>(f0) * 80;
}

// Field f of slot j of eight rays' cell lists, for the two SSE2 halves: a broadcast
// when every lane has the same list, else read lane by lane (`at`: each lane's block
// in floats; lanes outside the test read the first block and are never taken).
struct PairSlotFields {
  const float* shared;
  const float* blocks;
  const std::int32_t* at;
  int j;
  lanes::F4x2 operator()(int f) const {
    if (shared) return lanes::F4x2(shared[f * 8 + j]);
    const int k = f * 8 + j;
    return {lanes::F4(_mm_setr_ps(blocks[at[0] + k], blocks[at[1] + k], blocks[at[2] + k],
                                  blocks[at[3] + k])),
            lanes::F4(_mm_setr_ps(blocks[at[4] + k], blocks[at[5] + k], blocks[at[6] + k],
                                  blocks[at[7] + k]))};
  }
};

// The eight-ray cell test on two SSE2 halves (see cell_test_lanes8 below).
void cell_test_lanes8_pairs(const TriBlock* blocks, const std::int32_t* first, unsigned lanes,
                            int slots, const float* ox_, const float* oy_, const float* oz_,
                            const float* dx_, const float* dy_, const float* dz_,
                            const float* exits, Hit* hits) {
  using lanes::F4x2;
  if (!lanes) return;
  const F4x2 dx = F4x2::load(dx_), dy = F4x2::load(dy_), dz = F4x2::load(dz_);
  const F4x2 ox = F4x2::load(ox_), oy = F4x2::load(oy_), oz = F4x2::load(oz_);
  const F4x2 vexit = F4x2::load(exits);
  alignas(32) std::int32_t at[8];
  for (int l = 0; l < 8; ++l) at[l] = (lanes >> l) & 1 ? first[l] * 80 : 0;
  // The distances to beat, lane by lane: they were mostly just stored one at a time,
  // and a wide load would wait until every one of those stores has reached the cache.
  F4x2 hd{lanes::F4(_mm_setr_ps(hits[0].distance, hits[1].distance, hits[2].distance,
                                hits[3].distance)),
          lanes::F4(_mm_setr_ps(hits[4].distance, hits[5].distance, hits[6].distance,
                                hits[7].distance))};
  const float* fb = reinterpret_cast<const float*>(blocks);
  const float* shared = shared_block(fb, first, lanes);
  for (int j = 0; j < slots; ++j) {
    lanes::plain::TriangleHit<F4x2> h;
    if (!lanes::plain::triangle_test(ox, oy, oz, dx, dy, dz, PairSlotFields{shared, fb, at, j},
                                     lanes, h))
      continue;
    // Per lane the slots come in list order, so taking where t < the lane's best so far
    // is the one-ray rule.
    const lanes::M4x2 take = lanes::and_not(h.miss, (h.t <= vexit) & (h.t < hd));
    const unsigned mask = lanes::bits(take) & lanes;
    if (!mask) continue;
    hd = lanes::select(take, h.t, hd);
    alignas(32) float ts[8], us[8], vs[8];
    h.t.store(ts);
    h.u.store(us);
    h.v.store(vs);
    for (unsigned b = mask; b; b &= b - 1) {
      const int l = __builtin_ctz(b);
      hits[l] = {ts[l], blocks[first[l]].index[j], us[l], vs[l]};
    }
  }
}

#endif  // BW_SSE2

#if BW_X86

// ---- AVX2, eight lanes at a time ----

using lanes::F8;

// The eight triangles of a block.
struct BlockFields {
  const TriBlock* block;
  BW_LANES8 F8 operator()(int f) const { return F8::load(block_field(*block, f)); }
};

BW_TARGET_AVX2 void cell_test_avx2(const TriBlock* blocks, int count, const Ray& ray, float exit,
                                   Hit& hit) {
  const F8 ox(ray.origin.x), oy(ray.origin.y), oz(ray.origin.z);
  const F8 dx(ray.dir.x), dy(ray.dir.y), dz(ray.dir.z);
  const F8 vexit(exit);
  for (int k = 0; k < count; ++k) {
    const TriBlock& b = blocks[k];
    lanes::avx2::TriangleHit<F8> t8;
    lanes::avx2::triangle_test<F8, BlockFields, false>(ox, oy, oz, dx, dy, dz, BlockFields{&b},
                                                       0xffu, t8);
    lanes::avx2::take_nearest(t8, vexit, b.index, hit);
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
  BW_LANES8 F8 operator()(int f) const {
    if (shared) return F8(_mm256_broadcast_ss(shared + f * 8 + j));
    return F8(_mm256_mask_i32gather_ps(_mm256_setzero_ps(), blocks,
                                       _mm256_add_epi32(at, _mm256_set1_epi32(f * 8)), on, 4));
  }
};

#endif  // BW_X86

#if BW_X86 && BW_AVX512

// ---- AVX-512, sixteen lanes: two blocks against one ray, or two rays' blocks ----

using lanes::F16;

// Never hit: zero edges.
const TriBlock kNoBlock = [] {
  TriBlock b;
  clear_block(b);
  return b;
}();

// Field f of two blocks, one in each half.
struct BlockPairFields {
  const TriBlock* a;
  const TriBlock* b;
  BW_LANES16 F16 operator()(int f) const {
    return F16::join(_mm256_load_ps(block_field(*a, f)), _mm256_load_ps(block_field(*b, f)));
  }
};

// Lanes 0-7 from x, 8-15 from y.
BW_LANES16 F16 halves(float x, float y) { return F16::join(_mm256_set1_ps(x), _mm256_set1_ps(y)); }

// The ray in each half (origins, directions, exits), as the block tests read it.
struct HalfRays {
  F16 ox, oy, oz, dx, dy, dz, exit;
};

// Block ba in lanes 0-7 against the first half's ray, bb in 8-15 against the second's:
// the accepted lanes of each half go to its hit (ha, hb) in lane order, each where it
// is nearer than the hit so far. With one ray in both halves and ha, hb the same hit,
// that is the one-ray rule over ba then bb.
BW_TARGET_AVX512 inline void test_block_pair(const HalfRays& r, const TriBlock& ba,
                                             const TriBlock& bb, Hit& ha, Hit& hb) {
  lanes::avx512::TriangleHit<F16> t16;
  lanes::avx512::triangle_test<F16, BlockPairFields, false>(
      r.ox, r.oy, r.oz, r.dx, r.dy, r.dz, BlockPairFields{&ba, &bb}, 0xffffu, t16);
  unsigned mask = lanes::bits(lanes::and_not(t16.miss, t16.t <= r.exit));
  if (!mask) return;
  alignas(64) float ts[16], us[16], vs[16];
  t16.t.store(ts);
  t16.u.store(us);
  t16.v.store(vs);
  for (; mask; mask &= mask - 1) {
    const int j = __builtin_ctz(mask);
    Hit& hit = j < 8 ? ha : hb;
    if (ts[j] < hit.distance) hit = {ts[j], j < 8 ? ba.index[j] : bb.index[j - 8], us[j], vs[j]};
  }
}

BW_TARGET_AVX512 void cell_test_avx512(const TriBlock* blocks, int count, const Ray& ray,
                                       float exit, Hit& hit) {
  const HalfRays r{F16(ray.origin.x), F16(ray.origin.y), F16(ray.origin.z), F16(ray.dir.x),
                   F16(ray.dir.y),    F16(ray.dir.z),    F16(exit)};
  for (int k = 0; k < count; k += 2) {
    test_block_pair(r, blocks[k], k + 1 < count ? blocks[k + 1] : kNoBlock, hit, hit);
  }
}

BW_TARGET_AVX512 void cell_test2_avx512(const TriBlock* a, int na, const Ray& ra, float exit_a,
                                        Hit& ha, const TriBlock* b, int nb, const Ray& rb,
                                        float exit_b, Hit& hb) {
  const HalfRays r{halves(ra.origin.x, rb.origin.x), halves(ra.origin.y, rb.origin.y),
                   halves(ra.origin.z, rb.origin.z), halves(ra.dir.x, rb.dir.x),
                   halves(ra.dir.y, rb.dir.y),       halves(ra.dir.z, rb.dir.z),
                   halves(exit_a, exit_b)};
  const int n = na > nb ? na : nb;
  for (int k = 0; k < n; ++k) {
    test_block_pair(r, k < na ? a[k] : kNoBlock, k < nb ? b[k] : kNoBlock, ha, hb);
  }
}

#endif  // BW_X86 && BW_AVX512

}  // namespace

#if BW_X86

namespace {

BW_TARGET_AVX2 void cell_test_lanes8(const TriBlock* blocks, const std::int32_t* first,
                                     unsigned lanes, int slots, const float* ox_, const float* oy_,
                                     const float* oz_, const float* dx_, const float* dy_,
                                     const float* dz_, const float* exits, Hit* hits) {
  static_assert(sizeof(TriBlock) == 80 * sizeof(float), "gather offsets assume the packed block");
  const F8 dx = F8::load(dx_), dy = F8::load(dy_), dz = F8::load(dz_);
  const F8 ox = F8::load(ox_), oy = F8::load(oy_), oz = F8::load(oz_);
  const __m256 vexit = _mm256_load_ps(exits);
  const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i on = _mm256_cmpeq_epi32(
      _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(lanes)), lane_bits), lane_bits);
  const __m256 onf = _mm256_castsi256_ps(on);
  if (!lanes) return;
  // `first` and the hits were mostly just stored one lane at a time, so they are read
  // lane by lane (gathered): a wide load would wait until every one of those stores
  // has reached the cache. Lanes outside `lanes` read nothing: their offset is 0 and
  // their gathers are masked.
  static_assert(sizeof(Hit) == 4 * sizeof(float), "the distance gather assumes the packed hit");
  const __m256i lane_index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i base = _mm256_mullo_epi32(
      _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), first, lane_index, on, 4),
      _mm256_set1_epi32(80));
  // Only the distance to beat is read: every lane written back below was taken here,
  // with all four fields of its hit.
  __m256 hd = _mm256_mask_i32gather_ps(_mm256_set1_ps(kInfinity), &hits[0].distance,
                                       _mm256_slli_epi32(lane_index, 2), onf, 4);
  __m256 hu = _mm256_setzero_ps(), hv = _mm256_setzero_ps();
  __m256i hi = _mm256_setzero_si256();
  alignas(32) float hd_[8], hu_[8], hv_[8];
  alignas(32) std::int32_t hi_[8];
  const float* fb = reinterpret_cast<const float*>(blocks);
  unsigned taken_any = 0;
  const float* shared = shared_block(fb, first, lanes);
  for (int j = 0; j < slots; ++j) {
    const __m256i at = _mm256_add_epi32(base, _mm256_set1_epi32(j));
    lanes::avx2::TriangleHit<F8> hit8;
    // To the end on every slot: eight rays' tests leave a slot all rejected too
    // irregularly for the early exits to pay.
    lanes::avx2::triangle_test<F8, SlotFields, false>(ox, oy, oz, dx, dy, dz,
                                                      SlotFields{shared, fb, at, onf, j}, lanes,
                                                      hit8);
    // Per lane the slots come in list order, so taking where t < the lane's best so far
    // is the one-ray rule.
    const __m256 take = _mm256_and_ps(
        _mm256_andnot_ps(hit8.miss.m,
                         _mm256_and_ps(_mm256_cmp_ps(hit8.t.v, vexit, _CMP_LE_OQ), onf)),
        _mm256_cmp_ps(hit8.t.v, hd, _CMP_LT_OQ));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(take));
    if (!mask) continue;
    taken_any |= mask;
    const __m256i idx = _mm256_mask_i32gather_epi32(
        _mm256_setzero_si256(), reinterpret_cast<const int*>(fb),
        _mm256_add_epi32(at, _mm256_set1_epi32(9 * 8)), _mm256_castps_si256(take), 4);
    hd = _mm256_blendv_ps(hd, hit8.t.v, take);
    hu = _mm256_blendv_ps(hu, hit8.u.v, take);
    hv = _mm256_blendv_ps(hv, hit8.v.v, take);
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
    case cpu::Tier::kPlain: return cell_test_scalar;
    case cpu::Tier::kBaseline: return cell_test_sse2;
#if BW_AVX512
    case cpu::Tier::kAvx512: return cell_test_avx512;
#endif
    default: return cell_test_avx2;
  }
#elif BW_SSE2
  return cpu::active_tier() == cpu::Tier::kPlain ? cell_test_scalar : cell_test_sse2;
#else
  return cell_test_scalar;
#endif
}

CellTest2 cell_test2() {
#if BW_X86 && BW_AVX512
  if (cpu::use_avx512()) return cell_test2_avx512;
#endif
  return nullptr;
}

CellLanesTest cell_lanes_test() {
#if BW_X86
  if (cpu::use_avx2()) return cell_test_lanes8;
#endif
#if BW_SSE2
  if (cpu::active_tier() >= cpu::Tier::kBaseline) return cell_test_lanes8_pairs;
#endif
  return nullptr;
}

}  // namespace bw::detail
