// The Curve natives: thin wrappers that read their arguments the common way and
// sample the curve table.
#include "anim/curve.h"
#include "script/binding.h"

namespace bw {

namespace {

CurveModule& module_of(void* userdata) { return *static_cast<CurveModule*>(userdata); }

void curve_load(CScriptVar* scope, void* userdata) {
  CurveModule& mod = module_of(userdata);
  const std::string name = arg_string(scope, "name");
  std::string why;
  const int handle = mod.store ? load_curve(mod, *mod.store, name, &why) : 0;
  if (handle == 0 && !why.empty()) complain(scope, why);
  return_int(scope, handle);
}

constexpr HandleKind kCurveKind{"curve", "a", "Curve.load", 0};

// The three samplers read (curve, time) alike; an invalid handle samples the empty
// curve, which gives 0 everywhere, and says so (curve 0, what a failed load gives,
// is the empty curve by design and says nothing).
template <typename F>
void sample(CScriptVar* scope, void* userdata, F&& f) {
  const CurveModule& mod = module_of(userdata);
  const int handle = arg_int(scope, "curve");
  const float time = arg_float(scope, "time");
  complain_first(
      scope, {handle_problem(scope, "curve", kCurveKind, static_cast<int>(mod.curve_table.size())),
              number_problem(scope, "time")});
  const Curve* curve = mod.curve(handle);
  f(curve ? *curve : Curve{}, time);
}

void curve_get_value(CScriptVar* scope, void* userdata) {
  sample(scope, userdata,
         [&](const Curve& c, float t) { return_double(scope, evaluate_curve(c, t)); });
}

void curve_get_pt_start(CScriptVar* scope, void* userdata) {
  sample(scope, userdata,
         [&](const Curve& c, float t) { return_double(scope, segment_start(c, t)); });
}

void curve_is_active(CScriptVar* scope, void* userdata) {
  sample(scope, userdata,
         [&](const Curve& c, float t) { return_int(scope, curve_is_active(c, t) ? 1 : 0); });
}

constexpr NativeEntry kCurveNatives[] = {
    {"function Curve.load(name)", curve_load},
    {"function Curve.get_value(curve, time)", curve_get_value},
    {"function Curve.get_pt_start(curve, time)", curve_get_pt_start},
    {"function Curve.is_active(curve, time)", curve_is_active},
};

}  // namespace

NativeTable curve_native_table() { return kCurveNatives; }

void register_curve_natives(CTinyJS& js, CurveModule& mod) { js.addNatives(kCurveNatives, &mod); }

}  // namespace bw
