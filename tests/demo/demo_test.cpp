// The packed sample demo, played from start to end by the capture tool on a slow virtual
// clock: it must run without a script error, end by itself, show a picture in every part
// and make sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

// Sanitized builds trace rays many times slower; one frame per second still samples
// every part many times over.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFps = 1;
#else
constexpr int kFps = 2;
#endif

struct Part {
  double start, end;
};

// The part sequence, read from the demo's own curve: its "hold" segments in order.
std::vector<Part> read_parts(const fs::path& curve_file) {
  const Bytes bytes = test::read_file(curve_file);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<Part> parts;
  std::string line;
  while (std::getline(in, line)) {
    double t0 = 0, t1 = 0, v = 0;
    if (std::sscanf(line.c_str(), " [\"hold\", %lf, %lf, %lf]", &t0, &t1, &v) == 3)
      parts.push_back({t0, t1});
  }
  return parts;
}

// A binary P6 frame as the capture tool writes it.
struct Frame {
  int width = 0, height = 0;
  Bytes rgb;
};

Frame read_ppm(const fs::path& path) {
  const Bytes b = test::read_file(path);
  Frame f;
  int maxval = 0, consumed = 0;
  const std::string head(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 32));
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &f.width, &f.height, &maxval, &consumed) != 3)
    return {};
  const std::size_t offset = static_cast<std::size_t>(consumed) + 1;
  const std::size_t size = static_cast<std::size_t>(f.width) * f.height * 3;
  if (maxval != 255 || b.size() != offset + size) return {};
  f.rgb.assign(b.begin() + static_cast<std::ptrdiff_t>(offset), b.end());
  return f;
}

// A frame shows a picture when a fair share of its pixels is clearly lit.
bool shows_picture(const Frame& f) {
  if (f.rgb.empty()) return false;
  std::size_t lit = 0;
  for (std::size_t i = 0; i + 2 < f.rgb.size(); i += 3)
    if (f.rgb[i] + f.rgb[i + 1] + f.rgb[i + 2] > 60) ++lit;
  return lit * 20 > f.rgb.size() / 3;  // more than 5% of the pixels
}

// 16-bit stereo samples of the RIFF file that capture writes (44-byte header).
std::vector<std::int16_t> read_wav(const fs::path& path) {
  const Bytes b = test::read_file(path);
  std::vector<std::int16_t> s;
  for (std::size_t i = 44; i + 1 < b.size(); i += 2)
    s.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
  return s;
}

double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  to = std::min(to, s.size());
  if (from >= to) return 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(SampleDemo, PlaysEveryPartToTheEndWithPictureAndSound) {
  const fs::path demo = fs::path(BW_BINARY_DIR) / "brindlewick-demo";
  const auto parts = read_parts(fs::path(BW_BINARY_DIR) / "demo-data" / "parts.crv");
  ASSERT_TRUE(fs::exists(demo)) << demo;
  ASSERT_EQ(parts.size(), 6u) << "parts.crv should list the six parts";
  const double length = parts.back().end;

  TempDir dir;
  const auto frames = dir / "frames";
  const auto audio = dir / "sound.wav";
  // No --seconds and no --max-frames: the demo has to end by itself.
  const auto r = test::run_program(
      BW_CAPTURE, {"--fps", std::to_string(kFps), "--format", "ppm", "--frames", frames.string(),
                   "--audio", audio.string(), demo.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("ERROR:"), std::string::npos) << r.out;

  // Each part announces itself once, in order.
  std::size_t announced = 0, at = 0;
  while ((at = r.out.find("part_info: ", at)) != std::string::npos) {
    ++announced;
    ++at;
  }
  EXPECT_EQ(announced, parts.size()) << r.out;

  // The demo stops at its end time: no frame is shown past it, and none is missing.
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(frames)) count += e.path().extension() == ".ppm";
  EXPECT_GE(count, static_cast<std::size_t>((length - 1.0) * kFps));
  EXPECT_LE(count, static_cast<std::size_t>((length + 1.0) * kFps));

  // Frame k is shown when the demo clock reads (k - 1) / fps.
  for (std::size_t p = 0; p < parts.size(); ++p) {
    int shown = 0, total = 0;
    for (std::size_t k = 1; k <= count; ++k) {
      const double t = static_cast<double>(k - 1) / kFps;
      if (t < parts[p].start || t >= parts[p].end) continue;
      char name[32];
      std::snprintf(name, sizeof name, "frame_%06zu.ppm", k);
      const Frame f = read_ppm(frames / name);
      ASSERT_EQ(f.width, 640) << name;
      ASSERT_EQ(f.height, 360) << name;
      ++total;
      shown += shows_picture(f);
    }
    // Fades in and out may darken a few frames, never most of a part.
    EXPECT_GT(total, 0) << "part " << p;
    EXPECT_GT(shown * 2, total) << "part " << p << " is black in " << total - shown << " of "
                                << total << " frames";
  }

  // Music plays in every part.
  const auto samples = read_wav(audio);
  EXPECT_GE(samples.size(), static_cast<std::size_t>((length - 1.0) * 22050 * 2));
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const auto from = static_cast<std::size_t>(parts[p].start * 22050) * 2;
    const auto to = static_cast<std::size_t>(parts[p].end * 22050) * 2;
    EXPECT_GT(rms(samples, from, to), 1000.0) << "part " << p << " is silent";
  }
}

// The generator makes the same bytes on every run, and exactly the files the build packed
// (besides the hand-written scripts).
TEST(SampleDemo, AssetsAreTheSameBytesOnEveryRun) {
  TempDir a, b;
  ASSERT_EQ(test::run_program(BW_DEMO_ASSETS, {a.path().string()}).exit_code, 0);
  ASSERT_EQ(test::run_program(BW_DEMO_ASSETS, {b.path().string()}).exit_code, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(a.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_GT(names.size(), 30u);
  for (const auto& name : names) {
    EXPECT_TRUE(test::read_file(a / name) == test::read_file(b / name))
        << name << " differs between two runs";
    EXPECT_TRUE(test::read_file(a / name) ==
                test::read_file(fs::path(BW_BINARY_DIR) / "demo-data" / name))
        << name << " differs from the packed demo's copy";
  }
  std::size_t packed = 0;
  for (const auto& e : fs::directory_iterator(fs::path(BW_BINARY_DIR) / "demo-data"))
    packed += e.path().extension() != ".js";
  EXPECT_EQ(packed, names.size());
}

}  // namespace
}  // namespace bw
