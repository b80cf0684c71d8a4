// FastLZ decoding and encoding speed on a demo-like archive of about 20 MB:
// script and OBJ text, Netpbm images with gradients and noise, 16-bit WAV audio.
// memcpy of the same size into the same buffer is the ceiling to compare with.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/fastlz.h"
#include "tests/support/fastlz_plain.h"
#include "tests/support/fixtures.h"

namespace {

using bw::test::Bytes;

// ---------------------------------------------------------------------------
// A tar image of generated demo files

// Entries as a packer on a build machine writes them: owner 1000, a recent time.
void add_entry(Bytes& tar, const std::string& name, Bytes data) {
  // The owner and time are fixed, so the entry headers come out the same on every run, and so do
  // the stream sizes printed below.
  bw::test::append_tar_entry(tar, {name, std::move(data), 1000, 1700000000});
}

using bw::test::to_bytes;

// Draws whole lines from the table with the shared generator until the text reaches `size`. It can
// overshoot by one line and one comment. About one draw in five (rng() % 5 == 0) adds a numbered
// comment line, so the text is not just a repeat of the 13 lines.
std::string script(std::mt19937& rng, std::size_t size) {
  static const char* const lines[] = {
      "var t = Time.get();\n",
      "  Scene.restore(scene);\n",
      "  Object.wobble(ship, t * 0.25, 0.1);\n",
      "  Image.fade_color(frame, 0, 0, 0, Curve.get(fade, t));\n",
      "  render(scene, frame);\n",
      "  Window.blit(frame);\n",
      "if (t > part_end) {\n",
      "  Sound.play_vol(music, 0.8);\n",
      "}\n",
      "function part_tunnel(t) {\n",
      "  for (var i = 0; i < 16; i++) {\n",
      "    Object.move(ring[i], Math.cos(t + i) * 2.0, Math.sin(t + i), -i * 0.75);\n",
      "  }\n",
  };
  std::string s;
  while (s.size() < size) {
    s += lines[rng() % (sizeof lines / sizeof lines[0])];
    if (rng() % 5 == 0) s += "// step " + std::to_string(rng() % 100000) + "\n";
  }
  return s;
}

// A torus with rings * sides vertices. Each vertex gets one position, one normal and one texture
// line, and each grid cell gets one triangle. For 180 x 96 that makes 17280 vertices and 17280
// faces.
std::string obj_model(std::mt19937& rng, int rings, int sides) {
  std::string s = "# generated torus\nmtllib scene.mtl\no torus\n";
  char line[128];
  // Jitter of at most 0.002 on x and y makes the printed position digits differ from ring to ring.
  std::uniform_real_distribution<float> jitter(-0.002f, 0.002f);
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      const float u = 6.2831853f * static_cast<float>(i) / static_cast<float>(rings);
      const float v = 6.2831853f * static_cast<float>(j) / static_cast<float>(sides);
      const float r = 1.0f + 0.3f * std::cos(v);
      std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", r * std::cos(u) + jitter(rng),
                    r * std::sin(u) + jitter(rng), 0.3f * std::sin(v));
      s += line;
      std::snprintf(line, sizeof line, "vn %.4f %.4f %.4f\n", std::cos(v) * std::cos(u),
                    std::cos(v) * std::sin(u), std::sin(v));
      s += line;
      std::snprintf(line, sizeof line, "vt %.5f %.5f\n", static_cast<float>(i) / rings,
                    static_cast<float>(j) / sides);
      s += line;
    }
  }
  s += "usemtl chrome\n";
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      // OBJ indices start at 1, hence the + 1. The modulo wraps the last ring and side back to the
      // first, which closes the torus. For example, with 180 x 96 at i = 179, j = 95: a = 17280, b
      // = 96, c = 1. Each vertex has one position, texture and normal, so all three indices are
      // equal.
      const int a = i * sides + j + 1;
      const int b = ((i + 1) % rings) * sides + j + 1;
      const int c = ((i + 1) % rings) * sides + (j + 1) % sides + 1;
      std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
      s += line;
    }
  }
  return s;
}

// A P6 image: smooth gradients, plus noise of the given amplitude (0: none).
Bytes ppm(std::mt19937& rng, int w, int h, int noise) {
  Bytes out;
  // When noise is 0, the check below skips every draw, so noise-free images take no numbers from
  // the generator.
  std::uniform_int_distribution<int> n(-noise, noise);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Red rises with x and green with y. Blue runs from 64 up to at most 190: at 640 x 480, (639
      // + 479) * 127 / 1120 = 126, plus 64.
      const int base[3] = {x * 255 / w, y * 255 / h, (x + y) * 127 / (w + h) + 64};
      for (int c : base)
        out.push_back(static_cast<std::uint8_t>(std::clamp(c + (noise ? n(rng) : 0), 0, 255)));
    }
  }
  return bw::test::netpbm("P6", w, h, out);
}

// A 16-bit stereo WAV: a few sines, with noise mixed in when asked.
Bytes wav(std::mt19937& rng, std::size_t frames, float noise) {
  std::vector<std::int16_t> samples;
  samples.reserve(2 * frames);
  std::normal_distribution<float> nd(0.0f, noise);
  for (std::size_t i = 0; i < frames; ++i) {
    // Samples are spaced for 22050 per second. The tones peak at 0.4 + 0.2 = 0.6, so the clamp
    // only bites once noise is added. Scaling by 32000 keeps ±1.0 inside int16.
    const float t = static_cast<float>(i) / 22050.0f;
    const float s = 0.4f * std::sin(6.2831853f * 220.0f * t) +
                    0.2f * std::sin(6.2831853f * 330.0f * t);
    for (int ch = 0; ch < 2; ++ch) {
      const float v = std::clamp(s + (noise > 0 ? nd(rng) : 0.0f), -1.0f, 1.0f);
      samples.push_back(static_cast<std::int16_t>(v * 32000.0f));
    }
  }
  return bw::test::wav_pcm16(samples);
}

Bytes demo_archive() {
  // The fixed seed gives the same archive on every run. Every generator draws from this one rng in
  // call order, so reordering the entries changes their content.
  std::mt19937 rng(2024);
  Bytes tar;
  add_entry(tar, "main.js", to_bytes(script(rng, 300000)));
  for (int i = 0; i < 6; ++i)
    add_entry(tar, "parts/part" + std::to_string(i) + ".js", to_bytes(script(rng, 120000)));
  add_entry(tar, "models/torus.obj", to_bytes(obj_model(rng, 180, 96)));
  add_entry(tar, "models/ring.obj", to_bytes(obj_model(rng, 120, 48)));
  add_entry(tar, "models/ship.obj", to_bytes(obj_model(rng, 100, 64)));
  // Images 0, 3, 6 and 9 have no noise; the others have noise of amplitude i, from 1 to 8.
  for (int i = 0; i < 10; ++i)
    add_entry(tar, "images/bg" + std::to_string(i) + ".ppm",
              ppm(rng, 640, 480, i % 3 == 0 ? 0 : i));
  // 22050 * 30 = 661500 stereo frames of 4 bytes each, or 2646000 bytes of samples per track.
  add_entry(tar, "music/intro.wav", wav(rng, 22050 * 30, 0.0f));
  add_entry(tar, "music/main.wav", wav(rng, 22050 * 30, 0.02f));
  // Two zero blocks of 512 bytes end the tar archive.
  tar.resize(tar.size() + 1024, 0);
  return tar;
}

// ---------------------------------------------------------------------------

struct Corpus {
  Bytes tar;
  // stream[0] holds level 1 and stream[1] holds level 2.
  Bytes stream[2];
  Bytes out;  // the one output buffer every benchmark writes into
};

const Corpus& corpus() {
  // Built once, on the first benchmark's call. Before any timing, both decoders must return the
  // archive's exact size and bytes at both levels, or the run aborts. This way no benchmark times
  // a decoder that is wrong.
  static Corpus c = [] {
    Corpus k;
    k.tar = demo_archive();
    // out is exactly the archive's size, which is also the decode capacity passed to every
    // decoder.
    k.out.resize(k.tar.size());
    Bytes check(k.tar.size());
    for (int level = 1; level <= 2; ++level) {
      Bytes& s = k.stream[level - 1];
      s = bw::fastlz::compress(k.tar.data(), k.tar.size(), level);
      const std::size_t a = bw::fastlz::decompress(s.data(), s.size(), k.out.data(), k.out.size());
      const std::size_t b = bw::fastlz::decompress_plain(s.data(), s.size(), check.data(),
                                                         check.size());
      if (a != k.tar.size() || b != k.tar.size() || k.out != k.tar || check != k.tar) {
        std::fprintf(stderr, "fastlz_bench: level %d does not round-trip\n", level);
        std::abort();
      }
      std::fprintf(stderr, "fastlz_bench: %zu bytes, level %d stream %zu bytes (%.1f%%)\n",
                   k.tar.size(), level, s.size(), 100.0 * s.size() / k.tar.size());
    }
    return k;
  }();
  return c;
}

void BM_Memcpy(benchmark::State& state) {
  const Corpus& c = corpus();
  // The static Corpus itself is not const, so writing through this cast is defined. out is the
  // scratch target shared by every benchmark.
  Bytes& out = const_cast<Bytes&>(c.out);
  for (auto _ : state) {
    std::memcpy(out.data(), c.tar.data(), c.tar.size());
    benchmark::ClobberMemory();
  }
  // Every benchmark counts the uncompressed archive size, so all the rates compare directly with
  // memcpy's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.tar.size()));
}

template <std::size_t (*Decode)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t)>
void BM_Decode(benchmark::State& state) {
  const Corpus& c = corpus();
  Bytes& out = const_cast<Bytes&>(c.out);
  // The argument, 1 or 2, selects the stream of that level.
  const Bytes& s = c.stream[state.range(0) - 1];
  for (auto _ : state) {
    // Keeping the returned size alive and clobbering memory stop the compiler from dropping the
    // decode or its writes to out.
    benchmark::DoNotOptimize(Decode(s.data(), s.size(), out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.tar.size()));
}

void BM_Compress(benchmark::State& state) {
  const Corpus& c = corpus();
  const int level = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Each iteration builds and frees a fresh stream, so that allocation is part of the measured
    // time.
    Bytes s = bw::fastlz::compress(c.tar.data(), c.tar.size(), level);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.tar.size()));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
// The template argument picks the decoder, and the two Args pick the compression level.
BENCHMARK(BM_Decode<bw::fastlz::decompress_plain>)
    ->Name("BM_DecodePlain")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode<bw::fastlz::decompress>)
    ->Name("BM_Decode")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs every registered benchmark.
BENCHMARK_MAIN();
