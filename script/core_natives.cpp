// print, Math.atan2, int, String.load and part_info.
#include "script/core_natives.h"

#include <cmath>
#include <cstdio>

#include "data/datastore.h"
#include "script/binding.h"

namespace bw {

namespace {

// Flushed at once: the player's stdout is usually a pipe or a file (it is a windowed
// program), and whoever reads it follows the demo as it runs.
void native_print(CScriptVar* c, void*) {
  std::printf("%s", arg_string(c, "text").c_str());
  std::fflush(stdout);
}

// The first argument is the ordinate, whatever its parameter is called.
void native_atan2(CScriptVar* c, void*) { return_double(c, std::atan2(arg_double(c, "x"), arg_double(c, "y"))); }

void native_int(CScriptVar* c, void*) { return_int(c, truncate_to_int(arg_double(c, "v"))); }

void native_string_load(CScriptVar* c, void* store) {
  return_string(c, static_cast<DataStore*>(store)->get_text(arg_string(c, "name")));
}

// Meant as a method of objects with a "name"; called on anything else it prints nothing.
void native_part_info(CScriptVar* c, void*) {
  CScriptVar* name = member_value(arg_this(c), "name");
  if (name) {
    std::printf("part_info: %s\n", name->getString().c_str());
    std::fflush(stdout);
  }
}

}  // namespace

void register_core_natives(CTinyJS& js, DataStore& store, JSCallback render, void* render_userdata) {
  js.addNative("function print(text)", native_print, nullptr);
  if (render) js.addNative("function render(time,img,scene,o)", render, render_userdata);
  js.addNative("function Math.atan2(x,y)", native_atan2, nullptr);
  js.addNative("function int(v)", native_int, nullptr);
  js.addNative("function String.load(name)", native_string_load, &store);
  js.addNative("function part_info()", native_part_info, nullptr);
}

}  // namespace bw
