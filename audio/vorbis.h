// Ogg Vorbis files, decoded whole and turned into the mixer's format: 16-bit stereo
// at kMixRate (22050) frames per second, the samples a WAV file gives a Sound.
//
// Recognised by "OggS" at the start. The decoder's float output is kept per channel
// first (VorbisAudio); the mixer's format is made from it in a second step:
//   - channels: mono is played on both sides; of more channels the front left and
//     front right are kept, in Vorbis order: 0 and 1 for 2 and 4 channels, 0 and 2
//     for 3, 5, 6, 7 and 8 channels (the centre sits between them), 0 and 1 for
//     more than 8, whose order the format leaves to the application;
//   - rate: other rates go through the band-limited Resampler (resample.h);
//   - samples: scaled by 32768, rounded to nearest (ties to even) and clamped.
//
// Limits hold before the samples are stored: a stream whose stated length is over
// 2^31 samples (all channels), or whose result would be over 2^31 samples, is
// refused, and so are rates outside 1000 to 768000 Hz. A damaged file fails with a
// reason, never a crash; damage after the first audio packets (a cut file, a bad
// page) ends the audio where the decoder lost the stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bw {

struct Sound;

inline constexpr std::uint64_t kMaxVorbisSamples = std::uint64_t{1} << 31;

// True when the bytes start an Ogg stream.
bool is_ogg(std::span<const std::uint8_t> bytes);

// The decoder's output for the two channels kept; `right` is empty for mono.
struct VorbisAudio {
  std::uint32_t sample_rate = 0;
  int channels = 0;  // in the file
  std::vector<float> left, right;
};

// The file's channels that stand for front left and front right (equal for mono).
std::pair<int, int> vorbis_front_channels(int channels);

// Decodes a whole Ogg Vorbis file. False, with `why` saying what is wrong, for
// anything else, and for a stream longer than `max_samples` (all channels counted).
bool decode_vorbis(std::span<const std::uint8_t> bytes, VorbisAudio& out, std::string& why,
                   std::uint64_t max_samples = kMaxVorbisSamples);

// One float sample as a 16-bit one: v * 32768, rounded, clamped.
std::int16_t float_to_s16(float v);

// The mixer's interleaved stereo at kMixRate from decoded audio. False (with `why`)
// when the result would be over the limits.
bool vorbis_to_mix(const VorbisAudio& audio, std::vector<std::int16_t>& samples, std::string& why);

// Both steps, filling the samples of `out` (its position and volume are not
// touched). False, with `out` untouched, on any failure.
bool load_vorbis(std::span<const std::uint8_t> bytes, Sound& out, std::string& why);

}  // namespace bw
