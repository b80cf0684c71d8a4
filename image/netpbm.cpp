#include "image/netpbm.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "data/datastore.h"

namespace bw {

namespace {

// A read cursor over the file's bytes: reading past the end yields nothing and sets
// the failure flag; it never leaves the buffer.
struct Cursor {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;

  bool at_end() const { return pos >= size; }
  std::size_t left() const { return pos < size ? size - pos : 0; }
};

// One header line: the bytes up to the next line feed (not included) or to the end
// of the data. False when no byte is left.
bool read_line(Cursor& in, std::string& line) {
  if (in.at_end()) return false;
  const std::uint8_t* start = in.data + in.pos;
  const void* lf = std::memchr(start, '\n', in.left());
  std::size_t n = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - start)
                     : in.left();
  line.assign(reinterpret_cast<const char*>(start), n);
  in.pos += n + (lf ? 1 : 0);
  // A NUL byte ends the line: nothing after it on that line is read.
  std::size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  return true;
}

// The next header line that is neither a comment nor empty.
bool read_header_line(Cursor& in, std::string& line) {
  while (read_line(in, line)) {
    if (!line.empty() && line[0] != '#') return true;
  }
  return false;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal integer: white space skipped first, an optional sign, at least one
// digit. Large values saturate (they are refused later as sizes anyway).
bool scan_int(const std::string& s, std::size_t& i, std::int64_t& value) {
  while (i < s.size() && is_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  std::int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = std::min<std::int64_t>(v * 10 + (s[i] - '0'), std::int64_t{1} << 40);
  value = negative ? -v : v;
  return true;
}

// The maximum value line's leading integer, 0 when it has no digits.
std::int64_t leading_int(const std::string& s) {
  std::size_t i = 0;
  std::int64_t v = 0;
  return scan_int(s, i, v) ? v : 0;
}

struct Header {
  int width = 0;
  int height = 0;
  int channels = 0;
  bool text = false;
  bool wide = false;  // 16-bit samples (maximum value 65535)
};

bool parse_header(Cursor& in, Header& h) {
  if (in.size < 3) return false;
  const std::uint8_t* m = in.data;
  if (m[0] != 'P' || m[2] != '\n') return false;
  switch (m[1]) {
    case '2':
      h.channels = 1;
      h.text = true;
      break;
    case '3':
      h.channels = 3;
      h.text = true;
      break;
    case '5': h.channels = 1; break;
    case '6': h.channels = 3; break;
    default: return false;  // floating-point maps ("Pf", "PF") and everything else
  }
  in.pos = 3;

  std::string line;
  if (!read_header_line(in, line)) return false;
  std::size_t i = 0;
  std::int64_t w = 0, hh = 0;
  if (!scan_int(line, i, w)) return false;
  // Any run of white space, or none at all, may separate the width from the height.
  while (i < line.size() && is_space(line[i])) ++i;
  if (!scan_int(line, i, hh)) return false;

  if (!read_header_line(in, line)) return false;
  std::int64_t maxval = leading_int(line);
  if (maxval != 255 && maxval != 65535) return false;

  if (w <= 0 || hh <= 0) return false;
  // Each side alone first: two sides of up to 2^40 would overflow their product.
  if (w > kMaxImageBytes || hh > kMaxImageBytes) return false;
  std::int64_t samples = w * hh * h.channels;  // below 2^62
  if (samples > kMaxImageBytes) return false;
  h.width = static_cast<int>(w);
  h.height = static_cast<int>(hh);
  h.wide = maxval == 65535;
  return true;
}

// 16-bit sample to the nearest 8-bit value (v * 255 / 65535, rounded).
std::uint8_t scale16(std::uint32_t v) { return static_cast<std::uint8_t>((v + 128) / 257); }

bool read_binary(Cursor& in, const Header& h, std::uint8_t* out, std::size_t count) {
  std::size_t bytes_per = h.wide ? 2 : 1;
  if (in.left() / bytes_per < count) return false;
  const std::uint8_t* p = in.data + in.pos;
  if (!h.wide) {
    std::memcpy(out, p, count);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = scale16((std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1]);
  }
  in.pos += count * bytes_per;
  return true;
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Decimal samples: each is found by skipping to the next digit and runs over at most
// 31 digits; the byte that ends it is consumed. 8-bit files keep the number's low
// eight bits; 16-bit files are scaled, values above 65535 counting as 65535.
bool read_text(Cursor& in, const Header& h, std::uint8_t* out, std::size_t count) {
  for (std::size_t s = 0; s < count; ++s) {
    while (!in.at_end() && !is_digit(in.data[in.pos])) ++in.pos;
    if (in.at_end()) return false;  // the samples ran out
    std::uint32_t low = 0;          // exact modulo 2^32, so its low byte is exact
    std::uint32_t capped = 0;
    int digits = 0;
    while (digits < 31 && !in.at_end()) {
      std::uint8_t c = in.data[in.pos++];
      if (!is_digit(c)) break;
      low = low * 10 + static_cast<std::uint32_t>(c - '0');
      capped = std::min<std::uint32_t>(capped * 10 + static_cast<std::uint32_t>(c - '0'), 65535);
      ++digits;
    }
    out[s] = h.wide ? scale16(capped) : static_cast<std::uint8_t>(low);
  }
  return true;
}

}  // namespace

bool load_image(const std::vector<std::uint8_t>& bytes, Image& out) {
  Cursor in{bytes.data(), bytes.size()};
  Header h;
  if (!parse_header(in, h)) return false;
  std::size_t count = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height) *
                      static_cast<std::size_t>(h.channels);
  // Every sample takes at least one byte of the file, so a short file is refused
  // before anything is allocated for it.
  if (in.left() < count) return false;
  std::vector<std::uint8_t> pixels;
  try {
    pixels.resize(count);
  } catch (const std::bad_alloc&) {
    return false;  // more than the machine can give: a failed load
  }
  bool ok = h.text ? read_text(in, h, pixels.data(), count)
                   : read_binary(in, h, pixels.data(), count);
  if (!ok) return false;
  if (h.channels == 3) {
    for (std::size_t i = 0; i + 2 < count; i += 3) std::swap(pixels[i], pixels[i + 2]);
  }
  out.width = h.width;
  out.height = h.height;
  out.channels = h.channels;
  out.pixels = std::move(pixels);
  return true;
}

int load_image(ImageModule& mod, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return -1;
  // Decoded aside and appended only when whole: a failed load leaves the table as it
  // was, exactly as appending and removing the last record would.
  Image img;
  if (!load_image(bytes, img)) return -1;
  mod.image_table.push_back(std::move(img));
  return mod.image_count() - 1;
}

int load_image(ImageModule& mod, DataStore& store, const std::string& name) {
  return load_image(mod, store.get_file(name));
}

}  // namespace bw
