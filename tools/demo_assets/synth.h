// A small synthesizer for the sample demo's music: drums, bass, pads, arpeggios and a
// lead, rendered into seamless loops and written as 16-bit stereo 22050 Hz WAV files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bw::demo {

// One music piece as 16-bit interleaved stereo at 22050 frames per second.
struct Piece {
  std::string name;  // file name in the demo data, e.g. "music_intro.wav"
  std::vector<std::int16_t> samples;
};

// Every piece of the demo. Same bytes on every run: noise comes from a fixed-seed generator.
std::vector<Piece> make_music();

// The RIFF WAVE file (PCM, 2 channels, 22050 Hz, 16 bits) holding the samples.
std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples);

}  // namespace bw::demo
