// The natives that belong to no asset family: print, render (its callback comes from
// the renderer), Math.atan2, int, String.load and part_info.
#pragma once

#include "js/tinyjs.h"

namespace bw {

class DataStore;

// What the core natives reach through their userdata. script/ does not know the
// renderer, so the render native calls the renderer's callback given here.
struct CoreContext {
  DataStore* store = nullptr;   // String.load reads its files here
  JSCallback render = nullptr;  // null: render() does nothing
  void* render_userdata = nullptr;
};

// Registers, in this order: print, render, Math.atan2, int, String.load, part_info,
// with `context` (which must outlive the interpreter) as their userdata.
void register_core_natives(CTinyJS& js, CoreContext& context);
NativeTable core_native_table();  // what it registers

}  // namespace bw
