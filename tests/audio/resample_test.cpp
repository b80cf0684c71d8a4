// The rate converter: against sox's very-high-quality converter on a sweep, its
// stop band on a tone above the new Nyquist frequency, and its exact properties.
#include "audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

const std::string kSox = "/usr/bin/sox";

// A mono float WAV file's samples.
std::vector<float> read_float_wav(const std::filesystem::path& path, std::uint32_t& rate) {
  const test::Bytes file = test::read_file(path);
  std::optional<WavReader> r = open_wav(WavMemoryStream::over(file.data(), file.size()));
  EXPECT_TRUE(r.has_value()) << path;
  if (!r) return {};
  EXPECT_EQ(r->channels, 1);
  rate = r->sample_rate;
  // Sized for the header's sample count, then cut to what the decoder actually produced.
  std::vector<std::int32_t> s32(static_cast<std::size_t>(r->total_sample_count));
  s32.resize(decode_wav_s32(*r, s32.data(), s32.size()));
  release_wav(r);
  std::vector<float> out(s32.size());
  // Dividing by 2^31 maps the full 32-bit range to [-1, 1).
  for (std::size_t i = 0; i < s32.size(); ++i) out[i] = static_cast<float>(s32[i] / 2147483648.0);
  return out;
}

// Sum of squares over [from, to); callers divide by the count when they need mean power.
double energy(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double e = 0;
  for (std::size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
  return e;
}

// Each case renders a sine sweep with sox, converts it to 22050 Hz with sox's very-high-quality
// rate effect and with Resampler, and compares the two; the test is skipped rather than failed
// when sox is absent.
TEST(Resampler, SweepMatchesSoxVeryHighQuality) {
  if (!std::filesystem::exists(kSox))
    GTEST_SKIP() << "sox is needed (scripts/setup.sh installs it)";
  test::TempDir dir;
  struct Case {
    int rate;
    int top;  // the sweep's last frequency
  };
  for (const Case c : {Case{44100, 10000}, Case{48000, 10000}, Case{16000, 7000}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    const auto in = dir / "sweep.wav", out = dir / "sox.wav";
    // Three seconds of mono 32-bit float sweeping from 20 Hz to the case's top frequency at half
    // volume, so neither converter is fed full-scale peaks.
    const test::RunResult gen = test::run_program(
        kSox, {"-n", "-r", std::to_string(c.rate), "-c", "1", "-e", "floating-point", "-b", "32",
               in.string(), "synth", "3", "sine", "20-" + std::to_string(c.top), "vol", "0.5"});
    ASSERT_EQ(gen.exit_code, 0) << gen.err;
    const test::RunResult conv = test::run_program(
        kSox, {in.string(), "-e", "floating-point", "-b", "32", "-r", "22050", out.string(), "rate",
               "-v"});
    ASSERT_EQ(conv.exit_code, 0) << conv.err;
    std::uint32_t in_rate = 0, out_rate = 0;
    const std::vector<float> sweep = read_float_wav(in, in_rate);
    const std::vector<float> want = read_float_wav(out, out_rate);
    ASSERT_EQ(in_rate, static_cast<std::uint32_t>(c.rate));
    ASSERT_EQ(out_rate, 22050u);

    const Resampler r(in_rate, 22050);
    const std::vector<float> got = r.process(sweep);
    ASSERT_EQ(got.size(), r.output_frames(sweep.size()));
    // The two outputs may differ in length by at most one frame, so the comparison runs over the
    // shorter one.
    ASSERT_LE(std::max(got.size(), want.size()) - std::min(got.size(), want.size()), 1u);
    const std::size_t n = std::min(got.size(), want.size());
    std::vector<float> diff(n);
    for (std::size_t i = 0; i < n; ++i) diff[i] = got[i] - want[i];
    // Signal energy over difference energy: a difference holding a millionth of the signal's
    // energy gives 10·log10(1e6) = 60 dB, the pass mark.
    const double db = 10 * std::log10(energy(want, 0, n) / energy(diff, 0, n));
    std::printf("%d Hz sweep to %d Hz: the difference from sox is %.1f dB below the signal\n",
                c.rate, c.top, db);
    // Written into gtest's result file so the margin can be followed without reading stdout.
    RecordProperty("sweep_" + std::to_string(c.rate) + "_db", std::to_string(db));
    EXPECT_GE(db, 60.0);
  }
}

// A 0.5-amplitude sine of seconds·rate samples, the same level the sox sweep uses.
std::vector<float> tone(double freq, int rate, double seconds) {
  std::vector<float> v(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * i / rate));
  return v;
}

// Output level relative to the input's, in dB, away from both ends.
double gain_db(double freq, int rate) {
  const std::vector<float> in = tone(freq, rate, 1.0);
  const std::vector<float> out = Resampler(rate, 22050).process(in);
  // Mean power over the middle half only, so the filter's start-up and tail at both ends do not
  // count. At 44100 Hz that is input samples 11025 to 33075.
  const double e_in = energy(in, in.size() / 4, in.size() * 3 / 4) / (in.size() / 2);
  const double e_out = energy(out, out.size() / 4, out.size() * 3 / 4) / (out.size() / 2);
  return 10 * std::log10(e_out / e_in);
}

TEST(Resampler, StopBandAndPassBand) {
  struct Case {
    double freq;
    int rate;
    double low, high;  // the gain must lie between these, in dB
  };
  // A low bound of -999 means there is no floor. 15000 Hz at 44100 Hz lies 3950 Hz above the new
  // 11025 Hz Nyquist frequency, so unfiltered it would fold to 11025 − 3950 = 7050 Hz.
  const Case cases[] = {
      {15000, 44100, -999, -60},  // above the new Nyquist frequency: would fold to 7050 Hz
      {11100, 44100, -999, -60},  // just above it
      {20000, 48000, -999, -60},   {14000, 96000, -999, -60},
      {1000, 44100, -0.01, 0.01},  {10000, 44100, -0.01, 0.01},  // the passband's far end
      {10000, 48000, -0.01, 0.01}, {3000, 8000, -0.01, 0.01},    // going up
  };
  for (const Case& c : cases) {
    const double g = gain_db(c.freq, c.rate);
    std::printf("%.0f Hz at %d Hz: %.2f dB\n", c.freq, c.rate, g);
    EXPECT_GE(g, c.low) << c.freq << " Hz at " << c.rate;
    EXPECT_LE(g, c.high) << c.freq << " Hz at " << c.rate;
  }
}

TEST(Resampler, TimingLengthAndConstants) {
  struct Case {
    std::uint32_t in_rate;
    std::uint64_t in_frames, out_frames;
  };
  // Every case matches rounding in_frames·22050/in_rate up, e.g. 3 frames at 44100 give 1.5, hence
  // 2, and 1 frame at 48000 gives 0.46, hence 1. Empty input gives none.
  const Case cases[] = {
      {44100, 44100, 22050}, {44100, 3, 2},   {48000, 48000, 22050},
      {48000, 1, 1},         {11025, 10, 20}, {8000, 8000, 22050},
      {44101, 44101, 22050}, {22050, 7, 7},   {44100, 0, 0},
  };
  for (const Case& c : cases) {
    const Resampler r(c.in_rate, 22050);
    EXPECT_EQ(r.output_frames(c.in_frames), c.out_frames) << c.in_rate << " " << c.in_frames;
    // A constant stays that constant away from the ends (each phase sums to one).
    const std::vector<float> flat(static_cast<std::size_t>(c.in_frames) + 2000, 0.25f);
    const std::vector<float> out = r.process(flat);
    ASSERT_EQ(out.size(), r.output_frames(flat.size()));
    for (std::size_t i = out.size() / 3; i < out.size() * 2 / 3; ++i)
      ASSERT_NEAR(out[i], 0.25f, 2e-6f) << c.in_rate << " at " << i;
  }
  // An impulse comes out centred on its time: the filter adds no delay.
  std::vector<float> impulse(2001, 0.0f);
  // Frame 1000 at 44100 Hz is the same instant as frame 500 at 22050 Hz, so a filter without delay
  // peaks exactly there.
  impulse[1000] = 1.0f;
  const std::vector<float> out = Resampler(44100, 22050).process(impulse);
  std::size_t peak = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
  EXPECT_EQ(peak, 500u);
  // Equal values 39 frames either side of the peak show a symmetric, linear-phase response.
  for (std::size_t k = 1; k < 40; ++k) EXPECT_EQ(out[peak - k], out[peak + k]) << k;  // symmetric
}

// Two fresh converters given the same input must produce identical floats, compared exactly rather
// than within a tolerance.
TEST(Resampler, SameInputSameBytes) {
  // Ratios with exact phases and one that interpolates between phases.
  for (std::uint32_t rate : {44100u, 32000u, 44101u}) {
    const std::vector<float> in = tone(997, static_cast<int>(rate), 0.2);
    const std::vector<float> a = Resampler(rate, 22050).process(in);
    const std::vector<float> b = Resampler(rate, 22050).process(in);
    ASSERT_EQ(a, b) << rate;
  }
}

}  // namespace
}  // namespace bw
