// The picture the window probe shows and the real-window test looks for.
#pragma once

#include <cstdint>
#include <vector>

namespace bw::test {

// Frame size: twice it fits well inside a 1280 x 1024 screen, and a width whose rows
// (270 bytes) are not a multiple of 4 shows any row-alignment slip.
inline constexpr int kProbeWidth = 90;
inline constexpr int kProbeHeight = 60;

struct Bgr {
  std::uint8_t b, g, r;
};

// Every channel runs its own way over the frame, so a swapped channel order, a
// flipped row order or a shifted column shows as a wrong colour somewhere.
inline Bgr probe_color(int x, int y) {
  return Bgr{static_cast<std::uint8_t>(40 + 2 * x), static_cast<std::uint8_t>(10 + 3 * y),
             static_cast<std::uint8_t>(200 - x - y)};
}

inline std::vector<std::uint8_t> probe_frame() {
  std::vector<std::uint8_t> px;
  px.reserve(static_cast<std::size_t>(kProbeWidth) * kProbeHeight * 3);
  for (int y = 0; y < kProbeHeight; ++y) {
    for (int x = 0; x < kProbeWidth; ++x) {
      const Bgr c = probe_color(x, y);
      px.push_back(c.b);
      px.push_back(c.g);
      px.push_back(c.r);
    }
  }
  return px;
}

}  // namespace bw::test
