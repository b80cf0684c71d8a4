// Pictures of the sample demo: textures, backgrounds, masks, the flare, the logo and the
// bitmap font's sheets, all computed here and written as binary Netpbm files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bw::demo {

// A picture held in file order: red, green, blue per pixel (channels 3) or grey (channels 1).
struct Picture {
  int width = 0, height = 0, channels = 3;
  std::vector<std::uint8_t> bytes;
  Picture(int w, int h, int c)
      : width(w), height(h), channels(c), bytes(static_cast<std::size_t>(w) * h * c, 0) {}
  std::uint8_t* at(int x, int y) {
    return &bytes[(static_cast<std::size_t>(y) * width + x) * channels];
  }
};

// "P6" for colour, "P5" for grey, maximum value 255, one line each as the player reads them.
std::vector<std::uint8_t> netpbm_bytes(const Picture& p);

struct NamedPicture {
  std::string name;
  Picture picture;
};

// Every picture of the demo, in a fixed order.
std::vector<NamedPicture> make_pictures();

// The font description in script syntax, naming the two sheets that make_pictures writes.
std::string font_description();

}  // namespace bw::demo
