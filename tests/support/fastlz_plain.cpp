/*
 * Decodes a FastLZ stream of level 1 or 2, chosen by the top three bits of the first byte, into a
 * caller buffer of out_limit bytes. Each instruction byte either copies a run of literal bytes or
 * copies an earlier stretch of the output. Reader turns any read past the input into a flag, which
 * the decoder checks before using the bytes. A malformed stream, one that would exceed out_limit,
 * or one referring before the start of the output returns 0; otherwise the result is the count of
 * bytes produced.
 */
#include "tests/support/fastlz_plain.h"

namespace bw::fastlz {

namespace {

// Input cursor that notices when an instruction wants a byte the stream lacks.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  bool short_read = false;

  bool at_end() const { return pos >= size; }
  // Past the end it returns 0 and sets short_read, so callers may read several bytes and check
  // once.
  std::uint32_t next() {
    if (pos >= size) {
      short_read = true;
      return 0;
    }
    return data[pos++];
  }
};

}  // namespace

std::size_t decompress_plain(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                             std::size_t out_limit) {
  if (in == nullptr || in_len == 0) return 0;
  const int level = (in[0] >> 5) + 1;
  if (level != 1 && level != 2) return 0;

  Reader r{in, in_len};
  std::size_t produced = 0;
  bool first = true;
  while (!r.at_end()) {
    std::uint32_t op = r.next();
    if (first) {
      op &= 31;  // the tag bits are not part of the first instruction
      first = false;
    }
    const std::uint32_t kind = op >> 5;

    if (kind == 0) {
      // A literal instruction holds its run length minus one in its low five bits: op 0x02 copies
      // the next 3 bytes.
      const std::size_t run = (op & 31) + 1;
      for (std::size_t i = 0; i < run; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(r.next());
        if (r.short_read || produced == out_limit) return 0;
        out[produced++] = byte;
      }
      continue;
    }

    // Worked example: op 0x25 is kind 1, so length 3; with a next byte of 0x10 the distance is 5 *
    // 256 + 16 + 1 = 1297.
    std::size_t length = kind + 2;
    if (kind == 7) {
      if (level == 1) {
        length += r.next();
      } else {
        std::uint32_t n = 255;
        // In level 2 each 255 byte adds 255 and reading continues. Bounding length at every step
        // stops a long run of 255s early.
        while (n == 255) {
          n = r.next();
          if (r.short_read) return 0;
          length += n;
          if (length > out_limit - produced) return 0;
        }
      }
    }
    const std::uint32_t lo = r.next();
    std::size_t distance = (op & 31) * 256 + lo + 1;
    if (level == 2 && (op & 31) == 31 && lo == 255) {
      const std::uint32_t hi = r.next();
      const std::uint32_t lo2 = r.next();
      distance = 8192 + hi * 256 + lo2;
    }
    if (r.short_read) return 0;
    if (distance > produced) return 0;
    if (length > out_limit - produced) return 0;
    // Copying byte by byte lets an overlapping match repeat a pattern: with "ab" produced,
    // distance 2 and length 4 append "abab".
    for (std::size_t i = 0; i < length; ++i) {
      out[produced] = out[produced - distance];
      ++produced;
    }
  }
  return produced;
}

}  // namespace bw::fastlz
