#include "audio/vorbis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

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
  int error = 0;
  std::unique_ptr<stb_vorbis, Closer> v(
      stb_vorbis_open_memory(bytes.data(), static_cast<int>(bytes.size()), &error, nullptr));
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
    left = resampler.process(audio.left);
    l = &left;
    if (mono) {
      r = &left;
    } else {
      right = resampler.process(audio.right);
      r = &right;
    }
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
