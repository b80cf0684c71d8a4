/*
 * Builds byte images of test inputs: RIFF and Wave64 audio files from chunk lists, WAV format
 * chunks, Netpbm images and ustar tar archives. Chunk and file sizes default to the real lengths,
 * but WavChunk::stated and the riff_size and file_size options let a test write a different size.
 * Everything is appended into a Bytes vector through put16, put32, put64 and to_bytes.
 */
#include "tests/support/fixtures.h"

#include <algorithm>
#include <cstring>

namespace bw::test {

namespace {

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Zero-padded octal filling `width - 1` digits, then a NUL.
void put_octal(std::uint8_t* field, std::size_t width, std::uint64_t value) {
  // Example: width 8 with 0644 writes "0000644" and a NUL. The checksum uses width 7, giving six
  // digits and a NUL.
  field[width - 1] = 0;
  for (std::size_t i = width - 1; i > 0; --i) {
    field[i - 1] = static_cast<std::uint8_t>('0' + (value & 7));
    value >>= 3;
  }
}

constexpr std::size_t kTarRecord = 512;

}  // namespace

// ---- WAV ----

Bytes riff_file(const std::vector<WavChunk>& chunks, std::optional<std::uint32_t> riff_size,
                const std::string& form) {
  Bytes body(form.begin(), form.end());
  for (const WavChunk& c : chunks) {
    append(body, Bytes(c.id.begin(), c.id.end()));
    // The size field is the stated size when one is given, otherwise the payload length. An odd
    // payload is followed by one zero pad byte that this size does not count.
    put32(body, static_cast<std::uint32_t>(c.stated.value_or(c.payload.size())));
    append(body, c.payload);
    if (c.payload.size() % 2) body.push_back(0);
  }
  Bytes file = to_bytes("RIFF");
  // The RIFF size defaults to the form code plus all chunks with their padding, which is
  // everything after the size field.
  put32(file, riff_size.value_or(static_cast<std::uint32_t>(body.size())));
  append(file, body);
  return file;
}

Bytes w64_guid(const std::string& code) {
  // The code's characters are followed by twelve fixed bytes to form the chunk identifier.
  Bytes g(code.begin(), code.end());
  append(g, {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
  return g;
}

Bytes w64_file(const std::vector<WavChunk>& chunks, std::optional<std::uint64_t> file_size) {
  Bytes body;
  for (const WavChunk& c : chunks) {
    append(body, w64_guid(c.id));
    // For a four-character code, the +24 counts the chunk's 16-byte identifier and 8-byte size
    // along with the payload. Each chunk is then padded to an 8-byte boundary.
    put64(body, c.stated.value_or(c.payload.size() + 24));
    append(body, c.payload);
    while (body.size() % 8) body.push_back(0);
  }
  Bytes file = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  // 40 counts the 16 fixed bytes, the 8-byte size and the 16-byte "wave" identifier that come
  // before the chunks.
  put64(file, file_size.value_or(40 + body.size()));
  append(file, w64_guid("wave"));
  append(file, body);
  return file;
}

Bytes wav_fmt(std::uint16_t tag, std::uint16_t channels, std::uint16_t block_align,
              std::uint16_t bits) {
  Bytes f;
  put16(f, tag);
  put16(f, channels);
  // In the WAV fmt layout this field is the sample rate, fixed at 22050, and the next is the byte
  // rate, 22050 times block_align.
  put32(f, 22050);
  put32(f, 22050u * block_align);
  put16(f, block_align);
  put16(f, bits);
  return f;
}

Bytes wav_fmt_extensible(std::uint16_t sub_tag, std::uint16_t channels, std::uint16_t block_align,
                         std::uint16_t bits) {
  Bytes f = wav_fmt(0xFFFE, channels, block_align, bits);
  // The extension's size field is 22: two bytes of bit count, a four-byte value, the two-byte
  // sub_tag and fourteen fixed bytes.
  put16(f, 22);
  put16(f, bits);
  put32(f, 3);
  put16(f, sub_tag);
  append(f, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  return f;
}

Bytes wav_pcm16(const std::vector<std::int16_t>& samples, std::uint16_t channels) {
  Bytes data;
  data.reserve(2 * samples.size());
  for (std::int16_t s : samples) put16(data, static_cast<std::uint16_t>(s));
  // 16-bit samples take two bytes per channel, so block_align is 2 * channels.
  return riff_file({{"fmt ", wav_fmt(1, channels, static_cast<std::uint16_t>(2 * channels), 16)},
                    {"data", std::move(data)}});
}

// ---- Netpbm ----

Bytes netpbm(const std::string& magic, int width, int height, const Bytes& samples, int maxval) {
  std::string head = magic + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  // The P1 and P4 bitmap formats have no maxval line.
  if (magic != "P1" && magic != "P4") head += std::to_string(maxval) + "\n";
  Bytes out = to_bytes(head);
  append(out, samples);
  return out;
}

Bytes ppm_from_bgr(int width, int height, const Bytes& bgr) {
  Bytes rgb(bgr.size());
  // Swaps the first and third byte of each triple. The bytes of an incomplete final triple stay
  // zero.
  for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
    rgb[i] = bgr[i + 2];
    rgb[i + 1] = bgr[i + 1];
    rgb[i + 2] = bgr[i];
  }
  return netpbm("P6", width, height, rgb);
}

// ---- tar ----

void append_tar_entry(Bytes& tar, const TarEntry& entry) {
  const std::size_t offset = tar.size();
  tar.resize(offset + kTarRecord, 0);
  std::uint8_t* h = &tar[offset];
  // At most 99 name bytes are copied, so the 100-byte name field keeps a NUL.
  std::memcpy(h, entry.name.data(), std::min<std::size_t>(entry.name.size(), 99));
  put_octal(h + 100, 8, 0644);
  put_octal(h + 108, 8, entry.owner);
  put_octal(h + 116, 8, entry.owner);
  put_octal(h + 124, 12, entry.data.size());
  put_octal(h + 136, 12, entry.mtime);
  // Typeflag '0' marks a regular file, and the magic and version fields follow the ustar layout.
  h[156] = '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The checksum sums the whole record, so it is computed only after every other header field is
  // set.
  mend_tar_checksum(tar, offset);
  append(tar, entry.data);
  // Rounds up to whole 512-byte records: 700 bytes of data after the header take up 1024.
  tar.resize((tar.size() + kTarRecord - 1) / kTarRecord * kTarRecord, 0);
}

Bytes tar_image(const std::vector<std::pair<std::string, std::string>>& files) {
  Bytes tar;
  for (const auto& [name, text] : files) append_tar_entry(tar, {name, to_bytes(text)});
  // Two zero records end the archive.
  tar.resize(tar.size() + 2 * kTarRecord, 0);
  return tar;
}

void mend_tar_checksum(Bytes& tar, std::size_t offset) {
  std::uint8_t* h = &tar[offset];
  // While summing, the checksum field counts as eight spaces. Writing six digits and a NUL
  // afterward leaves its last byte a space.
  std::memset(h + 148, ' ', 8);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kTarRecord; ++i) sum += h[i];
  put_octal(h + 148, 7, sum);
}

}  // namespace bw::test
