// Images, the tables, the basic pixel operations and the compositing operations.
#include "image/image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/sanitizer.h"
#include "image/netpbm.h"

namespace bw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The byte count is computed in size_t, so w * h * c cannot overflow int. Every byte starts as
// fill, which defaults to 0.
Image make_image(int w, int h, int c, std::uint8_t fill = 0) {
  Image img;
  img.width = w;
  img.height = h;
  img.channels = c;
  img.pixels.assign(static_cast<std::size_t>(w) * h * c, fill);
  return img;
}

Image random_image(std::mt19937& rng, int w, int h, int c) {
  Image img = make_image(w, h, c);
  // Mostly uniform bytes, with runs of 0 and 255 so that the control bytes' edge
  // values (skipped pixels, full factors) occur often.
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 9);
  for (auto& b : img.pixels) {
    // Kind 0 gives 0 and kind 1 gives 255, each about a tenth of the time. The other eight kinds
    // draw a uniform byte, which can itself be 0 or 255.
    int k = kind(rng);
    b = static_cast<std::uint8_t>(k == 0 ? 0 : k == 1 ? 255 : byte(rng));
  }
  return img;
}

// A control image as overlays and wipes have them: runs of transparent, opaque and
// in-between bytes, long enough to fill whole vector blocks.
Image control_image(std::mt19937& rng, int w, int h, int c) {
  Image img = make_image(w, h, c);
  std::uniform_int_distribution<int> len(1, 120), kind(0, 2), byte(0, 255);
  // Each pass writes one run of 1 to 120 bytes. The last run is cut to what remains, so the loop
  // ends exactly at the image's end.
  for (std::size_t i = 0; i < img.pixels.size();) {
    int k = kind(rng);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len(rng)),
                                          img.pixels.size() - i);
    for (std::size_t j = 0; j < n; ++j, ++i)
      img.pixels[i] = static_cast<std::uint8_t>(k == 0 ? 0 : k == 1 ? 255 : byte(rng));
  }
  return img;
}

std::uint8_t* px(Image& img, int x, int y) {
  // Pixels are stored row-major with channels adjacent, so pixel (x, y) starts at (y * width + x)
  // * channels. Callers must keep x and y inside the image.
  return img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * img.channels;
}

// ---- Reference formulas: the definitions written out one byte at a time ----

// Truncate toward zero and keep the low eight bits; out of int32 range (or NaN): 0.
std::uint8_t ref_low8(float v) {
  // 2147483648 is the first float past int32's range. For example, 510.0 becomes 510 and keeps
  // 254, while -50.0 becomes -50 and keeps 206.
  if (std::isnan(v) || v >= 2147483648.0f || v < -2147483648.0f) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

std::uint8_t ref_mix(int s1, int s2, float f) {
  // Computes s1 + (s2 - s1) * f in float before truncating. For example, s1 = 0, s2 = 255 and f =
  // 0.5 give 127.5, which becomes 127.
  return ref_low8(static_cast<float>(s2 - s1) * f + static_cast<float>(s1));
}

void ref_fade(Image& img, int r, int g, int b, float a) {
  // Only three-channel images are faded; a grey image is left as it is.
  if (img.channels != 3) return;
  // The components are ordered blue, green, red to match the pixel bytes, and each is cut to its
  // low eight bits, so 256 acts as 0 and -1 as 255. i % 3 picks the component for byte i.
  const int comp[3] = {b & 255, g & 255, r & 255};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    int v = img.pixels[i];
    img.pixels[i] = ref_low8(static_cast<float>(comp[i % 3] - v) * a + static_cast<float>(v));
  }
}

// Visits the placement rectangle the long way: every target pixel, tested against
// both images, in row order.
void ref_placed(Image& tgt, int sw, int sh, int x, int y,
                const std::function<void(int tx, int ty, int sx, int sy)>& visit) {
  for (int ty = 0; ty < tgt.height; ++ty)
    for (int tx = 0; tx < tgt.width; ++tx)
      if (tx >= x && tx < static_cast<long long>(x) + sw && ty >= y &&
          ty < static_cast<long long>(y) + sh)
        visit(tx, ty, tx - x, ty - y);
}

void ref_copy_pos(Image& tgt, const Image& src, int x, int y) {
  // Only the channel counts must agree; the sizes may differ, and the placement clips both ways.
  if (tgt.channels != src.channels) return;
  ref_placed(tgt, src.width, src.height, x, y, [&](int tx, int ty, int sx, int sy) {
    // When src is tgt, the rows already visited have been rewritten, so later reads see the new
    // bytes. The SameImage tests expect exactly that.
    for (int k = 0; k < tgt.channels; ++k)
      px(tgt, tx, ty)[k] = px(const_cast<Image&>(src), sx, sy)[k];
  });
}

void ref_add_pos(Image& tgt, const Image& src, int x, int y) {
  if (tgt.channels != src.channels) return;
  ref_placed(tgt, src.width, src.height, x, y, [&](int tx, int ty, int sx, int sy) {
    for (int k = 0; k < tgt.channels; ++k) {
      int v = px(tgt, tx, ty)[k] + px(const_cast<Image&>(src), sx, sy)[k];
      // Saturating sum: 100 + 200 gives 255 rather than wrapping.
      px(tgt, tx, ty)[k] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  });
}

bool shape_eq(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels;
}

void ref_blend(Image& tgt, const Image& s1, const Image& s2, const Image& al) {
  // Both sources must have the target's full shape. The control only needs the same width and
  // height and may have any channel count, because only its first byte per pixel is read.
  if (!shape_eq(tgt, s1) || !shape_eq(tgt, s2) || tgt.width != al.width ||
      tgt.height != al.height || tgt.width * tgt.height <= 0)
    return;
  const int c = tgt.channels;
  for (int i = 0; i < tgt.width * tgt.height; ++i) {
    float f = static_cast<float>(al.pixels[static_cast<std::size_t>(i) * al.channels]) * kByteScale;
    // A zero factor skips the pixel, so the target keeps its own byte there. NaN fails the test
    // too.
    if (!(f > 0)) continue;
    for (int k = 0; k < c; ++k)
      tgt.pixels[i * c + k] = ref_mix(s1.pixels[i * c + k], s2.pixels[i * c + k], f);
  }
}

void ref_blend_pos(Image& tgt, const Image& s1, const Image& s2, const Image& al, int x, int y) {
  // The target must match src1, the control must match src2's size, and the two sources must have
  // the same channel count. src2 itself may have any size, because it is placed.
  if (!shape_eq(tgt, s1) || s2.width != al.width || s2.height != al.height ||
      s2.channels != s1.channels)
    return;
  ref_placed(tgt, s2.width, s2.height, x, y, [&](int tx, int ty, int sx, int sy) {
    // Unlike ref_blend, a zero factor still writes: the mix then yields src1's byte. src1 is read
    // at target coordinates, while src2 and the control are read at source coordinates.
    float f = static_cast<float>(px(const_cast<Image&>(al), sx, sy)[0]) * kByteScale;
    for (int k = 0; k < tgt.channels; ++k)
      px(tgt, tx, ty)[k] = ref_mix(px(const_cast<Image&>(s1), tx, ty)[k],
                                   px(const_cast<Image&>(s2), sx, sy)[k], f);
  });
}

void ref_maskfade(Image& tgt, const Image& s1, const Image& s2, const Image& mask, float pos) {
  if (!shape_eq(tgt, s1) || !shape_eq(tgt, s2) || tgt.width != mask.width ||
      tgt.height != mask.height || tgt.width * tgt.height <= 0)
    return;
  // With m as the mask fraction, t = (base - 1 + m) * 10. At pos 0.5, base is 0.5, so t reaches 1
  // once m is 0.6 or more and drops to 0 at m of 0.5 or less. pos 0 gives all src1 and pos 1 gives
  // all src2.
  const float base = pos * 1.2f - 0.1f;
  const int c = tgt.channels;
  for (int i = 0; i < tgt.width * tgt.height; ++i) {
    // The mask is read at its first byte per pixel, whatever its channel count.
    float m = static_cast<float>(mask.pixels[static_cast<std::size_t>(i) * mask.channels]) *
              kByteScale;
    float t = (base - (1 - m)) * 10;
    // A NaN t fails this test and becomes 0, so a NaN pos gives src1.
    if (!(t > 0)) t = 0;
    if (!(t < 1)) t = 1;
    for (int k = 0; k < c; ++k)
      tgt.pixels[i * c + k] = ref_mix(s1.pixels[i * c + k], s2.pixels[i * c + k], t);
  }
}

// Runs a test body once per kernel set the processor offers: baseline, AVX2, AVX-512.
void for_each_isa(const std::function<void(const char*)>& body) {
  const struct {
    cpu::Tier isa;
    const char* name;
  } sets[] = {{cpu::Tier::kBaseline, "baseline"},
              {cpu::Tier::kAvx2, "avx2"},
              {cpu::Tier::kAvx512, "avx512"}};
  for (const auto& s : sets) {
    // The tiers are assumed to be listed in rising order, so the loop stops at the first tier the
    // processor lacks.
    if (s.isa > cpu::best_tier()) break;
    cpu::limit_tier(s.isa);
    body(s.name);
  }
  // Puts the limit back at the top tier, so later tests are not held to the last set run here.
  cpu::limit_tier(cpu::Tier::kAvx512);
}

// ---- Tables ----

TEST(ImageTable, PlaceholdersAndHandles) {
  ImageModule mod;
  // A fresh module already holds one image and one font: the placeholders in slot 0. The
  // placeholder image is empty.
  ASSERT_EQ(mod.image_count(), 1);
  ASSERT_EQ(mod.font_count(), 1);
  ASSERT_NE(mod.image(0), nullptr);
  EXPECT_EQ(mod.image(0)->width, 0);
  EXPECT_EQ(mod.image(0)->channels, 0);
  EXPECT_TRUE(mod.image(0)->pixels.empty());

  // New images get consecutive handles after the placeholder, with zeroed pixels.
  EXPECT_EQ(mod.create_image(4, 3, 3), 1);
  EXPECT_EQ(mod.create_image(2, 2, 1), 2);
  const Image& a = *mod.image(1);
  EXPECT_EQ(a.width, 4);
  EXPECT_EQ(a.height, 3);
  EXPECT_EQ(a.channels, 3);
  EXPECT_EQ(a.pixels, Bytes(36, 0));

  // Every handle outside 0 to count - 1 yields null, including 3, one past the last, and both ends
  // of int.
  for (int bad : {-1, 3, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
    EXPECT_EQ(mod.image(bad), nullptr) << bad;
  EXPECT_EQ(mod.font(1), nullptr);
  EXPECT_EQ(mod.font(-1), nullptr);

  // release empties both tables, placeholders included, after which even handle 0 is invalid.
  mod.release();
  EXPECT_EQ(mod.image_count(), 0);
  EXPECT_EQ(mod.font_count(), 0);
  EXPECT_EQ(mod.image(0), nullptr);
}

TEST(ImageTable, HandleCheckGuardsEveryArgument) {
  ImageModule mod;
  int a = mod.create_image(2, 2, 3), b = mod.create_image(2, 2, 3);
  mod.image(b)->pixels.assign(12, 9);
  int calls = 0;
  auto copy = [&](Image& t, Image& s) {
    ++calls;
    image_copy(t, s);
  };
  // with_images checks every handle before calling, so a bad one in either position means no call
  // and no change.
  EXPECT_FALSE(with_images(mod, copy, a, -1));  // a failed load's -1
  EXPECT_FALSE(with_images(mod, copy, 3, b));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(mod.image(a)->pixels, Bytes(12, 0));
  EXPECT_TRUE(with_images(mod, copy, a, b));
  EXPECT_EQ(mod.image(a)->pixels, Bytes(12, 9));
  // Passing the same handle twice gives the same object as both arguments.
  EXPECT_TRUE(with_images(
      mod, [&](Image& t, Image& s) { EXPECT_EQ(&t, &s); }, a, a));
}

TEST(ImageTable, AbsurdSizesCreateEmptyImages) {
  struct Case {
    int w, h, c;
  };
  // Each case has a negative factor or a byte count of at least 2^31. 32768 * 32768 * 2 is exactly
  // 2^31, and it is refused like the rest.
  const Case cases[] = {{-1, 10, 3},      {10, -1, 3},       {10, 10, -3},
                        {-10, -10, 3},    {65536, 65536, 3}, {2147483647, 2147483647, 2147483647},
                        {32768, 32768, 2}};
  for (const Case& c : cases) {
    ImageModule mod;
    int h = mod.create_image(c.w, c.h, c.c);
    // A refused size still takes a handle, here 1, but its record has a zero shape.
    EXPECT_EQ(h, 1);
    const Image& img = *mod.image(h);
    EXPECT_EQ(img.width, 0) << c.w << "x" << c.h << "x" << c.c;
    EXPECT_EQ(img.height, 0);
    EXPECT_EQ(img.channels, 0);
    EXPECT_TRUE(img.pixels.empty());
  }
  // Zero sizes are kept as given: they hold no bytes and are no hazard.
  ImageModule mod;
  // Zero width with height 7 keeps the height as given.
  const Image& z = *mod.image(mod.create_image(0, 7, 3));
  EXPECT_EQ(z.height, 7);
  EXPECT_TRUE(z.pixels.empty());
}

// Sizes within the limit that the machine cannot provide: run in a child process whose
// address space is capped just above what it already uses. (AddressSanitizer reserves
// far more address space than any such cap, so there the test cannot run.)
TEST(ImageTable, SizesTheMachineCannotProvideFailCleanly) {
#if BW_ASAN
  GTEST_SKIP() << "address space caps do not work under AddressSanitizer";
#else
  auto cap_address_space = [] {
    long pages = 0;
    // The first field of /proc/self/statm is the process's total size in pages.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // The cap is the current size plus 64 MiB, set as both soft and hard limit. It returns false
    // when the size cannot be read or setrlimit fails.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         (64u << 20);
    const rlimit r{limit, limit};
    return pages > 0 && setrlimit(RLIMIT_AS, &r) == 0;
  };
  // The body runs in a child process. It exits with 2 when the cap cannot be set, 1 when either
  // check fails and 0 when both hold.
  EXPECT_EXIT(
      {
        // A binary P5 file of 12000 x 12000 samples: the file is read, its pixels cannot be.
        std::string head = "P5\n12000 12000\n255\n";
        std::vector<std::uint8_t> file(head.begin(), head.end());
        file.resize(file.size() + 12000u * 12000u, 7);
        ImageModule mod;
        if (!cap_address_space()) std::_Exit(2);
        const int made = mod.create_image(20000, 20000, 1);  // 400 MB
        const Image& img = *mod.image(made);
        const bool empty = made == 1 && img.width == 0 && img.channels == 0 && img.pixels.empty();
        const bool refused = load_image(mod, file) == -1 && mod.image_count() == 2;
        std::_Exit(empty && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

TEST(ImageTable, RecordsNeverMove) {
  ImageModule mod;
  int first = mod.create_image(2, 2, 3);
  Image* held = mod.image(first);
  held->pixels[5] = 77;
  Font* font0 = mod.font(0);
  // Thousands of insertions would move records stored inline in a growing array. Both the pointer
  // and the byte written through it must survive.
  for (int i = 0; i < 3000; ++i) mod.create_image(1, 1, 1);
  for (int i = 0; i < 300; ++i) mod.font_table.emplace_back();
  EXPECT_EQ(mod.image(first), held);
  EXPECT_EQ(held->pixels[5], 77);
  EXPECT_EQ(mod.font(0), font0);
  // 3002 is the placeholder plus the first image plus 3000 more.
  EXPECT_EQ(mod.image_count(), 3002);
}

// ---- Fill and fade ----

TEST(ImageColor, FillsBlueGreenRedLowBits) {
  struct Case {
    int r, g, b;
    Bytes pixel;
  };
  const Case cases[] = {
      {255, 0, 0, {0, 0, 255}}, {1, 2, 3, {3, 2, 1}}, {256, -1, 511, {255, 255, 0}}};
  for (const Case& c : cases) {
    Image img = make_image(37, 5, 3, 9);
    image_color(img, c.r, c.g, c.b);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
      ASSERT_EQ(img.pixels[i], c.pixel[i % 3]) << c.r << "," << c.g << "," << c.b << " at " << i;
  }
  Image grey = make_image(4, 4, 1, 9);
  image_color(grey, 1, 2, 3);
  // A one-channel image is left untouched by image_color.
  EXPECT_EQ(grey.pixels, Bytes(16, 9));
}

TEST(ImageFade, KnownValuesAndWrapAround) {
  struct Case {
    std::uint8_t v;
    int target;
    float a;
    std::uint8_t want;
  };
  const Case cases[] = {
      {0, 255, 0.5f, 127},   // 127.5 truncated
      {255, 0, 0.5f, 127},   // 255 - 127.5
      {0, 255, 2.0f, 254},   // 510 wraps
      {77, 200, 0.0f, 77},   // a = 0 leaves the byte
      {77, 200, 1.0f, 200},  // a = 1 gives the colour
      {100, 0, 1.5f, 206},   // -50 wraps to 206
      {10, 20, -1.0f, 0},    // 10 - 10
      {10, 20, -2.0f, 246},  // -10 wraps
      {200, 100, 3e9f, 0},   // beyond int32: 0, as the vector conversion gives
      {200, 100, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for_each_isa([&](const char* isa) {
    for (const Case& c : cases) {
      // 97 pixels: a 192-byte step, a 96-byte step and a last pixel, so every
      // kernel width sees the value.
      Image img = make_image(97, 1, 3, c.v);
      // All three components take the same value, so every byte of the row expects the same
      // result.
      image_fade_color(img, c.target, c.target, c.target, c.a);
      for (std::size_t i = 0; i < img.pixels.size(); ++i)
        ASSERT_EQ(img.pixels[i], c.want)
            << isa << ": v=" << int(c.v) << " C=" << c.target << " a=" << c.a << " byte " << i;
    }
  });
  Image grey = make_image(8, 8, 1, 40);
  image_fade_color(grey, 0, 0, 0, 0.5f);
  // A grey image is not faded at all.
  EXPECT_EQ(grey.pixels, Bytes(64, 40));
}

// ---- Copies ----

TEST(ImageCopy, EqualShapesOnly) {
  std::mt19937 rng(1);
  Image src = random_image(rng, 9, 7, 3);
  Image tgt = make_image(9, 7, 3, 5);
  image_copy(tgt, src);
  EXPECT_EQ(tgt.pixels, src.pixels);

  // The last shape holds 189 bytes, the same count as src's 9 x 7 x 3, so the test proves the
  // check is on shape, not byte count.
  const Image others[] = {make_image(8, 7, 3), make_image(9, 8, 3), make_image(9, 7, 1),
                          make_image(63, 1, 3)};
  for (const Image& o : others) {
    Image t = make_image(o.width, o.height, o.channels, 5);
    image_copy(t, src);
    EXPECT_EQ(t.pixels, Bytes(t.pixels.size(), 5)) << o.width << "x" << o.height;
  }
}

TEST(ImagePlacement, CopyAndAddClipOnEverySide) {
  // A 10 x 8 target and a 4 x 3 source placed all around and across it.
  std::mt19937 rng(2);
  for (int ch : {1, 3}) {
    Image src = random_image(rng, 4, 3, ch);
    Image base = random_image(rng, 10, 8, ch);
    // The 4 x 3 source moves from wholly above or left of the 10 x 8 target to wholly below or
    // right of it, passing every partial overlap on the way.
    for (int y = -4; y <= 9; ++y) {
      for (int x = -5; x <= 11; ++x) {
        Image a = base, b = base;
        image_copy_pos(a, src, x, y);
        ref_copy_pos(b, src, x, y);
        ASSERT_EQ(a.pixels, b.pixels) << "copy_pos ch=" << ch << " at " << x << "," << y;
        a = base, b = base;
        image_add_pos(a, src, x, y);
        ref_add_pos(b, src, x, y);
        ASSERT_EQ(a.pixels, b.pixels) << "add_pos ch=" << ch << " at " << x << "," << y;
      }
    }
  }
}

TEST(ImagePlacement, KnownCases) {
  // x = -10 with a source 30 wide: target columns 0..19 from source columns 10..29.
  Image src = make_image(30, 1, 1);
  for (int i = 0; i < 30; ++i) src.pixels[i] = static_cast<std::uint8_t>(100 + i);
  Image tgt = make_image(25, 1, 1, 7);
  image_copy_pos(tgt, src, -10, 0);
  // Target column i receives source column i + 10, whose value is 110 + i. Columns 20 to 24 keep
  // 7.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(tgt.pixels[i], i < 20 ? 110 + i : 7) << i;

  // At x equal to the target's width nothing is written; nor far away either way.
  for (auto [x, y] : {std::pair{25, 0},
                      {0, 1},
                      {-30, 0},
                      {0, -1},
                      {std::numeric_limits<int>::max(), 0},
                      {std::numeric_limits<int>::min(), 0},
                      {0, std::numeric_limits<int>::min()}}) {
    Image t = make_image(25, 1, 1, 7);
    image_copy_pos(t, src, x, y);
    image_add_pos(t, src, x, y);
    EXPECT_EQ(t.pixels, Bytes(25, 7)) << x << "," << y;
  }

  // Saturating add.
  Image a = make_image(3, 1, 3, 100), b = make_image(3, 1, 3, 200);
  image_add_pos(a, b, 0, 0);
  EXPECT_EQ(a.pixels, Bytes(9, 255));

  // Channel counts must match; sizes need not.
  Image grey = make_image(3, 1, 1, 9), colour = make_image(3, 1, 3, 1);
  image_copy_pos(colour, grey, 0, 0);
  image_add_pos(colour, grey, 0, 0);
  // Both calls are refused because the channel counts differ, so colour keeps its 1s.
  EXPECT_EQ(colour.pixels, Bytes(9, 1));
}

TEST(ImagePlacement, SameImageReadsWhatItWrote) {
  // Moving one row right within itself smears the first pixel along the row.
  Image img = make_image(5, 1, 1);
  img.pixels = {1, 2, 3, 4, 5};
  image_copy_pos(img, img, 1, 0);
  EXPECT_EQ(img.pixels, (Bytes{1, 1, 1, 1, 1}));

  // Moving left reads bytes not yet written: a plain shift.
  img.pixels = {1, 2, 3, 4, 5};
  image_copy_pos(img, img, -1, 0);
  EXPECT_EQ(img.pixels, (Bytes{2, 3, 4, 5, 5}));

  // Adding onto itself one row down accumulates row by row.
  Image col = make_image(1, 4, 1);
  col.pixels = {10, 10, 10, 10};
  image_add_pos(col, col, 0, 1);
  EXPECT_EQ(col.pixels, (Bytes{10, 20, 30, 40}));

  // Against the reference for every offset, 3 channels.
  std::mt19937 rng(3);
  Image base = random_image(rng, 6, 5, 3);
  for (int y = -5; y <= 5; ++y)
    for (int x = -6; x <= 6; ++x) {
      Image a = base, b = base;
      image_copy_pos(a, a, x, y);
      ref_copy_pos(b, b, x, y);
      ASSERT_EQ(a.pixels, b.pixels) << x << "," << y;
      a = base, b = base;
      image_add_pos(a, a, x, y);
      ref_add_pos(b, b, x, y);
      ASSERT_EQ(a.pixels, b.pixels) << x << "," << y;
    }
}

// ---- Compositing ----

TEST(ImageBlend, ControlEdges) {
  for_each_isa([](const char* isa) {
    // 40 pixels so that vector blocks and the tail both occur.
    Image s1 = make_image(40, 1, 3, 0), s2 = make_image(40, 1, 3, 255);
    Image alpha = make_image(40, 1, 1);
    // The pattern repeats 0, 255, 128 along the row.
    for (int i = 0; i < 40; ++i) alpha.pixels[i] = i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 128;
    Image tgt = make_image(40, 1, 3, 42);
    image_blend(tgt, s1, s2, alpha);
    for (int i = 0; i < 40; ++i) {
      // Zero alpha leaves the target's 42, and full alpha gives src2's 255.
      std::uint8_t want = i % 3 == 0 ? 42 : i % 3 == 1 ? 255 : 128;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(tgt.pixels[i * 3 + k], want) << isa << " pixel " << i;
    }
    // Alpha 255 gives src2 exactly, whatever the bytes.
    std::mt19937 rng(4);
    Image r1 = random_image(rng, 33, 3, 3), r2 = random_image(rng, 33, 3, 3);
    Image full = make_image(33, 3, 1, 255), out = make_image(33, 3, 3);
    image_blend(out, r1, r2, full);
    EXPECT_EQ(out.pixels, r2.pixels) << isa;
  });
}

TEST(ImageBlend, ConditionsNotMetChangeNothing) {
  struct Case {
    const char* what;
    Image tgt, s1, s2, alpha;
  };
  const Case cases[] = {
      {"src1 channels", make_image(4, 4, 3), make_image(4, 4, 1), make_image(4, 4, 3),
       make_image(4, 4, 1)},
      {"src2 width", make_image(4, 4, 3), make_image(4, 4, 3), make_image(5, 4, 3),
       make_image(4, 4, 1)},
      {"alpha height", make_image(4, 4, 3), make_image(4, 4, 3), make_image(4, 4, 3),
       make_image(4, 5, 1)},
      {"alpha without bytes", make_image(4, 4, 3), make_image(4, 4, 3), make_image(4, 4, 3),
       make_image(4, 4, 0)},
  };
  for (const Case& c : cases) {
    // Copies are made because the case table is const. s2 is filled with 200 and the control with
    // 255, so any call that wrongly went ahead would overwrite the 9s.
    Image tgt = c.tgt, s1 = c.s1, s2 = c.s2, alpha = c.alpha;
    std::fill(tgt.pixels.begin(), tgt.pixels.end(), 9);
    std::fill(s2.pixels.begin(), s2.pixels.end(), 200);
    std::fill(alpha.pixels.begin(), alpha.pixels.end(), 255);
    Image before = tgt;
    image_blend(tgt, s1, s2, alpha);
    EXPECT_EQ(tgt.pixels, before.pixels) << "blend: " << c.what;
    // pos 1.0 would give src2 everywhere, so an unchanged target shows maskfade made the same
    // refusal.
    image_maskfade(tgt, s1, s2, alpha, 1.0f);
    EXPECT_EQ(tgt.pixels, before.pixels) << "maskfade: " << c.what;
  }
  // blend_pos: the target must match src1; alpha must match src2.
  Image tgt = make_image(6, 6, 3, 9), s1 = make_image(6, 6, 1), s2 = make_image(2, 2, 3, 200);
  // The first call breaks target against src1 channels, the second breaks control width against
  // src2, and the third breaks src2 channels against src1.
  image_blend_pos(tgt, s1, s2, make_image(2, 2, 1, 255), 0, 0);
  Image s1c = make_image(6, 6, 3);
  image_blend_pos(tgt, s1c, s2, make_image(3, 2, 1, 255), 0, 0);
  image_blend_pos(tgt, s1c, make_image(2, 2, 1, 200), make_image(2, 2, 1, 255), 0, 0);
  // 108 is 6 * 6 * 3 bytes, all still 9.
  EXPECT_EQ(tgt.pixels, Bytes(108, 9));
}

TEST(ImageBlendPos, ClipsAndWritesZeroAlpha) {
  // x = -5, src2 20 wide: target columns 0..14 from src2 columns 5..19.
  Image s1 = make_image(30, 2, 1, 10);
  Image tgt = make_image(30, 2, 1, 99);
  Image s2 = make_image(20, 1, 1);
  Image alpha = make_image(20, 1, 1, 255);
  for (int i = 0; i < 20; ++i) s2.pixels[i] = static_cast<std::uint8_t>(150 + i);
  alpha.pixels[7] = 0;  // written too: receives src1
  // y = 1 with a one-row src2 writes only row 1 of the target.
  image_blend_pos(tgt, s1, s2, alpha, -5, 1);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(tgt.pixels[i], 99) << "row 0 untouched, column " << i;
    // Column i takes src2 column i + 5, worth 155 + i. Column 2 meets the zero alpha at source
    // column 7 and gets src1's 10, and columns 15 and up lie past src2.
    std::uint8_t want = i >= 15 ? 99 : i == 2 ? 10 : static_cast<std::uint8_t>(155 + i);
    EXPECT_EQ(tgt.pixels[30 + i], want) << "column " << i;
  }
}

TEST(ImageMaskfade, Thresholds) {
  for_each_isa([](const char* isa) {
    Image s1 = make_image(256, 1, 3, 10), s2 = make_image(256, 1, 3, 250);
    Image mask = make_image(256, 1, 1);
    for (int i = 0; i < 256; ++i) mask.pixels[i] = static_cast<std::uint8_t>(i);
    Image tgt = make_image(256, 1, 3);
    image_maskfade(tgt, s1, s2, mask, 0.5f);
    for (int m = 0; m < 256; ++m) {
      // At pos 0.5, mask bytes from 153 up reach full src2 and bytes up to 127 stay at src1, per
      // ref_maskfade's ramp.
      if (m >= 153) {
        ASSERT_EQ(tgt.pixels[m * 3], 250) << isa << " mask " << m;
      }
      if (m <= 127) {
        ASSERT_EQ(tgt.pixels[m * 3], 10) << isa << " mask " << m;
      }
    }
    // Byte 140 falls inside the ramp, so it must be strictly between the two sources.
    EXPECT_GT(tgt.pixels[140 * 3], 10);
    EXPECT_LT(tgt.pixels[140 * 3], 250);
    // Ends of the range, and beyond, and NaN.
    for (float pos : {0.0f, -3.0f, -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
      image_maskfade(tgt, s1, s2, mask, pos);
      ASSERT_EQ(tgt.pixels, s1.pixels) << isa << " pos " << pos;
    }
    // Each of these gives t of 1 or more for every mask byte, so the result is src2 throughout.
    for (float pos : {1.0f, 7.0f, std::numeric_limits<float>::infinity()}) {
      image_maskfade(tgt, s1, s2, mask, pos);
      ASSERT_EQ(tgt.pixels, s2.pixels) << isa << " pos " << pos;
    }
  });
}

TEST(ImageMaskfade, ColourMaskUsesItsBlueBytes) {
  Image s1 = make_image(2, 1, 1, 0), s2 = make_image(2, 1, 1, 200);
  Image mask = make_image(2, 1, 3);
  // Only the first byte of each mask pixel counts: 255 gives src2's 200 and 0 gives src1's 0,
  // whatever the other two bytes are.
  mask.pixels = {255, 0, 0, 0, 255, 255};
  Image tgt = make_image(2, 1, 1);
  image_maskfade(tgt, s1, s2, mask, 0.5f);
  EXPECT_EQ(tgt.pixels, (Bytes{200, 0}));
}

// ---- Bit-exactness of the optimised paths against the plain formulas ----

// Four images in a row; each operation names its arguments by index, so that
// several arguments may be the very same image.
struct World {
  std::vector<Image> img;
};

TEST(ImageExactness, RandomImagesSizesAndParameters) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> dim(1, 70), small(0, 3), coin(0, 1), pos(-80, 80);
  std::uniform_real_distribution<float> amount(-3.0f, 4.0f), unit(-0.2f, 1.2f);
  for_each_isa([&](const char* isa) {
    for (int round = 0; round < 300; ++round) {
      const int w = dim(rng), h = dim(rng) % 9 + 1;
      const int ch = coin(rng) ? 3 : 1;
      // The op number is the round modulo 6: 0 fade, 1 blend, 2 copy_pos then add_pos, 3 and 5
      // maskfade, 4 blend_pos. Op 5 keeps pos within -0.2 to 1.2, while op 3 uses the wider range.
      const int op = round % 6;
      World world;
      world.img.push_back(random_image(rng, w, h, ch));  // 0: target
      world.img.push_back(random_image(rng, w, h, ch));  // 1: first source
      // 2: second source (and 3: its alpha); placed ones get their own size
      int w2 = op == 4 || op == 2 ? dim(rng) : w, h2 = op == 4 || op == 2 ? dim(rng) % 9 + 1 : h;
      world.img.push_back(random_image(rng, w2, h2, ch));
      world.img.push_back(coin(rng) ? random_image(rng, w2, h2, coin(rng) ? 1 : 3)
                                    : control_image(rng, w2, h2, coin(rng) ? 1 : 3));
      // Let arguments coincide now and then: target as first source, as second
      // source, or as control.
      int t = 0, a = 1, b = 2, c = 3;
      int alias = small(rng);
      if (alias == 1) a = t;
      // For the placed ops, the target is not made the second source or the control, since their
      // sizes may differ from the target's.
      if (alias == 2 && op != 4 && op != 2) b = t;
      if (alias == 3 && op != 4 && op != 2) c = t;
      // % keeps the sign, so x ranges over -(w + 4) to w + 4, reaching past both edges.
      int x = pos(rng) % (w + 5), y = pos(rng) % (h + 5);
      float f = op == 5 ? unit(rng) : amount(rng);
      // r takes 0, 85, 170 or 255. g and bl go negative and past 255, which exercises the
      // low-eight-bit cut.
      const int r = small(rng) * 85, g = pos(rng), bl = pos(rng) * 3;

      // Both worlds start from the same four images, and all four are compared afterwards, so
      // writes through an aliased argument are checked too.
      World fast = world, plain = world;
      auto run = [&](World& wd, bool reference) {
        auto& I = wd.img;
        switch (op) {
          case 0:
            if (reference) ref_fade(I[t], r, g, bl, f);
            else image_fade_color(I[t], r, g, bl, f);
            break;
          case 1:
            if (reference) ref_blend(I[t], I[a], I[b], I[c]);
            else image_blend(I[t], I[a], I[b], I[c]);
            break;
          case 2:
            if (reference) ref_copy_pos(I[t], I[b], x, y);
            else image_copy_pos(I[t], I[b], x, y);
            // The add runs at -x after the copy, so the two placements usually land on different
            // parts of the target.
            if (reference) ref_add_pos(I[t], I[b], -x, y);
            else image_add_pos(I[t], I[b], -x, y);
            break;
          case 3:
            if (reference) ref_maskfade(I[t], I[a], I[b], I[c], f);
            else image_maskfade(I[t], I[a], I[b], I[c], f);
            break;
          case 4:
            if (reference) ref_blend_pos(I[t], I[a], I[b], I[c], x, y);
            else image_blend_pos(I[t], I[a], I[b], I[c], x, y);
            break;
          case 5:
            if (reference) ref_maskfade(I[t], I[a], I[b], I[c], f);
            else image_maskfade(I[t], I[a], I[b], I[c], f);
            break;
        }
      };
      run(fast, false);
      run(plain, true);
      for (int i = 0; i < 4; ++i)
        ASSERT_EQ(fast.img[i].pixels, plain.img[i].pixels)
            << isa << " round " << round << " op " << op << " image " << i << " size " << w << "x"
            << h << "x" << ch << " alias " << alias << " f " << f;
    }
  });
}

TEST(ImageExactness, EveryRunLengthAroundTheVectorBlocks) {
  // One row of every length up to past the largest block group (64 pixels) and its
  // 16-byte read-ahead, for one- and three-byte pixels, with the target as a separate
  // image and as the first or second source.
  std::mt19937 rng(31);
  for_each_isa([&](const char* isa) {
    for (int ch : {1, 3}) {
      for (int w = 1; w <= 150; ++w) {
        Image s1 = random_image(rng, w, 1, ch), s2 = random_image(rng, w, 1, ch);
        Image alpha = random_image(rng, w, 1, 1), base = random_image(rng, w, 1, ch);
        for (int alias = 0; alias < 3; ++alias) {
          for (int op = 0; op < 3; ++op) {
            if (op == 1 && alias == 2) continue;  // the placed source is never the target here
            auto run = [&](Image& t, bool reference) {
              // alias 1 makes the target the first source and alias 2 makes it the second; alias 0
              // keeps all three apart.
              const Image& a = alias == 1 ? t : s1;
              const Image& b = alias == 2 ? t : s2;
              if (op == 0) {
                if (reference) ref_blend(t, a, b, alpha);
                else image_blend(t, a, b, alpha);
              } else if (op == 1) {
                if (reference) ref_blend_pos(t, a, b, alpha, 0, 0);
                else image_blend_pos(t, a, b, alpha, 0, 0);
              } else {
                if (reference) ref_maskfade(t, a, b, alpha, 0.55f);
                else image_maskfade(t, a, b, alpha, 0.55f);
              }
            };
            Image fast = base, plain = base;
            run(fast, false);
            run(plain, true);
            ASSERT_EQ(fast.pixels, plain.pixels)
                << isa << " op " << op << " ch " << ch << " width " << w << " alias " << alias;
          }
        }
      }
    }
  });
}

TEST(ImageExactness, BlendPosOverWholeRows) {
  // A source as wide as the target, placed at x = 0 and clipped at the top or the
  // bottom: its rows are mixed as one run.
  std::mt19937 rng(8);
  for_each_isa([&](const char* isa) {
    for (int ch : {1, 3}) {
      for (int ac : {1, 3}) {
        for (int y : {-3, 0, 2}) {
          // Widths run from 37 to 86, so the vector block boundaries fall at varied places within
          // a row.
          const int w = 37 + static_cast<int>(rng() % 50);
          Image base = random_image(rng, w, 9, ch), s1 = random_image(rng, w, 9, ch);
          // src2 and its control are 7 rows against the target's 9, so y = -3 drops src2's top
          // three rows.
          Image s2 = random_image(rng, w, 7, ch), alpha = random_image(rng, w, 7, ac);
          Image fast = base, plain = base;
          image_blend_pos(fast, s1, s2, alpha, 0, y);
          ref_blend_pos(plain, s1, s2, alpha, 0, y);
          ASSERT_EQ(fast.pixels, plain.pixels)
              << isa << " ch " << ch << " alpha ch " << ac << " y " << y;
          Image self = base, self_ref = base;  // the target as first source
          image_blend_pos(self, self, s2, alpha, 0, y);
          ref_blend_pos(self_ref, self_ref, s2, alpha, 0, y);
          ASSERT_EQ(self.pixels, self_ref.pixels)
              << isa << " ch " << ch << " alpha ch " << ac << " y " << y;
        }
      }
    }
  });
}

TEST(ImageExactness, BlendPosWithTheTargetAsSourceOrAlpha) {
  std::mt19937 rng(77);
  for (int round = 0; round < 60; ++round) {
    Image base = random_image(rng, 12, 9, 1);
    Image s1 = random_image(rng, 12, 9, 1);
    // Everything is 12 x 9 with one channel, so the target can legally stand as src2 or as the
    // control. x runs from -7 to 7 and y from -5 to 5.
    int x = static_cast<int>(rng() % 15) - 7, y = static_cast<int>(rng() % 11) - 5;
    bool as_alpha = round % 2;
    Image a = base, b = base;
    Image other = random_image(rng, 12, 9, 1);
    if (as_alpha) {
      image_blend_pos(a, s1, other, a, x, y);
      ref_blend_pos(b, s1, other, b, x, y);
    } else {
      image_blend_pos(a, s1, a, other, x, y);
      ref_blend_pos(b, s1, b, other, x, y);
    }
    ASSERT_EQ(a.pixels, b.pixels) << round;
  }
}

TEST(ImageExactness, EveryControlByteAndSourcePair) {
  // All 256 x 256 source pairs under every control byte, through the vector paths
  // for one-byte and three-byte pixels (the latter spreads one factor per pixel).
  for (int ch : {1, 3}) {
    // Rounding up makes the row at least 65536 bytes: 65536 pixels for one channel and 21846
    // pixels, 65538 bytes, for three.
    const int w = (65536 + ch - 1) / ch;
    Image s1 = make_image(w, 1, ch), s2 = make_image(w, 1, ch);
    for (int i = 0; i < 65536; ++i) {
      // Byte i holds the pair (i >> 8, i & 255), so each of the 65536 source pairs occurs exactly
      // once.
      s1.pixels[i] = static_cast<std::uint8_t>(i >> 8);
      s2.pixels[i] = static_cast<std::uint8_t>(i & 255);
    }
    for_each_isa([&](const char* isa) {
      for (int c = 0; c < 256; ++c) {
        Image control = make_image(w, 1, 1, static_cast<std::uint8_t>(c));
        Image tgt = make_image(w, 1, ch, 7);
        image_blend(tgt, s1, s2, control);
        const float f = static_cast<float>(c) * kByteScale;
        for (int i = 0; i < 65536; ++i) {
          // Control byte 0 skips the pixel, so the target's 7 remains.
          std::uint8_t want = c == 0 ? 7 : ref_mix(s1.pixels[i], s2.pixels[i], f);
          ASSERT_EQ(tgt.pixels[i], want) << isa << " blend ch=" << ch << " c=" << c << " i=" << i;
        }
        Image placed = make_image(w, 1, ch, 7);
        image_blend_pos(placed, s1, s2, control, 0, 0);
        // blend_pos writes even under a zero control, where the mix gives src1's byte.
        for (int i = 0; i < 65536; ++i)
          ASSERT_EQ(placed.pixels[i], ref_mix(s1.pixels[i], s2.pixels[i], f))
              << isa << " blend_pos ch=" << ch << " c=" << c << " i=" << i;
        for (float pos : {0.37f, 0.5f, 0.8333f, std::numeric_limits<float>::quiet_NaN()}) {
          image_maskfade(tgt, s1, s2, control, pos);
          Image want = tgt;
          // ref_maskfade rewrites every byte of want, so starting it from the fast result still
          // compares the two paths independently.
          ref_maskfade(want, s1, s2, control, pos);
          ASSERT_EQ(tgt.pixels, want.pixels) << isa << " maskfade ch=" << ch << " c=" << c;
        }
      }
    });
  }
}

}  // namespace
}  // namespace bw
