#include "platform/letterbox.h"

namespace bw {

namespace {

// Products in 64 bits: a large frame in a large window must not overflow where a
// 32-bit product would.
std::int64_t scale(int a, int b, int c) { return static_cast<std::int64_t>(a) * b / c; }

}  // namespace

Letterbox fit_frame(int frame_w, int frame_h, int client_w, int client_h) {
  Letterbox box;
  if (frame_w > 0 && frame_h > 0 && client_w >= 0 && client_h >= 0) {
    box.fit_h = scale(frame_h, client_w, frame_w);
    box.fit_w = scale(frame_w, client_h, frame_h);
    // Each ratio is formed only when its numerator is below its denominator, so the
    // denominator is positive.
    if (box.fit_h < client_h) {
      box.sy = static_cast<float>(box.fit_h) / static_cast<float>(client_h);
    } else if (box.fit_w < client_w) {
      box.sx = static_cast<float>(box.fit_w) / static_cast<float>(client_w);
    }
  }
  const float sx = box.sx;
  const float sy = box.sy;
  box.corners = {{{0.0f, 0.0f, -sx, +sy},
                  {1.0f, 0.0f, +sx, +sy},
                  {1.0f, 1.0f, +sx, -sy},
                  {0.0f, 1.0f, -sx, -sy}}};
  return box;
}

}  // namespace bw
