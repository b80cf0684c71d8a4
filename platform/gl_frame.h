// The frame texture and the letterboxed quad that both OpenGL backends draw with
// (OpenGL 1.1, immediate mode, vertices in clip coordinates). Each needs the
// backend's context current on the calling thread.
#pragma once

#include <cstdint>
#include <string>

namespace bw {

// Creates the frame texture of width x height (nearest filtering, clamped, rows
// uploaded with alignment 1) and sets the state the quad is drawn with. Returns ""
// and the texture name, or why it could not be made.
std::string create_frame_texture(int width, int height, unsigned int* texture);

// Uploads one frame of exactly the texture's size (BGR bytes, top row first) and
// draws it letterboxed into a cw x ch client area, then waits for the drawing to
// finish; the caller swaps buffers.
void draw_frame(unsigned int texture, int frame_width, int frame_height, const std::uint8_t* bgr,
                int cw, int ch);

}  // namespace bw
