#include "audio/vorbis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "audio/resample.h"
#include "audio/sound.h"

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_INTEGER_CONVERSION
#include "stb_vorbis.h"

namespace bw {

namespace {

constexpr std::uint32_t kMinRate = 1000;
constexpr std::uint32_t kMaxRate = 768000;
// The decoder's memory: it starts at kFirstArena and doubles while the setup
// headers ask for more, up to kMaxArena.
constexpr int kFirstArena = 1 << 20;
constexpr int kMaxArena = 64 << 20;

std::string explain(int error) {
  switch (error) {
    case VORBIS_outofmem: return "not enough memory to decode the Ogg Vorbis stream";
    case VORBIS_feature_not_supported: return "an Ogg Vorbis stream of the old floor 0 kind";
    case VORBIS_too_many_channels: return "an Ogg Vorbis stream with more than 16 channels";
    case VORBIS_unexpected_eof: return "the Ogg Vorbis data ends early";
    case VORBIS_invalid_setup: return "the Ogg Vorbis setup header is damaged";
    case VORBIS_invalid_stream: return "the Ogg Vorbis stream is damaged";
    case VORBIS_missing_capture_pattern:
    case VORBIS_invalid_stream_structure_version:
    case VORBIS_continued_packet_flag_invalid:
    case VORBIS_incorrect_stream_serial_number:
    case VORBIS_invalid_first_page: return "the Ogg pages are damaged";
    case VORBIS_bad_packet_type: return "the Ogg stream does not start with Vorbis headers";
    case VORBIS_ogg_skeleton_not_supported: return "an Ogg file with a Skeleton stream first";
    default: break;
  }
  return "the Ogg Vorbis data is damaged (error " + std::to_string(error) + ")";
}

// The comment header (the stream's second packet), checked before the decoder reads
// it: the decoder takes the vendor string's length and the comment count on trust,
// and a length past the packet's end makes it write outside what it reserved. Every
// length must lie within the packet, so the packet must be there whole.
bool comment_header_fits(std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> packet;
  int index = 0;  // the packet being read: 0 identification, 1 comments
  bool whole = false;
  std::size_t p = 0;
  while (!whole && b.size() - p >= 27 && std::memcmp(&b[p], "OggS", 4) == 0) {
    const std::size_t segments = b[p + 26];
    if (b.size() - p - 27 < segments) break;
    const std::uint8_t* lacing = &b[p + 27];
    std::size_t data = p + 27 + segments;
    for (std::size_t i = 0; i < segments && !whole; ++i) {
      const std::size_t n = std::min<std::size_t>(lacing[i], b.size() - data);
      if (index == 1) packet.insert(packet.end(), b.data() + data, b.data() + data + n);
      data += n;
      if (lacing[i] < 255) whole = index++ == 1;
    }
    p = data;
  }
  if (!whole) return false;
  std::size_t at = 7;  // after the packet type and "vorbis"
  const auto u32 = [&](std::uint64_t& v) {
    if (packet.size() - at < 4) return false;
    v = packet[at] | std::uint64_t{packet[at + 1]} << 8 | std::uint64_t{packet[at + 2]} << 16 |
        std::uint64_t{packet[at + 3]} << 24;
    at += 4;
    return true;
  };
  std::uint64_t length = 0, count = 0;
  if (packet.size() < at || !u32(length) || length > packet.size() - at) return false;
  at += static_cast<std::size_t>(length);
  if (!u32(count) || count > (packet.size() - at) / 4) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!u32(length) || length > packet.size() - at) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

struct Closer {
  void operator()(stb_vorbis* v) const { stb_vorbis_close(v); }
};

}  // namespace

bool is_ogg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0;
}

std::pair<int, int> vorbis_front_channels(int channels) {
  switch (channels) {
    case 1: return {0, 0};
    case 3:
    case 5:
    case 6:
    case 7:
    case 8: return {0, 2};  // left, centre, right, ...
    default: return {0, 1};
  }
}

bool decode_vorbis(std::span<const std::uint8_t> bytes, VorbisAudio& out, std::string& why,
                   std::uint64_t max_samples) {
  if (!is_ogg(bytes)) {
    why = bytes.empty() ? "the file is empty" : "not an Ogg file";
    return false;
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    why = "the file is over 2 GiB";
    return false;
  }
  if (!comment_header_fits(bytes)) {
    why = "the Ogg Vorbis comment header is damaged or missing";
    return false;
  }
  // The decoder takes all its memory from one block of ours: a damaged stream that
  // stops it half-way through its setup leaves nothing behind, and its per-frame
  // scratch space does not come from the stack. The block must outlive the decoder.
  std::unique_ptr<char[]> arena;
  std::unique_ptr<stb_vorbis, Closer> v;
  int error = 0;
  for (int arena_size = kFirstArena;; arena_size *= 2) {
    arena.reset(new (std::nothrow) char[static_cast<std::size_t>(arena_size)]);
    if (!arena) {
      why = explain(VORBIS_outofmem);
      return false;
    }
    const stb_vorbis_alloc alloc{arena.get(), arena_size};
    error = 0;
    v.reset(stb_vorbis_open_memory(bytes.data(), static_cast<int>(bytes.size()), &error, &alloc));
    if (v || error != VORBIS_outofmem || arena_size >= kMaxArena) break;
  }
  if (!v) {
    why = explain(error);
    return false;
  }
  const stb_vorbis_info info = stb_vorbis_get_info(v.get());
  if (info.channels < 1) {
    why = "an Ogg Vorbis stream without channels";
    return false;
  }
  if (info.sample_rate < kMinRate || info.sample_rate > kMaxRate) {
    why = "an Ogg Vorbis sample rate of " + std::to_string(info.sample_rate) +
          " Hz, outside 1000 to 768000";
    return false;
  }
  const std::uint64_t channels = static_cast<std::uint64_t>(info.channels);
  // The length the last page states (0 when it cannot be found); what the stream
  // really holds is counted again while decoding.
  const std::uint64_t stated = stb_vorbis_stream_length_in_samples(v.get());
  const auto too_long = [&](std::uint64_t frames) {
    if (frames * channels <= max_samples) return false;
    why = max_samples == kMaxVorbisSamples
              ? "the Ogg Vorbis stream is over 2^31 samples long"
              : "the Ogg Vorbis stream is over " + std::to_string(max_samples) + " samples long";
    return true;
  };
  if (too_long(stated)) return false;

  VorbisAudio result;
  result.sample_rate = info.sample_rate;
  result.channels = info.channels;
  const auto [l, r] = vorbis_front_channels(info.channels);
  const bool mono = info.channels == 1;
  // A stated length is a claim; reserving follows it only as far as is cheap.
  const std::size_t reserve = static_cast<std::size_t>(std::min<std::uint64_t>(stated, 1u << 22));
  result.left.reserve(reserve);
  if (!mono) result.right.reserve(reserve);
  for (;;) {
    int got_channels = 0;
    float** pcm = nullptr;
    const int n = stb_vorbis_get_frame_float(v.get(), &got_channels, &pcm);
    if (n <= 0) break;
    if (got_channels != info.channels) break;
    if (too_long(result.left.size() + static_cast<std::uint64_t>(n))) return false;
    result.left.insert(result.left.end(), pcm[l], pcm[l] + n);
    if (!mono) result.right.insert(result.right.end(), pcm[r], pcm[r] + n);
  }
  if (result.left.empty()) {
    const int e = stb_vorbis_get_error(v.get());
    why = e > VORBIS_need_more_data && e != VORBIS_cant_find_last_page
              ? explain(e)
              : "the Ogg Vorbis stream holds no audio";
    return false;
  }
  out = std::move(result);
  return true;
}

std::int16_t float_to_s16(float v) {
  if (std::isnan(v)) return 0;
  const double s = std::nearbyint(static_cast<double>(v) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(s, -32768.0, 32767.0));
}

bool vorbis_to_mix(const VorbisAudio& audio, std::vector<std::int16_t>& samples, std::string& why) {
  const bool mono = audio.right.empty();
  if (audio.sample_rate == 0 || (!mono && audio.right.size() != audio.left.size())) {
    why = "no decoded audio";
    return false;
  }
  std::vector<float> left, right;
  const std::vector<float>* l = &audio.left;
  const std::vector<float>* r = mono ? &audio.left : &audio.right;
  if (audio.sample_rate != static_cast<std::uint32_t>(kMixRate)) {
    const Resampler resampler(audio.sample_rate, kMixRate);
    if (resampler.output_frames(audio.left.size()) * 2 > kMaxVorbisSamples) {
      why = "the sound would be over 2^31 samples long at 22050 Hz";
      return false;
    }
    if (mono) {
      left = resampler.process(audio.left);
      r = &left;
    } else {
      // The channels are independent: the right one converts on a second thread
      // (the same arithmetic, so the same samples), which makes a long track load in
      // about half the time. Without a thread the two run one after the other.
      bool right_failed = false;
      std::thread helper;
      try {
        helper = std::thread([&] {
          try {
            right = resampler.process(audio.right);
          } catch (const std::bad_alloc&) {
            right_failed = true;
          }
        });
      } catch (const std::system_error&) {
        right = resampler.process(audio.right);
      }
      struct Join {
        std::thread& t;
        ~Join() {
          if (t.joinable()) t.join();
        }
      } join{helper};
      left = resampler.process(audio.left);
      if (helper.joinable()) helper.join();
      if (right_failed) throw std::bad_alloc();
      r = &right;
    }
    l = &left;
  } else if (audio.left.size() * std::uint64_t{2} > kMaxVorbisSamples) {
    why = "the sound would be over 2^31 samples long";
    return false;
  }
  std::vector<std::int16_t> result(l->size() * 2);
  for (std::size_t i = 0; i < l->size(); ++i) {
    result[2 * i] = float_to_s16((*l)[i]);
    result[2 * i + 1] = float_to_s16((*r)[i]);
  }
  samples = std::move(result);
  return true;
}

bool load_vorbis(std::span<const std::uint8_t> bytes, Sound& out, std::string& why) {
  VorbisAudio audio;
  if (!decode_vorbis(bytes, audio, why)) return false;
  return vorbis_to_mix(audio, out.samples, why);
}

}  // namespace bw
