// Ogg Vorbis decoding: files from oggenc against oggdec's own decoding, the channels
// kept of multichannel files, the mixer's format, and damaged files.
#include "audio/vorbis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "audio/wav.h"
#include "data/datastore.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using test::Bytes;
using test::to_bytes;

const std::string kSox = "/usr/bin/sox";
const std::string kOggenc = "/usr/bin/oggenc";
const std::string kOggdec = "/usr/bin/oggdec";

#define REQUIRE_TOOLS()                                                                   \
  if (!std::filesystem::exists(kSox) || !std::filesystem::exists(kOggenc) ||              \
      !std::filesystem::exists(kOggdec))                                                  \
  GTEST_SKIP() << "sox, oggenc and oggdec are needed (scripts/setup.sh installs sox and " \
                  "vorbis-tools)"

void run_ok(const std::string& program, const std::vector<std::string>& args) {
  const test::RunResult r = test::run_program(program, args);
  ASSERT_EQ(r.exit_code, 0) << program << ": " << r.err;
}

// A WAV file's samples per channel, as 16-bit values.
std::vector<std::vector<std::int16_t>> wav_channels(const Bytes& file) {
  std::optional<WavReader> r = open_wav(WavMemoryStream::over(file.data(), file.size()));
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  std::vector<std::int16_t> all(static_cast<std::size_t>(r->total_sample_count));
  all.resize(decode_wav_s16(*r, all.data(), all.size()));
  std::vector<std::vector<std::int16_t>> channels(r->channels);
  for (std::size_t i = 0; i < all.size(); ++i) channels[i % r->channels].push_back(all[i]);
  release_wav(r);
  return channels;
}

struct Encoded {
  Bytes ogg;
  std::vector<std::vector<std::int16_t>> source;     // what oggenc was given, per channel
  std::vector<std::vector<std::int16_t>> reference;  // oggdec's decoding, per channel
};

// A 1.2-second piece of `channels` channels, a different tone in each, encoded by
// oggenc and decoded again by oggdec.
Encoded encode(const test::TempDir& dir, int rate, int channels) {
  std::vector<std::string> args = {
      "-n", "-r", std::to_string(rate),       "-c",    std::to_string(channels),
      "-b", "16", (dir / "src.wav").string(), "synth", "1.2"};
  for (int c = 0; c < channels; ++c) {
    args.push_back(c % 2 ? "square" : "sine");
    args.push_back(std::to_string(220 + 170 * c) + "-" + std::to_string(440 + 300 * c));
  }
  args.insert(args.end(), {"vol", "0.7"});
  run_ok(kSox, args);
  run_ok(kOggenc, {"-Q", "-q", "4", "-o", (dir / "a.ogg").string(), (dir / "src.wav").string()});
  run_ok(kOggdec, {"-Q", "-o", (dir / "dec.wav").string(), (dir / "a.ogg").string()});
  return {test::read_file(dir / "a.ogg"), wav_channels(test::read_file(dir / "src.wav")),
          wav_channels(test::read_file(dir / "dec.wav"))};
}

// The largest difference between our decoding of one channel and oggdec's.
int largest_difference(const std::vector<float>& ours, const std::vector<std::int16_t>& ref) {
  EXPECT_EQ(ours.size(), ref.size());
  int worst = 0;
  for (std::size_t i = 0; i < std::min(ours.size(), ref.size()); ++i)
    worst = std::max(worst, std::abs(float_to_s16(ours[i]) - ref[i]));
  return worst;
}

TEST(VorbisDecode, MatchesOggdecWithinOne) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  for (int rate : {22050, 44100, 48000}) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
      const Encoded e = encode(dir, rate, channels);
      ASSERT_EQ(e.reference.size(), static_cast<std::size_t>(channels));
      VorbisAudio a;
      std::string why;
      ASSERT_TRUE(decode_vorbis(e.ogg, a, why)) << why;
      EXPECT_EQ(a.sample_rate, static_cast<std::uint32_t>(rate));
      EXPECT_EQ(a.channels, channels);
      EXPECT_LE(largest_difference(a.left, e.reference[0]), 1);
      if (channels == 1) {
        EXPECT_TRUE(a.right.empty());
      } else {
        EXPECT_LE(largest_difference(a.right, e.reference[1]), 1);
      }
    }
  }
}

// How alike a decoded channel is to a source channel: their normalised correlation.
double likeness(const std::vector<float>& decoded, const std::vector<std::int16_t>& source) {
  double dd = 0, ss = 0, ds = 0;
  for (std::size_t i = 0; i < std::min(decoded.size(), source.size()); ++i) {
    const double d = decoded[i], s = source[i] / 32768.0;
    dd += d * d;
    ss += s * s;
    ds += d * s;
  }
  return ds / std::sqrt(dd * ss);
}

// The source channel a decoded one came from.
int closest_source(const std::vector<float>& decoded, const Encoded& e) {
  int best = -1;
  double best_likeness = 0.9;  // a lossy copy of one tone, not a mixture
  for (std::size_t c = 0; c < e.source.size(); ++c) {
    const double l = likeness(decoded, e.source[c]);
    if (l > best_likeness) {
      best_likeness = l;
      best = static_cast<int>(c);
    }
  }
  return best;
}

TEST(VorbisDecode, KeepsFrontLeftAndRightInVorbisOrder) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  // Vorbis I channel order: 3 L C R; 4 FL FR RL RR; 5 FL C FR RL RR; 6 adds LFE;
  // 7 FL C FR SL SR RC LFE; 8 FL C FR SL SR RL RR LFE.
  const int want_right[] = {0, 0, 1, 2, 1, 2, 2, 2, 2};
  for (int channels = 2; channels <= 8; ++channels) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    EXPECT_EQ(vorbis_front_channels(channels), std::make_pair(0, want_right[channels]));
    // oggenc takes WAV's order (front left and right first, then centre, ...) and
    // stores Vorbis order: the front pair must come back as source channels 0 and 1.
    const Encoded e = encode(dir, 22050, channels);
    VorbisAudio a;
    std::string why;
    ASSERT_TRUE(decode_vorbis(e.ogg, a, why)) << why;
    EXPECT_EQ(a.channels, channels);
    EXPECT_EQ(closest_source(a.left, e), 0);
    EXPECT_EQ(closest_source(a.right, e), 1);
  }
  EXPECT_EQ(vorbis_front_channels(1), std::make_pair(0, 0));
  EXPECT_EQ(vorbis_front_channels(12), std::make_pair(0, 1));
}

TEST(VorbisMix, StereoAtTheMixRate) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  struct Case {
    int rate, channels;
  };
  for (const Case c : {Case{22050, 1}, Case{22050, 2}, Case{44100, 1}, Case{48000, 2}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const Encoded e = encode(dir, c.rate, c.channels);
    VorbisAudio a;
    std::string why;
    ASSERT_TRUE(decode_vorbis(e.ogg, a, why)) << why;
    Sound snd;
    ASSERT_TRUE(load_vorbis(e.ogg, snd, why)) << why;
    const std::size_t in_frames = a.left.size();
    const std::size_t frames = (in_frames * kMixRate + c.rate - 1) / c.rate;
    ASSERT_EQ(snd.samples.size(), 2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      if (c.channels == 1) {
        ASSERT_EQ(snd.samples[2 * i], snd.samples[2 * i + 1]) << i;
      }
      if (c.rate == kMixRate) {
        // Nothing to convert: the decoder's samples, rounded.
        ASSERT_EQ(snd.samples[2 * i], float_to_s16(a.left[i])) << i;
        if (c.channels == 2) {
          ASSERT_EQ(snd.samples[2 * i + 1], float_to_s16(a.right[i])) << i;
        }
      }
    }
  }
}

TEST(VorbisMix, SamplesRoundAndClamp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {
      {0.0f, 0},
      {1.0f, 32767},
      {-1.0f, -32768},
      {2.5f, 32767},
      {-7.0f, -32768},
      {0.5f / 32768, 0},
      {1.5f / 32768, 2},
      {-1.5f / 32768, -2},
      {0.75f / 32768, 1},
      {-0.75f / 32768, -1},
      {32766.5f / 32768, 32766},
      {inf, 32767},
      {-inf, -32768},
      {nan, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_s16(c.in), c.out) << c.in;
}

// ---- Damaged files ----

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, no reflection, over the
// page with its checksum field zeroed.
std::uint32_t ogg_crc(const Bytes& b, std::size_t from, std::size_t to) {
  std::uint32_t crc = 0;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<std::uint32_t>(b[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Sets the granule position (the length so far) of the file's last page, and its
// checksum to match.
Bytes with_last_granule(Bytes ogg, std::uint64_t granule) {
  std::size_t last = 0;
  for (std::size_t i = 0; i + 4 <= ogg.size(); ++i)
    if (std::equal(ogg.begin() + i, ogg.begin() + i + 4, "OggS")) last = i;
  for (int k = 0; k < 8; ++k) ogg[last + 6 + k] = static_cast<std::uint8_t>(granule >> (8 * k));
  std::fill(ogg.begin() + last + 22, ogg.begin() + last + 26, 0);
  const std::uint32_t crc = ogg_crc(ogg, last, ogg.size());
  for (int k = 0; k < 4; ++k) ogg[last + 22 + k] = static_cast<std::uint8_t>(crc >> (8 * k));
  return ogg;
}

TEST(VorbisDamage, CutAndAlteredFilesFailCleanly) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  const Encoded e = encode(dir, 22050, 2);
  std::size_t accepted = 0;
  for (std::size_t n = 0; n < e.ogg.size(); n += 1 + n / 50) {
    const Bytes cut(e.ogg.begin(), e.ogg.begin() + static_cast<std::ptrdiff_t>(n));
    VorbisAudio a;
    std::string why;
    if (decode_vorbis(cut, a, why)) {
      ++accepted;
      // The audio that is there, never more than the whole file's.
      EXPECT_LE(a.left.size(), e.reference[0].size() + 4096) << n;
      EXPECT_EQ(a.right.size(), a.left.size()) << n;
    } else {
      EXPECT_FALSE(why.empty()) << n;
    }
  }
  EXPECT_GT(accepted, 0u);
  // Bytes flipped here and there, checksums left as they are.
  for (std::size_t at = 0; at < e.ogg.size(); at += 1 + at / 20) {
    Bytes bad = e.ogg;
    bad[at] ^= 0x5A;
    VorbisAudio a;
    std::string why;
    if (!decode_vorbis(bad, a, why)) {
      EXPECT_FALSE(why.empty()) << at;
    }
  }
}

TEST(VorbisDamage, TooLongIsRefusedFromTheStatedLength) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  const Encoded e = encode(dir, 22050, 2);
  struct Case {
    std::uint64_t granule;
    bool ok;
  };
  // Two channels: 2^30 frames are 2^31 samples, the most there may be.
  for (const Case c :
       {Case{1u << 30, true}, Case{(1u << 30) + 1, false}, Case{std::uint64_t{1} << 40, false}}) {
    VorbisAudio a;
    std::string why;
    const bool ok = decode_vorbis(with_last_granule(e.ogg, c.granule), a, why);
    EXPECT_EQ(ok, c.ok) << c.granule << ": " << why;
    if (!c.ok) {
      EXPECT_EQ(why, "the Ogg Vorbis stream is over 2^31 samples long");
    }
  }
}

TEST(VorbisDamage, CommentHeaderLengthsMustFitThePacket) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  const Encoded e = encode(dir, 22050, 1);
  const Bytes magic = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  const auto start = std::search(e.ogg.begin(), e.ogg.end(), magic.begin(), magic.end());
  ASSERT_NE(start, e.ogg.end());
  const std::size_t vendor_at = static_cast<std::size_t>(start - e.ogg.begin()) + 7;
  const std::uint32_t vendor_length = e.ogg[vendor_at] | e.ogg[vendor_at + 1] << 8 |
                                      e.ogg[vendor_at + 2] << 16 | e.ogg[vendor_at + 3] << 24;
  const std::size_t count_at = vendor_at + 4 + vendor_length;
  const auto with_u32 = [&](std::size_t at, std::uint32_t v) {
    Bytes b = e.ogg;
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
    bool ok;
  };
  const Case cases[] = {
      {"as written", e.ogg, true},
      {"no comments", with_u32(count_at, 0), true},
      {"a vendor string past the packet", with_u32(vendor_at, 0x7FFFFFFF), false},
      {"a vendor length of -1", with_u32(vendor_at, 0xFFFFFFFF), false},
      {"a billion comments", with_u32(count_at, 1000000000), false},
      {"the file cut inside the comment header", Bytes(e.ogg.begin(), e.ogg.begin() + count_at),
       false},
  };
  for (const Case& c : cases) {
    VorbisAudio a;
    std::string why;
    EXPECT_EQ(decode_vorbis(c.file, a, why), c.ok) << c.what << ": " << why;
    if (!c.ok) {
      EXPECT_EQ(why, "the Ogg Vorbis comment header is damaged or missing") << c.what;
    }
  }
}

TEST(VorbisDamage, NotOggAtAll) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* why;
  };
  const Case cases[] = {
      {"empty", {}, "the file is empty"},
      {"a WAV file", to_bytes("RIFF....WAVEfmt "), "not an Ogg file"},
      {"the capture pattern alone", to_bytes("OggS"), nullptr},
      {"a page header of zeros",
       [] {
         Bytes b = to_bytes("OggS");
         b.resize(200, 0);
         return b;
       }(),
       nullptr},
  };
  for (const Case& c : cases) {
    VorbisAudio a;
    std::string why;
    EXPECT_FALSE(decode_vorbis(c.bytes, a, why)) << c.what;
    if (c.why) {
      EXPECT_EQ(why, c.why) << c.what;
    }
    EXPECT_FALSE(why.empty()) << c.what;
    Sound snd;
    EXPECT_FALSE(load_vorbis(c.bytes, snd, why)) << c.what;
    EXPECT_TRUE(snd.samples.empty()) << c.what;
  }
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// Sound.load takes an Ogg file like a WAV one: the same record the decoder gives, a
// new handle, and a damaged file fails like a bad WAV with its reason.
TEST(VorbisLoad, SoundLoadTakesOggBesideWav) {
  REQUIRE_TOOLS();
  test::TempDir dir;
  const Encoded e = encode(dir, 44100, 2);
  Sound direct;
  std::string why;
  ASSERT_TRUE(load_vorbis(e.ogg, direct, why)) << why;
  DataStore store;
  store.open_entries({{"song.ogg", e.ogg},
                      {"cut.ogg", Bytes(e.ogg.begin(), e.ogg.begin() + 40)},
                      {"tone.wav", test::read_file(dir / "src.wav")}});
  SoundModule sounds;
  EXPECT_EQ(sounds.load(store, "song.ogg", &why), 1) << why;
  ASSERT_NE(sounds.find_sound(1), nullptr);
  EXPECT_EQ(sounds.find_sound(1)->samples, direct.samples);
  EXPECT_EQ(sounds.load(store, "tone.wav", &why), 2) << why;
  why.clear();
  EXPECT_EQ(sounds.load(store, "cut.ogg", &why), 0);
  EXPECT_EQ(why.rfind("Ogg Vorbis: ", 0), 0u) << why;
  EXPECT_EQ(sounds.find_sound(3), nullptr);
}

}  // namespace
}  // namespace bw
