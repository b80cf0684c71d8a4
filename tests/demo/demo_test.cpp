// The packed sample demo, played from start to end by the capture tool on a slow virtual
// clock: it must run without a script error, end by itself, show a picture in every part
// and make sound. Its music is Ogg Vorbis and its sky a PNG picture, converted by the
// build from what the asset generator writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "audio/vorbis.h"
#include "cpu/sanitizer.h"
#include "image/formats.h"
#include "image/netpbm.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

// Sanitized builds trace rays many times slower; one frame per second still samples
// every part many times over.
#if BW_ASAN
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

// 16-bit stereo samples of a RIFF file with the plain 44-byte header that capture and
// the asset generator write.
std::vector<std::int16_t> wav_samples(const Bytes& b) {
  std::vector<std::int16_t> s;
  for (std::size_t i = 44; i + 1 < b.size(); i += 2)
    s.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
  return s;
}

std::vector<std::int16_t> read_wav(const fs::path& path) {
  return wav_samples(test::read_file(path));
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

// What the build made of a generated file: the music becomes Ogg Vorbis and the sky a
// PNG picture; everything else is packed as the generator wrote it.
std::string packed_name(const std::string& name) {
  const fs::path p(name);
  if (p.extension() == ".wav") return p.stem().string() + ".ogg";
  if (name == "sky.ppm") return "sky.png";
  return name;
}

// The generator makes the same bytes on every run, and exactly the files the build packed
// (besides the hand-written scripts). A file the build converted holds the same content:
// the PNG the same pixels, byte for byte, and the Ogg the same music, give or take what
// the lossy encoder leaves out (its bytes differ between encoder versions, so they are
// never compared).
TEST(SampleDemo, AssetsAreTheSameBytesOnEveryRun) {
  TempDir a, b;
  ASSERT_EQ(test::run_program(BW_DEMO_ASSETS, {a.path().string()}).exit_code, 0);
  ASSERT_EQ(test::run_program(BW_DEMO_ASSETS, {b.path().string()}).exit_code, 0);
  const fs::path packed_dir = fs::path(BW_BINARY_DIR) / "demo-data";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(a.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_GT(names.size(), 30u);
  std::size_t ogg = 0, png = 0;
  for (const auto& name : names) {
    const Bytes generated = test::read_file(a / name);
    EXPECT_TRUE(generated == test::read_file(b / name)) << name << " differs between two runs";
    const std::string shipped = packed_name(name);
    const Bytes packed = test::read_file(packed_dir / shipped);
    if (fs::path(shipped).extension() == ".png") {
      ++png;
      Image want, got;
      std::string why;
      ASSERT_TRUE(load_image(generated, want, &why)) << name << ": " << why;
      ASSERT_EQ(sniff_image(packed), ImageFormat::png) << shipped;
      ASSERT_TRUE(load_image(packed, got, &why)) << shipped << ": " << why;
      EXPECT_EQ(got.width, want.width) << shipped;
      EXPECT_EQ(got.height, want.height) << shipped;
      EXPECT_EQ(got.channels, want.channels) << shipped;
      EXPECT_TRUE(got.pixels == want.pixels) << shipped << " has other pixels than " << name;
    } else if (fs::path(shipped).extension() == ".ogg") {
      ++ogg;
      const std::vector<std::int16_t> want = wav_samples(generated);
      VorbisAudio audio;
      std::vector<std::int16_t> got;
      std::string why;
      ASSERT_TRUE(decode_vorbis(packed, audio, why)) << shipped << ": " << why;
      EXPECT_EQ(audio.sample_rate, 22050u) << shipped;
      EXPECT_EQ(audio.channels, 2) << shipped;
      ASSERT_TRUE(vorbis_to_mix(audio, got, why)) << shipped << ": " << why;
      ASSERT_EQ(got.size(), want.size()) << shipped << " is not as long as " << name;
      // The encoder's error stays far below the music: at least 20 dB under it.
      std::vector<std::int16_t> error(want.size());
      for (std::size_t i = 0; i < want.size(); ++i)
        error[i] = static_cast<std::int16_t>(std::clamp(got[i] - want[i], -32768, 32767));
      const double signal = rms(want, 0, want.size());
      EXPECT_GT(signal, 1000.0) << name;
      EXPECT_LT(rms(error, 0, error.size()) * 10.0, signal)
          << shipped << " strays from " << name << ": error " << rms(error, 0, error.size())
          << " against music " << signal << " (rms)";
    } else {
      EXPECT_TRUE(generated == packed) << name << " differs from the packed demo's copy";
    }
  }
  EXPECT_EQ(ogg, 4u) << "the four music pieces ship as Ogg Vorbis";
  EXPECT_EQ(png, 1u) << "the sky ships as PNG";
  std::size_t packed = 0;
  for (const auto& e : fs::directory_iterator(packed_dir)) packed += e.path().extension() != ".js";
  EXPECT_EQ(packed, names.size());
}

}  // namespace
}  // namespace bw
