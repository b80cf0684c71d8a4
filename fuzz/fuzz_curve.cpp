// Curve.load: the file runs in a temporary interpreter and its "curve" variable is
// parsed; the curve is then sampled across its span and beyond.
#include <cstdint>
#include <map>
#include <string>

#include "anim/curve.h"
#include "data/datastore.h"
#include "js/tinyjs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bw::set_step_limit(20000);  // a data file with an endless loop is a script error here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return -1;
  bw::DataStore store;
  store.open_entries({{"c.crv", bw::Bytes(data, data + size)}});
  bw::CurveModule mod;
  mod.store = &store;
  int handle = 0;
  try {
    handle = bw::load_curve(mod, store, "c.crv");
  } catch (const bw::CScriptException&) {
    // a script error is an ordinary outcome of arbitrary input
  }
  if (const bw::Curve* c = mod.curve(handle)) {
    float span = c->t_end - c->t_start;
    for (int i = -2; i <= 66; ++i) {
      float t = c->t_start + span * static_cast<float>(i) / 64.0f;
      bw::evaluate_curve(*c, t);
      bw::segment_start(*c, t);
      bw::curve_is_active(*c, t);
    }
  }
  mod.release();
  return 0;
}
