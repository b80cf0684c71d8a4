// The imaging natives as a script calls them: every native reads its arguments
// under its own parameter names and in its own order, and invalid handles do
// nothing. The frames capture writes are compared with the same operations called
// directly.
#include <gtest/gtest.h>

#include "data/datastore.h"
#include "image/font.h"
#include "image/image.h"
#include "image/netpbm.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"
#include "tools/capture/outputs.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// Builds a binary netpbm file of random samples from the given seed: P6 when there are three
// channels and P5 otherwise. The bytes come back as a string so they can sit in the file list
// beside the scripts.
std::string ppm(int w, int h, int channels, std::uint64_t seed) {
  const test::Bytes file = test::netpbm(
      channels == 3 ? "P6" : "P5", w, h,
      test::random_bytes(static_cast<std::size_t>(w * h * channels), seed));
  return std::string(file.begin(), file.end());
}

TEST(ImageNatives, ScriptCallsReachTheOperations) {
  test::TempDir dir;
  // Every entry is written under data/ in the temporary directory. Each Window.blit writes one
  // frame, seven in all; the seventh comes after the calls with invalid handles.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"pic.ppm", ppm(32, 16, 3, 1)},
      {"mask.pgm", ppm(32, 16, 1, 2)},
      {"logo.ppm", ppm(8, 6, 3, 3)},
      {"logo_a.pgm", ppm(8, 6, 1, 4)},
      {"font_c.ppm", ppm(4, 15, 3, 5)},
      {"font_a.pgm", ppm(4, 15, 1, 6)},
      {"font.js",
       "var font = {width: 4, height: 5, color: \"font_c.ppm\", alpha: \"font_a.pgm\", chars: \"abc\"};"},
      {"main.js",
       "Window.create(32, 16, 0);\n"
       "var a = Image.create(32, 16, 3);\nImage.color(a, 200, 100, 50);\n"
       "var b = Image.load(\"pic.ppm\");\nvar m = Image.load(\"mask.pgm\");\n"
       "var logo = Image.load(\"logo.ppm\");\nvar logo_a = Image.load(\"logo_a.pgm\");\n"
       "var f = Font.load(\"font.js\");\n"
       "var t = Image.create(32, 16, 3);\n"
       "Image.copy(t, a);\nImage.fade_color(t, 10, 20, 30, 0.25);\nWindow.blit(t);\n"
       "Image.blend(t, a, b, m);\nWindow.blit(t);\n"
       "Image.maskfade(t, a, b, m, 0.4);\nWindow.blit(t);\n"
       "Image.copy(t, a);\nImage.copy_pos(t, b, -3, 5);\nImage.add_pos(t, logo, 27, -2);\nWindow.blit(t);\n"
       "Image.copy(t, b);\nImage.blend_pos(t, t, logo, logo_a, 3, 9);\nWindow.blit(t);\n"
       "Image.copy(t, a);\nImage.text(t, f, -1, 2, \"Ab cA\");\nWindow.blit(t);\n"
       // Invalid handles and a failed load change nothing.
       "var bad = Image.load(\"missing.ppm\");\nImage.copy(t, bad);\nImage.color(99, 1, 2, 3);\n"
       "Image.blend(t, a, b, -1);\nImage.text(t, 77, 0, 0, \"abc\");\nWindow.blit(t);\n"
       "print(bad + \" \" + f + \" \" + Font.load(\"none.js\") + \" \" + t + \"\\n\");\n"},
  };
  for (const auto& [name, text] : files) test::write_file(dir / ("data/" + name), text);
  // The capture tool runs the program in dir and writes each blitted frame as a PPM file under
  // out.
  const auto r = test::run_program(
      BW_CAPTURE, {"--format", "ppm", "--frames", (dir / "out").string(), dir.slash()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "-1 1 0 8\n");  // the font's two sheets took handles 6 and 7

  // The same work done directly.
  DataStore store;
  // The store is opened on the same directory as the script run, so get_file finds the written
  // files by their bare names.
  ASSERT_TRUE(store.open(dir.slash()));
  ImageModule mod;
  Image a;
  // Built by hand as the zeroed 32 x 16 x 3 image that Image.create gives, so plain copies of it
  // stand in for the script's Image.copy(t, a).
  a.width = 32, a.height = 16, a.channels = 3, a.pixels.assign(32 * 16 * 3, 0);
  image_color(a, 200, 100, 50);
  auto load = [&](const char* name) {
    Image img;
    EXPECT_TRUE(load_image(store.get_file(name), img)) << name;
    return img;
  };
  const Image b = load("pic.ppm"), m = load("mask.pgm"), logo = load("logo.ppm"),
              logo_a = load("logo_a.pgm");
  std::vector<Image> want;
  // t and a have the same shape, so assigning a copy matches Image.copy(t, a) in the script.
  Image t = a;
  image_fade_color(t, 10, 20, 30, 0.25f);
  want.push_back(t);
  image_blend(t, a, b, m);
  want.push_back(t);
  image_maskfade(t, a, b, m, 0.4f);
  want.push_back(t);
  t = a;
  image_copy_pos(t, b, -3, 5);
  image_add_pos(t, logo, 27, -2);
  want.push_back(t);
  t = b;
  // t is passed as both target and first source, just as the script does.
  image_blend_pos(t, t, logo, logo_a, 3, 9);
  want.push_back(t);
  t = a;
  mod.store = &store;
  FontDescription d;
  d.is_object = d.has_width = d.has_height = d.has_color = d.has_alpha = d.has_chars = true;
  d.width = 4, d.height = 5, d.color = "font_c.ppm", d.alpha = "font_a.pgm", d.chars = "abc";
  // The description mirrors the object in font.js field by field. Its handle is 1 because font
  // slot 0 holds the placeholder, which is the same value the script printed for f.
  const int fnt = load_font(mod, d, store);
  ASSERT_EQ(fnt, 1);
  const int target = mod.create_image(32, 16, 3);
  image_copy(*mod.image(target), a);
  // Text goes through the module because image_text takes the target and the font as handles.
  image_text(mod, target, fnt, -1, 2, "Ab cA");
  want.push_back(*mod.image(target));
  // Pushed twice: the seventh frame follows only invalid calls and a failed load, so it must equal
  // the sixth.
  want.push_back(*mod.image(target));

  for (std::size_t k = 0; k < want.size(); ++k) {
    // Frame files are numbered from 1, so want[k] pairs with frame k + 1.
    const test::Bytes got = test::read_file(capture::frame_path(
        dir / "out", static_cast<std::int64_t>(k + 1), capture::FrameFormat::Ppm));
    // The header is 13 bytes for a 32 x 16 image with maximum value 255.
    const std::size_t header = std::string("P6\n32 16\n255\n").size();
    ASSERT_EQ(got.size(), header + 32 * 16 * 3) << "frame " << k + 1;
    const auto& px = want[k].pixels;
    bool same = true;
    for (std::size_t i = 0; i < 32 * 16; ++i) {
      // PPM stores red, green, blue, while image pixels hold blue, green, red, so each captured
      // triple is compared with the pixel's bytes reversed.
      same &= got[header + 3 * i] == px[3 * i + 2] && got[header + 3 * i + 1] == px[3 * i + 1] &&
              got[header + 3 * i + 2] == px[3 * i];
    }
    EXPECT_TRUE(same) << "frame " << k + 1;
  }
}

}  // namespace
}  // namespace bw
