// Decoding speed of the compressed formats and the rate converter's cost:
//   - a 3-minute stereo Ogg Vorbis file at 44100 Hz, decoded alone and then turned
//     into the mixer's format (seconds of audio per second of work);
//   - a 1920 x 1080 PNG (pictures per second);
//   - the rate converter on 10 s of one channel from each usual rate.
// The input files are written once by the real tools (sox, oggenc, pnmtopng).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/resample.h"
#include "audio/sound.h"
#include "audio/vorbis.h"
#include "image/formats.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace {

using bw::test::Bytes;

constexpr double kOggSeconds = 180.0;

bool tool_ok(const std::string& program, const std::vector<std::string>& args) {
  return std::filesystem::exists(program) && bw::test::run_program(program, args).exit_code == 0;
}

// Three minutes of two slowly moving tones and some noise, as oggenc writes them.
const Bytes& music_ogg() {
  static const Bytes ogg = [] {
    bw::test::TempDir dir;
    const std::string wav = (dir / "music.wav").string(), ogg_path = (dir / "music.ogg").string();
    if (!tool_ok("/usr/bin/sox",
                 {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "180", "sine",
                  "110-880", "sine", "220-660", "pinknoise", "vol", "0.3"}) ||
        !tool_ok("/usr/bin/oggenc", {"-Q", "-q", "4", "-o", ogg_path, wav}))
      return Bytes();
    return bw::test::read_file(ogg_path);
  }();
  return ogg;
}

// A full-HD photograph stand-in: gradients with noise, so the compressor works.
const Bytes& full_hd_png() {
  static const Bytes png = [] {
    const int w = 1920, h = 1080;
    Bytes samples(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          samples[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(
              (x * (c + 1) / 8 + y / (c + 2)) + rng() % 8);
    bw::test::TempDir dir;
    bw::test::write_file(dir / "hd.ppm", bw::test::netpbm("P6", w, h, samples));
    const bw::test::RunResult r = std::filesystem::exists("/usr/bin/pnmtopng")
                                      ? bw::test::run_program("/usr/bin/pnmtopng",
                                                              {(dir / "hd.ppm").string()})
                                      : bw::test::RunResult{};
    return r.exit_code == 0 ? bw::test::to_bytes(r.out) : Bytes();
  }();
  return png;
}

void BM_OggDecode(benchmark::State& state) {
  const Bytes& ogg = music_ogg();
  if (ogg.empty()) return state.SkipWithError("sox and oggenc are needed");
  for (auto _ : state) {
    bw::VorbisAudio audio;
    std::string why;
    if (!bw::decode_vorbis(ogg, audio, why)) return state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(audio.left.data());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(
      kOggSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OggDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OggToMixFormat(benchmark::State& state) {
  const Bytes& ogg = music_ogg();
  if (ogg.empty()) return state.SkipWithError("sox and oggenc are needed");
  for (auto _ : state) {
    bw::Sound snd;
    std::string why;
    if (!bw::load_vorbis(ogg, snd, why)) return state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(snd.samples.data());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(
      kOggSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OggToMixFormat)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PngDecode1080p(benchmark::State& state) {
  const Bytes& png = full_hd_png();
  if (png.empty()) return state.SkipWithError("pnmtopng is needed");
  for (auto _ : state) {
    bw::Image img;
    std::string why;
    if (!bw::decode_picture(png, bw::PicturePart::colour, img, why))
      return state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(img.pixels.data());
  }
  state.counters["pictures_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(BM_PngDecode1080p)->Unit(benchmark::kMillisecond);

// Ten seconds of one channel at `rate` converted to 22050 Hz.
void BM_Resample(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  std::vector<float> in(static_cast<std::size_t>(rate) * 10);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 997.0 * i / rate));
  for (auto _ : state) {
    const bw::Resampler r(static_cast<std::uint32_t>(rate), bw::kMixRate);
    std::vector<float> out = r.process(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["taps"] = bw::Resampler(static_cast<std::uint32_t>(rate), bw::kMixRate).taps();
  state.counters["audio_s_per_s"] = benchmark::Counter(
      10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(96000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
