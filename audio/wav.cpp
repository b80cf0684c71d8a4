#include "audio/wav.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "data/reader.h"

namespace bw {

namespace {

using Guid = std::array<std::uint8_t, 16>;

// Wave64 chunk identifiers: a four-letter code followed by one shared tail, which
// is how the format's GUIDs come out in their little-endian field order.
constexpr Guid wave64_guid(const char (&code)[5]) {
  return Guid{static_cast<std::uint8_t>(code[0]),
              static_cast<std::uint8_t>(code[1]),
              static_cast<std::uint8_t>(code[2]),
              static_cast<std::uint8_t>(code[3]),
              0xF3,
              0xAC,
              0xD3,
              0x11,
              0x8C,
              0xD1,
              0x00,
              0xC0,
              0x4F,
              0x8E,
              0xDB,
              0x8A};
}

constexpr Guid kW64File = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr Guid kW64Form = wave64_guid("wave");
constexpr Guid kW64Junk = wave64_guid("junk");
constexpr Guid kW64Format = wave64_guid("fmt ");
constexpr Guid kW64Data = wave64_guid("data");

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) {
  return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// A chunk header as read: RIFF identifiers occupy the first four bytes of `id`.
struct ChunkHeader {
  Guid id{};
  std::uint64_t payload = 0;
  std::uint64_t padding = 0;
};

// A chunk header as read; false (and the cursor's failure) when the file ends
// inside it or a Wave64 size does not even cover the header.
bool read_chunk_header(ByteReader& in, WavContainer container, ChunkHeader& h,
                       const char* ends_early) {
  std::uint8_t raw[24];
  if (container == WavContainer::riff) {
    if (!in.read(raw, 8, ends_early)) return false;
    h.id = Guid{};
    std::memcpy(h.id.data(), raw, 4);
    h.payload = le32(raw + 4);
    h.padding = h.payload & 1;
    return true;
  }
  if (!in.read(raw, 24, ends_early)) return false;
  std::memcpy(h.id.data(), raw, 16);
  std::uint64_t stored = le64(raw + 16);
  // The stored size counts this header; one that does not is no chunk at all.
  if (stored < 24)
    return in.fail("Wave64 header: a chunk states a size of " + std::to_string(stored) +
                   ", below its own 24-byte header");
  h.payload = stored - 24;
  // Wave64 keeps every chunk on an 8-byte boundary.
  h.padding = (8 - h.payload % 8) % 8;
  return true;
}

bool is_chunk(const ChunkHeader& h, WavContainer container, const char (&riff)[5],
              const Guid& w64) {
  if (container == WavContainer::wave64) return h.id == w64;
  return std::memcmp(h.id.data(), riff, 4) == 0;
}

// Moves on by `n` bytes, stopping at the end without a failure: a chunk may claim
// more than the file holds, and what should follow it is then simply not found.
void skip_within(ByteReader& in, std::uint64_t n) {
  in.seek(n >= in.left() ? in.size() : in.pos() + static_cast<std::size_t>(n));
}

void skip_chunk(ByteReader& in, const ChunkHeader& h) {
  skip_within(in, h.payload);
  skip_within(in, h.padding);
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Whether the derived sample layout is one we can decode without reading past a
// sample, or one that decodes to nothing harmlessly.
bool acceptable_layout(const WavFormat& f, std::uint16_t translated_tag) {
  if (f.channels == 0 || f.block_align < f.channels) return false;
  const unsigned bytes = f.block_align / f.channels;
  if (translated_tag == kWavTagPcm && bytes > 4) return false;
  if (translated_tag == kWavTagFloat && bytes != 4 && bytes != 8) return false;
  return true;
}

// Raw sample bytes of up to `count` samples; returns whole samples read.
std::uint64_t read_raw(WavReader& r, void* dest, std::uint64_t count) {
  const std::uint64_t bps = r.bytes_per_sample;
  const std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t bytes = count > max32 / bps ? (max32 / bps) * bps : count * bps;
  if (r.bytes_remaining < bytes) bytes = r.bytes_remaining;
  const std::uint32_t got = r.stream.read(dest, static_cast<std::uint32_t>(bytes));
  r.bytes_remaining -= got;
  return got / bps;
}

// Float samples scaled to the 32-bit range; at or beyond ±1.0 they stay at its
// ends instead of leaving it, and NaN is silence.
template <typename T>
std::int32_t float_to_s32(T v) {
  const T scaled = v * static_cast<T>(2147483648.0);
  if (scaled >= static_cast<T>(2147483648.0)) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= static_cast<T>(-2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  if (scaled != scaled) return 0;
  return static_cast<std::int32_t>(scaled);
}

struct G711Tables {
  std::int16_t alaw[256];
  std::int16_t mulaw[256];
};

// The G.711 expansions, computed once from the companding rules: A-law inverts
// the even bits and codes segment and step; µ-law inverts all bits and adds a bias.
const G711Tables& g711() {
  static const G711Tables tables = [] {
    G711Tables t{};
    for (int i = 0; i < 256; ++i) {
      const int a = i ^ 0x55;
      int mag = (a & 0x0F) << 4;
      const int seg = (a & 0x70) >> 4;
      if (seg == 0) {
        mag += 8;
      } else {
        mag = (mag + 0x108) << (seg - 1);
      }
      t.alaw[i] = static_cast<std::int16_t>((a & 0x80) ? mag : -mag);

      const int u = ~i & 0xFF;
      const int lin = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
      t.mulaw[i] = static_cast<std::int16_t>((u & 0x80) ? 0x84 - lin : lin - 0x84);
    }
    return t;
  }();
  return tables;
}

// Converts `n` raw samples of `bytes` bytes each. The caller has checked that the
// tag and size have a conversion.
void convert_to_s32(std::uint16_t tag, unsigned bytes, const std::uint8_t* in, std::size_t n,
                    std::int32_t* out) {
  if (tag == kWavTagPcm) {
    switch (bytes) {
      case 1:
        for (std::size_t i = 0; i < n; ++i)
          out[i] = (static_cast<std::int32_t>(in[i]) - 128) * (1 << 24);
        return;
      case 2:
        for (std::size_t i = 0; i < n; ++i)
          out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(le16(in + 2 * i)) << 16);
        return;
      case 3:
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t* p = in + 3 * i;
          const std::uint32_t v = static_cast<std::uint32_t>(p[0]) |
                                  static_cast<std::uint32_t>(p[1]) << 8 |
                                  static_cast<std::uint32_t>(p[2]) << 16;
          out[i] = static_cast<std::int32_t>(v << 8);
        }
        return;
      default:
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int32_t>(le32(in + 4 * i));
        return;
    }
  }
  if (tag == kWavTagFloat) {
    if (bytes == 4) {
      for (std::size_t i = 0; i < n; ++i) {
        float f;
        std::memcpy(&f, in + 4 * i, 4);
        out[i] = float_to_s32(f);
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        double d;
        std::memcpy(&d, in + 8 * i, 8);
        out[i] = float_to_s32(d);
      }
    }
    return;
  }
  const std::int16_t* table = tag == kWavTagAlaw ? g711().alaw : g711().mulaw;
  for (std::size_t i = 0; i < n; ++i) out[i] = table[in[i]] * (1 << 16);
}

bool has_conversion(std::uint16_t tag, unsigned bytes) {
  switch (tag) {
    case kWavTagPcm: return bytes >= 1 && bytes <= 4;
    case kWavTagFloat: return bytes == 4 || bytes == 8;
    case kWavTagAlaw:
    case kWavTagMulaw: return bytes == 1;
    default: return false;
  }
}

}  // namespace

// ---- stream ----

WavMemoryStream WavMemoryStream::over(const std::uint8_t* data, std::size_t size) {
  WavMemoryStream s;
  s.data = data;
  s.size = static_cast<std::uint32_t>(
      std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
  return s;
}

std::uint32_t WavMemoryStream::read(void* dest, std::uint32_t n) {
  const std::uint32_t count = std::min(n, left());
  if (count > 0) std::memcpy(dest, data + position, count);
  position += count;
  return count;
}

void WavMemoryStream::seek(std::int64_t offset) {
  if (offset >= 0) {
    skip(static_cast<std::uint64_t>(offset));
  } else {
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    position = back >= position ? 0 : position - static_cast<std::uint32_t>(back);
  }
}

void WavMemoryStream::skip(std::uint64_t n) {
  position = n >= left() ? size : position + static_cast<std::uint32_t>(n);
}

// ---- opening ----

std::optional<WavReader> open_wav(WavMemoryStream stream, std::string* why) {
  // The headers are read through one cursor that keeps the first failure's reason;
  // the reader's stream then stands where the cursor stopped, at the first sample.
  ByteReader in(stream.data + stream.position, stream.left());
  auto fail = [&](const std::string& reason = {}) -> std::optional<WavReader> {
    if (!reason.empty()) in.fail(reason);
    if (why) *why = in.failure();
    return std::nullopt;
  };
  WavReader r;
  r.stream = stream;

  // Container and form.
  std::uint8_t head[16];
  if (!in.read(head, 4, "not a WAV file (shorter than its first identifier)")) return fail();
  if (std::memcmp(head, "RIFF", 4) == 0) {
    r.container = WavContainer::riff;
    std::uint8_t rest[8];
    if (!in.read(rest, 8, "WAV header: the file ends inside the RIFF header")) return fail();
    if (std::memcmp(rest + 4, "WAVE", 4) != 0)
      return fail("a RIFF file, but not a WAV file (its form is not \"WAVE\")");
    if (le32(rest) < 36)
      return fail("WAV header: the RIFF size " + std::to_string(le32(rest)) +
                  " is too small for a WAV file (at least 36)");
  } else if (std::memcmp(head, "riff", 4) == 0) {
    r.container = WavContainer::wave64;
    const char* not_w64 = "not a WAV file (it starts with \"riff\" but not the Wave64 identifier)";
    if (!in.read(head + 4, 12, not_w64)) return fail();
    if (std::memcmp(head, kW64File.data(), 16) != 0) return fail(not_w64);
    std::uint8_t rest[24];
    if (!in.read(rest, 24, "Wave64 header: the file ends inside it")) return fail();
    if (std::memcmp(rest + 8, kW64Form.data(), 16) != 0)
      return fail("a Wave64 file whose form is not \"wave\"");
    if (le64(rest) < 84) return fail("Wave64 header: the file size it states is below 84");
  } else {
    return fail(
        "not a WAV file (it does not start with \"RIFF\"); Sound.load reads WAV, Wave64 and "
        "Ogg Vorbis files");
  }
  const WavContainer c = r.container;

  // Only padding may come before the format chunk.
  ChunkHeader h;
  const char* no_format = "WAV header: the file ends before the format chunk";
  if (!read_chunk_header(in, c, h, no_format)) return fail();
  while (is_chunk(h, c, "JUNK", kW64Junk)) {
    skip_chunk(in, h);
    if (!read_chunk_header(in, c, h, no_format)) return fail();
  }
  if (!is_chunk(h, c, "fmt ", kW64Format)) {
    std::string id;
    for (int i = 0; i < 4; ++i) {
      const char ch = static_cast<char>(h.id[static_cast<std::size_t>(i)]);
      id += (ch >= ' ' && ch <= '~') ? ch : '?';
    }
    return fail("WAV header: the chunk \"" + id +
                "\" comes before the format chunk (only padding may)");
  }

  // The 16 basic bytes are read whatever the chunk claims: a shorter chunk lends
  // the bytes that follow it.
  std::uint8_t fmt[22];
  const char* short_format = "WAV header: the file ends inside the format chunk";
  if (!in.read(fmt, 16, short_format)) return fail();
  WavFormat& f = r.format;
  f.format_tag = le16(fmt);
  f.channels = le16(fmt + 2);
  f.sample_rate = le32(fmt + 4);
  f.average_bytes_per_second = le32(fmt + 8);
  f.block_align = le16(fmt + 12);
  f.bits_per_sample = le16(fmt + 14);
  if (h.payload > 16) {
    if (!in.read(fmt, 2, short_format)) return fail();
    f.extension_size = le16(fmt);
    if (f.extension_size == 0) {
      skip_within(in, saturating_sub(h.payload, 18));
    } else if (f.extension_size == 22) {
      if (!in.read(fmt, 22, short_format)) return fail();
      f.valid_bits_per_sample = le16(fmt);
      f.channel_mask = le32(fmt + 2);
      std::memcpy(f.sub_format.data(), fmt + 6, 16);
      skip_within(in, saturating_sub(h.payload, 40));
    } else {
      return fail("WAV header: the format extension is " + std::to_string(f.extension_size) +
                  " bytes (0 or 22 are read)");
    }
  }
  skip_within(in, h.padding);

  const std::uint16_t tag = f.format_tag == kWavTagExtensible ? le16(f.sub_format.data())
                                                              : f.format_tag;
  if (!acceptable_layout(f, tag)) {
    if (f.channels == 0) return fail("WAV format: 0 channels");
    if (f.block_align < f.channels)
      return fail("WAV format: a block of " + std::to_string(f.block_align) + " bytes for " +
                  std::to_string(f.channels) + " channels");
    return fail("WAV format: " + std::to_string(8 * (f.block_align / f.channels)) + "-bit " +
                (tag == kWavTagFloat ? "float" : "integer") +
                " samples are not read (integers of 8 to 32 bits, floats of 32 or 64)");
  }

  // Everything else up to the data chunk is skipped.
  for (;;) {
    if (!read_chunk_header(in, c, h, "WAV file without a data chunk")) return fail();
    if (is_chunk(h, c, "data", kW64Data)) break;
    skip_chunk(in, h);
  }

  r.sample_rate = f.sample_rate;
  r.channels = f.channels;
  r.bits_per_sample = f.bits_per_sample;
  r.bytes_per_sample = static_cast<std::uint16_t>(f.block_align / f.channels);
  r.translated_format_tag = tag;
  r.stream.position += static_cast<std::uint32_t>(in.pos());
  // A size beyond the end of the file is a damaged header: the data is what exists.
  r.bytes_remaining = std::min<std::uint64_t>(h.payload, in.left());
  r.total_sample_count = r.bytes_remaining / r.bytes_per_sample;
  return r;
}

// ---- decoding ----

std::size_t decode_wav_s32(WavReader& r, std::int32_t* dest, std::size_t count) {
  const unsigned bytes = r.bytes_per_sample;
  const std::uint16_t tag = r.translated_format_tag;
  if (!has_conversion(tag, bytes)) return 0;
  constexpr std::size_t kMaxCount = 1073741823;  // count × 4 bytes must fit in 32 bits
  count = std::min(count, kMaxCount);

  if (tag == kWavTagPcm && bytes == 4) {
    // Stored little-endian, as the destination is on every machine we build for.
    return static_cast<std::size_t>(read_raw(r, dest, count));
  }

  constexpr unsigned kPieceBytes = 4096;
  std::uint8_t piece[kPieceBytes];
  const std::size_t piece_samples = kPieceBytes / bytes;
  std::size_t done = 0;
  while (done < count) {
    const std::size_t want = std::min(piece_samples, count - done);
    const std::size_t got = static_cast<std::size_t>(read_raw(r, piece, want));
    if (got == 0) break;
    convert_to_s32(tag, bytes, piece, got, dest + done);
    done += got;
  }
  return done;
}

bool wav_has_conversion(const WavReader& r) {
  return has_conversion(r.translated_format_tag, r.bytes_per_sample);
}

std::size_t decode_wav_s16(WavReader& r, std::int16_t* dest, std::size_t count) {
  constexpr std::size_t kPiece = 4096;
  std::int32_t wide[kPiece];
  std::size_t done = 0;
  while (done < count) {
    const std::size_t got = decode_wav_s32(r, wide, std::min(kPiece, count - done));
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) dest[done + i] = static_cast<std::int16_t>(wide[i] >> 16);
    done += got;
  }
  return done;
}

void release_wav(std::optional<WavReader>& reader) { reader.reset(); }

std::int16_t alaw_to_linear(std::uint8_t byte) { return g711().alaw[byte]; }
std::int16_t mulaw_to_linear(std::uint8_t byte) { return g711().mulaw[byte]; }

}  // namespace bw
