/*
 * Computes every picture of the sample demo in memory: the bitmap font sheets and the logo, drawn
 * from a text glyph design, then tiling textures made from hashed value noise, full-frame
 * backgrounds, wipe masks and light sprites. Each generator appends named Picture values to a
 * shared vector, and make_pictures fixes their order. netpbm_bytes puts a binary Netpbm header in
 * front of a picture's raw bytes. font_description emits script text whose cell size and character
 * order match the font sheets, because both come from the same constants and the same glyph parse.
 */
#include "tools/demo_assets/images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "tools/demo_assets/glyphs.h"

namespace bw::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Full-frame pictures (sky, plasma, the masks and the streak's width) use this size.
constexpr int kFrameW = 640, kFrameH = 360;

// Font cell: the 5 x 7 design scaled by 4, with room for a 2-pixel outline.
constexpr int kCellW = 24, kCellH = 32, kScale = 4, kPad = 2;

// Rounds to the nearest integer and clamps first, so colour arithmetic that overshoots saturates
// instead of wrapping: 300.0 gives 255 and -4.0 gives 0.
std::uint8_t clamp_byte(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Writes three channels, so it is only for 3-channel pictures; grey pictures are written through
// at(x, y)[0] directly.
void put(Picture& p, int x, int y, double r, double g, double b) {
  std::uint8_t* px = p.at(x, y);
  px[0] = clamp_byte(r);
  px[1] = clamp_byte(g);
  px[2] = clamp_byte(b);
}

// Smooth lattice noise in 0..1, repeating every `period` cells so textures tile.
double lattice(int x, int y, int period) {
  // The double modulo maps negative cells into 0..period-1 (x = -1 with period 8 gives 7), so cell
  // -1 equals cell 7 and the noise wraps.
  x = ((x % period) + period) % period;
  y = ((y % period) + period) % period;
  // Unsigned multiplication wraps modulo 2^32. The low 16 bits of the mixed hash, divided by
  // 65535, give a value from 0 to 1 inclusive.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u +
                    static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

// Interpolates bilinearly between the four surrounding lattice values, weighted by smoothstep 3f^2
// - 2f^3. That weight has zero slope at whole numbers, so no creases show at cell borders; fx =
// 0.5 gives sx = 0.5.
double value_noise(double x, double y, int period) {
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  const double fx = x - ix, fy = y - iy;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = lattice(ix, iy, period), b = lattice(ix + 1, iy, period);
  const double c = lattice(ix, iy + 1, period), d = lattice(ix + 1, iy + 1, period);
  // Blends the top pair and the bottom pair by sx, then blends those two results by sy.
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Fractal noise over a picture of `size` pixels whose base grid has `cells` cells: tiles.
double fractal(double x, double y, int size, int cells, int octaves) {
  // Each octave doubles the cell count and halves the weight, and the weight sum normalises the
  // result back to 0..1 (three octaves: 0.5 + 0.25 + 0.125 = 0.875). The lattice period equals the
  // octave's cell count, so x = size reaches cell c, which wraps to 0: with size 128 and c = 16, x
  // = 128 maps to 16, which is the same cell as 0.
  double sum = 0.0, amp = 0.5, norm = 0.0;
  for (int o = 0; o < octaves; ++o) {
    const int c = cells << o;
    sum += value_noise(x * c / size, y * c / size, c) * amp;
    norm += amp;
    amp *= 0.5;
  }
  return sum / norm;
}

// The glyph design, parsed.
using Glyph = std::array<std::array<bool, 5>, 7>;

// A line of exactly one character starts a glyph, and the next seven lines are its rows, with '#'
// meaning ink. Short rows leave the rest blank, and any other line is skipped. The output follows
// the design's order, which fixes both the sheet positions and font_chars.
std::vector<std::pair<char, Glyph>> glyphs() {
  std::vector<std::pair<char, Glyph>> out;
  std::istringstream in(kGlyphDesign);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() != 1) continue;
    Glyph g{};
    for (int r = 0; r < 7; ++r) {
      std::string row;
      std::getline(in, row);
      for (int c = 0; c < 5 && c < static_cast<int>(row.size()); ++c) g[r][c] = row[c] == '#';
    }
    out.emplace_back(line[0], g);
  }
  return out;
}

// Characters in the same order as the sheet cells, so cell i of both sheets holds character i.
std::string font_chars() {
  std::string s;
  for (const auto& [c, g] : glyphs()) s += c;
  return s;
}

// Ink mask of a glyph scaled by `scale` into a w x h cell at offset (ox, oy).
std::vector<bool> ink(const Glyph& g, int w, int h, int ox, int oy, int scale) {
  std::vector<bool> m(static_cast<std::size_t>(w) * h, false);
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 5; ++c)
      if (g[r][c])
        for (int y = 0; y < scale; ++y)
          for (int x = 0; x < scale; ++x) m[(oy + r * scale + y) * w + ox + c * scale + x] = true;
  return m;
}

// Distance in pixels from each pixel to the nearest ink pixel, up to `reach`.
std::vector<int> ink_distance(const std::vector<bool>& m, int w, int h, int reach) {
  std::vector<int> d(m.size(), reach + 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int best = reach + 1;
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h || !m[yy * w + xx]) continue;
          best = std::min(best, std::max(std::abs(dx), std::abs(dy)));
        }
      d[y * w + x] = best;
    }
  return d;
}

// Font sheets: warm gradient ink with a dark violet outline, black where nothing is drawn.
void font_sheets(std::vector<NamedPicture>& out) {
  const auto gs = glyphs();
  // Cells are stacked vertically: cell i occupies rows i*32 to i*32+31 in both the colour sheet
  // and the alpha sheet.
  Picture color(kCellW, kCellH * static_cast<int>(gs.size()), 3);
  Picture alpha(kCellW, kCellH * static_cast<int>(gs.size()), 1);
  for (std::size_t i = 0; i < gs.size(); ++i) {
    const auto m = ink(gs[i].second, kCellW, kCellH, kPad, kPad, kScale);
    const auto d = ink_distance(m, kCellW, kCellH, 2);
    for (int y = 0; y < kCellH; ++y)
      for (int x = 0; x < kCellW; ++x) {
        const int row = static_cast<int>(i) * kCellH + y;
        const int dist = d[y * kCellW + x];
        // t runs from 0 at the glyph's top row (y = 2) to 1 at y = 30, so the ink shades from
        // (255, 245, 190) down to (255, 125, 30).
        const double t = std::clamp((y - kPad) / 28.0, 0.0, 1.0);
        if (dist == 0) {
          const bool edge = y > 0 && !m[(y - 1) * kCellW + x];  // a highlight on top edges
          put(color, x, row, 255, 245 - 120 * t + (edge ? 10 : 0), 190 - 160 * t + (edge ? 50 : 0));
          alpha.at(x, row)[0] = 255;
        } else if (dist <= 2) {
          put(color, x, row, 48, 12, 70);
          alpha.at(x, row)[0] = dist == 1 ? 255 : 150;
        }
      }
  }
  out.push_back({"font_color.ppm", color});
  out.push_back({"font_alpha.pgm", alpha});
}

// The logo: the word in large chrome letters with a soft dark rim, and its coverage.
void logo(std::vector<NamedPicture>& out) {
  const std::string word = "brindlewick";
  // Each letter advances by 5 ink columns plus one blank. The 11 letters span 11*48 - 8 = 520
  // pixels, because the last letter has no trailing gap, so ox = (560 - 520) / 2 = 20 and oy = (96
  // - 56) / 2 = 20.
  const int scale = 8, advance = 6 * scale, w = 560, h = 96;
  const int ox = (w - (static_cast<int>(word.size()) * advance - scale)) / 2,
            oy = (h - 7 * scale) / 2;
  std::map<char, Glyph> table;
  for (const auto& [c, g] : glyphs()) table[c] = g;
  std::vector<bool> m(static_cast<std::size_t>(w) * h, false);
  for (std::size_t i = 0; i < word.size(); ++i) {
    // operator[] gives a letter missing from the design an all-false glyph, which leaves a blank
    // space.
    const auto gm = ink(table[word[i]], w, h, ox + static_cast<int>(i) * advance, oy, scale);
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = m[k] || gm[k];
  }
  const auto d = ink_distance(m, w, h, 6);
  Picture color(w, h, 3), alpha(w, h, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dist = d[y * w + x];
      if (dist == 0) {
        // Chrome: a sky above the horizon line, warm ground below it, a bright bevel on top.
        const double t = (y - oy) / (7.0 * scale);
        // Ink with a gap in either of the two pixels above it becomes a two-pixel white bevel;
        // requiring y >= 2 keeps both lookups inside the picture.
        const bool top_edge = y >= 2 && (!m[(y - 1) * w + x] || !m[(y - 2) * w + x]);
        if (t < 0.5) {
          const double k = t / 0.5;
          put(color, x, y, 230 - 150 * k, 240 - 120 * k, 255 - 60 * k);
        } else {
          const double k = (t - 0.5) / 0.5;
          put(color, x, y, 140 + 115 * k, 60 + 120 * k, 40 + 40 * k);
        }
        if (top_edge) put(color, x, y, 255, 255, 255);
        alpha.at(x, y)[0] = 255;
      } else if (dist <= 6) {
        put(color, x, y, 10, 4, 24);
        // Rim alpha falls linearly with distance: 255 at distance 1 and lround(42.5) = 43 at
        // distance 6.
        alpha.at(x, y)[0] = clamp_byte(255.0 * (1.0 - (dist - 1) / 6.0));
      }
    }
  out.push_back({"logo.ppm", color});
  out.push_back({"logo_alpha.pgm", alpha});
}

void textures(std::vector<NamedPicture>& out) {
  // Floor tiles: a four by four checker of warm and cool stone with dark grout.
  Picture tiles(128, 128, 3);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      // Each side holds four 32-pixel tiles, and grout is the first two pixels of each. The noise
      // n shifts the stone colour by -20..20.
      const bool grout = (x % 32) < 2 || (y % 32) < 2;
      const bool dark = ((x / 32) + (y / 32)) % 2 == 1;
      const double n = fractal(x, y, 128, 8, 3) * 40 - 20;
      if (grout) put(tiles, x, y, 30, 28, 34);
      else if (dark) put(tiles, x, y, 60 + n, 70 + n, 110 + n);
      else put(tiles, x, y, 210 + n, 195 + n, 170 + n);
    }
  out.push_back({"tiles.ppm", tiles});

  // Marble: veins from a sine over fractal noise.
  Picture marble(128, 128, 3);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const double n = fractal(x, y, 128, 4, 4);
      // The stripes have a period of 64 along x + y, which divides 128, and the noise shifts their
      // phase by up to 9 radians. pow(v, 0.35) lifts mid values so only the troughs stay dark, as
      // thin veins.
      const double v = 0.5 + 0.5 * std::sin((x + y) * 2 * kPi / 64.0 + n * 9.0);
      const double k = std::pow(v, 0.35);
      put(marble, x, y, 70 + 170 * k, 80 + 160 * k, 110 + 140 * k);
    }
  out.push_back({"marble.ppm", marble});

  // Stained glass: leaded cells of saturated colour, used as a transmittance map.
  Picture stained(64, 64, 3);
  const double palette[6][3] = {{255, 60, 40},  {255, 200, 40}, {60, 220, 90},
                                {50, 120, 255}, {200, 70, 255}, {40, 230, 230}};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Lead follows a 16-pixel grid and a diagonal every 32 pixels. The colour index mixes the
      // grid square with the side of the diagonal, modulo 6; since 16 and 32 divide 64, the
      // picture tiles.
      const bool lead = (x % 16) < 2 || (y % 16) < 2 || ((x + y) % 32) < 2;
      const int cell = ((x / 16) * 5 + (y / 16) * 3 + (((x + y) % 32) < 16 ? 1 : 0)) % 6;
      if (lead) put(stained, x, y, 20, 20, 20);
      else put(stained, x, y, palette[cell][0], palette[cell][1], palette[cell][2]);
    }
  out.push_back({"stained.ppm", stained});

  // Brushed copper for the torus and frames.
  Picture copper(128, 128, 3);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      // Sampling x at a quarter and y at four times the rate stretches the noise into horizontal
      // streaks.
      const double n = fractal(x * 0.25, y * 4.0, 128, 4, 3);
      put(copper, x, y, 200 + 50 * n, 110 + 40 * n, 60 + 20 * n);
    }
  out.push_back({"copper.ppm", copper});

  // Plaster walls: quiet noise.
  Picture plaster(128, 128, 3);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const double n = fractal(x, y, 128, 8, 4) * 50;
      put(plaster, x, y, 190 + n, 185 + n, 180 + n);
    }
  out.push_back({"plaster.ppm", plaster});
}

void backgrounds(std::vector<NamedPicture>& out) {
  // Dusk sky with stars, for the opening and the finale.
  Picture sky(kFrameW, kFrameH, 3);
  for (int y = 0; y < kFrameH; ++y)
    for (int x = 0; x < kFrameW; ++x) {
      const double t = static_cast<double>(y) / kFrameH;
      double r = 8 + 120 * t * t, g = 6 + 40 * t * t, b = 40 + 60 * t;
      // A pixel becomes a star when its hash exceeds 0.9985, and only in the top 70% of the frame.
      // The period 100003 is wider than the frame, so nothing repeats, and a second hash with
      // swapped coordinates sets the brightness.
      if (lattice(x, y, 100003) > 0.9985 && t < 0.7) r = g = b = 160 + 95 * lattice(y, x, 7919);
      put(sky, x, y, r, g, b);
    }
  out.push_back({"sky.ppm", sky});

  // Plasma for the wobbling text. It repeats across its width, so the script can scroll
  // two copies side by side without a seam.
  Picture plasma(kFrameW, kFrameH, 3);
  // With k = 2*pi/640, every x term completes whole cycles across the width, so column 640 would
  // equal column 0.
  const double k = 2 * kPi / kFrameW;
  for (int y = 0; y < kFrameH; ++y)
    for (int x = 0; x < kFrameW; ++x) {
      const double v = std::sin(x * k * 3) + std::sin(y / 23.0) + std::sin(x * k * 2 + y / 51.0) +
                       std::sin(x * k * 5 + 2.5 * std::sin(y / 37.0 + x * k));
      // v lies in -4..4. Phases 2.1 and 4.2 apart, about a third of a turn each, cycle the hue as
      // a changes.
      const double a = v * kPi / 2.0;
      put(plasma, x, y, 60 + 50 * std::sin(a), 30 + 30 * std::sin(a + 2.1),
          90 + 60 * std::sin(a + 4.2));
    }
  out.push_back({"plasma.ppm", plasma});
}

void masks(std::vector<NamedPicture>& out) {
  // Bright pixels change first in a wipe: these shapes decide the order.
  Picture radial(kFrameW, kFrameH, 1), diagonal(kFrameW, kFrameH, 1), blinds(kFrameW, kFrameH, 1),
      clouds(kFrameW, kFrameH, 1);
  // maxd is the distance from the centre to a corner, so d is 0 at the centre and 1 at the
  // corners. A seven-lobed sine ripples the edge.
  const double maxd = std::sqrt(320.0 * 320.0 + 180.0 * 180.0);
  for (int y = 0; y < kFrameH; ++y)
    for (int x = 0; x < kFrameW; ++x) {
      const double dx = x - 320.0, dy = y - 180.0;
      const double ang = std::atan2(dy, dx);
      const double d = std::sqrt(dx * dx + dy * dy) / maxd;
      radial.at(
          x, y)[0] = clamp_byte(255.0 * std::clamp(1.0 - d + 0.06 * std::sin(ang * 7.0), 0.0, 1.0));
      const double diag = (x + 0.6 * y + 18.0 * std::sin(y / 17.0)) /
                          (kFrameW + 0.6 * kFrameH + 18.0);
      diagonal.at(x, y)[0] = clamp_byte(255.0 * std::clamp(diag, 0.0, 1.0));
      const double band = (y % 40) / 40.0;
      // Brightness rises down each 40-row band, plus a smaller left-to-right term, so each band
      // opens from its top and left first.
      blinds.at(x, y)[0] = clamp_byte(255.0 * (0.75 * band + 0.25 * x / kFrameW));
      clouds.at(x, y)[0] = clamp_byte(255.0 * fractal(x, y, 640, 5, 5));
    }
  out.push_back({"mask_radial.pgm", radial});
  out.push_back({"mask_diagonal.pgm", diagonal});
  out.push_back({"mask_blinds.pgm", blinds});
  out.push_back({"mask_clouds.pgm", clouds});
}

void lights(std::vector<NamedPicture>& out) {
  // The flare: a four-pointed star that fades to nothing before the edges (it repeats).
  Picture flare(64, 64, 1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // 31.5 is the centre between the middle pixels of 64, so dx and dy span -1..1.
      const double dx = (x - 31.5) / 31.5, dy = (y - 31.5) / 31.5;
      const double r = std::sqrt(dx * dx + dy * dy);
      const double fall = std::max(0.0, 1.0 - r);
      const double rays = std::exp(-std::fabs(dx) * 14.0) + std::exp(-std::fabs(dy) * 14.0) +
                          0.5 * std::exp(-std::fabs(dx - dy) * 10.0) +
                          0.5 * std::exp(-std::fabs(dx + dy) * 10.0);
      const double ring = std::exp(-std::pow((r - 0.55) * 14.0, 2.0)) * 0.35;
      // The squared falloff (1 - r)^2 is zero at r >= 1, which blanks the edges and corners. rays
      // adds two axis beams and two diagonal beams, and ring adds a halo at r = 0.55.
      flare.at(x, y)[0] = clamp_byte(255.0 * std::min(1.0, fall * fall * (0.3 * rays + ring)));
    }
  out.push_back({"flare.pgm", flare});

  // A coloured spark for saturating adds.
  Picture spark(64, 64, 3);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const double dx = (x - 31.5) / 31.5, dy = (y - 31.5) / 31.5;
      const double r = std::sqrt(dx * dx + dy * dy);
      const double v = std::pow(std::max(0.0, 1.0 - r), 2.2) +
                       0.5 * std::exp(-std::fabs(dy) * 30.0) * std::max(0.0, 1.0 - std::fabs(dx));
      put(spark, x, y, 255 * v, 190 * v, 110 * v);
    }
  out.push_back({"spark.ppm", spark});

  // A horizontal streak of light that sweeps across the frame.
  Picture streak(kFrameW, 32, 3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < kFrameW; ++x) {
      // A Gaussian across the 32 rows is centred at 15.5. Brightness runs from 0.4 at both ends to
      // 1.0 mid-frame.
      const double v = std::exp(-std::pow((y - 15.5) / 5.0, 2.0)) *
                       (0.4 + 0.6 * std::sin(kPi * x / kFrameW));
      put(streak, x, y, 120 * v, 170 * v, 255 * v);
    }
  out.push_back({"streak.ppm", streak});
}

}  // namespace

std::vector<std::uint8_t> netpbm_bytes(const Picture& p) {
  char header[64];
  // For example "P6\n640 360\n255\n"; any channel count other than 3 is written as grey P5.
  std::snprintf(header, sizeof header, "%s\n%d %d\n255\n", p.channels == 3 ? "P6" : "P5", p.width,
                p.height);
  // The length stops at the terminating NUL, so only the header text is copied.
  std::vector<std::uint8_t> out(header, header + std::char_traits<char>::length(header));
  out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

std::vector<NamedPicture> make_pictures() {
  std::vector<NamedPicture> out;
  font_sheets(out);
  logo(out);
  textures(out);
  backgrounds(out);
  masks(out);
  lights(out);
  return out;
}

std::string font_description() {
  // The first comment line states 24 x 32 literally, while the width and height fields come from
  // kCellW and kCellH.
  return "// The demo's bitmap font: 24 x 32 cells, stacked top to bottom in both sheets.\n"
         "var font = {\n"
         "  width: " +
         std::to_string(kCellW) +
         ",\n"
         "  height: " +
         std::to_string(kCellH) +
         ",\n"
         "  color: \"font_color.ppm\",\n"
         "  alpha: \"font_alpha.pgm\",\n"
         "  chars: \"" +
         font_chars() +
         "\"\n"
         "};\n";
}

}  // namespace bw::demo
