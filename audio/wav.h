// WAV decoding: RIFF "WAVE" and Wave64 files held in memory, turned into signed
// 16-bit samples.
//
// Encodings: integer PCM of 1 to 4 bytes, IEEE float of 4 or 8 bytes, G.711 A-law
// and µ-law, plain or behind the extensible format tag. Every sample goes through a
// signed 32-bit intermediate; the 16-bit result is its upper half. The channel
// count and sample rate are reported but nothing is resampled or remixed.
//
// Damaged files never make the reader look outside the bytes it was given: header
// numbers are capped by what the file holds, and a data chunk that claims more
// bytes than exist yields the samples that are there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bw {

// A read cursor over bytes owned by someone else. Reads past the end copy what is
// left; seeks stop at either end.
struct WavMemoryStream {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t position = 0;

  // A stream over `size` bytes. Files of 4 GiB or more are seen as their first
  // 4 GiB − 1 bytes (no header of ours can address more).
  static WavMemoryStream over(const std::uint8_t* data, std::size_t size);

  // Copies min(n, bytes left) bytes to `dest` and advances; returns the count copied.
  std::uint32_t read(void* dest, std::uint32_t n);
  // Moves by `offset` bytes, stopping at the start or the end.
  void seek(std::int64_t offset);
  // Moves forward by `n` bytes, stopping at the end.
  void skip(std::uint64_t n);
  std::uint32_t left() const { return size - position; }
};

enum class WavContainer : std::uint8_t { riff, wave64 };

// The format chunk as stored. The last four fields are zero unless the chunk
// carries the 22-byte extension.
struct WavFormat {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t average_bytes_per_second = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t extension_size = 0;
  std::uint16_t valid_bits_per_sample = 0;
  std::uint32_t channel_mask = 0;
  std::array<std::uint8_t, 16> sub_format{};
};

inline constexpr std::uint16_t kWavTagPcm = 1;
inline constexpr std::uint16_t kWavTagFloat = 3;
inline constexpr std::uint16_t kWavTagAlaw = 6;
inline constexpr std::uint16_t kWavTagMulaw = 7;
inline constexpr std::uint16_t kWavTagExtensible = 0xFFFE;

// One open file, standing somewhere in its data chunk.
struct WavReader {
  WavMemoryStream stream;
  WavContainer container = WavContainer::riff;
  WavFormat format;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t bytes_per_sample = 0;       // block align / channels, at least 1
  std::uint16_t translated_format_tag = 0;  // the sub-format's tag for extensible files
  std::uint64_t total_sample_count = 0;     // samples of all channels in the data present
  std::uint64_t bytes_remaining = 0;        // undecoded data bytes
};

// Parses the headers and leaves the reader at the first sample. None when the
// bytes are not a WAV file we accept: wrong identifiers, a stated file size below
// 36 (RIFF) or 84 (Wave64), a chunk other than padding before the format chunk,
// an extension size other than 0 or 22, a truncated header, no data chunk, 0
// channels or a block align below the channel count, integer PCM over 4 bytes a
// sample, or float samples of another size than 4 or 8 bytes. `why` (when given)
// gets the reason of a refusal. The bytes must outlive the reader.
std::optional<WavReader> open_wav(WavMemoryStream stream, std::string* why = nullptr);

// Decodes up to `count` samples (interleaved in the file's channel order) to
// signed 32-bit, continuing where the last call stopped. Returns the number
// written; 0 for encodings we have no conversion for, or at the end of the data.
std::size_t decode_wav_s32(WavReader& reader, std::int32_t* dest, std::size_t count);

// Whether decode_wav_s32 has a conversion for the reader's encoding (otherwise it
// decodes nothing).
bool wav_has_conversion(const WavReader& reader);

// Like decode_wav_s32, keeping the upper 16 bits of each sample.
std::size_t decode_wav_s16(WavReader& reader, std::int16_t* dest, std::size_t count);

// Ends the use of a reader; the bytes it read from are not touched.
void release_wav(std::optional<WavReader>& reader);

// G.711 expansion of one companded byte to 16-bit linear.
std::int16_t alaw_to_linear(std::uint8_t byte);
std::int16_t mulaw_to_linear(std::uint8_t byte);

}  // namespace bw
