// The interpreter on arbitrary script text, with the standard and Math libraries
// registered as the player registers them.
#include <cstdint>
#include <string>

#include "js/tinyjs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bw::set_step_limit(10000);  // an endless loop is legal script, not a fault to report
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return -1;
  std::string text(reinterpret_cast<const char*>(data), size);
  bw::CTinyJS js;
  bw::registerFunctions(&js);
  bw::registerMathFunctions(&js);
  try {
    js.execute(text);
  } catch (const bw::CScriptException&) {
    // a script error is an ordinary outcome of arbitrary input
  }
  return 0;
}
