// Where a frame goes in a window: the frame keeps its aspect ratio, fills the
// client area in one direction and leaves black bars in the other.
//
// Pure arithmetic, shared by every display backend so that all of them put the
// picture in the same place, and checked by tests without a window.
#pragma once

#include <array>
#include <cstdint>

namespace bw {

// One corner of the frame's quad: texture coordinate (u, v), with v = 0 at the
// frame's top row, and its position (x, y) in clip coordinates, y up.
struct QuadCorner {
  float u, v;
  float x, y;
};

struct Letterbox {
  std::int64_t fit_w = 0;  // frame width when scaled to the client height
  std::int64_t fit_h = 0;  // frame height when scaled to the client width
  float sx = 1.0f;         // half-extent of the quad in clip coordinates
  float sy = 1.0f;
  // Drawn in this order as one quad: top-left, top-right, bottom-right, bottom-left.
  std::array<QuadCorner, 4> corners{};
};

// The frame (frame_w x frame_h) fitted to a client area (client_w x client_h).
// fit_h = frame_h * client_w / frame_w and fit_w = frame_w * client_h / frame_h in
// integers, truncating. When fit_h < client_h the frame fills the width with bars
// above and below (sy = fit_h / client_h); otherwise, when fit_w < client_w, it
// fills the height with bars left and right (sx = fit_w / client_w). The ratios are
// single precision. Sizes of 0 or less give the full-window quad (sx = sy = 1)
// instead of dividing by zero; a 0 x 0 client area (a minimised window) likewise.
Letterbox fit_frame(int frame_w, int frame_h, int client_w, int client_h);

}  // namespace bw
