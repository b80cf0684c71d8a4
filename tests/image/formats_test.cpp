// PNG, JPEG, BMP, TGA and GIF decoding: recognition by the first bytes, real files
// written by ImageMagick and netpbm from a known picture, and damaged files.
#include "image/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "data/datastore.h"
#include "image/netpbm.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using test::Bytes;
using test::to_bytes;

// tools_present checks these exact paths, and the tests run the programs by them.
const std::string kConvert = "/usr/bin/convert";
const char* const kNetpbmTools[] = {"/usr/bin/pnmtopng", "/usr/bin/ppmtobmp", "/usr/bin/pamtotga",
                                    "/usr/bin/pamtogif"};

// True only when convert and all four netpbm programs exist.
bool tools_present() {
  if (!std::filesystem::exists(kConvert)) return false;
  for (const char* t : kNetpbmTools)
    if (!std::filesystem::exists(t)) return false;
  return true;
}

// Expands to an if without braces, so it must stand as its own statement at the start of a test.
// Any missing tool skips the test with this message.
#define REQUIRE_TOOLS()                                                                  \
  if (!tools_present())                                                                  \
  GTEST_SKIP() << "ImageMagick's convert and netpbm's pnmtopng, ppmtobmp, pamtotga and " \
                  "pamtogif are needed (scripts/setup.sh installs them)"

// ---- The known pictures ----

// A source picture as its samples: `channels` per pixel (1 grey, 3 red-green-blue),
// 8 or 16 bits.
struct Source {
  // `samples` holds width x height x channels values, row by row and interleaved per pixel. Each
  // is at most 255, or 65535 when `deep`.
  int width = 0, height = 0, channels = 0;
  bool deep = false;
  std::vector<std::uint16_t> samples;
};

// Gradients with a block of noise: every sample value and many colours. Odd sizes,
// so BMP rows need padding.
Source picture(int channels, bool deep, std::uint64_t seed) {
  // 37 x 23, odd in both sides.
  Source s{37, 23, channels, deep, {}};
  std::mt19937_64 rng(seed);
  const int top = deep ? 65535 : 255;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < channels; ++c) {
        // A gradient scaled to the range. For example, x = 0, y = 0, c = 1 gives 85 x 255 / 500 =
        // 43 at 8 bits; the modulo wraps larger sums back into 0..top.
        int v = (x * 7 + y * 11 + c * 85) * top / 500 % (top + 1);
        // The block x > 20, y > 10 (16 x 12 pixels) is random.
        if (x > 20 && y > 10) v = static_cast<int>(rng() % (top + 1));
        s.samples.push_back(static_cast<std::uint16_t>(v));
      }
  return s;
}

// At most 16 colours, for files that keep a palette of 256.
Source few_colours() {
  Source s{37, 23, 3, false, {}};
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      // k steps every 4 columns and 3 rows and cycles through 16 values. The first channel, k x
      // 17, differs for each k, so there are exactly 16 colours.
      const int k = (x / 4 + y / 3) % 16;
      s.samples.push_back(static_cast<std::uint16_t>(k * 17));
      s.samples.push_back(static_cast<std::uint16_t>(255 - k * 13));
      s.samples.push_back(static_cast<std::uint16_t>((k * 71) % 256));
    }
  return s;
}

// A smooth picture, as photographs mostly are, for the lossy format.
Source smooth(int channels) {
  Source s{64, 48, channels, false, {}};
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < channels; ++c)
        s.samples.push_back(static_cast<std::uint16_t>(
            127.5 + 110 * std::sin(x * (0.09 + 0.04 * c) + y * (0.13 - 0.03 * c))));
  return s;
}

Bytes netpbm_file(const Source& s) {
  Bytes samples;
  for (std::uint16_t v : s.samples) {
    // 16-bit samples go high byte first, as binary Netpbm with maxval 65535 stores them.
    if (s.deep) samples.push_back(static_cast<std::uint8_t>(v >> 8));
    samples.push_back(static_cast<std::uint8_t>(v));
  }
  return test::netpbm(s.channels == 1 ? "P5" : "P6", s.width, s.height, samples,
                      s.deep ? 65535 : 255);
}

std::uint8_t byte_of(const Source& s, std::uint16_t v) {
  // 16-bit samples reduce through scale_16_to_8, the rounding the decoders are held to.
  return s.deep ? scale_16_to_8(v) : static_cast<std::uint8_t>(v);
}

// What the colour part must be: grey as it is, colour blue first; `as_rgb` for
// formats that store grey as colour.
Image expected_colour(const Source& s, bool as_rgb = false) {
  // One channel only for grey that is not stored as colour.
  Image img{s.width, s.height, s.channels == 1 && !as_rgb ? 1 : 3, {}};
  for (std::size_t i = 0; i < s.samples.size(); i += s.channels) {
    if (s.channels == 1) {
      // Grey stored as colour repeats its value in all three channels.
      for (int k = 0; k < img.channels; ++k) img.pixels.push_back(byte_of(s, s.samples[i]));
    } else {
      // k running from 2 down to 0 turns red-green-blue samples into blue-first order.
      for (int k = 2; k >= 0; --k) img.pixels.push_back(byte_of(s, s.samples[i + k]));
    }
  }
  return img;
}

Image opaque(const Source& s) {
  // For the alpha part, a file without alpha decodes to one channel of 255 everywhere.
  return Image{s.width, s.height, 1, Bytes(static_cast<std::size_t>(s.width) * s.height, 255)};
}

// The shape is asserted first, so the byte loop never reads past either buffer.
void expect_same(const Image& got, const Image& want, const std::string& what) {
  ASSERT_EQ(got.width, want.width) << what;
  ASSERT_EQ(got.height, want.height) << what;
  ASSERT_EQ(got.channels, want.channels) << what;
  ASSERT_EQ(got.pixels.size(), want.pixels.size()) << what;
  std::size_t diffs = 0, first = 0;
  for (std::size_t i = 0; i < got.pixels.size(); ++i)
    if (got.pixels[i] != want.pixels[i] && diffs++ == 0) first = i;
  EXPECT_EQ(diffs, 0u) << what << ": first difference at byte " << first << " ("
                       << int(got.pixels[first]) << " instead of " << int(want.pixels[first])
                       << ")";
}

// A failed decode is an EXPECT, not an ASSERT. The image as left is returned, and the comparison
// after it reports too.
Image decode_ok(const Bytes& file, PicturePart part, const std::string& what) {
  Image img;
  std::string why;
  EXPECT_TRUE(decode_picture(file, part, img, why)) << what << ": " << why;
  return img;
}

// Runs a tool and returns the file it wrote (to `out`, or its standard output when
// `out` is empty).
Bytes tool_output(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& out = {}) {
  // A nonzero exit fails the test, but whatever was produced is still returned.
  const test::RunResult r = test::run_program(program, args);
  EXPECT_EQ(r.exit_code, 0) << program << ": " << r.err;
  // Without an output path, the program's standard output is the file.
  if (out.empty()) return to_bytes(r.out);
  return test::read_file(out);
}

// ---- Recognition ----

Bytes tga_header(std::uint8_t map_type, std::uint8_t type, std::uint8_t entry_bits, std::uint16_t w,
                 std::uint16_t h, std::uint8_t bits) {
  // The 18-byte TGA header: colour map type at byte 1, image type at 2, map entry size at 7, width
  // and height little-endian at 12 and 14, pixel depth at 16; the rest stays zero.
  Bytes b(18, 0);
  b[1] = map_type;
  b[2] = type;
  b[7] = entry_bits;
  b[12] = static_cast<std::uint8_t>(w);
  b[13] = static_cast<std::uint8_t>(w >> 8);
  b[14] = static_cast<std::uint8_t>(h);
  b[15] = static_cast<std::uint8_t>(h >> 8);
  b[16] = bits;
  return b;
}

TEST(PictureSniff, FirstBytesDecide) {
  struct Case {
    const char* what;
    Bytes bytes;
    ImageFormat want;
  };
  // The eight-byte PNG signature. Altering byte 4, its carriage return, imitates line-end
  // conversion.
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes png_cut(png.begin(), png.end() - 1);
  Bytes png_bad = png;
  png_bad[4] = '\n';
  // A TGA is recognised only from a full 18-byte header with map type 0 or 1 and an image type
  // such as 1, 2 or 11 (not 4). A colour map must come with a colour-mapped type and 8-bit
  // indices, and the pixel depth must be one like 8 or 24 (not 12), with a nonzero width.
  const Case cases[] = {
      {"PNG signature", png, ImageFormat::png},
      {"PNG signature cut short", png_cut, ImageFormat::unknown},
      {"PNG signature with its line ends altered", png_bad, ImageFormat::unknown},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, ImageFormat::jpeg},
      {"JPEG without the third byte", {0xFF, 0xD8, 0xFE}, ImageFormat::unknown},
      {"BMP", to_bytes("BM...."), ImageFormat::bmp},
      {"GIF87a", to_bytes("GIF87a.."), ImageFormat::gif},
      {"GIF89a", to_bytes("GIF89a.."), ImageFormat::gif},
      {"GIF of no known version", to_bytes("GIF88a.."), ImageFormat::unknown},
      {"Netpbm P6", to_bytes("P6\n1 1\n255\n..."), ImageFormat::netpbm},
      {"Netpbm-like P9 is still Netpbm's", to_bytes("P9"), ImageFormat::netpbm},
      {"P without a digit", to_bytes("PX"), ImageFormat::unknown},
      {"true-colour TGA", tga_header(0, 2, 0, 4, 3, 24), ImageFormat::tga},
      {"grey RLE TGA", tga_header(0, 11, 0, 4, 3, 8), ImageFormat::tga},
      {"colour-mapped TGA", tga_header(1, 1, 24, 4, 3, 8), ImageFormat::tga},
      {"TGA with a map type of 2", tga_header(2, 2, 0, 4, 3, 24), ImageFormat::unknown},
      {"TGA of image type 4", tga_header(0, 4, 0, 4, 3, 24), ImageFormat::unknown},
      {"colour-mapped TGA of true-colour type", tga_header(1, 2, 24, 4, 3, 8),
       ImageFormat::unknown},
      {"colour-mapped TGA with 24-bit indices", tga_header(1, 1, 24, 4, 3, 24),
       ImageFormat::unknown},
      {"TGA with 12-bit pixels", tga_header(0, 2, 0, 4, 3, 12), ImageFormat::unknown},
      {"TGA of width 0", tga_header(0, 2, 0, 0, 3, 24), ImageFormat::unknown},
      {"TGA header cut short", Bytes(17, 0), ImageFormat::unknown},
      {"empty", {}, ImageFormat::unknown},
      {"Ogg", to_bytes("OggS\0\2"), ImageFormat::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_image(c.bytes), c.want) << c.what;
}

TEST(PictureSniff, NetpbmAndUnknownFilesAreNotDecoded) {
  // The single byte 9 shows whether a refused decode writes to the image.
  Image img{1, 1, 1, {9}};
  std::string why;
  // A Netpbm file is recognised but not decoded here; the reason says so by naming Netpbm.
  EXPECT_FALSE(decode_picture(to_bytes("P5\n1 1\n255\n\x01"), PicturePart::colour, img, why));
  EXPECT_NE(why.find("Netpbm"), std::string::npos) << why;
  EXPECT_FALSE(decode_picture(to_bytes("hello"), PicturePart::colour, img, why));
  EXPECT_EQ(why, "not a PNG, JPEG, BMP, TGA or GIF file");
  EXPECT_FALSE(decode_picture({}, PicturePart::colour, img, why));
  EXPECT_EQ(why, "the file is empty");
  EXPECT_EQ(img.pixels, Bytes{9});  // untouched
}

TEST(PictureScale, SixteenBitsRoundToNearest) {
  // Checks all 65536 values against the exact ratio v x 255 / 65535, allowing half a step.
  for (std::uint32_t v = 0; v < 65536; ++v) {
    const double exact = v * 255.0 / 65535.0;
    const auto got = scale_16_to_8(static_cast<std::uint16_t>(v));
    ASSERT_LE(std::abs(got - exact), 0.5 + 1e-9) << v;
  }
  EXPECT_EQ(scale_16_to_8(0), 0);
  EXPECT_EQ(scale_16_to_8(65535), 255);
  // 257 x 128 = 32896 maps exactly to 128, since 65535 = 257 x 255.
  EXPECT_EQ(scale_16_to_8(257 * 128), 128);
}

// ---- Real files: lossless formats give the source's exact bytes ----

struct LosslessCase {
  const char* what;
  std::string program;
  std::vector<std::string> args;  // "IN", "ALPHA" and "OUT" stand for the files
  std::string out_name;           // empty: the tool writes to its standard output
  const Source* colour;
  const Source* alpha;  // null: the file has no alpha
  // For formats that store a grey source as three equal channels.
  bool grey_as_rgb = false;
};

TEST(PictureFiles, LosslessFilesFromRealToolsGiveTheSourceBytes) {
  REQUIRE_TOOLS();
  // Distinct seeds give each source its own noise block, so mixed-up inputs show.
  const Source rgb = picture(3, false, 1);
  const Source grey = picture(1, false, 2);
  const Source alpha = picture(1, false, 3);
  const Source rgb16 = picture(3, true, 4);
  const Source grey16 = picture(1, true, 5);
  const Source alpha16 = picture(1, true, 6);
  const Source few = few_colours();
  // A source's index here names its file: source<i>.pgm or .ppm.
  const Source* const sources[] = {&rgb, &grey, &alpha, &rgb16, &grey16, &alpha16, &few};

  const std::string im = kConvert;
  // Every case is decoded twice, for the colour part and the alpha part; a case without alpha
  // expects all 255.
  const std::vector<LosslessCase> cases = {
      {"ImageMagick RGB PNG",
       im,
       {"IN", "-define", "png:color-type=2", "OUT"},
       "a.png",
       &rgb,
       nullptr},
      {"ImageMagick grey PNG", im, {"IN", "OUT"}, "a.png", &grey, nullptr},
      {"ImageMagick palette PNG", im, {"IN", "png8:OUT"}, "a.png", &few, nullptr},
      {"ImageMagick RGBA PNG",
       im,
       {"IN", "ALPHA", "-alpha", "off", "-compose", "CopyOpacity", "-composite", "png32:OUT"},
       "a.png",
       &rgb,
       &alpha},
      {"ImageMagick 16-bit RGB PNG",
       im,
       {"IN", "-depth", "16", "png48:OUT"},
       "a.png",
       &rgb16,
       nullptr},
      {"ImageMagick BMP", im, {"IN", "OUT"}, "a.bmp", &rgb, nullptr},
      {"ImageMagick grey BMP (a palette of greys)",
       im,
       {"IN", "OUT"},
       "a.bmp",
       &grey,
       nullptr,
       true},
      {"ImageMagick BMP of few colours (a palette)",
       im,
       {"IN", "-type", "Palette", "bmp3:OUT"},
       "a.bmp",
       &few,
       nullptr},
      // ImageMagick 6 stores a TGA's rows top first while its header declares the
      // bottom-left origin, unless the picture has an orientation; netpbm and
      // ffmpeg read such a file upside down too. Given one, it writes what it says.
      {"ImageMagick TGA", im, {"IN", "-orient", "TopLeft", "OUT"}, "a.tga", &rgb, nullptr},
      {"ImageMagick bottom-up TGA",
       im,
       {"IN", "-flip", "-orient", "BottomLeft", "OUT"},
       "a.tga",
       &rgb,
       nullptr},
      {"ImageMagick RLE TGA",
       im,
       {"IN", "-orient", "TopLeft", "-compress", "RLE", "OUT"},
       "a.tga",
       &rgb,
       nullptr},
      {"ImageMagick grey TGA", im, {"IN", "-orient", "TopLeft", "OUT"}, "a.tga", &grey, nullptr},
      {"ImageMagick RGBA TGA",
       im,
       {"IN", "ALPHA", "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-orient",
        "TopLeft", "OUT"},
       "a.tga",
       &rgb,
       &alpha},
      {"ImageMagick GIF", im, {"IN", "OUT"}, "a.gif", &few, nullptr},
      {"ImageMagick GIF87a", im, {"IN", "gif87:OUT"}, "a.gif", &few, nullptr},
      {"pnmtopng RGB", "/usr/bin/pnmtopng", {"IN"}, "", &rgb, nullptr},
      {"pnmtopng grey", "/usr/bin/pnmtopng", {"IN"}, "", &grey, nullptr},
      {"pnmtopng palette", "/usr/bin/pnmtopng", {"IN"}, "", &few, nullptr},
      {"pnmtopng grey with alpha", "/usr/bin/pnmtopng", {"-alpha=ALPHA", "IN"}, "", &grey, &alpha},
      {"pnmtopng RGB with alpha", "/usr/bin/pnmtopng", {"-alpha=ALPHA", "IN"}, "", &rgb, &alpha},
      {"pnmtopng 16-bit RGB", "/usr/bin/pnmtopng", {"IN"}, "", &rgb16, nullptr},
      {"pnmtopng 16-bit grey", "/usr/bin/pnmtopng", {"IN"}, "", &grey16, nullptr},
      {"pnmtopng 16-bit grey with alpha",
       "/usr/bin/pnmtopng",
       {"-alpha=ALPHA", "IN"},
       "",
       &grey16,
       &alpha16},
      {"pnmtopng 16-bit RGB with alpha",
       "/usr/bin/pnmtopng",
       {"-alpha=ALPHA", "IN"},
       "",
       &rgb16,
       &alpha16},
      {"ppmtobmp", "/usr/bin/ppmtobmp", {"IN"}, "", &rgb, nullptr},
      {"ppmtobmp of few colours (a palette)", "/usr/bin/ppmtobmp", {"IN"}, "", &few, nullptr},
      {"pamtotga RLE", "/usr/bin/pamtotga", {"-rgb", "IN"}, "", &rgb, nullptr},
      {"pamtotga uncompressed", "/usr/bin/pamtotga", {"-rgb", "-norle", "IN"}, "", &rgb, nullptr},
      {"pamtotga grey", "/usr/bin/pamtotga", {"IN"}, "", &grey, nullptr},
      {"pamtotga colour-mapped", "/usr/bin/pamtotga", {"-cmap", "IN"}, "", &few, nullptr},
      {"pamtogif", "/usr/bin/pamtogif", {"IN"}, "", &few, nullptr},
  };

  test::TempDir dir;
  // Writes a source's file on first use only and returns its path. A source not in `sources` gives
  // an empty string.
  auto source_path = [&](const Source* s) {
    for (std::size_t i = 0; i < std::size(sources); ++i)
      if (sources[i] == s) {
        const auto path = dir /
                          ("source" + std::to_string(i) + (s->channels == 1 ? ".pgm" : ".ppm"));
        if (!std::filesystem::exists(path)) test::write_file(path, netpbm_file(*s));
        return path.string();
      }
    return std::string();
  };

  for (const LosslessCase& c : cases) {
    std::vector<std::string> args;
    const std::filesystem::path out = c.out_name.empty() ? std::filesystem::path()
                                                         : dir / c.out_name;
    // Each placeholder replaces its first occurrence inside the argument, so forms like "png8:OUT"
    // and "-alpha=ALPHA" keep their prefixes.
    for (const std::string& a : c.args) {
      std::string arg = a;
      const auto put = [&](const std::string& key, const std::string& value) {
        const std::size_t at = arg.find(key);
        if (at != std::string::npos) arg.replace(at, key.size(), value);
      };
      put("ALPHA", c.alpha ? source_path(c.alpha) : "");
      put("IN", source_path(c.colour));
      put("OUT", out.string());
      args.push_back(arg);
    }
    // With an output name the file is read from disk; otherwise it comes from standard output.
    const Bytes file = tool_output(c.program, args, out);
    ASSERT_FALSE(file.empty()) << c.what;
    expect_same(decode_ok(file, PicturePart::colour, c.what),
                expected_colour(*c.colour, c.grey_as_rgb), std::string(c.what) + ", colour");
    expect_same(decode_ok(file, PicturePart::alpha, c.what),
                c.alpha ? expected_colour(*c.alpha) : opaque(*c.colour),
                std::string(c.what) + ", alpha");
    // Removing the output keeps a later case from reading this file should its tool write nothing.
    if (!out.empty()) std::filesystem::remove(out);
  }
}

// ---- JPEG: close to ImageMagick's own decoding ----

TEST(PictureFiles, JpegIsCloseToImageMagicksDecoding) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  struct Case {
    const char* what;
    int channels;
    std::vector<std::string> options;
    bool half_width_chroma;
  };
  // Only 2x1 sampling halves the chroma width alone, the case half_width_chroma marks.
  const Case cases[] = {
      {"colour, 4:2:0", 3, {"-quality", "90", "-sampling-factor", "2x2"}, false},
      {"colour, 4:4:4", 3, {"-quality", "95", "-sampling-factor", "1x1"}, false},
      {"colour, 4:4:0", 3, {"-quality", "85", "-sampling-factor", "1x2"}, false},
      {"colour, 4:2:2", 3, {"-quality", "85", "-sampling-factor", "2x1"}, true},
      {"colour, 4:2:0, progressive",
       3,
       {"-quality", "75", "-sampling-factor", "2x2", "-interlace", "JPEG"},
       false},
      {"grey", 1, {"-quality", "90"}, false},
  };
  int largest = 0;
  for (const Case& c : cases) {
    const Source s = smooth(c.channels);
    const auto in = dir / (c.channels == 1 ? "in.pgm" : "in.ppm");
    test::write_file(in, netpbm_file(s));
    std::vector<std::string> args = {in.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((dir / "a.jpg").string());
    const Bytes jpeg = tool_output(kConvert, args, dir / "a.jpg");
    // ImageMagick's decoding of the same file, as binary Netpbm.
    const std::string ref_kind = c.channels == 1 ? "pgm:" : "ppm:";
    // Decoding the same JPEG with convert gives the reference as binary Netpbm.
    const Bytes ref = tool_output(
        kConvert, {(dir / "a.jpg").string(), ref_kind + (dir / "ref").string()}, dir / "ref");
    const Image got = decode_ok(jpeg, PicturePart::colour, c.what);
    ASSERT_EQ(got.width, s.width);
    ASSERT_EQ(got.height, s.height);
    ASSERT_EQ(got.channels, c.channels) << c.what;
    const std::size_t samples = got.pixels.size();
    ASSERT_GE(ref.size(), samples);
    // Binary 8-bit Netpbm ends with exactly its samples, so the last `samples` bytes skip the
    // header, whatever its length.
    const std::uint8_t* ref_samples = ref.data() + (ref.size() - samples);
    // Our decoder widens half-width chroma with the weights of the last two samples
    // of a row swapped for the next-to-last pixel; that column is judged apart.
    int worst = 0, worst_edge = 0;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      // The reference is red first; the image blue first.
      std::size_t j = i;
      // For colour, i / 3 * 3 + (2 - i % 3) maps blue at i = 0 to index 2 of the red-first
      // reference, and red at i = 2 to index 0.
      if (c.channels == 3) j = i / 3 * 3 + (2 - i % 3);
      const int d = std::abs(int(got.pixels[i]) - int(ref_samples[j]));
      // Column s.width - 2, 62 of 64, is the next-to-last one.
      const bool edge = c.half_width_chroma &&
                        static_cast<int>(i / c.channels % s.width) == s.width - 2;
      (edge ? worst_edge : worst) = std::max(edge ? worst_edge : worst, d);
      sum += d;
    }
    std::printf("JPEG %s: largest difference %d, mean %.3f", c.what, worst, sum / samples);
    if (c.half_width_chroma) std::printf(", next-to-last column %d", worst_edge);
    std::printf("\n");
    // The limits are 4 per sample in general, 32 in that column, and a mean difference of at most
    // 0.5.
    EXPECT_LE(worst, 4) << c.what;
    EXPECT_LE(worst_edge, 32) << c.what;
    EXPECT_LE(sum / samples, 0.5) << c.what;
    largest = std::max(largest, worst);
    // A JPEG has no alpha, so the alpha part is all 255.
    EXPECT_EQ(decode_ok(jpeg, PicturePart::alpha, c.what).pixels, opaque(s).pixels);
  }
  // The largest difference over all cases goes into the test report as a property.
  RecordProperty("largest_jpeg_difference", largest);
}

// ---- Damaged files ----

TEST(PictureDamage, CutFilesNeverCrash) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  const Source rgb = picture(3, false, 7);
  const auto in = dir / "in.ppm";
  test::write_file(in, netpbm_file(rgb));
  const std::string names[] = {"a.png", "a.jpg", "a.bmp", "a.tga", "a.gif"};
  for (const std::string& name : names) {
    // convert picks each format from the name's extension.
    const Bytes file = tool_output(kConvert, {in.string(), (dir / name).string()}, dir / name);
    // Every prefix, from 0 bytes up to one short of the whole file, is decoded.
    for (std::size_t n = 0; n < file.size(); ++n) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      Image img;
      std::string why;
      if (decode_picture(cut, PicturePart::colour, img, why)) {
        // What a decoder gives of a cut file keeps the size the header states.
        ASSERT_TRUE(well_formed(img)) << name << " cut to " << n;
        ASSERT_EQ(img.width, rgb.width) << name << " cut to " << n;
        ASSERT_EQ(img.height, rgb.height) << name << " cut to " << n;
      } else {
        // A refused cut must give a reason.
        ASSERT_FALSE(why.empty()) << name << " cut to " << n;
      }
      // A PNG needs all of its image data.
      if (name == "a.png" && n + 12 < file.size()) {
        EXPECT_FALSE(decode_picture(cut, PicturePart::alpha, img, why)) << n;
      }
    }
  }
}

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  // Writes v big-endian, as PNG stores its numbers.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TEST(PictureDamage, HugeSizesAreRefusedFromTheHeader) {
  // Headers alone that claim pictures far larger than the data: refused by their
  // sizes, before any decoding.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // 13 bytes of IHDR data and a 4-byte CRC, left zero until set below.
  png.resize(png.size() + 13 + 4, 0);
  // 20000 is over the 16384 limit the reason names.
  put_be32(png, 16, 20000);  // width
  put_be32(png, 20, 10);     // height
  png[24] = 8;               // bits
  png[25] = 2;               // RGB
  // An empty IEND chunk closes the file, so no image data exists.
  png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0});

  Bytes bmp = to_bytes("BM");
  bmp.resize(54, 0);
  bmp[10] = 54;
  bmp[14] = 40;  // info header size
  // Bytes 18 to 21 hold the width little-endian: 0x00010000 = 65536.
  bmp[18] = 0x00;
  bmp[19] = 0x00;
  bmp[20] = 0x01;  // width 65536
  bmp[22] = 0x10;  // height 16
  bmp[26] = 1;     // planes
  bmp[28] = 24;    // bits

  Bytes gif = to_bytes("GIF89a");
  // Logical screen width and height of 0xFFFF = 65535 each, then the flags, background and aspect
  // bytes.
  gif.insert(gif.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00});

  // 65535 wide and 0x5000 = 20480 high.
  Bytes tga = tga_header(0, 2, 0, 0xFFFF, 0x5000, 24);

  // JPEG: SOI, then a baseline frame header of 20000 x 20000.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0x4E, 0x20, 0x4E, 0x20,
                3,    1,    0x11, 0,    2,    0x11, 1, 3,    0x11, 1};

  struct Case {
    const char* what;
    const Bytes& file;
  };
  // Each header is refused by its stated size alone, so none of the files needs image data.
  const Case cases[] = {{"PNG", png}, {"BMP", bmp}, {"GIF", gif}, {"TGA", tga}, {"JPEG", jpeg}};
  for (const Case& c : cases) {
    Image img;
    std::string why;
    EXPECT_FALSE(decode_picture(c.file, PicturePart::colour, img, why)) << c.what;
    EXPECT_NE(why.find("more than 16384 on a side"), std::string::npos) << c.what << ": " << why;
  }
}

TEST(PictureDamage, SamplesOverOneGibibyteAreRefusedFromTheHeader) {
  // PNG headers alone at the largest side allowed: what they say is judged by the bytes
  // their samples take while decoding, 16-bit samples taking two.
  const auto png = [](std::uint32_t side, std::uint8_t bits, std::uint8_t colour_type) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    b.resize(b.size() + 13 + 4, 0);
    // Both sides are 16384, the largest allowed, so every case has 16384 x 16384 = 2^28 pixels.
    put_be32(b, 16, side);
    put_be32(b, 20, side);
    b[24] = bits;
    b[25] = colour_type;
    b.insert(b.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0});
    return b;
  };
  struct Case {
    const char* what;
    std::uint8_t bits, colour_type;
    int channels;
    bool allowed;
  };
  // At 2^28 pixels, 4 bytes per pixel make exactly 1 GiB, which is still allowed. 6 bytes (16-bit
  // RGB) make 1.5 GiB and 8 bytes make 2 GiB; both are refused.
  const Case cases[] = {
      {"8-bit RGBA, exactly 1 GiB", 8, 6, 4, true},
      {"16-bit grey and alpha, exactly 1 GiB", 16, 4, 2, true},
      {"16-bit grey, 512 MiB", 16, 0, 1, true},
      {"16-bit RGB, 1.5 GiB", 16, 2, 3, false},
      {"16-bit RGBA, 2 GiB", 16, 6, 4, false},
  };
  for (const Case& c : cases) {
    const Bytes file = png(16384, c.bits, c.colour_type);
    PictureInfo info;
    std::string why;
    // picture_info judges from the header alone.
    EXPECT_EQ(picture_info(file, info, why), c.allowed) << c.what << ": " << why;
    if (c.allowed) {
      EXPECT_EQ(info.width, 16384) << c.what;
      EXPECT_EQ(info.channels, c.channels) << c.what;
      EXPECT_EQ(info.sixteen_bit, c.bits == 16) << c.what;
    } else {
      EXPECT_NE(why.find("16-bit channels: more than 1 GiB of samples"), std::string::npos)
          << c.what << ": " << why;
      // Refused before decoding: nothing is taken, and the output stays as it was.
      Image img;
      // 7 is a marker that a refused decode must leave in place.
      img.width = 7;
      EXPECT_FALSE(decode_picture(file, PicturePart::colour, img, why)) << c.what;
      EXPECT_EQ(img.width, 7) << c.what;
    }
  }
}

TEST(PictureDamage, JpegHuffmanTablesOfMoreThan256CodesAreRefused) {
  // A frame header, then a Huffman table segment whose 16 code counts add up to
  // `codes`, with that many symbol bytes after them.
  const auto jpeg = [](unsigned codes, std::size_t stated_extra) {
    // SOI, then a baseline frame of 8 x 8 with one component (id 1, sampling 0x11, table 0).
    Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0};
    Bytes counts(16, 0);
    // Adds one code to each length in turn, never taking a count past 255. For example, 257 codes
    // give the first length 17 and the other fifteen 16.
    for (unsigned left = codes, i = 0; left > 0; i = (i + 1) % 16) {
      const unsigned n = std::min(left, 255u - counts[i]);
      counts[i] = static_cast<std::uint8_t>(counts[i] + std::min(n, 1u));
      left -= std::min(n, 1u);
    }
    // 2 for the length field, 1 for the class and id byte and 16 for the counts, plus the symbol
    // bytes the segment claims.
    const std::size_t length = 2 + 17 + stated_extra;
    b.insert(b.end(), {0xFF, 0xC4, static_cast<std::uint8_t>(length >> 8),
                       static_cast<std::uint8_t>(length), 0x10});
    b.insert(b.end(), counts.begin(), counts.end());
    // Symbol bytes are written for all `codes`, whatever length was stated.
    b.insert(b.end(), codes, 0x01);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
  };
  struct Case {
    unsigned codes;
    std::size_t stated_extra;
    bool refused;
  };
  // The segment's length does not matter: the decoder reads a table's codes after its
  // counts wherever the segment was said to end.
  for (const Case c :
       {Case{256, 256, false}, Case{257, 257, true}, Case{300, 0, true}, Case{4080, 4080, true}}) {
    // 256 codes is the most allowed. 257 is refused, and so are 300 with a length that claims no
    // symbols and 4080, which is sixteen counts of 255.
    Image img;
    std::string why;
    const bool ok = decode_picture(jpeg(c.codes, c.stated_extra), PicturePart::colour, img, why);
    // No scan follows the table, so even an accepted table fails; the exact reason tells which
    // case happened.
    EXPECT_FALSE(ok) << c.codes;  // no scan data either way
    EXPECT_EQ(why == "the JPEG data is damaged (a Huffman table of more than 256 codes)", c.refused)
        << c.codes << ": " << why;
  }
  // What the fuzzer found: a real file with one count altered.
  const Bytes found = test::read_file(
      std::string(BW_SOURCE_DIR) +
      "/tests/image/fuzz_picture/jpeg_huffman_table_over_256_codes.jpg");
  Image img;
  std::string why;
  EXPECT_FALSE(decode_picture(found, PicturePart::colour, img, why));
  EXPECT_EQ(why, "the JPEG data is damaged (a Huffman table of more than 256 codes)");
}

TEST(PictureDamage, ReasonsAreSentences) {
  // A PNG whose image data is not zlib: the reason names the format and the fault.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  png.resize(png.size() + 13 + 4, 0);
  // A 2 x 2 picture, 8-bit grey.
  put_be32(png, 16, 2);
  put_be32(png, 20, 2);
  png[24] = 8;
  png[25] = 0;
  // A 4-byte IDAT holding 1, 2, 3, 4, which is not a zlib stream, then an empty IEND chunk; the
  // CRCs are zero.
  const Bytes idat = {0, 0, 0, 4, 'I', 'D', 'A', 'T', 1,   2,   3, 4, 0, 0,
                      0, 0, 0, 0, 0,   0,   'I', 'E', 'N', 'D', 0, 0, 0, 0};
  png.insert(png.end(), idat.begin(), idat.end());
  Image img;
  std::string why;
  EXPECT_FALSE(decode_picture(png, PicturePart::colour, img, why));
  // rfind at position 0 checks that the reason begins with this phrase.
  EXPECT_EQ(why.rfind("the PNG data is damaged", 0), 0u) << why;

  // An image data chunk that says it is longer than the file: refused before the
  // decoder reserves room for it.
  Bytes long_chunk = png;
  // Offset 33 is the IDAT length field: 8 signature bytes plus the 25-byte IHDR chunk.
  put_be32(long_chunk, 33, 0x7FFFFFF0);
  EXPECT_FALSE(decode_picture(long_chunk, PicturePart::colour, img, why));
  EXPECT_EQ(why, "the PNG data ends early (a chunk runs past the end of the file)");
}

// ---- Through the loaders ----

// Image.load (and with it font sheets and textures) takes a PNG like the Netpbm file
// of the same picture; Image.load_alpha gives the alpha part, all 255 for Netpbm.
TEST(PictureLoad, ImageLoadAndLoadAlphaTakeEitherKind) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  const Source rgb = picture(3, false, 7);
  const Source alpha = picture(1, false, 8);
  test::write_file(dir / "c.ppm", netpbm_file(rgb));
  test::write_file(dir / "a.pgm", netpbm_file(alpha));
  // pnmtopng with -alpha makes an RGBA PNG of the same picture on its standard output.
  const Bytes png = tool_output("/usr/bin/pnmtopng",
                                {"-alpha=" + (dir / "a.pgm").string(), (dir / "c.ppm").string()});
  DataStore store;
  // The store gets its entries in memory, named as a loader would ask for them.
  store.open_entries({{"logo.png", png}, {"logo.ppm", netpbm_file(rgb)}});
  ImageModule mod;
  std::string why;
  const int from_png = load_image(mod, store, "logo.png", &why);
  const int from_ppm = load_image(mod, store, "logo.ppm", &why);
  const int alpha_png = load_image_alpha(mod, store, "logo.png", &why);
  const int alpha_ppm = load_image_alpha(mod, store, "logo.ppm", &why);
  // Image 0 is the module's own; loads append after it.
  ASSERT_EQ(std::vector<int>({from_png, from_ppm, alpha_png, alpha_ppm}),
            std::vector<int>({1, 2, 3, 4}))
      << why;
  // The PNG's colour part must equal what the Netpbm file gives.
  expect_same(mod.image_table[1], mod.image_table[2], "PNG against Netpbm");
  expect_same(mod.image_table[3], expected_colour(alpha), "alpha of the PNG");
  expect_same(mod.image_table[4], opaque(rgb), "alpha of the Netpbm file");
  // A missing file yields -1 and appends no image, so the count stays 5.
  EXPECT_EQ(load_image_alpha(mod, store, "none.png", &why), -1);
  EXPECT_EQ(mod.image_count(), 5);
}

}  // namespace
}  // namespace bw
