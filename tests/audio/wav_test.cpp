// WAV decoding: real files written by sox in every encoding and both containers,
// and small hand-made files for the layouts sox never writes.
#include "audio/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using test::Bytes;
using test::put16;
using test::put32;
using test::put64;

// Fixed path of the sox program. The sox test below fails, rather than skips, when the file is not
// there.
const std::string kSox = "/usr/bin/sox";

// ---- byte helpers ----

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Copies the values' bytes exactly as they lie in memory, in the host's byte order, with no
// conversion. For example, a vector of two int16 values gives four bytes.
template <typename T>
Bytes bytes_of(const std::vector<T>& values) {
  Bytes b(values.size() * sizeof(T));
  // An empty vector's data() may be null, so memcpy runs only when there is something to copy.
  if (!b.empty()) std::memcpy(b.data(), values.data(), b.size());
  return b;
}

// ---- building files by hand ----

using Chunk = test::WavChunk;
using test::riff_file;
using test::w64_file;
using test::w64_guid;
using test::wav_fmt;
using test::wav_fmt_extensible;

Bytes s16_data(const std::vector<std::int16_t>& samples) { return bytes_of(samples); }

// A plain 16-bit stereo RIFF file with optional chunks around the format chunk.
Bytes simple_riff(const std::vector<std::int16_t>& samples, std::vector<Chunk> before = {},
                  std::vector<Chunk> between = {}) {
  // Chunks go in file order: the `before` chunks, then fmt (PCM tag 1, 2 channels, block align 4,
  // 16 bits), then `between`, then data last. This lets a test put a chunk ahead of the format
  // chunk.
  std::vector<Chunk> chunks = before;
  chunks.push_back({"fmt ", wav_fmt(1, 2, 4, 16)});
  chunks.insert(chunks.end(), between.begin(), between.end());
  chunks.push_back({"data", s16_data(samples)});
  return riff_file(chunks);
}

// ---- decoding helpers ----

std::optional<WavReader> open(const Bytes& b) {
  // Opens without asking for a reason string. Tests that check the refusal text call open_wav
  // themselves.
  return open_wav(WavMemoryStream::over(b.data(), b.size()));
}

// Every sample of the file, or none when it is rejected.
std::optional<std::vector<std::int16_t>> decode_all(const Bytes& b) {
  std::optional<WavReader> r = open(b);
  if (!r) return std::nullopt;
  // Sized to the reader's count and then trimmed to what decode_wav_s16 returns. A file whose
  // samples cannot all be decoded therefore gives a shorter vector, not trailing zeros.
  std::vector<std::int16_t> out(r->total_sample_count);
  out.resize(decode_wav_s16(*r, out.data(), out.size()));
  release_wav(r);
  return out;
}

// Zero, ±1 and both 16-bit extremes, so sign and byte-order mistakes show. Eight samples make 16
// data bytes, or four stereo frames in simple_riff.
const std::vector<std::int16_t> kSome = {0, 1, -1, 32767, -32768, 1234, -1234, 5};

// ---- real files from sox ----

enum class Enc { u8, s16, s24, s32, f32, f64, alaw, ulaw };

// One sox run: the encoding, the channel count, the container, and the format tags the reader must
// report for that file.
struct SoxCase {
  Enc enc;
  int channels;
  bool w64;
  std::uint16_t stored_tag;      // what sox writes in the format chunk
  std::uint16_t translated_tag;  // the encoding that tag stands for
};

// The name sox takes after -e and the bit count it takes after -b.
struct EncInfo {
  const char* sox_encoding;
  int bits;
};

EncInfo enc_info(Enc e) {
  switch (e) {
    case Enc::u8: return {"unsigned-integer", 8};
    case Enc::s16: return {"signed-integer", 16};
    case Enc::s24: return {"signed-integer", 24};
    case Enc::s32: return {"signed-integer", 32};
    case Enc::f32: return {"floating-point", 32};
    case Enc::f64: return {"floating-point", 64};
    case Enc::alaw: return {"a-law", 8};
    case Enc::ulaw: return {"u-law", 8};
  }
  // Reached only for a value outside Enc.
  return {"", 0};
}

// Raw input in the file's own encoding, so sox only wraps it. Floats are values
// that pass sox's integer pipeline unchanged, plus values at and beyond ±1.0.
Bytes raw_input(Enc e, std::size_t samples, std::uint32_t seed) {
  // Seeded per case, so every run writes the same input.
  std::mt19937 rng(seed);
  const int bytes = enc_info(e).bits / 8;
  if (e == Enc::f32) {
    // sox carries single floats through a 24-bit grid: multiples of 2^-23 survive.
    std::vector<float> v = {0.0f,
                            -0.0f,
                            0.5f,
                            -0.5f,
                            1.0f,
                            -1.0f,
                            1.5f,
                            -2.0f,
                            std::ldexp(-1.0f, -23),
                            std::ldexp(1.0f, -23),
                            1.0f - std::ldexp(1.0f, -23),
                            -1.0f + std::ldexp(1.0f, -23)};
    // k spans the signed 24-bit range. Scaled by 2^-23 it gives values in [-1, 1 - 2^-23]; for
    // example, k = 2^22 gives 0.5.
    std::uniform_int_distribution<std::int32_t> k(-(1 << 23), (1 << 23) - 1);
    while (v.size() < samples) v.push_back(std::ldexp(static_cast<float>(k(rng)), -23));
    // Trims the fixed list when fewer samples are asked for.
    v.resize(samples);
    return bytes_of(v);
  }
  if (e == Enc::f64) {
    // The fixed values include 2.5 and -1.25, which lie beyond ±1, and -65537·2^-31. That last one
    // scales to -65537, and floor(-65537 / 65536) gives -2, which checks the floor step of
    // from_scaled.
    std::vector<double> v = {0.0,
                             0.5,
                             -0.5,
                             1.0,
                             -1.0,
                             2.5,
                             -1.25,
                             std::ldexp(-1.0, -31),
                             std::ldexp(2147483647.0, -31),
                             std::ldexp(-65537.0, -31)};
    // Random values come from the full 32-bit integer range, scaled by 2^-31 so each lands on the
    // grid the fixed values use.
    std::uniform_int_distribution<std::int32_t> k(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
    while (v.size() < samples) v.push_back(std::ldexp(static_cast<double>(k(rng)), -31));
    v.resize(samples);
    return bytes_of(v);
  }
  // Integer and companded encodings are filled byte by byte. Index i carries on from each fixed
  // prefix into the random fill.
  Bytes b(samples * bytes);
  std::size_t i = 0;
  // Every case has at least 2503 samples, so all 256 one-byte codes always fit.
  if (bytes == 1)
    for (; i < 256 && i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);  // every code once
  if (e == Enc::s16) {
    // Each edge value is written little-endian, low byte first, at the start of the data.
    for (std::int16_t edge : {0, 1, -1, 32767, -32768}) {
      b[i++] = static_cast<std::uint8_t>(edge);
      b[i++] = static_cast<std::uint8_t>(edge >> 8);
    }
  }
  // The rest are random bytes, so every bit pattern of every sample width can occur.
  for (; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(rng());
  return b;
}

// The 16-bit linear values of all 256 companded bytes, as sox itself expands them.
std::vector<std::int16_t> sox_g711(const test::TempDir& dir, const char* encoding) {
  // The raw input is the 256 codes in order. Index i of the 16-bit output is therefore the
  // expansion of code i.
  Bytes codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<std::uint8_t>(i);
  test::write_file(dir / "codes.raw", codes);
  // -D turns off sox's dithering, so the 16-bit output is the plain expansion of each code.
  auto r = test::run_program(kSox, {"-D", "-t", "raw", "-r", "8000", "-c", "1", "-e", encoding,
                                    "-b", "8", (dir / "codes.raw").string(), "-t", "raw", "-e",
                                    "signed-integer", "-b", "16", (dir / "linear.raw").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Bytes lin = test::read_file(dir / "linear.raw");
  std::vector<std::int16_t> table(256);
  // 256 codes × 2 bytes = 512. On any other size the table stays all zeros and this expectation
  // reports it.
  EXPECT_EQ(lin.size(), 512u);
  if (lin.size() == 512) std::memcpy(table.data(), lin.data(), 512);
  return table;
}

// The conversion table applied to the raw input: the answer without our decoder.
std::vector<std::int16_t> expected_from_raw(Enc e, const Bytes& raw,
                                            const std::vector<std::int16_t>& alaw,
                                            const std::vector<std::int16_t>& ulaw) {
  std::vector<std::int16_t> out;
  // Clamps at ±2^31, truncates toward zero, then floors the division by 65536 to keep the top 16
  // bits. For example, -0.00001 scales to about -21474.8, truncates to -21474 and floors to -1.
  // 0.5 scales to 2^30, giving 16384, and 1.0 reaches 2^31 and clamps to 32767.
  auto from_scaled = [](long double scaled) -> std::int16_t {
    if (scaled >= 2147483648.0L) return 32767;
    if (scaled <= -2147483648.0L) return -32768;
    const long double k = std::trunc(scaled);
    return static_cast<std::int16_t>(std::floor(k / 65536.0L));
  };
  const std::uint8_t* p = raw.data();
  switch (e) {
    case Enc::u8:
      // Removes the 128 bias and shifts up 8 bits: 0 gives -32768, 128 gives 0 and 255 gives
      // 32512.
      for (std::uint8_t b : raw) out.push_back(static_cast<std::int16_t>((b - 128) * 256));
      break;
    case Enc::s16:
      // Little-endian: the low byte comes first.
      for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(p[i] | p[i + 1] << 8));
      break;
    case Enc::s24:
      // Drops the lowest of the three bytes and keeps the upper two. For example, 56 34 12 gives
      // 0x1234, and FF FF FF gives -1.
      for (std::size_t i = 0; i + 2 < raw.size(); i += 3)
        out.push_back(static_cast<std::int16_t>(p[i + 1] | p[i + 2] << 8));
      break;
    case Enc::s32:
      // Keeps only the top two of the four bytes.
      for (std::size_t i = 0; i + 3 < raw.size(); i += 4)
        out.push_back(static_cast<std::int16_t>(p[i + 2] | p[i + 3] << 8));
      break;
    case Enc::f32:
      for (std::size_t i = 0; i + 3 < raw.size(); i += 4) {
        float f;
        std::memcpy(&f, p + i, 4);
        // Scaled to the 32-bit range first, so floats go through the same truncate-then-floor path
        // as f64.
        out.push_back(from_scaled(static_cast<long double>(f) * 2147483648.0L));
      }
      break;
    case Enc::f64:
      for (std::size_t i = 0; i + 7 < raw.size(); i += 8) {
        double d;
        std::memcpy(&d, p + i, 8);
        out.push_back(from_scaled(static_cast<long double>(d) * 2147483648.0L));
      }
      break;
    case Enc::alaw:
      // The byte itself is the table index.
      for (std::uint8_t b : raw) out.push_back(alaw[b]);
      break;
    case Enc::ulaw:
      for (std::uint8_t b : raw) out.push_back(ulaw[b]);
      break;
  }
  return out;
}

TEST(Wav, SoxFilesDecodeToTheConversionTable) {
  ASSERT_TRUE(std::filesystem::exists(kSox)) << "sox is needed (scripts/setup.sh installs it)";
  test::TempDir dir;
  // The companding tables come from sox itself, so the expected values do not depend on the
  // decoder under test.
  const std::vector<std::int16_t> alaw = sox_g711(dir, "a-law");
  const std::vector<std::int16_t> ulaw = sox_g711(dir, "u-law");
  // The expansions sox uses are the standard's, as a few known codes show.
  EXPECT_EQ(alaw[0x00], -5504);
  EXPECT_EQ(alaw[0xD5], 8);
  EXPECT_EQ(ulaw[0x00], -32124);
  EXPECT_EQ(ulaw[0xFF], 0);

  // sox writes the extensible header for more than 16 bits or more than two
  // channels of integer PCM in RIFF; Wave64 always gets the plain tag. (Its
  // Wave64 writer stores 64-bit floats unscaled, so that one pairing is covered
  // by the hand-made files below.)
  const SoxCase cases[] = {
      {Enc::u8, 1, false, 1, 1},       {Enc::s16, 2, false, 1, 1},
      {Enc::s16, 3, false, 0xFFFE, 1}, {Enc::s24, 2, false, 0xFFFE, 1},
      {Enc::s32, 1, false, 0xFFFE, 1}, {Enc::f32, 2, false, 3, 3},
      {Enc::f64, 2, false, 3, 3},      {Enc::alaw, 2, false, 6, 6},
      {Enc::ulaw, 1, false, 7, 7},     {Enc::u8, 2, true, 1, 1},
      {Enc::s16, 1, true, 1, 1},       {Enc::s24, 3, true, 1, 1},
      {Enc::s32, 2, true, 1, 1},       {Enc::f32, 1, true, 3, 3},
      {Enc::alaw, 1, true, 6, 6},      {Enc::ulaw, 2, true, 7, 7},
  };
  // Incremented per case, so each case gets different input.
  std::uint32_t seed = 1;
  for (const SoxCase& c : cases) {
    const EncInfo info = enc_info(c.enc);
    const std::string label = std::string(info.sox_encoding) + " " + std::to_string(info.bits) +
                              " bit, " + std::to_string(c.channels) + " ch, " +
                              (c.w64 ? "w64" : "wav");
    SCOPED_TRACE(label);
    const std::size_t frames = 2503;  // several decoding pieces and a ragged last one
    // One sample per channel per frame: frames × channels samples in all.
    const Bytes raw = raw_input(c.enc, frames * c.channels, seed++);
    test::write_file(dir / "in.raw", raw);
    const std::string out = (dir / (c.w64 ? "out.w64" : "out.wav")).string();
    const std::string bits = std::to_string(info.bits);
    // The same encoding and width on both sides, so sox only wraps the raw bytes in a header and
    // does not convert them.
    auto r = test::run_program(
        kSox, {"-D", "-t", "raw", "-r", "22050", "-c", std::to_string(c.channels), "-e",
               info.sox_encoding, "-b", bits, (dir / "in.raw").string(), "-t",
               c.w64 ? "w64" : "wav", "-e", info.sox_encoding, "-b", bits, out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes file = test::read_file(out);

    std::optional<WavReader> reader = open(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->container, c.w64 ? WavContainer::wave64 : WavContainer::riff);
    EXPECT_EQ(reader->format.format_tag, c.stored_tag);
    EXPECT_EQ(reader->translated_format_tag, c.translated_tag);
    EXPECT_EQ(reader->channels, c.channels);
    EXPECT_EQ(reader->sample_rate, 22050u);
    EXPECT_EQ(reader->bits_per_sample, info.bits);
    EXPECT_EQ(reader->bytes_per_sample, info.bits / 8);
    // The count is of samples across all channels, not frames. For example, 2503 × 2 gives 5006.
    EXPECT_EQ(reader->total_sample_count, frames * c.channels);

    const std::vector<std::int16_t> expected = expected_from_raw(c.enc, raw, alaw, ulaw);
    // Ten slots larger than needed and filled with 0x5A5A. A decoder that returned more samples
    // than the file holds would change n.
    std::vector<std::int16_t> got(reader->total_sample_count + 10, 0x5A5A);
    const std::size_t n = decode_wav_s16(*reader, got.data(), got.size());
    ASSERT_EQ(n, expected.size());
    got.resize(n);
    EXPECT_EQ(got, expected);
    // The reader keeps its position between calls, so once everything is decoded a further call
    // gives 0.
    EXPECT_EQ(decode_wav_s16(*reader, got.data(), 1), 0u) << "the data is used up";
  }
}

// ---- the conversions, one known sample at a time ----

struct Anchor {
  const char* what;
  std::uint16_t tag;
  std::uint16_t bytes;
  Bytes sample;
  std::int16_t expected;
};

// The raw bytes of one float or double, for the float anchors.
Bytes f32(float f) { return bytes_of(std::vector<float>{f}); }
Bytes f64(double d) { return bytes_of(std::vector<double>{d}); }

TEST(Wav, ConversionOfSingleSamples) {
  // Each anchor is decoded alone, so the result is exactly that sample's conversion with nothing
  // else in the file.
  const Anchor anchors[] = {
      {"u8 0", 1, 1, {0x00}, -32768},
      {"u8 128", 1, 1, {0x80}, 0},
      {"u8 255", 1, 1, {0xFF}, 32512},
      {"s16 passes", 1, 2, {0x34, 0x92}, static_cast<std::int16_t>(0x9234)},
      {"s24 keeps the top bytes", 1, 3, {0x56, 0x34, 0x12}, 0x1234},
      {"s24 negative", 1, 3, {0xFF, 0xFF, 0xFF}, -1},
      {"s32 keeps the top bytes", 1, 4, {0x78, 0x56, 0x34, 0x12}, 0x1234},
      {"s32 most negative", 1, 4, {0x00, 0x00, 0x00, 0x80}, -32768},
      {"f32 0.5", 3, 4, f32(0.5f), 16384},
      {"f32 -1.0", 3, 4, f32(-1.0f), -32768},
      {"f32 -0.00001 truncates toward zero, then floors", 3, 4, f32(-0.00001f), -1},
      {"f32 0.00001", 3, 4, f32(0.00001f), 0},
      {"f32 +1.0 clamps", 3, 4, f32(1.0f), 32767},
      {"f32 beyond +1 clamps", 3, 4, f32(7.5f), 32767},
      {"f32 beyond -1 clamps", 3, 4, f32(-1e30f), -32768},
      {"f32 infinity clamps", 3, 4, f32(std::numeric_limits<float>::infinity()), 32767},
      {"f32 NaN is silence", 3, 4, f32(std::numeric_limits<float>::quiet_NaN()), 0},
      {"f64 0.5", 3, 8, f64(0.5), 16384},
      {"f64 -0.00001", 3, 8, f64(-0.00001), -1},
      {"f64 just below +1", 3, 8, f64(0.99999999995), 32767},
      {"f64 +1.0 clamps", 3, 8, f64(1.0), 32767},
      {"f64 beyond -1 clamps", 3, 8, f64(-3.0), -32768},
      {"a-law 0x00", 6, 1, {0x00}, -5504},
      {"a-law 0xD5", 6, 1, {0xD5}, 8},
      {"a-law 0x55", 6, 1, {0x55}, -8},
      {"a-law 0xAA", 6, 1, {0xAA}, 32256},
      {"mu-law 0x00", 7, 1, {0x00}, -32124},
      {"mu-law 0xFF", 7, 1, {0xFF}, 0},
      {"mu-law 0x7F", 7, 1, {0x7F}, 0},
      {"mu-law 0x80", 7, 1, {0x80}, 32124},
  };
  for (const Anchor& a : anchors) {
    SCOPED_TRACE(a.what);
    // Every anchor is tried under the plain and the extensible format chunk, each in RIFF and
    // Wave64: four files per anchor.
    for (bool extensible : {false, true}) {
      const Bytes fmt = extensible
                            ? wav_fmt_extensible(a.tag, 1, a.bytes,
                                                 static_cast<std::uint16_t>(8 * a.bytes))
                            : wav_fmt(a.tag, 1, a.bytes, static_cast<std::uint16_t>(8 * a.bytes));
      for (const Bytes& file : {riff_file({{"fmt ", fmt}, {"data", a.sample}}),
                                w64_file({{"fmt ", fmt}, {"data", a.sample}})}) {
        auto got = decode_all(file);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, std::vector<std::int16_t>{a.expected});
      }
    }
  }
  // The public table functions must agree with the values the files decoded to, which are sox's.
  EXPECT_EQ(alaw_to_linear(0x00), -5504);
  EXPECT_EQ(mulaw_to_linear(0x00), -32124);
}

TEST(Wav, EncodingsWithoutConversionOpenAndDecodeNothing) {
  struct Case {
    const char* what;
    Bytes fmt;
  };
  // Each layout must open and count its samples, yet decode_wav_s16 converts none of them.
  const Case cases[] = {
      {"ADPCM", wav_fmt(2, 2, 4, 4)},
      {"2-byte A-law", wav_fmt(6, 1, 2, 16)},
      {"extensible with ADPCM inside", wav_fmt_extensible(2, 1, 2, 16)},
      {"extensible with an empty extension",
       [] {
         // The extensible tag 0xFFFE with an extension size of 0, so no sub-format names the real
         // encoding.
         Bytes f = wav_fmt(0xFFFE, 1, 2, 16);
         put16(f, 0);
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = riff_file({{"fmt ", c.fmt}, {"data", Bytes(100, 0x11)}});
    std::optional<WavReader> r = open(file);
    ASSERT_TRUE(r);
    // The count comes from the data size and the sample width. For example, for 2-byte A-law, 100
    // / 2 = 50.
    EXPECT_EQ(r->total_sample_count, 100u / r->bytes_per_sample);
    std::vector<std::int16_t> out(r->total_sample_count);
    EXPECT_EQ(decode_wav_s16(*r, out.data(), out.size()), 0u);
  }
}

// ---- chunk layouts ----

TEST(Wav, RiffChunkLayouts) {
  // The base chunk is 16 bytes: PCM, 2 channels, block align 4, 16 bits.
  const Bytes fmt = wav_fmt(1, 2, 4, 16);
  Bytes fmt_ext0 = fmt;  // an 18-byte chunk with an empty extension
  put16(fmt_ext0, 0);
  Bytes fmt_ext0_long = fmt_ext0;  // and two bytes more the reader must step over
  append(fmt_ext0_long, {0xEE, 0xEE});
  Bytes fmt_ext22 = wav_fmt_extensible(1, 2, 4, 16);
  Bytes fmt_ext22_long = fmt_ext22;
  append(fmt_ext22_long, {0xEE, 0xEE, 0xEE});  // odd: a padding byte follows
  // An extension size field of 5, followed by 5 bytes. The reader refuses this size with
  // "extension is 5 bytes".
  Bytes fmt_ext5 = fmt;
  put16(fmt_ext5, 5);
  append(fmt_ext5, Bytes(5, 0));
  const Bytes data = s16_data(kSome);

  struct Case {
    const char* what;
    Bytes file;
    bool accepted;
    const char* reason = "";  // a part of the refusal's reason
  };
  // The stated RIFF sizes are worked out here. With no format chunk, 4 ("WAVE") + 8 + 16 (data) =
  // 28. With fmt and data, 4 + 24 (fmt) + 8 (data header) = 36, which reaches the data chunk's
  // header. 35 falls one byte short of that.
  const Case cases[] = {
      {"plain", riff_file({{"fmt ", fmt}, {"data", data}}), true},
      {"LIST between fmt and data is skipped", simple_riff(kSome, {}, {{"LIST", Bytes(10, 'x')}}),
       true},
      {"odd chunk between fmt and data is skipped with its pad byte",
       simple_riff(kSome, {}, {{"fact", Bytes(5, 'x')}, {"cue ", Bytes(3, 'y')}}), true},
      {"LIST before fmt is refused", simple_riff(kSome, {{"LIST", Bytes(10, 'x')}}), false,
       "the chunk \"LIST\" comes before the format chunk"},
      {"odd JUNK before fmt is skipped with its pad byte",
       simple_riff(kSome, {{"JUNK", Bytes(3, 'j')}}), true},
      {"several JUNK chunks before fmt",
       simple_riff(kSome, {{"JUNK", Bytes(1, 'j')}, {"JUNK", {}}}), true},
      {"empty extension", riff_file({{"fmt ", fmt_ext0}, {"data", data}}), true},
      {"empty extension in a longer chunk", riff_file({{"fmt ", fmt_ext0_long}, {"data", data}}),
       true},
      {"22-byte extension", riff_file({{"fmt ", fmt_ext22}, {"data", data}}), true},
      {"22-byte extension in a longer odd chunk",
       riff_file({{"fmt ", fmt_ext22_long}, {"data", data}}), true},
      {"extension size 5", riff_file({{"fmt ", fmt_ext5}, {"data", data}}), false,
       "extension is 5 bytes"},
      {"no data chunk", riff_file({{"fmt ", fmt}, {"LIST", data}}), false, "without a data chunk"},
      {"no format chunk", riff_file({{"data", data}}), false, "RIFF size 28"},
      {"stated RIFF size 36 is enough", riff_file({{"fmt ", fmt}, {"data", data}}, 36u), true},
      {"stated RIFF size 35", riff_file({{"fmt ", fmt}, {"data", data}}, 35u), false,
       "RIFF size 35"},
      {"form other than WAVE", riff_file({{"fmt ", fmt}, {"data", data}}, {}, "AVI "), false,
       "not \"WAVE\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decode_all(c.file);
    EXPECT_EQ(got.has_value(), c.accepted);
    std::string why;
    EXPECT_EQ(open_wav(WavMemoryStream::over(c.file.data(), c.file.size()), &why).has_value(),
              c.accepted);
    // The default reason "" is found at position 0 of any string, so cases without a reason pass
    // this check whatever the text.
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // The check on `got` as well keeps *got from being read when the outcome differs from what the
    // case expects.
    if (c.accepted && got) {
      EXPECT_EQ(*got, kSome);
    }
  }
  Bytes wrong_magic = simple_riff(kSome);
  // Index 3 is the last letter of "RIFF".
  wrong_magic[3] = 'X';
  EXPECT_FALSE(open(wrong_magic));
  EXPECT_FALSE(open(Bytes{}));
}

TEST(Wav, RejectedSampleLayouts) {
  struct Case {
    const char* what;
    Bytes fmt;
  };
  // Every layout must be refused in both containers, with the same 64 data bytes.
  const Case cases[] = {
      {"0 channels", wav_fmt(1, 0, 4, 16)},
      {"block align below the channel count", wav_fmt(1, 4, 3, 8)},
      {"block align 0", wav_fmt(1, 1, 0, 16)},
      {"2-byte floats", wav_fmt(3, 1, 2, 16)},
      {"3-byte floats", wav_fmt(3, 2, 6, 24)},
      {"16-byte floats", wav_fmt(3, 1, 16, 128)},
      {"5-byte integers", wav_fmt(1, 1, 5, 40)},
      {"8-byte integers", wav_fmt(1, 2, 16, 64)},
      {"8-byte integers behind the extensible tag", wav_fmt_extensible(1, 1, 8, 64)},
      {"2-byte floats behind the extensible tag", wav_fmt_extensible(3, 1, 2, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(open(riff_file({{"fmt ", c.fmt}, {"data", Bytes(64, 0x40)}})));
    EXPECT_FALSE(open(w64_file({{"fmt ", c.fmt}, {"data", Bytes(64, 0x40)}})));
  }
}

TEST(Wav, Wave64ChunksAreAlignedToEightBytes) {
  // Padding runs to the next multiple of 8 for every payload size, before the
  // format chunk and between it and the data.
  for (std::size_t junk = 0; junk <= 17; ++junk) {
    for (std::size_t other : {std::size_t{1}, std::size_t{2}, std::size_t{6}, std::size_t{8},
                              std::size_t{10}, std::size_t{14}}) {
      SCOPED_TRACE("junk " + std::to_string(junk) + ", other " + std::to_string(other));
      const Bytes file = w64_file({{"junk", Bytes(junk, 0xAB)},
                                   {"fmt ", wav_fmt(1, 2, 4, 16)},
                                   {"list", Bytes(other, 0xCD)},
                                   {"data", s16_data(kSome)}});
      auto got = decode_all(file);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, kSome);
    }
  }
  // An odd-sized data chunk at the end needs no padding after it.
  std::vector<std::int16_t> odd = {7, 8, 9};
  auto got = decode_all(w64_file({{"fmt ", wav_fmt(1, 1, 2, 16)}, {"data", s16_data(odd)}}));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, odd);
}

TEST(Wav, Wave64Headers) {
  const std::vector<Chunk> chunks = {{"fmt ", wav_fmt(1, 2, 4, 16)}, {"data", s16_data(kSome)}};
  // 84 is accepted and 83 is refused: one byte below the smallest stated file size that opens.
  EXPECT_TRUE(open(w64_file(chunks, 84)));
  EXPECT_FALSE(open(w64_file(chunks, 83)));
  Bytes bad_file_guid = w64_file(chunks);
  // The last byte of the 16-byte file GUID.
  bad_file_guid[15] = 1;
  EXPECT_FALSE(open(bad_file_guid));
  Bytes bad_form = w64_file(chunks);
  // The form GUID follows the 16-byte file GUID and the 8-byte size, so byte 24 is its first byte.
  bad_form[24] = 'W';
  EXPECT_FALSE(open(bad_form));
  EXPECT_FALSE(open(w64_file({{"list", Bytes(8, 0)}, chunks[0], chunks[1]})))
      << "only padding before fmt";
  // A stated chunk size smaller than its own header.
  EXPECT_FALSE(open(w64_file({chunks[0], {"list", {}, 23}, chunks[1]})));
  EXPECT_FALSE(open(w64_file({{"junk", {}, 0}, chunks[0], chunks[1]})));
}

TEST(Wav, TruncatedHeadersAreRejected) {
  // One RIFF file and one Wave64 file, each with extra chunks, so a cut can fall inside any chunk
  // header or payload.
  for (const Bytes& file : {simple_riff(kSome, {{"JUNK", Bytes(3, 0)}}, {{"LIST", Bytes(4, 0)}}),
                            w64_file({{"junk", Bytes(3, 0)},
                                      {"fmt ", wav_fmt_extensible(1, 2, 4, 16)},
                                      {"data", s16_data(kSome)}})}) {
    // The data payload is last and is 16 bytes, a multiple of both 2 and 8, so no padding follows
    // it.
    const std::size_t data_start = file.size() - kSome.size() * 2;
    for (std::size_t len = 0; len < data_start; ++len) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));
      EXPECT_FALSE(open(cut)) << "length " << len;
    }
    // A file cut exactly where the data begins still opens, even though no sample bytes remain.
    EXPECT_TRUE(open(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(data_start))));
  }
}

TEST(Wav, DataChunkLongerThanTheFileDecodesWhatExists) {
  const Bytes data = s16_data(kSome);
  Bytes odd_tail = data;
  odd_tail.push_back(0x77);  // half a sample at the end is never decoded
  struct Case {
    const char* what;
    Bytes file;
    Bytes present;
  };
  const Case cases[] = {
      {"RIFF, 1000 bytes stated", riff_file({{"fmt ", wav_fmt(1, 2, 4, 16)}, {"data", data, 1000}}),
       data},
      {"RIFF, 4 GiB stated",
       riff_file({{"fmt ", wav_fmt(1, 2, 4, 16)}, {"data", data, 0xFFFFFFFF}}), data},
      {"RIFF, ragged end",
       [&] {
         // odd_tail is 17 bytes, so riff_file adds a pad byte. Dropping it leaves 8 whole samples
         // and one stray byte.
         Bytes f = riff_file({{"fmt ", wav_fmt(1, 2, 4, 16)}, {"data", odd_tail, 0x10000}});
         f.pop_back();  // the pad byte: the file ends in half a sample
         return f;
       }(),
       data},
      {"Wave64, 2^62 bytes stated",
       w64_file({{"fmt ", wav_fmt(1, 2, 4, 16)}, {"data", data, std::uint64_t{1} << 62}}), data},
      {"Wave64, largest size",
       w64_file({{"fmt ", wav_fmt(1, 2, 4, 16)}, {"data", data, ~std::uint64_t{0}}}), data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<WavReader> r = open(c.file);
    ASSERT_TRUE(r);
    // The count comes from the bytes present, not the stated size. For example, 16 bytes / 2 = 8.
    EXPECT_EQ(r->total_sample_count, kSome.size());
    auto got = decode_all(c.file);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, kSome);
  }
  // A data chunk stated shorter than the file ends where it says.
  auto got = decode_all(riff_file({{"fmt ", wav_fmt(1, 2, 4, 16)}, {"data", data, 6}}));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<std::int16_t>(kSome.begin(), kSome.begin() + 3));
}

TEST(Wav, DecodingContinuesAcrossCalls) {
  // 10007 samples is not a multiple of any step below.
  std::vector<std::int16_t> samples(10007);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 37);
  for (const Bytes& file :
       {riff_file({{"fmt ", wav_fmt(1, 1, 2, 16)}, {"data", s16_data(samples)}}),
        [&] {  // the same samples as unsigned bytes, 4 to a 32-bit sample
          Bytes d;
          // Each value sits in the top half of a 32-bit sample. Keeping the top two bytes brings
          // back exactly s.
          for (std::int16_t s : samples) put32(d, static_cast<std::uint32_t>(s) << 16);
          return riff_file({{"fmt ", wav_fmt(1, 1, 4, 32)}, {"data", d}});
        }()}) {
    std::optional<WavReader> r = open(file);
    ASSERT_TRUE(r);
    std::vector<std::int16_t> got;
    // Big enough for the largest step.
    std::int16_t piece[5000];
    // The running totals are 1, 3, 4098 and 8194. The 4097 call then returns only 1813 samples,
    // the two 5000 calls return 0, and the sum is still 10007.
    for (std::size_t step : {1, 2, 4095, 4096, 4097, 5000, 5000}) {
      const std::size_t n = decode_wav_s16(*r, piece, step);
      got.insert(got.end(), piece, piece + n);
    }
    EXPECT_EQ(got, samples);
  }
}

// Seeded random damage: whatever the headers say, opening and decoding stay
// inside the bytes and never produce more samples than the file can hold. Run
// under the address sanitizer, any stray read shows.
TEST(Wav, DamagedFilesStayInsideTheirBytes) {
  std::vector<std::int16_t> samples(300);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 101);
  // Five sources: RIFF PCM with extra chunks, extensible float, A-law, 3-channel 24-bit Wave64,
  // and Wave64 doubles.
  const Bytes originals[] = {
      simple_riff(samples, {{"JUNK", Bytes(3, 0)}}, {{"LIST", Bytes(9, 0)}}),
      riff_file({{"fmt ", wav_fmt_extensible(3, 2, 8, 32)},
                 {"data", bytes_of(std::vector<float>(64, 0.25f))}}),
      riff_file({{"fmt ", wav_fmt(6, 1, 1, 8)}, {"data", Bytes(77, 0x13)}}),
      w64_file({{"junk", Bytes(5, 0)}, {"fmt ", wav_fmt(1, 3, 9, 24)}, {"data", Bytes(99, 0x42)}}),
      w64_file({{"fmt ", wav_fmt(3, 1, 8, 64)}, {"data", bytes_of(std::vector<double>(20, -0.5))}}),
  };
  // A fixed seed, so every run makes the same damage.
  std::mt19937 rng(20261216);
  int opened = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes b = originals[round % 5];
    // Between 1 and 6 edits per round.
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: b[at] = (rng() % 2) ? 0xFF : 0x00; break;
        // Cuts the file at `at`. This can empty it.
        default: b.resize(at); break;
      }
      // Stops on an empty file, since rng() % b.size() would then divide by zero.
      if (b.empty()) break;
    }
    // An exact-size heap copy, so that one byte too far is caught.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[b.size() + (b.empty() ? 1 : 0)]);
    if (!b.empty()) std::memcpy(exact.get(), b.data(), b.size());
    std::optional<WavReader> r = open_wav(WavMemoryStream::over(exact.get(), b.size()));
    if (!r) continue;
    ++opened;
    // A sample takes at least one byte, so a count above the byte count means the header was
    // trusted beyond the bytes present.
    ASSERT_LE(r->total_sample_count, b.size());
    // One slot more than the count, so a decoder writing past its count would show in the return
    // value.
    std::vector<std::int16_t> out(r->total_sample_count + 1);
    EXPECT_LE(decode_wav_s16(*r, out.data(), out.size()), r->total_sample_count);
  }
  // At least 100 of the 4000 damaged files must open, so the decoding half of the test really
  // runs.
  EXPECT_GT(opened, 100);
}

}  // namespace
}  // namespace bw
