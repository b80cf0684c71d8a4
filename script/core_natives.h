// The natives that belong to no asset family: print, render (its callback comes from
// the renderer), Math.atan2, int, String.load and part_info.
#pragma once

#include "js/tinyjs.h"

namespace bw {

class DataStore;

// Registers, in this order: print, render (only when `render` is given), Math.atan2,
// int, String.load (userdata: the store), part_info.
void register_core_natives(CTinyJS& js, DataStore& store, JSCallback render = nullptr,
                           void* render_userdata = nullptr);

}  // namespace bw
