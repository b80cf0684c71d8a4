// Bitmap fonts: acceptance of a description, and drawing text.
#include "image/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "data/datastore.h"
#include "image/netpbm.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Netpbm files for font sheets: cell row r of every cell carries a colour derived
// from its sheet row, so a drawn pixel tells which cell and row it came from.
Bytes colour_sheet(int w, int h) {
  // Pixels go in row by row, three samples each. A pixel's red is its row, its green its column
  // and its blue a constant. The loaded image stores these blue first, which is the order
  // cell_pixel builds.
  Bytes b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The uint8 cast would wrap rows past 255, but no sheet made here is more than 200 rows
      // high, so each row keeps its own value.
      b.push_back(static_cast<std::uint8_t>(y));    // red
      b.push_back(static_cast<std::uint8_t>(x));    // green
      b.push_back(static_cast<std::uint8_t>(200));  // blue
    }
  return test::netpbm("P6", w, h, b);
}

// A uniform P5 sheet: as an alpha sheet it gives every cell pixel the same coverage.
Bytes grey_sheet(int w, int h, std::uint8_t value) {
  return test::netpbm("P5", w, h, Bytes(static_cast<std::size_t>(w) * h, value));
}

// A file source for load_font that maps names to bytes. A name not in the map gets the empty
// `none`, the same bytes the "coverage sheet missing" case refuses as an empty file.
struct Files {
  std::map<std::string, Bytes> files;
  Bytes none;
  const Bytes& operator()(const std::string& name) const {
    auto it = files.find(name);
    return it == files.end() ? none : it->second;
  }
};

// Every presence flag is set, so each refusal case clears exactly one flag afterwards. Both sheet
// names match the keys the tests put in Files.
FontDescription describe(int w, int h, const std::string& chars) {
  FontDescription d;
  d.is_object = true;
  d.has_width = d.has_height = d.has_color = d.has_alpha = d.has_chars = true;
  d.width = w;
  d.height = h;
  d.color = "c.ppm";
  d.alpha = "a.pgm";
  d.chars = chars;
  return d;
}

// Each case loads into a fresh module. The sheet rules checked are that each sheet is exactly one
// cell wide, both sheets are equally high, and that height is at least the character count times
// the cell height (3 x 32 = 96).
TEST(FontLoad, Acceptance) {
  struct Case {
    const char* what;
    FontDescription desc;
    Bytes color, alpha;
    bool accepted;
    // 2 when both sheets were read, even if their sizes are then refused; 1 when a sheet fails to
    // load; 0 when the description is refused before any sheet is read.
    int sheets_added;      // images appended, accepted or not
    const char* why = "";  // the refusal's reason
  };
  // Starts from a complete description and lets `drop` clear one part; a captureless lambda
  // converts to the function pointer taken here.
  auto missing = [](void (*drop)(FontDescription&)) {
    FontDescription d = describe(32, 32, "abc");
    drop(d);
    return d;
  };
  const Case cases[] = {
      {"sheets just tall enough", describe(32, 32, "abc"), colour_sheet(32, 96),
       grey_sheet(32, 96, 255), true, 2},
      {"sheets taller than needed", describe(32, 32, "abc"), colour_sheet(32, 200),
       grey_sheet(32, 200, 255), true, 2},
      {"sheets one row short", describe(32, 32, "abc"), colour_sheet(32, 95),
       grey_sheet(32, 95, 255), false, 2,
       "the sheets are 95 pixels high but 3 characters of height 32 need 96"},
      {"colour sheet wider than a cell", describe(32, 32, "abc"), colour_sheet(33, 96),
       grey_sheet(32, 96, 255), false, 2,
       "the colour sheet \"c.ppm\" is 33 pixels wide but the font's width is 32 (a sheet is one cell wide)"},
      {"coverage sheet narrower", describe(32, 32, "abc"), colour_sheet(32, 96),
       grey_sheet(31, 96, 255), false, 2,
       "the alpha sheet \"a.pgm\" is 31 pixels wide but the font's width is 32 (a sheet is one cell wide)"},
      {"sheets of different heights", describe(32, 32, "abc"), colour_sheet(32, 96),
       grey_sheet(32, 97, 255), false, 2,
       "the colour sheet is 96 pixels high but the alpha sheet 97 pixels; they must match"},
      {"colour sheet does not load", describe(32, 32, "abc"), Bytes{'P', '9'},
       grey_sheet(32, 96, 255), false, 1,
       "its colour sheet \"c.ppm\" did not load: Netpbm header: the file ends after 2 bytes"},
      {"coverage sheet missing", describe(32, 32, "abc"), colour_sheet(32, 96), Bytes{}, false, 1,
       "its alpha sheet \"a.pgm\" did not load: the file is empty"},
      {"no width", missing([](FontDescription& d) { d.has_width = false; }), colour_sheet(32, 96),
       grey_sheet(32, 96, 255), false, 0, "its \"font\" lacks width"},
      {"no chars", missing([](FontDescription& d) { d.has_chars = false; }), colour_sheet(32, 96),
       grey_sheet(32, 96, 255), false, 0},
      {"no alpha", missing([](FontDescription& d) { d.has_alpha = false; }), colour_sheet(32, 96),
       grey_sheet(32, 96, 255), false, 0},
      {"not an object", missing([](FontDescription& d) { d.is_object = false; }),
       colour_sheet(32, 96), grey_sheet(32, 96, 255), false, 0, "the file sets no object \"font\""},
  };
  for (const Case& c : cases) {
    ImageModule mod;
    Files files;
    files.files["c.ppm"] = c.color;
    files.files["a.pgm"] = c.alpha;
    std::string why;
    // A fresh module already holds one font, so the first accepted font gets handle 1; 0 means
    // refused.
    int handle = load_font(mod, c.desc, files, &why);
    EXPECT_EQ(handle, c.accepted ? 1 : 0) << c.what;
    // Cases that list no reason leave the message unchecked.
    if (*c.why) {
      EXPECT_EQ(why, c.why) << c.what;
    }
    // A refused font adds no font record, though the sheets it read stay in the image table.
    EXPECT_EQ(mod.font_count(), c.accepted ? 2 : 1) << c.what;
    EXPECT_EQ(mod.image_count(), 1 + c.sheets_added) << c.what;
    if (c.accepted) {
      // Sheets are appended colour first, after the module's own image 0. A character's glyph row
      // is its index times the cell height, so 'c' at index 2 starts at 2 x 32 = 64.
      const Font& f = *mod.font(handle);
      EXPECT_EQ(f.color_image, 1);
      EXPECT_EQ(f.alpha_image, 2);
      EXPECT_EQ(f.glyph_rows.at('a'), 0);
      EXPECT_EQ(f.glyph_rows.at('c'), 64);
    }
  }
}

// A small font: cells 4 x 3, characters "ab-a" ('a' twice: its second cell wins).
struct SmallFont {
  ImageModule mod;
  int font = 0;
  // The 4 x 12 sheets hold exactly four 3-row cells: 'a' at 0, 'b' at 3, '-' at 6 and 'a' again at
  // 9. `coverage` fills the alpha sheet uniformly.
  SmallFont(std::uint8_t coverage = 255) {
    Files files;
    files.files["c.ppm"] = colour_sheet(4, 12);
    files.files["a.pgm"] = grey_sheet(4, 12, coverage);
    font = load_font(mod, describe(4, 3, "ab-a"), files);
  }
  // New targets start with every byte zero, which the tests below rely on to see what was drawn.
  int target(int w, int h, int c = 3) { return mod.create_image(w, h, c); }
  Image& image(int h) { return *mod.image(h); }
};

// The bytes target pixel (x, y) gets from cell row `row` (sheet row), column j.
Bytes cell_pixel(int sheet_row, int j) {
  // `sheet_row` is the glyph row plus the cell row. For example, cell row 1 of 'b' (glyph row 3),
  // column 2, is sheet row 4 and gives {200, 2, 4}.
  return {200, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(sheet_row)};
}

// Reads three bytes at (x, y), assuming a 3-channel image stored row by row.
Bytes pixel(const Image& img, int x, int y) {
  const std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * 3;
  return {p[0], p[1], p[2]};
}

TEST(FontLoad, SheetsFromTheDataStore) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  test::write_file(dir / "data" / "main.js", "");
  // 4 x 6 sheets fit two cells of height 3, one for each character of "ab".
  test::write_file(dir / "data" / "c.ppm", colour_sheet(4, 6));
  test::write_file(dir / "data" / "a.pgm", grey_sheet(4, 6, 255));
  DataStore store;
  ASSERT_TRUE(store.open(dir.slash()));
  ImageModule mod;
  EXPECT_EQ(load_font(mod, describe(4, 3, "ab"), store), 1);
  // This description names an alpha sheet the store lacks, so it is refused after its colour sheet
  // was read.
  FontDescription missing = describe(4, 3, "ab");
  missing.alpha = "nowhere.pgm";
  EXPECT_EQ(load_font(mod, missing, store), 0);
  // Only the first font added a record.
  EXPECT_EQ(mod.font_count(), 2);
  EXPECT_EQ(mod.image_count(), 4);  // the refused font's colour sheet stays
}

TEST(FontLoad, LaterDuplicateWins) {
  SmallFont f;
  ASSERT_EQ(f.font, 1);
  // The second 'a', at index 3, overrides the first: 3 x 3 = 9.
  EXPECT_EQ(f.mod.font(f.font)->glyph_rows.at('a'), 9);
  EXPECT_EQ(f.mod.font(f.font)->glyph_rows.at('b'), 3);
}

TEST(FontLoad, PastTheReservedRecords) {
  ImageModule mod;
  // With 1100 extra images and 200 extra font records, the new font becomes record 201 and its
  // sheets images 1101 and 1102. Drawing must still find them by these handles.
  for (int i = 0; i < 1100; ++i) mod.create_image(1, 1, 1);
  for (int i = 0; i < 200; ++i) mod.font_table.emplace_back();
  Files files;
  files.files["c.ppm"] = colour_sheet(4, 12);
  files.files["a.pgm"] = grey_sheet(4, 12, 255);
  int font = load_font(mod, describe(4, 3, "abcd"), files);
  ASSERT_EQ(font, 201);
  EXPECT_EQ(mod.font(font)->color_image, 1101);
  EXPECT_EQ(mod.font(font)->alpha_image, 1102);
  int t = mod.create_image(8, 4, 3);
  image_text(mod, t, font, 0, 0, "b");
  // 'b' sits at glyph row 3, so target row 2 comes from sheet row 5, and target column 1 from cell
  // column 1.
  EXPECT_EQ(pixel(*mod.image(t), 1, 2), cell_pixel(5, 1));
}

TEST(ImageText, VerticalRangeIsAllOrNothing) {
  struct Case {
    int image_height, y;
    bool drawn;
  };
  // A glyph is drawn only when y >= 0 and y + cell height < image height, which leaves one spare
  // row below the cell. At height 3 and y 0 nothing is drawn; height 4 draws. At height 10, y 6 is
  // the last allowed. y = INT_MAX must not wrap into range.
  const Case cases[] = {{3, 0, false},  {4, 0, true},    {10, 6, true},
                        {10, 7, false}, {10, -1, false}, {10, 2147483647, false}};
  for (const Case& c : cases) {
    SmallFont f;
    int t = f.target(4, c.image_height);
    image_text(f.mod, t, f.font, 0, c.y, "b");
    bool any = false;
    // Any nonzero byte counts as drawn, since the target starts all zero.
    for (auto b : f.image(t).pixels) any |= b != 0;
    EXPECT_EQ(any, c.drawn) << "height " << c.image_height << " y " << c.y;
  }
}

TEST(ImageText, HorizontalClippingAndAdvance) {
  SmallFont f;
  int t = f.target(7, 5);
  // Pen at -2: the first 'b' shows cell columns 2..3 at target columns 0..1, the second
  // starts at column 2, the third at 6 and is cut after one column.
  image_text(f.mod, t, f.font, -2, 1, "bbb");
  const Image& img = f.image(t);
  // Cell row r of 'b' is sheet row 3 + r and lands on target row 1 + r.
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(pixel(img, 0, 1 + r), cell_pixel(3 + r, 2));
    EXPECT_EQ(pixel(img, 1, 1 + r), cell_pixel(3 + r, 3));
    for (int j = 0; j < 4; ++j) EXPECT_EQ(pixel(img, 2 + j, 1 + r), cell_pixel(3 + r, j));
    EXPECT_EQ(pixel(img, 6, 1 + r), cell_pixel(3 + r, 0));
  }
  // The rows just outside the cell stay black: nothing is drawn above y or below y + 3.
  for (int x = 0; x < 7; ++x) {
    EXPECT_EQ(pixel(img, x, 0), (Bytes{0, 0, 0})) << "row above";
    EXPECT_EQ(pixel(img, x, 4), (Bytes{0, 0, 0})) << "row below";
  }
}

TEST(ImageText, CaseFoldingAndGaps) {
  SmallFont f;
  int t = f.target(16, 4);
  // Each character advances the pen by the cell width, 4, whether drawn or not, so 'B', ' ' and
  // 'A' start at columns 0, 4 and 8.
  image_text(f.mod, t, f.font, 0, 0, "B A");
  const Image& img = f.image(t);
  EXPECT_EQ(pixel(img, 1, 0), cell_pixel(3, 1));  // 'B' drew 'b'
  for (int x = 4; x < 8; ++x)
    EXPECT_EQ(pixel(img, x, 1), (Bytes{0, 0, 0}));  // ' ' has no cell: a gap
  EXPECT_EQ(pixel(img, 8, 2), cell_pixel(11, 0));   // 'A' drew the second 'a'
  // Only A-Z fold: a byte above 127 that is not in the font draws nothing.
  int u = f.target(8, 4);
  // 0xC1 is not folded and has no cell, yet the pen still moves on to column 4 for '-'.
  image_text(f.mod, u, f.font, 0, 0, "\xC1-");
  EXPECT_EQ(pixel(f.image(u), 0, 0), (Bytes{0, 0, 0}));
  // '-' is glyph row 6, so its first cell row, column 0, gives {200, 0, 6}.
  EXPECT_EQ(pixel(f.image(u), 4, 0), cell_pixel(6, 0));
}

TEST(ImageText, CoverageBlends) {
  // 0, 1, 254 and 255 probe both ends of the blend; coverage 0 must leave the target as it was.
  for (int coverage : {0, 1, 128, 254, 255}) {
    SmallFont f(static_cast<std::uint8_t>(coverage));
    int t = f.target(4, 4);
    Image& img = f.image(t);
    std::fill(img.pixels.begin(), img.pixels.end(), 100);
    image_text(f.mod, t, f.font, 0, 0, "b");
    // The expectation repeats the blend's float steps, (cell - target) * k + target, truncated by
    // the int cast. The result must therefore match byte for byte.
    float k = static_cast<float>(coverage) * kByteScale;
    Bytes want = {100, 100, 100};
    if (coverage > 0) {
      // Target pixel (2, 1) is cell row 1 of 'b': sheet row 4, column 2.
      Bytes c = cell_pixel(4, 2);
      for (int i = 0; i < 3; ++i)
        want[i] = static_cast<std::uint8_t>(
            static_cast<std::int32_t>(static_cast<float>(c[i] - 100) * k + 100.0f));
    }
    EXPECT_EQ(pixel(img, 2, 1), want) << "coverage " << coverage;
  }
}

// Image.text as defined, pixel by pixel (sheets addressed with the cell width).
void ref_text(Image& t, const Font& f, const Image& c, const Image& a, int x, int y,
              const std::string& str) {
  // The bound is computed in 64 bits, so a y near INT_MAX cannot overflow into a drawable row. A
  // string that does not fit vertically draws nothing at all.
  if (y < 0 || static_cast<long long>(y) + f.height >= t.height) return;
  // A 64-bit pen keeps advancing past INT_MAX without wrapping when x starts near it.
  long long pen = x;
  for (char ch : str) {
    // A glyph wholly left or right of the target is skipped, but the pen still advances below.
    if (pen + f.width > 0 && pen < t.width) {
      unsigned char b = static_cast<unsigned char>(ch);
      // Only ASCII capitals fold, by adding 32; bytes above 127 are looked up as they are.
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
      auto it = f.glyph_rows.find(b);
      if (it != f.glyph_rows.end()) {
        // [j0, j1) is the visible column range. With pen -2 and width 4, j0 = 2; with pen 6 in a
        // 7-wide target, j1 = 1.
        long long j0 = std::max<long long>(0, -pen),
                  j1 = std::min<long long>(f.width, t.width - pen);
        for (int r = 0; r < f.height; ++r)
          for (long long j = j0; j < j1; ++j) {
            // Sheets are one cell wide, so the row stride is f.width, and a glyph's rows start at
            // its glyph row.
            float cov = a.pixels[(it->second + r) * f.width + j] * kByteScale;
            // Zero coverage leaves the pixel untouched instead of blending with a factor of 0.
            if (!(cov > 0)) continue;
            for (int k = 0; k < 3; ++k) {
              std::uint8_t& out = t.pixels[((y + r) * t.width + pen + j) * 3 + k];
              int cb = c.pixels[((it->second + r) * f.width + j) * 3 + k];
              // The float result is truncated toward zero before narrowing to a byte.
              out = static_cast<std::uint8_t>(static_cast<std::int32_t>(
                  static_cast<float>(cb - out) * cov + static_cast<float>(out)));
            }
          }
      }
    }
    // Characters that are missing or clipped still take a cell's width.
    pen += f.width;
  }
}

TEST(ImageText, MatchesThePixelByPixelDefinition) {
  // Random sheets and targets, cells wide enough for the vector blocks and their
  // tails, at positions clipped on either side; also drawn into the colour sheet.
  std::mt19937 rng(5);
  // About a quarter of the bytes become 0, a quarter 255 and the rest random. Zero and full
  // coverage therefore occur often.
  auto noise = [&](Bytes& b, std::size_t from) {
    for (std::size_t i = from; i < b.size(); ++i) {
      unsigned r = rng() % 4;
      b[i] = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng());
    }
  };
  for (int round = 0; round < 80; ++round) {
    // Each kernel set in turn, as far as the processor has them.
    cpu::limit_tier(static_cast<cpu::Tier>(round % 3));
    // Widths 1 to 40 give both very short cells and wide ones with leftover tail columns; heights
    // run from 1 to 6.
    const int cw = 1 + static_cast<int>(rng() % 40), chh = 1 + static_cast<int>(rng() % 6);
    const std::string chars = "abcxyz";
    // Six cells per sheet, one for each character of `chars`.
    Bytes color = colour_sheet(cw, chh * 6), cov = grey_sheet(cw, chh * 6, 0);
    // Starting at the size minus the pixel bytes skips the Netpbm header, so only samples are
    // replaced.
    noise(color, color.size() - static_cast<std::size_t>(cw) * chh * 6 * 3);
    noise(cov, cov.size() - static_cast<std::size_t>(cw) * chh * 6);
    ImageModule mod;
    Files files;
    files.files["c.ppm"] = color;
    files.files["a.pgm"] = cov;
    int font = load_font(mod, describe(cw, chh, chars), files);
    ASSERT_GT(font, 0);
    // Every fifth round (4, 9, ...) draws into the font's own colour sheet, so reads and writes
    // touch the same pixels.
    const bool into_sheet = round % 5 == 4;
    // Height chh + 3 with y in 0..3 makes y = 3 the only refused placement.
    int t = into_sheet ? mod.font(font)->color_image
                       : mod.create_image(50 + static_cast<int>(rng() % 50), chh + 3, 3);
    Image& target = *mod.image(t);
    if (!into_sheet) {
      noise(target.pixels, 0);
    }
    // x from -60 to 59 clips glyphs on the left, the right or both.
    int x = static_cast<int>(rng() % 120) - 60, y = static_cast<int>(rng() % 4);
    // The string mixes capitals that fold onto cells, a space, and '?' without a cell.
    std::string str = "aZ bXy?cAzY";
    // Both copies are taken before drawing: `want` gets the reference drawing, and sheet_copy
    // keeps the colour sheet as it was.
    Image want = target;
    Image sheet_copy = *mod.image(mod.font(font)->color_image);
    // When the target is the sheet, the reference reads from `want` itself, so it sees its own
    // earlier writes, as image_text does on the live sheet.
    ref_text(want, *mod.font(font), into_sheet ? want : sheet_copy,
             *mod.image(mod.font(font)->alpha_image), x, y, str);
    image_text(mod, t, font, x, y, str);
    ASSERT_EQ(target.pixels, want.pixels)
        << "round " << round << " cell " << cw << "x" << chh << " at " << x << "," << y;
  }
  // Sets the tier back to kAvx512, so later tests do not run on the last round's tier.
  cpu::limit_tier(cpu::Tier::kAvx512);
}

TEST(ImageText, RefusedCallsDrawNothing) {
  SmallFont f;
  // A font whose sheets are 1- and 3-channel the wrong way round still loads.
  Files files;
  files.files["c.ppm"] = grey_sheet(4, 12, 255);
  files.files["a.pgm"] = colour_sheet(4, 12);
  // Both sheets are 4 x 12, so the sizes pass and the font gets a handle; only drawing refuses it.
  int swapped = load_font(f.mod, describe(4, 3, "ab"), files);
  ASSERT_GT(swapped, 0);

  struct Case {
    const char* what;
    int img, font, x;
    const char* str;
  };
  // A 3-channel and a 1-channel target, both all zero; every case must leave both so.
  const int t = f.target(8, 4), grey = f.target(8, 4, 1);
  // The last two cases put the pen at INT_MAX and INT_MIN with eight characters, whose advances
  // would overflow an int.
  const Case cases[] = {
      {"font 0", t, 0, 0, "ab"},
      {"font handle out of range", t, 99, 0, "ab"},
      {"negative font handle", t, -1, 0, "ab"},
      {"image handle -1", -1, f.font, 0, "ab"},
      {"grey target", grey, f.font, 0, "ab"},
      {"sheets of the wrong kinds", t, swapped, 0, "ab"},
      {"string right of the image", t, f.font, 8, "ab"},
      {"string left of the image", t, f.font, -8, "ab"},
      {"far right", t, f.font, 2147483647, "abababab"},
      {"far left", t, f.font, -2147483647 - 1, "abababab"},
  };
  for (const Case& c : cases) {
    image_text(f.mod, c.img, c.font, c.x, 0, c.str);
    // Both targets are checked after every call, so a refused call that writes into the other
    // image shows too.
    for (int h : {t, grey}) {
      for (auto b : f.image(h).pixels) ASSERT_EQ(b, 0) << c.what;
    }
  }
}

}  // namespace
}  // namespace bw
