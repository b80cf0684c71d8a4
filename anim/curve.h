// Animation curves: piecewise linear, quadratic and cubic values over time, read
// from small data files in script syntax and sampled every frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bw {

class CScriptVar;
class DataStore;

struct CurveSegment {
  float t0 = 0.0f;  // start time, inclusive
  float t1 = 0.0f;  // end time, exclusive
  float from = 0.0f;
  float to = 0.0f;
  float c1 = 0.0f;
  float c2 = 0.0f;
  std::int32_t kind = 0;  // 0 linear, 1 quadratic, 2 cubic
};

struct Curve {
  float t_start = 0.0f;
  float t_end = 0.0f;
  float v_start = 0.0f;
  float v_end = 0.0f;
  std::vector<CurveSegment> segments;  // file order; ascending and not overlapping by contract
};

// Owns curve_table. Entry 0 is the empty curve that every failed load returns, so
// sampling a failure is harmless.
class CurveModule {
 public:
  CurveModule();
  void release();  // teardown: every curve goes, entry 0 included
  void restart();  // between two runs: release, then entry 0 again as at registration

  // The curve behind a handle, or null for anything outside the table.
  const Curve* curve(int handle) const;

  std::vector<Curve> curve_table;
  DataStore* store = nullptr;  // where Curve.load reads its files
};

class CTinyJS;
struct NativeEntry;

// The registration step: the four Curve natives in their order, with this module as
// their userdata.
void register_curve_natives(CTinyJS& js, CurveModule& mod);
std::span<const NativeEntry> curve_native_table();  // what it registers

// The teardown step.
inline void release_curves(CurveModule& mod) { mod.release(); }

// Appends the curve described by the script value of "curve" and returns its handle,
// or 0 with nothing appended: the value is missing, not an array, has no elements,
// or holds an element that is not [type, numbers...] with a known type. `why` (when
// given) then says which.
int parse_curve(CurveModule& mod, CScriptVar* value, std::string* why = nullptr);

// Curve.load: runs the file in a fresh interpreter with nothing registered and
// parses its "curve" variable. 0 for a missing or empty file. A script error in the
// file leaves as the interpreter's exception. On failure `why` (when given) gets the
// reason (empty when the store has already said it).
int load_curve(CurveModule& mod, DataStore& store, const std::string& name,
               std::string* why = nullptr);

// The segment containing t (binary search), or null in a gap or outside the curve.
const CurveSegment* find_segment(const Curve& curve, float t);

// The curve's value at t: v_start before it, v_end from t_end on, 0 in a gap.
float evaluate_curve(const Curve& curve, float t);

// Curve.get_pt_start: the start of the segment containing t, 0 in a gap and outside
// [t_start, t_end).
float segment_start(const Curve& curve, float t);

// Curve.is_active: t_start <= t < t_end.
bool curve_is_active(const Curve& curve, float t);

}  // namespace bw
