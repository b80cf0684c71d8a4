// The Windows display: a Win32 window with a WGL (OpenGL 1.1) context that shows
// the frame as one letterboxed, nearest-filtered textured quad.
#pragma once

#include <memory>

#include "platform/display.h"

namespace bw {

std::unique_ptr<Display> make_win32_display();

}  // namespace bw
