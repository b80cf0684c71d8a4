// Sounds and the mixer: loading, play requests, fades, switches and looping,
// with every output sample compared.
#include "audio/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav.h"
#include "data/datastore.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using test::Bytes;
using Samples = std::vector<std::int16_t>;

constexpr float kStep = 1.0f / 22050.0f;

// `frames` frames of the same left and right values.
Samples constant(std::int16_t left, std::int16_t right, std::size_t frames) {
  Samples s;
  for (std::size_t i = 0; i < frames; ++i) {
    s.push_back(left);
    s.push_back(right);
  }
  return s;
}

// ---- the rules the mixer follows, one frame at a time ----

// A rising gain's next value.
float rise(float v) { return v < 1.0f ? v + kStep : 1.0f; }

// A sample scaled by a gain: truncated toward zero, held in 16 bits.
std::int16_t scaled(std::int16_t x, float v) {
  const float p = static_cast<float>(x) * v;
  if (std::isnan(p)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::trunc(p), -32768.0f, 32767.0f));
}

// Two pieces overlapping: the sum held within ±32000.
std::int16_t overlapped(std::int16_t out, std::int16_t x, float v) {
  const double term = std::trunc(static_cast<double>(static_cast<float>(x) * v));
  return static_cast<std::int16_t>(std::clamp(static_cast<double>(out) + term, -32000.0, 32000.0));
}

class SoundTest : public ::testing::Test {
 protected:
  std::int32_t add(const Samples& samples) {
    const Bytes file = test::wav_pcm16(samples);
    return m.load_bytes(file.data(), file.size());
  }

  // The next `frames` frames of output, mixed in buffers of `buffer` frames.
  Samples mix(std::size_t frames, std::size_t buffer = kMixFrames) {
    Samples out(2 * frames, 0x5A5A);
    for (std::size_t done = 0; done < frames; done += buffer)
      m.mix_audio(out.data() + 2 * done, std::min(buffer, frames - done));
    return out;
  }

  float volume(std::int32_t snd) const { return m.find_sound(snd)->volume.load(); }
  std::int32_t position(std::int32_t snd) const { return m.find_sound(snd)->position.load(); }

  SoundModule m;
};

// ---- registration, loading, handles ----

TEST_F(SoundTest, StartsWithTheSilentPlaceholderAndNothingPlaying) {
  EXPECT_EQ(m.sound_count(), 1u);
  ASSERT_NE(m.find_sound(0), nullptr);
  EXPECT_EQ(m.find_sound(0)->samples, Samples(128, 0));
  EXPECT_EQ(m.current_sound(), -1);
  EXPECT_EQ(m.pending_sound(), -1);
  EXPECT_EQ(mix(kMixFrames), Samples(2 * kMixFrames, 0));
}

TEST_F(SoundTest, LoadsThroughTheDataStore) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/sox"));
  test::TempDir dir;
  test::write_file(dir / "data/main.js", "print(1);");
  // A real file: sox wraps a known stereo input as 16-bit WAV.
  Samples input;
  for (int i = 0; i < 3001; ++i) input.push_back(static_cast<std::int16_t>(i * 211 - 30000));
  Bytes raw(input.size() * 2);
  std::memcpy(raw.data(), input.data(), raw.size());
  test::write_file(dir / "input.raw", raw);
  auto r = test::run_program(
      "/usr/bin/sox", {"-D", "-t", "raw", "-r", "44100", "-c", "1", "-e", "signed-integer", "-b",
                       "16", (dir / "input.raw").string(), (dir / "data/music.wav").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  test::write_file(dir / "data/text.wav", "not a sound");
  test::write_file(dir / "data/empty.wav", Bytes{});

  DataStore store;
  ASSERT_TRUE(store.open(dir.slash()));
  EXPECT_EQ(m.load(store, "missing.wav"), 0);
  EXPECT_EQ(m.load(store, "text.wav"), 0);
  EXPECT_EQ(m.load(store, "empty.wav"), 0);
  EXPECT_EQ(m.sound_count(), 1u) << "failed loads add no record";
  EXPECT_EQ(m.load(store, "music.wav"), 1);
  EXPECT_EQ(m.load(store, "music.wav"), 2);
  // One channel at 44100 Hz still plays its samples in pairs, as they come.
  EXPECT_EQ(m.find_sound(1)->samples, input);
  EXPECT_EQ(m.find_sound(1)->frame_count(), 1500);
  EXPECT_EQ(volume(1), 0.0f);
  EXPECT_EQ(position(1), 0);
}

TEST_F(SoundTest, TableHasFixedRoomAndRecordsNeverMove) {
  const Samples tiny = constant(1, 2, 1);
  ASSERT_EQ(add(tiny), 1);
  const Sound* first = m.find_sound(1);
  for (std::int32_t expected = 2; expected < 1024; ++expected) ASSERT_EQ(add(tiny), expected);
  EXPECT_EQ(m.sound_count(), 1024u);
  EXPECT_EQ(add(tiny), 0) << "a full table refuses the load";
  EXPECT_EQ(m.sound_count(), 1024u);
  EXPECT_EQ(m.find_sound(1), first);
  EXPECT_EQ(m.find_sound(1023)->samples, tiny);
}

TEST_F(SoundTest, InvalidHandlesDoNothing) {
  const std::int32_t a = add(constant(100, 200, 10));
  for (std::int32_t bad : {-1, 2, 1024, std::numeric_limits<std::int32_t>::max(),
                           std::numeric_limits<std::int32_t>::min()}) {
    m.play(bad);
    m.play_vol(bad, 1.0);
    EXPECT_EQ(m.find_sound(bad), nullptr);
  }
  EXPECT_EQ(m.pending_sound(), -1);
  EXPECT_EQ(mix(kMixFrames), Samples(2 * kMixFrames, 0));
  EXPECT_EQ(position(a), 0);
}

// ---- start volumes and fade-ins ----

TEST_F(SoundTest, StartVolumesAndFadeIns) {
  struct Case {
    const char* what;
    double start;                // NaN: Sound.play
    std::size_t frames_to_full;  // frames mixed before the gain is exactly 1
  };
  const Case cases[] = {
      {"play starts silent and rises for 22048 frames", std::nan(""), 22048},
      {"play_vol 0.5 rises for 11024 frames", 0.5, 11024},
      {"play_vol 1.0 is at full volume at once", 1.0, 0},
      {"play_vol above 1 is cut to 1 on the first frame", 3.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundModule fresh;
    const Bytes file = test::wav_pcm16(constant(32767, -32768, 1000));  // full scale both ways
    const std::int32_t a = fresh.load_bytes(file.data(), file.size());
    if (std::isnan(c.start)) {
      fresh.play(a);
    } else {
      fresh.play_vol(a, c.start);
    }
    const float start = std::isnan(c.start) ? 0.0f : static_cast<float>(c.start);
    EXPECT_EQ(fresh.find_sound(a)->volume.load(), start);

    const std::size_t frames = c.frames_to_full + 3 * kMixFrames;
    Samples out(2 * frames);
    for (std::size_t done = 0; done < frames; done += kMixFrames)
      fresh.mix_audio(out.data() + 2 * done, std::min(kMixFrames, frames - done));

    float v = start;
    std::size_t first_full = frames;
    for (std::size_t f = 0; f < frames; ++f) {
      v = rise(v);
      if (v == 1.0f && first_full == frames) first_full = f;
      ASSERT_EQ(out[2 * f], scaled(32767, v)) << "frame " << f;
      ASSERT_EQ(out[2 * f + 1], scaled(-32768, v)) << "frame " << f;
    }
    EXPECT_EQ(first_full, c.frames_to_full);
    // From there on the piece plays unscaled and unclamped.
    EXPECT_EQ(out[2 * frames - 2], 32767);
    EXPECT_EQ(out[2 * frames - 1], -32768);
    EXPECT_EQ(fresh.find_sound(a)->volume.load(), 1.0f);
  }
}

TEST_F(SoundTest, FadeInOvershootSaturatesInsteadOfWrapping) {
  // The last step of a fade from 0.5 lands at 1.0000391: a full-scale sample
  // scaled by it leaves the 16-bit range and must not come out inverted.
  const std::int32_t a = add(constant(32767, -32768, 600));
  m.play_vol(a, 0.5);
  Samples out = mix(11023);
  EXPECT_LT(volume(a), 1.0f);
  out = mix(1, 1);
  EXPECT_GT(volume(a), 1.0f);
  EXPECT_EQ(out, (Samples{32767, -32768}));
  out = mix(1, 1);
  EXPECT_EQ(volume(a), 1.0f);
  EXPECT_EQ(out, (Samples{32767, -32768}));
}

// ---- looping ----

TEST_F(SoundTest, PiecesLoopByWholeFrames) {
  for (std::size_t count : {std::size_t{1000}, std::size_t{1001}}) {
    SCOPED_TRACE(count);
    SoundModule fresh;
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(i + 1);
    const Bytes file = test::wav_pcm16(samples);
    const std::int32_t a = fresh.load_bytes(file.data(), file.size());
    fresh.play_vol(a, 1.0);
    Samples out(2 * 1653);
    for (int b = 0; b < 3; ++b) fresh.mix_audio(out.data() + 2 * kMixFrames * b, kMixFrames);
    for (std::size_t f = 0; f < 1653; ++f) {
      ASSERT_EQ(out[2 * f], samples[2 * (f % 500)]) << f;
      ASSERT_EQ(out[2 * f + 1], samples[2 * (f % 500) + 1]) << f;
    }
    EXPECT_EQ(fresh.find_sound(a)->position.load(), 1653 % 500);
  }
}

TEST_F(SoundTest, SoundsWithoutWholeFramesPlaySilence) {
  const std::int32_t none = add({});
  const std::int32_t half = add({12345});
  for (std::int32_t snd : {none, half, 0}) {
    SCOPED_TRACE(snd);
    m.play_vol(snd, 1.0);
    // Long enough for the switch away from what played before.
    EXPECT_EQ(mix(42 * kMixFrames), Samples(84 * kMixFrames, 0));
    EXPECT_EQ(m.current_sound(), snd);
  }
}

TEST_F(SoundTest, HandleZeroLoopsItsSixtyFourSilentFrames) {
  m.play_vol(0, 1.0);
  EXPECT_EQ(mix(kMixFrames), Samples(2 * kMixFrames, 0));
  EXPECT_EQ(m.current_sound(), 0);
  EXPECT_EQ(position(0), static_cast<std::int32_t>(kMixFrames % 64));
}

// ---- switching ----

// Pieces A and B both full scale on the left, so that their overlap clamps
// there; B's right channel counts frames, so that its position shows.
TEST_F(SoundTest, SwitchFadesOutThenHandsOver) {
  const std::int32_t a = add(constant(32767, -32768, 700));
  Samples b_samples;
  for (int f = 0; f < 1000; ++f) {
    b_samples.push_back(32767);
    b_samples.push_back(static_cast<std::int16_t>(f * 30 - 15000));
  }
  const std::int32_t b = add(b_samples);

  m.play_vol(a, 1.0);
  EXPECT_EQ(mix(2 * kMixFrames), constant(32767, -32768, 2 * kMixFrames))
      << "one piece alone is not clamped";

  m.play(b);
  EXPECT_EQ(m.pending_sound(), b);
  const std::size_t buffers = 45;
  const Samples out = mix(buffers * kMixFrames);

  // A falls from 1 by one step a frame until its gain is no longer above 0; the
  // next frame is the switch. B rises on top in every buffer before the one in
  // which the switch happens; in that buffer, frames before the switch carry A
  // alone, and B goes on with the gain and position it had.
  std::size_t switch_frame = 0;
  for (float v = 1.0f; v > 0.0f; v -= kStep) ++switch_frame;
  EXPECT_EQ(switch_frame, 22048u);
  const std::size_t overlap_end = switch_frame / kMixFrames * kMixFrames;

  Samples expected;
  float va = 1.0f, vb = 0.0f;
  std::int32_t bpos = 0;
  for (std::size_t f = 0; f < buffers * kMixFrames; ++f) {
    std::int16_t left, right;
    if (f < switch_frame) {
      va -= kStep;
      left = scaled(32767, va);
      right = scaled(-32768, va);
      if (f < overlap_end) {
        vb = rise(vb);
        left = overlapped(left, b_samples[2 * bpos], vb);
        right = overlapped(right, b_samples[2 * bpos + 1], vb);
        bpos = (bpos + 1) % 1000;
      }
    } else {
      if (f > switch_frame) vb = rise(vb);
      left = scaled(b_samples[2 * bpos], vb);
      right = scaled(b_samples[2 * bpos + 1], vb);
      bpos = (bpos + 1) % 1000;
    }
    expected.push_back(left);
    expected.push_back(right);
  }
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "frame " << i / 2;

  // The overlap reached the clamp; nothing outside it went beyond ±32000
  // except unclamped single pieces.
  const auto overlap_max = *std::max_element(out.begin(), out.begin() + 2 * overlap_end);
  const auto overlap_min = *std::min_element(out.begin(), out.begin() + 2 * overlap_end);
  EXPECT_EQ(overlap_max, 32000);
  EXPECT_GE(overlap_min, -32000);
  EXPECT_EQ(out[2 * (overlap_end - 1)], 32000);
  EXPECT_EQ(m.current_sound(), b);
  EXPECT_EQ(m.pending_sound(), -1);
  EXPECT_EQ(volume(a), 0.0f);
  EXPECT_EQ(volume(b), 1.0f);
  EXPECT_EQ(out[2 * (buffers * kMixFrames - 1)], 32767) << "B alone again, unclamped";
}

TEST_F(SoundTest, OnlyTheLastOfTwoRequestsIsFadedIn) {
  const std::int32_t a = add(constant(1000, -1000, 100));
  const std::int32_t b = add(constant(2000, 2000, 100));
  const std::int32_t c = add(constant(3000, -3000, 100));

  // From silence the second request plays at once.
  m.play_vol(b, 1.0);
  m.play_vol(c, 1.0);
  EXPECT_EQ(mix(kMixFrames), constant(3000, -3000, kMixFrames));
  EXPECT_EQ(m.current_sound(), c);

  // During play: A is requested, then B; only B rises over the fading C.
  m.play(a);
  m.play(b);
  const Samples out = mix(kMixFrames);
  float vc = 1.0f, vb = 0.0f;
  for (std::size_t f = 0; f < kMixFrames; ++f) {
    vc -= kStep;
    vb = rise(vb);
    ASSERT_EQ(out[2 * f], overlapped(scaled(3000, vc), 2000, vb)) << f;
    ASSERT_EQ(out[2 * f + 1], overlapped(scaled(-3000, vc), 2000, vb)) << f;
  }
  EXPECT_EQ(position(a), 0) << "the replaced request is never mixed";
  EXPECT_EQ(volume(a), 0.0f);
  EXPECT_EQ(m.pending_sound(), b);
}

TEST_F(SoundTest, PlayingHandleZeroFadesToSilence) {
  const std::int32_t a = add(constant(20000, -20000, 300));
  m.play_vol(a, 1.0);
  mix(kMixFrames);
  m.play(0);
  const Samples out = mix(22048 + 2 * kMixFrames);
  float v = 1.0f;
  for (std::size_t f = 0; f < 22048; ++f) {
    v -= kStep;
    ASSERT_EQ(out[2 * f], scaled(20000, v)) << f;
  }
  EXPECT_TRUE(
      std::all_of(out.begin() + 2 * 22048, out.end(), [](std::int16_t s) { return s == 0; }));
  EXPECT_EQ(m.current_sound(), 0);
}

// Between two runs of a demo the table starts over with its placeholder, so the
// next run's handles start at 1 and its piece can still be faded out.
TEST_F(SoundTest, RestartKeepsThePlaceholderForTheNextRunsFadeOut) {
  add(constant(1, 1, 10));
  m.play_vol(1, 1.0);
  mix(kMixFrames);
  m.restart();
  EXPECT_EQ(m.sound_count(), 1u);
  EXPECT_EQ(m.current_sound(), -1);
  EXPECT_EQ(mix(kMixFrames), Samples(2 * kMixFrames, 0));
  const std::int32_t a = add(constant(-12000, 9000, 300));
  ASSERT_EQ(a, 1);
  m.play_vol(a, 0.5);
  mix(10);
  float v = volume(a);  // rose for ten frames
  m.fade_out();
  const Samples out = mix(11100 + kMixFrames);
  std::size_t f = 0;
  for (; v > 0.0f; ++f) {
    v -= kStep;
    ASSERT_EQ(out[2 * f], scaled(-12000, v)) << f;
    ASSERT_EQ(out[2 * f + 1], scaled(9000, v)) << f;
  }
  EXPECT_GT(f, 11000u);
  EXPECT_TRUE(std::all_of(out.begin() + 2 * static_cast<std::ptrdiff_t>(f), out.end(),
                          [](std::int16_t s) { return s == 0; }));
  EXPECT_EQ(m.current_sound(), 0);
}

// Gains from play_vol are taken as given. Taken over at a switch they reach the
// output unchanged for one frame, and while two pieces overlap they can push the
// added term anywhere; the output stays in range either way.
TEST_F(SoundTest, ExtremeGainsStayInRange) {
  struct Case {
    double vol;
    Samples switch_frame;   // the first frame of B after a switch at gain vol
    Samples overlap_frame;  // the first frame of B added over a fading full-scale A
  };
  const Case cases[] = {
      {1e30, {32767, -32768}, {32000, -32000}},
      {-1e30, {-32768, 32767}, {-32000, 32000}},
      {std::nan(""), {0, 0}, {32000, -32000}},
      {-1.0, {-32767, 32767}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vol);
    {
      // A rises from below zero, so its gain is not above 0 when B is requested.
      SoundModule fresh;
      const Bytes fa = test::wav_pcm16(constant(100, 100, 10));
      const Bytes fb = test::wav_pcm16(constant(32767, -32768, 10));
      const std::int32_t a = fresh.load_bytes(fa.data(), fa.size());
      const std::int32_t b = fresh.load_bytes(fb.data(), fb.size());
      fresh.play_vol(a, -1.0);
      Samples out(2 * kMixFrames);
      fresh.mix_audio(out.data(), kMixFrames);
      fresh.play_vol(b, c.vol);
      fresh.mix_audio(out.data(), kMixFrames);
      EXPECT_EQ(fresh.current_sound(), b);
      EXPECT_EQ(Samples(out.begin(), out.begin() + 2), c.switch_frame);
    }
    {
      SoundModule fresh;
      const Bytes fa = test::wav_pcm16(constant(32767, -32768, 10));
      const std::int32_t a = fresh.load_bytes(fa.data(), fa.size());
      const std::int32_t b = fresh.load_bytes(fa.data(), fa.size());
      fresh.play_vol(a, 1.0);
      Samples out(2 * kMixFrames);
      fresh.mix_audio(out.data(), kMixFrames);
      fresh.play_vol(b, c.vol);
      fresh.mix_audio(out.data(), kMixFrames);
      EXPECT_EQ(Samples(out.begin(), out.begin() + 2), c.overlap_frame);
    }
  }
}

// ---- the device side ----

TEST_F(SoundTest, FillFramesGivesTheSameStreamForAnyRequestSizes) {
  Samples samples;
  for (int i = 0; i < 1234; ++i) samples.push_back(static_cast<std::int16_t>(i * 53 - 30000));
  const Bytes file = test::wav_pcm16(samples);
  const Bytes other = test::wav_pcm16(constant(-7000, 9000, 77));

  SoundModule reference;
  reference.load_bytes(file.data(), file.size());
  reference.load_bytes(other.data(), other.size());
  reference.play(1);
  Samples expected(2 * 20 * kMixFrames);
  for (int b = 0; b < 10; ++b)
    reference.mix_audio(expected.data() + 2 * kMixFrames * b, kMixFrames);
  reference.play(2);
  for (int b = 10; b < 20; ++b)
    reference.mix_audio(expected.data() + 2 * kMixFrames * b, kMixFrames);

  std::mt19937 rng(7);
  m.load_bytes(file.data(), file.size());
  m.load_bytes(other.data(), other.size());
  m.play(1);
  Samples got(expected.size());
  std::size_t done = 0;
  while (done < 20 * kMixFrames) {
    // The second request lands where the reference made it: at a buffer edge.
    if (done == 10 * kMixFrames) m.play(2);
    std::size_t want = 1 + rng() % 900;
    const std::size_t edge = done < 10 * kMixFrames ? 10 * kMixFrames : 20 * kMixFrames;
    want = std::min(want, edge - done);
    m.fill_frames(got.data() + 2 * done, want);
    done += want;
  }
  EXPECT_EQ(got, expected);
}

TEST_F(SoundTest, ReleaseEmptiesTheTable) {
  const std::int32_t a = add(constant(5, 6, 100));
  m.play_vol(a, 1.0);
  mix(kMixFrames);
  m.release_sounds();
  EXPECT_EQ(m.sound_count(), 0u);
  EXPECT_EQ(m.current_sound(), -1);
  EXPECT_EQ(m.pending_sound(), -1);
  EXPECT_EQ(m.find_sound(0), nullptr);
  m.play(a);
  EXPECT_EQ(m.pending_sound(), -1);
  EXPECT_EQ(mix(kMixFrames), Samples(2 * kMixFrames, 0));
}

// A device thread mixes while the script's thread loads and switches pieces.
// Nothing is checked but that both sides run through (the sanitizers watch).
TEST_F(SoundTest, MixerRunsWhileTheMainThreadLoadsAndPlays) {
  std::atomic<bool> stop{false};
  std::thread device([&] {
    Samples buffer(2 * 300);
    while (!stop.load()) m.fill_frames(buffer.data(), 300);
  });
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    const std::int32_t snd = add(
        constant(static_cast<std::int16_t>(i * 100), -1, 1 + rng() % 2000));
    m.play_vol(static_cast<std::int32_t>(rng() % (snd + 1)), (rng() % 3) * 0.5);
    std::this_thread::yield();
  }
  stop.store(true);
  device.join();
  EXPECT_EQ(m.sound_count(), 201u);
}

}  // namespace
}  // namespace bw
