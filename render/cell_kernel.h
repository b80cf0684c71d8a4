// The ray/triangle test over all triangles of one grid cell, several at once.
//
// A cell's triangles are packed in blocks of eight lanes (first corner and two edges,
// structure of arrays). Every kernel runs the one triangle test of render/steps.inc
// on its lanes (one float, four or eight) and then takes the accepted lanes in list
// order, so the hit is bit for bit the one the plain loop finds. The baseline tier uses
// SSE2 (every x86-64 has it), the AVX2 tier its own kernel, and the AVX-512 tier
// sixteen lanes: two blocks against one ray, or two rays against a block each (cpu/cpu.h).
#pragma once

#include <cstdint>

#include "render/trace.h"

namespace bw::detail {

inline constexpr int kBlockLanes = 8;

struct alignas(32) TriBlock {
  float p0x[kBlockLanes], p0y[kBlockLanes], p0z[kBlockLanes];
  float e1x[kBlockLanes], e1y[kBlockLanes], e1z[kBlockLanes];
  float e2x[kBlockLanes], e2y[kBlockLanes], e2z[kBlockLanes];
  std::int32_t index[kBlockLanes];  // scene triangle index; -1 in padding lanes
};

// Tests `count` blocks against the ray; a lane is taken when it hits with t <= exit and
// t < hit.distance, lanes in order (so ties keep the earlier entry).
using CellTest = void (*)(const TriBlock* blocks, int count, const Ray& ray, float exit, Hit& hit);

// The cell test of the tier in use (cpu::active_tier()): the plain lanes, SSE2 or AVX2.
CellTest cell_test();

// The cells of up to eight rays at once, one ray per lane, when each of those cells is
// a single block: for slot j = 0 .. slots - 1 every ray in `lanes` tests lane j of its
// own block blocks[first[l]] (padding lanes never hit). Each lane performs exactly the
// operations of the kernels above in list order, and takes a slot when it hits with
// t <= exits[l] and t < hits[l].distance, so hits[l] ends as the one-ray test leaves it.
// The ray arrays hold eight floats each, 32-byte aligned; `first` times the block size
// in floats must fit an int32.
using CellLanesTest = void (*)(const TriBlock* blocks, const std::int32_t* first, unsigned lanes,
                               int slots, const float* ox, const float* oy, const float* oz,
                               const float* dx, const float* dy, const float* dz,
                               const float* exits, Hit* hits);

// Two rays' cell tests at once: ray a over its na blocks, ray b over its nb; ha and hb
// end as CellTest leaves them.
using CellTest2 = void (*)(const TriBlock* a, int na, const Ray& ra, float exit_a, Hit& ha,
                           const TriBlock* b, int nb, const Ray& rb, float exit_b, Hit& hb);

// The two-ray cell test of the tier in use; null below the AVX-512 tier.
CellTest2 cell_test2();

// The eight-ray cell test of the tier in use; null in the plain tier.
CellLanesTest cell_lanes_test();

// Fills lane `lane` of `b` (the padding lanes hold zero edges, which never hit).
void set_lane(TriBlock& b, int lane, std::int32_t index, Float3 p0, Float3 e1, Float3 e2);
void clear_block(TriBlock& b);

}  // namespace bw::detail
