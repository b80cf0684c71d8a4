/*
 * Turns a script array of segments into a Curve appended to the module's table, and samples such
 * curves by time. parse_segment matches each element's type text against kSegmentTypes and fills
 * one CurveSegment; parse_curve collects the segments and takes the curve's range and end values
 * from the first and last. Sampling returns the end values outside [t_start, t_end) and otherwise
 * finds the segment by binary search, which needs the segments ascending and not overlapping. The
 * constructor and restart both put an empty curve at index 0, the handle every failure returns.
 */
#include "anim/curve.h"

#include <string_view>

#include "data/datastore.h"
#include "js/tinyjs.h"
#include "script/datafile.h"

namespace bw {

namespace {

// Only a starting capacity: push_back in parse_curve grows the table past it.
constexpr std::size_t kReservedCurves = 1024;

struct SegmentType {
  std::string_view name;
  int values;  // numbers after t0 and t1
};

// Element layout after the type text: t0, t1, then `values` numbers.
constexpr SegmentType kSegmentTypes[] = {
    {"hold", 1}, {"linear", 2}, {"quadratic", 3}, {"cubic", 4}};

// Each value fetched with getArrayIndex is deleted when its reference count is zero, here and in
// the callers below.
float number_at(CScriptVar* element, int index) {
  // A missing element reads as the interpreter's null value: 0.
  CScriptVar* v = element->getArrayIndex(index);
  float f = static_cast<float>(v->getDouble());
  if (v->getRefs() == 0) delete v;
  return f;
}

// The segment types' names, for a reason.
std::string known_types() {
  std::string out;
  for (const SegmentType& t : kSegmentTypes)
    out += (out.empty() ? "\"" : ", \"") + std::string(t.name) + "\"";
  return out;
}

// On failure `why` gets a phrase that parse_curve appends after "segment i of its "curve"".
// Example: ["linear", 0, 2, 5, 9] gives t0 0, t1 2, from 5, to 9, kind 0.
bool parse_segment(CScriptVar* element, CurveSegment* seg, std::string& why) {
  if (!element->isArray()) {
    why = "is not an array [type, t0, t1, values...]";
    return false;
  }
  CScriptVar* type_var = element->getArrayIndex(0);
  const bool is_string = type_var->isString();
  const std::string type = is_string ? type_var->getString() : std::string();
  // The type text is copied before its value is deleted.
  if (type_var->getRefs() == 0) delete type_var;
  if (!is_string) {
    why = "does not start with its type as a string (" + known_types() + ")";
    return false;
  }

  const SegmentType* found = nullptr;
  for (const SegmentType& t : kSegmentTypes) {
    // The names are distinct, so at most one entry matches.
    if (t.name == type) found = &t;
  }
  if (!found) {
    why = "has the unknown type \"" + type + "\" (known: " + known_types() + ")";
    return false;
  }

  *seg = CurveSegment{};
  seg->t0 = number_at(element, 1);
  seg->t1 = number_at(element, 2);
  switch (found->values) {
    case 1:  // hold
      // A hold keeps kind 0 with equal ends, so the linear formula gives a constant.
      seg->from = seg->to = number_at(element, 3);
      break;
    case 2:  // linear
      seg->from = number_at(element, 3);
      seg->to = number_at(element, 4);
      break;
    case 3:  // quadratic
      seg->from = number_at(element, 3);
      seg->c1 = number_at(element, 4);
      seg->to = number_at(element, 5);
      seg->kind = 1;
      break;
    case 4:  // cubic
      seg->from = number_at(element, 3);
      seg->c1 = number_at(element, 4);
      seg->c2 = number_at(element, 5);
      seg->to = number_at(element, 6);
      seg->kind = 2;
      break;
  }
  return true;
}

}  // namespace

// Entry 0 has no segments and t_start equal to t_end, so curve_is_active is false everywhere and
// evaluate_curve gives 0.
CurveModule::CurveModule() {
  curve_table.reserve(kReservedCurves);
  curve_table.emplace_back();
}

// Swapping with an empty vector frees the capacity too, which clear would keep.
void CurveModule::release() { std::vector<Curve>().swap(curve_table); }

void CurveModule::restart() {
  release();
  curve_table.reserve(kReservedCurves);
  curve_table.emplace_back();
}

const Curve* CurveModule::curve(int handle) const {
  if (handle < 0 || static_cast<std::size_t>(handle) >= curve_table.size()) return nullptr;
  return &curve_table[static_cast<std::size_t>(handle)];
}

int parse_curve(CurveModule& mod, CScriptVar* value, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return 0;
  };
  // Every failure returns handle 0 and appends nothing.
  if (!value) return fail("the file sets no variable \"curve\"");
  if (!value->isArray()) return fail("its \"curve\" is not an array of segments");
  const int count = value->getArrayLength();
  // A curve needs a first and a last segment for its range and end values.
  if (count <= 0) return fail("its \"curve\" has no segments");

  Curve curve;
  curve.segments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    CScriptVar* element = value->getArrayIndex(i);
    CurveSegment seg;
    std::string reason;
    const bool ok = parse_segment(element, &seg, reason);
    if (element->getRefs() == 0) delete element;
    if (!ok) return fail("segment " + std::to_string(i) + " of its \"curve\" " + reason);
    curve.segments.push_back(seg);
  }
  // Segments [0,1) and [1,3) give t_start 0 and t_end 3.
  curve.t_start = curve.segments.front().t0;
  curve.v_start = curve.segments.front().from;
  curve.t_end = curve.segments.back().t1;
  curve.v_end = curve.segments.back().to;
  mod.curve_table.push_back(std::move(curve));
  // The handle is the index, so the first curve after construction gets 1.
  return static_cast<int>(mod.curve_table.size() - 1);
}

int load_curve(CurveModule& mod, DataStore& store, const std::string& name, std::string* why) {
  // Stays 0 when the callback never runs.
  int handle = 0;
  run_data_file(
      store, name, "curve", [&](CScriptVar* value) { handle = parse_curve(mod, value, why); }, why);
  return handle;
}

const CurveSegment* find_segment(const Curve& curve, float t) {
  int lo = 0;
  int hi = static_cast<int>(curve.segments.size()) - 1;
  // Segments [0,1), [1,3), [4,5) with t 3.5: mid 1 sends lo to 2, mid 2 sends hi to 1, the loop
  // ends and a gap gives null.
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const CurveSegment& s = curve.segments[static_cast<std::size_t>(mid)];
    if (t < s.t0) {
      hi = mid - 1;
    } else if (t >= s.t1) {
      lo = mid + 1;
    } else {
      return &s;
    }
  }
  return nullptr;
}

float evaluate_curve(const Curve& curve, float t) {
  if (t < curve.t_start) return curve.v_start;
  if (t >= curve.t_end) return curve.v_end;
  const CurveSegment* seg = find_segment(curve, t);
  if (!seg) return 0.0f;
  // find_segment only returns a segment with t0 <= t < t1, so the divisor is positive and s lies
  // in [0,1).
  const float s = (t - seg->t0) / (seg->t1 - seg->t0);
  switch (seg->kind) {
    case 0: return seg->from + (seg->to - seg->from) * s;
    // Repeated linear blends: from 0, c1 1, to 0 at s 0.5 give a 0.5, b 0.5 and the result 0.5.
    case 1: {
      const float a = seg->from + (seg->c1 - seg->from) * s;
      const float b = seg->c1 + (seg->to - seg->c1) * s;
      return a + (b - a) * s;
    }
    case 2: {
      const float m01 = seg->from + (seg->c1 - seg->from) * s;
      const float m12 = seg->c1 + (seg->c2 - seg->c1) * s;
      const float m23 = seg->c2 + (seg->to - seg->c2) * s;
      const float a = m01 + (m12 - m01) * s;
      const float b = m12 + (m23 - m12) * s;
      return a + (b - a) * s;
    }
    default: return 0.0f;
  }
}

float segment_start(const Curve& curve, float t) {
  // Outside the range the search is skipped and 0 returned.
  if (!curve_is_active(curve, t)) return 0.0f;
  const CurveSegment* seg = find_segment(curve, t);
  return seg ? seg->t0 : 0.0f;
}

bool curve_is_active(const Curve& curve, float t) { return curve.t_start <= t && t < curve.t_end; }

}  // namespace bw
