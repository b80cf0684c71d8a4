// The Linux display: an SDL2 window with an OpenGL 1.1 context that shows the
// frame as one letterboxed, nearest-filtered textured quad.
#pragma once

#include <memory>

#include "platform/display.h"

namespace bw {

std::unique_ptr<Display> make_sdl_display();

}  // namespace bw
