// Netpbm loading: the narrow header reader, the sample readers, the table side of
// Image.load, and real files written by netpbm and ImageMagick.
#include "image/netpbm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "data/datastore.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::to_bytes;

Bytes cat(const std::string& header, const Bytes& samples) {
  Bytes b = to_bytes(header);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// ---- The header reader ----

TEST(NetpbmHeader, AcceptsAndRejects) {
  const Bytes six = counting(6);  // a 2 x 1 colour image's samples
  const std::string gimp = "# CREATOR: GIMP PNM Filter Version 1.1\n";  // 38 bytes
  struct Case {
    const char* what;
    Bytes file;
    bool ok;
    const char* reason = "";  // a part of the failure's reason
  };
  const Case cases[] = {
      {"plain", cat("P6\n2 1\n255\n", six), true},
      {"comments anywhere in the header", cat("P6\n# a\n2 1\n#b\n# c\n255\n", six), true},
      {"the 38-byte GIMP comment", cat("P6\n" + gimp + "2 1\n255\n", six), true},
      {"a comment far over 31 bytes", cat("P6\n#" + std::string(500, 'x') + "\n2 1\n255\n", six),
       true},
      {"a 40-byte comment holding numbers",
       cat("P6\n# 7 7 7 7 7 7 7 7 7 7 7 7 7 7 7 7 7 77 7\n2 1\n255\n", six), true},
      {"an empty line before the sizes", cat("P6\n\n2 1\n255\n", six), true},
      {"an empty line before a comment", cat("P6\n\n# comment\n2 1\n255\n", six), true},
      {"empty lines between sizes and maximum", cat("P6\n2 1\n\n\n255\n", six), true},
      {"signs and tabs in the sizes", cat("P6\n \t+2\t 1 trailing words\n255\n", six), true},
      {"sizes without blank between signs", cat("P6\n2+1\n255\n", six), true},
      {"text after the maximum value", cat("P6\n2 1\n255 is the maximum\n", six), true},
      {"a carriage return after the maximum value", cat("P6\n2 1\n255\r\n", six), true},

      {"magic followed by a space", cat("P6 2 1 255\n", six), false, "must end its line"},
      {"magic followed by CR LF", cat("P6\r\n2 1\n255\n", six), false, "CR LF"},
      {"magic of one byte", to_bytes("P"), false, "ends after 1 byte"},
      {"bitmap magic", cat("P4\n2 1\n", six), false, "P4 is a bitmap"},
      {"PAM magic", cat("P7\n2 1\n255\n", six), false, "type \"P7\" is not read"},
      {"floating-point colour", cat("PF\n2 1\n-1.0\n", Bytes(24, 0)), false},
      {"floating-point grey", cat("Pf\n2 1\n-1.0\n", Bytes(8, 0)), false},
      {"sizes on separate lines", cat("P6\n2\n1\n255\n", six), false, "no height after the width"},
      {"one size only", cat("P6\n2\n255\n", six), false},
      {"a CR-only line as the size line", cat("P6\n\r\n2 1\n255\n", six), false},
      {"maximum value 15", cat("P6\n2 1\n15\n", six), false, "only 255 and 65535"},
      {"maximum value 1023", cat("P6\n2 1\n1023\n", six), false},
      {"maximum value 0", cat("P6\n2 1\n0\n", six), false},
      {"maximum value missing", cat("P6\n2 1\n", {}), false, "ends before the maximum value"},
      {"header cut inside the comment", to_bytes("P6\n# no end"), false},
      {"zero width", cat("P6\n0 1\n255\n", six), false, "0x1 has no pixels"},
      {"negative height", cat("P6\n2 -1\n255\n", six), false},
      {"huge sizes", cat("P6\n99999999 99999999\n255\n", six), false,
       "larger than an image may be"},
      {"binary samples one byte short", cat("P6\n2 1\n255\n", counting(5)), false,
       "needs 6 bytes after the header, the file has 5"},
      {"16-bit samples one byte short", cat("P6\n2 1\n65535\n", counting(11)), false,
       "needs 12 bytes"},
      {"text samples that run out", to_bytes("P3\n2 1\n255\n1 2 3 4 5\n"), false,
       "needs 6 numbers after the header, the file has 5"},
      {"empty file", {}, false, "not a Netpbm file"},
  };
  for (const Case& c : cases) {
    Image img;
    img.width = -7;  // must stay untouched on failure
    std::string why;
    bool ok = load_image(c.file, img, &why);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    if (!ok) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
    if (ok) {
      EXPECT_EQ(img.width, 2) << c.what;
      EXPECT_EQ(img.height, 1) << c.what;
      EXPECT_EQ(img.channels, 3) << c.what;
      EXPECT_EQ(img.pixels, (Bytes{six[2], six[1], six[0], six[5], six[4], six[3]})) << c.what;
    } else {
      EXPECT_EQ(img.width, -7) << c.what;
    }
  }
}

TEST(NetpbmHeader, SamplesStartRightAfterTheMaximumLine) {
  // A first sample byte that looks like white space or a line feed is a sample.
  Bytes s = {'\n', ' ', '#', 9};
  Image img;
  ASSERT_TRUE(load_image(cat("P5\n4 1\n255\n", s), img));
  EXPECT_EQ(img.pixels, s);
}

TEST(NetpbmHeader, LargeColourFileKeepsByteOrder) {
  Bytes samples = counting(256 * 128 * 3);
  samples[0] = 0;
  samples[1] = 1;
  samples[2] = 2;
  Image img;
  ASSERT_TRUE(load_image(cat("P6\n# made by hand\n256 128\n255\n", samples), img));
  EXPECT_EQ(img.width, 256);
  EXPECT_EQ(img.height, 128);
  EXPECT_EQ(img.channels, 3);
  EXPECT_EQ(img.pixels[0], 2);
  EXPECT_EQ(img.pixels[1], 1);
  EXPECT_EQ(img.pixels[2], 0);
  EXPECT_EQ(img.pixels[98303], samples[98301]);
}

// ---- Samples ----

TEST(NetpbmSamples, Text) {
  struct Case {
    const char* what;
    std::string file;
    Bytes want;
  };
  const Case cases[] = {
      {"grey", "P2\n3 1\n255\n0 128 255\n", {0, 128, 255}},
      {"low eight bits", "P2\n3 1\n255\n300 256 511\n", {44, 0, 255}},
      {"any separators", "P2\n4 1\n255\n1,2;;3\t\r\n4", {1, 2, 3, 4}},
      // No comments among the samples: their digits are samples.
      {"comment digits are samples", "P2\n2 1\n255\n# 7\n9\n", {7, 9}},
      // A number runs over at most 31 digits; the rest begins the next sample.
      {"31 digits at most", "P2\n2 1\n255\n" + std::string(31, '0') + "12\n", {0, 12}},
      {"colour swapped to blue first", "P3\n1 1\n255\n10 20 30", {30, 20, 10}},
      {"16-bit text scaled", "P2\n4 1\n65535\n0 65535 32896 70000\n", {0, 255, 128, 255}},
  };
  for (const Case& c : cases) {
    Image img;
    ASSERT_TRUE(load_image(to_bytes(c.file), img)) << c.what;
    EXPECT_EQ(img.pixels, c.want) << c.what;
  }
}

TEST(NetpbmSamples, SixteenBitBinaryRoundsToNearest) {
  // Every 16-bit value, big-endian, must become round(v * 255 / 65535).
  Bytes samples;
  for (int v = 0; v < 65536; ++v) {
    samples.push_back(static_cast<std::uint8_t>(v >> 8));
    samples.push_back(static_cast<std::uint8_t>(v & 255));
  }
  Image img;
  ASSERT_TRUE(load_image(cat("P5\n256 256\n65535\n", samples), img));
  for (int v = 0; v < 65536; ++v)
    ASSERT_EQ(img.pixels[v], static_cast<std::uint8_t>(std::lround(v * 255.0 / 65535.0))) << v;
}

TEST(NetpbmSamples, DamagedFilesNeverReadOutside) {
  // Every truncation and many random byte changes of valid files: each load either
  // fails or gives an image whose bytes match its size (the sanitizer build watches
  // the reads).
  const std::vector<Bytes> seeds = {cat("P6\n# c\n5 3\n255\n", counting(45)),
                                    cat("P5\n4 4\n65535\n", counting(32)),
                                    to_bytes("P3\n2 2\n255\n1 2 3 4 5 6 7 8 9 10 11 12\n"),
                                    to_bytes("P2\n3 2\n65535\n0 1 65535 7 8 9\n")};
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (const Bytes& seed : seeds) {
    for (std::size_t n = 0; n <= seed.size(); ++n) {
      Image img;
      if (load_image(Bytes(seed.begin(), seed.begin() + static_cast<long>(n)), img)) {
        EXPECT_TRUE(well_formed(img));
      }
    }
    for (int round = 0; round < 2000; ++round) {
      Bytes b = seed;
      for (int k = 0, m = static_cast<int>(next() % 4) + 1; k < m; ++k)
        b[next() % b.size()] = static_cast<std::uint8_t>(next() >> 24);
      Image img;
      if (load_image(b, img)) {
        EXPECT_TRUE(well_formed(img));
        EXPECT_TRUE(img.channels == 1 || img.channels == 3);
      }
    }
  }
}

// Sides of up to 2^40 each once overflowed their product before the size check (found
// by the netpbm fuzz target; the fixture is its input).
TEST(NetpbmHeader, HugeSidesAreRefusedWithoutOverflow) {
  Image img;
  EXPECT_FALSE(
      load_image(test::read_file(BW_SOURCE_DIR "/tests/image/fuzz/sides_overflow.ppm"), img));
  for (const char* header :
       {"P6\n99999999999999999999 99999999999999999999\n255\n", "P5\n1099511627776 2\n255\n",
        "P5\n2 1073741825\n255\n", "P2\n4294967296 4294967296\n65535\n"}) {
    EXPECT_FALSE(load_image(cat(header, counting(64)), img)) << header;
  }
}

// ---- Image.load and the table ----

TEST(NetpbmTable, FailedLoadLeavesNoRecord) {
  ImageModule mod;
  EXPECT_EQ(mod.create_image(1, 1, 1), 1);
  EXPECT_EQ(load_image(mod, cat("P6\n2 2\n255\n", counting(11))), -1);  // one byte short
  EXPECT_EQ(load_image(mod, to_bytes("PF\n2 2\n-1.0\n")), -1);
  EXPECT_EQ(load_image(mod, Bytes{}), -1);
  EXPECT_EQ(mod.image_count(), 2);
  EXPECT_EQ(mod.create_image(1, 1, 1), 2);  // the handle the failed loads did not keep
  EXPECT_EQ(load_image(mod, cat("P5\n2 2\n255\n", counting(4))), 3);
  EXPECT_EQ(mod.image(3)->pixels, counting(4));
}

TEST(NetpbmTable, LoadsFromTheDataStore) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  test::write_file(dir / "data" / "main.js", "");
  test::write_file(dir / "data" / "dot.pgm", cat("P5\n1 1\n255\n", Bytes{200}));
  test::write_file(dir / "data" / "empty.pgm", "");
  DataStore store;
  ASSERT_TRUE(store.open(dir.slash()));
  ImageModule mod;
  int a = load_image(mod, store, "dot.pgm");
  int b = load_image(mod, store, "dot.pgm");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);  // no cache: a second record
  EXPECT_EQ(mod.image(b)->pixels, Bytes{200});
  EXPECT_EQ(load_image(mod, store, "missing.pgm"), -1);
  EXPECT_EQ(load_image(mod, store, "empty.pgm"), -1);
  EXPECT_EQ(mod.image_count(), 3);
}

// ---- Real files ----

bool have(const char* tool) { return std::filesystem::exists(tool); }

// Runs a shell command line in `dir`; its standard output, or a test failure.
std::string sh(const test::TempDir& dir, const std::string& line) {
  test::RunResult r = test::run_program("/bin/sh", {"-c", line}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.err;
  return r.out;
}

// A plain PNM (P1 excluded) as netpbm prints it: header numbers, then samples.
struct Plain {
  int width = 0, height = 0, channels = 0, maxval = 0;
  Bytes samples;
};
Plain parse_plain(const std::string& text) {
  std::istringstream in(text);
  std::string magic, tok;
  Plain p;
  in >> magic;
  p.channels = magic == "P3" ? 3 : 1;
  std::vector<long> nums;
  while (in >> tok) {
    if (tok[0] == '#') {
      std::getline(in, tok);
      continue;
    }
    nums.push_back(std::stol(tok));
  }
  if (nums.size() < 3) return p;
  p.width = static_cast<int>(nums[0]);
  p.height = static_cast<int>(nums[1]);
  p.maxval = static_cast<int>(nums[2]);
  for (std::size_t i = 3; i < nums.size(); ++i)
    p.samples.push_back(static_cast<std::uint8_t>(nums[i]));
  return p;
}

// The image's samples in file order (red, green, blue).
Bytes file_order(const Image& img) {
  Bytes b = img.pixels;
  if (img.channels == 3)
    for (std::size_t i = 0; i + 2 < b.size(); i += 3) std::swap(b[i], b[i + 2]);
  return b;
}

TEST(NetpbmRealFiles, DecodeAsTheToolsDo) {
  const char* convert = "/usr/bin/convert";
  if (!have("/usr/bin/pnmtoplainpnm") || !have("/usr/bin/pamdepth") || !have("/usr/bin/ppmpat") ||
      !have(convert))
    GTEST_SKIP() << "netpbm or ImageMagick is not installed (scripts/setup.sh installs both)";
  test::TempDir dir;
  const std::string im = convert;
  const std::string gimp = " CREATOR: GIMP PNM Filter Version 1.1";  // as GIMP writes it
  // Each line writes one file; together they cover P2, P3, P5 and P6 from both tool
  // sets, 8- and 16-bit samples, and the comments ImageMagick writes. 16-bit samples
  // become the nearest 8-bit value, as netpbm's pamdepth makes them; ImageMagick 6
  // truncates instead when it reduces them, so it is only asked where the two agree.
  struct Maker {
    std::string name, line;
    bool im_rounds = true;  // false: 16-bit samples that are no multiples of 257
  };
  const std::vector<Maker> makers = {
      {"np6.ppm", "ppmpat -madras 67 45 > np6.ppm"},
      {"np3.ppm", "pnmtoplainpnm np6.ppm > np3.ppm"},
      {"np5.pgm", "pgmramp -ellipse 61 13 > np5.pgm"},
      {"np2.pgm", "pnmtoplainpnm np5.pgm > np2.pgm"},
      {"np6w.ppm", "pamdepth 65535 np6.ppm > np6w.ppm"},
      {"np3w.ppm", "pnmtoplainpnm np6w.ppm > np3w.ppm"},
      {"np5w.pgm", "pamdepth 65535 np5.pgm > np5w.pgm"},
      {"np2w.pgm", "pnmtoplainpnm np5w.pgm > np2w.pgm"},
      {"im6.ppm",
       im + " -seed 3 -size 64x48 plasma:red-blue -depth 8 -set comment '" + gimp + "' im6.ppm"},
      {"im3.ppm",
       im + " -seed 4 -size 33x20 plasma:green-yellow -depth 8 -compress none -set comment '" +
           gimp + "' im3.ppm"},
      {"im5.pgm",
       im +
           " -seed 5 -size 50x31 plasma: -colorspace gray -depth 8 -set comment 'two\nlines of comment, the second far longer than thirty-one bytes' im5.pgm"},
      {"im2.pgm",
       im + " -seed 6 -size 17x9 plasma: -colorspace gray -depth 8 -compress none im2.pgm"},
      {"im6w.ppm", im + " -seed 7 -size 40x30 plasma:red-blue -depth 16 im6w.ppm", false},
      {"im2w.pgm",
       im + " -seed 8 -size 21x13 plasma: -colorspace gray -depth 16 -compress none im2w.pgm",
       false},
  };
  for (const auto& [name, line, im_rounds] : makers) {
    sh(dir, line);
    SCOPED_TRACE(name);
    Bytes bytes = test::read_file(dir / name);
    ASSERT_GT(bytes.size(), 20u);
    Image img;
    ASSERT_TRUE(load_image(bytes, img));

    // ImageMagick's decoding, reduced to 8 bits.
    std::string raw = sh(dir,
                         im + " " + name + " -depth 8 " + (img.channels == 3 ? "rgb:-" : "gray:-"));
    // netpbm's decoding, reduced to 8 bits and printed as text.
    Plain plain = parse_plain(sh(dir, "pamdepth 255 " + name + " | pnmtoplainpnm"));
    ASSERT_EQ(plain.width, img.width);
    ASSERT_EQ(plain.height, img.height);
    ASSERT_EQ(plain.channels, img.channels);
    Bytes mine = file_order(img);
    if (im_rounds) {
      EXPECT_EQ(mine, Bytes(raw.begin(), raw.end())) << "against ImageMagick";
    }
    EXPECT_EQ(mine, plain.samples) << "against netpbm";
  }
}

}  // namespace
}  // namespace bw
