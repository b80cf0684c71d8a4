// WAV decoding as Sound.load does it, and the reader on its own in small steps, so a
// decode that stops and resumes mid-frame is covered too.
#include <cstdint>
#include <optional>

#include "audio/sound.h"
#include "audio/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return -1;
  {
    bw::SoundModule sounds;
    sounds.load_bytes(data, size);
  }
  std::optional<bw::WavReader> reader = bw::open_wav(bw::WavMemoryStream::over(data, size));
  if (reader) {
    std::int16_t buffer[37];
    while (std::size_t n = bw::decode_wav_s16(*reader, buffer, 37)) {
      if (n > 37) __builtin_trap();
    }
    bw::release_wav(reader);
  }
  return 0;
}
