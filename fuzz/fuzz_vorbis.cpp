// Ogg Vorbis decoding and the conversion to the mixer's format, as a loader will do
// them: an accepted file gives whole stereo frames, a refused one says why.
#include <cstdint>
#include <span>
#include <string>

#include "audio/sound.h"
#include "audio/vorbis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return -1;
  const std::span<const std::uint8_t> bytes(data, size);
  bw::VorbisAudio audio;
  std::string why;
  // Small inputs can stand for hours of audio; the length limit itself is a unit
  // test's, and here a few minutes keep every run quick.
  if (!bw::decode_vorbis(bytes, audio, why, std::uint64_t{1} << 24)) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  if (!audio.right.empty() && audio.right.size() != audio.left.size()) __builtin_trap();
  bw::Sound snd;
  if (bw::vorbis_to_mix(audio, snd.samples, why)) {
    if (snd.samples.size() % 2 != 0) __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}
