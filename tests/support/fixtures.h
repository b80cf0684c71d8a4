// Input files built by hand for tests, benchmarks and fuzz targets: WAV (RIFF and
// Wave64), binary Netpbm and ustar images. Plain C++ with no test framework, so the
// fuzz build links it too. Where a real tool's output is the point (sox, GNU tar,
// ImageMagick), the tests run the tool instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"

namespace bw::test {

// ---- WAV ----

// One chunk of a RIFF or Wave64 file.
struct WavChunk {
  WavChunk(std::string chunk_id, Bytes chunk_payload,
           std::optional<std::uint64_t> stated_size = std::nullopt)
      : id(std::move(chunk_id)), payload(std::move(chunk_payload)), stated(stated_size) {}
  std::string id;  // four letters; for Wave64 the GUID's first field
  Bytes payload;
  std::optional<std::uint64_t> stated;  // the size written in the header, when it lies
};

// A RIFF file of `form` ("WAVE") holding `chunks`, each padded to an even size; the
// RIFF size is the true one unless `riff_size` says otherwise.
Bytes riff_file(const std::vector<WavChunk>& chunks,
                std::optional<std::uint32_t> riff_size = std::nullopt,
                const std::string& form = "WAVE");

// Wave64 identifiers as stored: the four letters, then the shared tail.
Bytes w64_guid(const std::string& code);

// A Wave64 file holding `chunks`, each padded to a multiple of eight bytes.
Bytes w64_file(const std::vector<WavChunk>& chunks,
               std::optional<std::uint64_t> file_size = std::nullopt);

// The 16-byte format chunk payload at 22050 Hz.
Bytes wav_fmt(std::uint16_t tag, std::uint16_t channels, std::uint16_t block_align,
              std::uint16_t bits);

// The 40-byte extensible format payload whose sub-format GUID starts with `sub_tag`.
Bytes wav_fmt_extensible(std::uint16_t sub_tag, std::uint16_t channels, std::uint16_t block_align,
                         std::uint16_t bits);

// A plain 16-bit PCM RIFF file at 22050 Hz holding interleaved `samples`.
Bytes wav_pcm16(const std::vector<std::int16_t>& samples, std::uint16_t channels = 2);

// ---- Netpbm ----

// A Netpbm file: `magic`, the sizes on the next line, the maximum value on its own
// line (none for the bitmaps P1 and P4), then `samples` exactly as given.
Bytes netpbm(const std::string& magic, int width, int height, const Bytes& samples,
             int maxval = 255);

// A w x h binary pixmap (P6) of an image stored blue first, the engine's byte order.
Bytes ppm_from_bgr(int width, int height, const Bytes& bgr);

// ---- tar ----

// One entry of a hand-built tar image.
struct TarEntry {
  std::string name;
  Bytes data;
  std::uint32_t owner = 0;  // user and group id
  std::uint64_t mtime = 0;
};

// Appends a ustar header (mode 0644, a regular file) and the entry's data padded
// to whole 512-byte records.
void append_tar_entry(Bytes& tar, const TarEntry& entry);

// The entries of `files` (name, text) in order, then the two zero records that end
// an image.
Bytes tar_image(const std::vector<std::pair<std::string, std::string>>& files);

// Rewrites the checksum of the header at `offset` to match the header's bytes, as
// tar writes it: six octal digits, a NUL and a blank.
void mend_tar_checksum(Bytes& tar, std::size_t offset);

}  // namespace bw::test
