// WAV decoding throughput per encoding, and the mixer's cost per device buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "audio/wav.h"
#include "tests/support/fixtures.h"

namespace {

using bw::test::Bytes;

// A stereo RIFF file of `data_bytes` bytes of plausible samples in the given encoding.
Bytes make_wav(std::uint16_t tag, std::uint16_t bytes_per_sample, std::size_t data_bytes) {
  Bytes data(data_bytes);
  std::mt19937 rng(42);
  if (tag == bw::kWavTagFloat) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::size_t i = 0; i + bytes_per_sample <= data.size(); i += bytes_per_sample) {
      if (bytes_per_sample == 4) {
        const float f = static_cast<float>(u(rng));
        std::memcpy(&data[i], &f, 4);
      } else {
        const double d = u(rng);
        std::memcpy(&data[i], &d, 8);
      }
    }
  } else {
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  }
  return bw::test::riff_file(
      {{"fmt ", bw::test::wav_fmt(tag, 2, static_cast<std::uint16_t>(2 * bytes_per_sample),
                                  static_cast<std::uint16_t>(8 * bytes_per_sample))},
       {"data", std::move(data)}});
}

// Opens and decodes a whole 4 MiB file per iteration; bytes are the file's data.
void BM_Decode(benchmark::State& state, std::uint16_t tag, std::uint16_t bytes_per_sample) {
  const std::size_t data_bytes = std::size_t{4} << 20;
  const Bytes file = make_wav(tag, bytes_per_sample, data_bytes);
  std::vector<std::int16_t> out(data_bytes / bytes_per_sample);
  for (auto _ : state) {
    std::optional<bw::WavReader> r = bw::open_wav(
        bw::WavMemoryStream::over(file.data(), file.size()));
    const std::size_t n = bw::decode_wav_s16(*r, out.data(), out.size());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
    bw::release_wav(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_bytes));
}
BENCHMARK_CAPTURE(BM_Decode, pcm_u8, bw::kWavTagPcm, 1);
BENCHMARK_CAPTURE(BM_Decode, pcm_s16, bw::kWavTagPcm, 2);
BENCHMARK_CAPTURE(BM_Decode, pcm_s24, bw::kWavTagPcm, 3);
BENCHMARK_CAPTURE(BM_Decode, pcm_s32, bw::kWavTagPcm, 4);
BENCHMARK_CAPTURE(BM_Decode, float32, bw::kWavTagFloat, 4);
BENCHMARK_CAPTURE(BM_Decode, float64, bw::kWavTagFloat, 8);
BENCHMARK_CAPTURE(BM_Decode, alaw, bw::kWavTagAlaw, 1);
BENCHMARK_CAPTURE(BM_Decode, mulaw, bw::kWavTagMulaw, 1);

// Two 10-second pieces of noise in a fresh module.
struct MixerSetup {
  bw::SoundModule m;
  std::int32_t a = 0, b = 0;
  MixerSetup() {
    const Bytes file = make_wav(bw::kWavTagPcm, 2, 22050 * 4 * 10);
    a = m.load_bytes(file.data(), file.size());
    b = m.load_bytes(file.data(), file.size());
  }
};

// One piece playing at full volume: the mixer's usual state.
void BM_MixSteady(benchmark::State& state) {
  MixerSetup s;
  s.m.play_vol(s.a, 1.0);
  std::vector<std::int16_t> buffer(2 * bw::kMixFrames);
  for (auto _ : state) {
    s.m.mix_audio(buffer.data(), bw::kMixFrames);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * bw::kMixFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixSteady);

// A switch under way: the old piece fading out, the new one added and clamped.
// The old piece's gain is put back each buffer so that the fade never ends.
void BM_MixDuringFade(benchmark::State& state) {
  MixerSetup s;
  s.m.play_vol(s.a, 1.0);
  std::vector<std::int16_t> buffer(2 * bw::kMixFrames);
  s.m.mix_audio(buffer.data(), bw::kMixFrames);
  s.m.play(s.b);
  for (auto _ : state) {
    s.m.find_sound(s.a)->volume.store(1.0f);
    s.m.mix_audio(buffer.data(), bw::kMixFrames);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * bw::kMixFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixDuringFade);

// What a device pays per request of its own size, carry-over included.
void BM_FillFrames(benchmark::State& state) {
  MixerSetup s;
  s.m.play_vol(s.a, 1.0);
  const std::size_t frames = static_cast<std::size_t>(state.range(0));
  std::vector<std::int16_t> buffer(2 * frames);
  for (auto _ : state) {
    s.m.fill_frames(buffer.data(), frames);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillFrames)->Arg(512)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
