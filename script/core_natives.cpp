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
void native_atan2(CScriptVar* c, void*) {
  complain_first(c, {number_problem(c, "x"), number_problem(c, "y")});
  return_double(c, std::atan2(arg_double(c, "x"), arg_double(c, "y")));
}

void native_int(CScriptVar* c, void*) {
  complain_first(c, {number_problem(c, "v")});
  return_int(c, truncate_to_int(arg_double(c, "v")));
}

CoreContext& context_of(void* userdata) { return *static_cast<CoreContext*>(userdata); }

void native_string_load(CScriptVar* c, void* userdata) {
  DataStore& store = *context_of(userdata).store;
  const std::string name = arg_string(c, "name");
  const std::string text = store.get_text(name);
  // An empty file is an empty string, as it should be; only a missing one is said.
  if (text.empty() && !store.holds_empty_file(name)) {
    const std::string why = store.why_missing(name);
    if (!why.empty()) complain(c, why);
  }
  return_string(c, text);
}

void native_render(CScriptVar* c, void* userdata) {
  const CoreContext& context = context_of(userdata);
  if (context.render) context.render(c, context.render_userdata);
}

// Meant as a method of objects with a "name"; called on anything else it prints nothing.
void native_part_info(CScriptVar* c, void*) {
  CScriptVar* name = member_value(arg_this(c), "name");
  if (name) {
    std::printf("part_info: %s\n", name->getString().c_str());
    std::fflush(stdout);
  } else {
    complain(c, "not called on an object with a \"name\" (call it as a method, like part.info())");
  }
}

constexpr NativeEntry kCoreNatives[] = {
    {"function print(text)", native_print},
    {"function render(time,img,scene,o)", native_render},
    {"function Math.atan2(x,y)", native_atan2},
    {"function int(v)", native_int},
    {"function String.load(name)", native_string_load},
    {"function part_info()", native_part_info},
};

}  // namespace

NativeTable core_native_table() { return kCoreNatives; }

void register_core_natives(CTinyJS& js, CoreContext& context) {
  js.addNatives(kCoreNatives, &context);
}

}  // namespace bw
