#include "image/netpbm.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "data/datastore.h"
#include "data/reader.h"
#include "image/formats.h"

namespace bw {

namespace {

// One header line: the bytes up to the next line feed (not included) or to the end
// of the data. False when no byte is left.
bool read_line(ByteReader& in, std::string& line) {
  if (in.at_end()) return false;
  const std::uint8_t* start = in.here();
  const void* lf = std::memchr(start, '\n', in.left());
  std::size_t n = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - start)
                     : in.left();
  line.assign(reinterpret_cast<const char*>(start), n);
  in.skip(n + (lf ? 1 : 0));
  // A NUL byte ends the line: nothing after it on that line is read.
  std::size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  return true;
}

// The next header line that is neither a comment nor empty.
bool read_header_line(ByteReader& in, std::string& line) {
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

// A header line as a reason quotes it: at most 24 bytes, anything unprintable as "?".
std::string quoted(const std::string& line) {
  std::string out = "\"";
  for (std::size_t i = 0; i < line.size() && i < 24; ++i) {
    const char c = line[i];
    out += (c >= ' ' && c <= '~') ? c : '?';
  }
  return out + (line.size() > 24 ? "...\"" : "\"");
}

constexpr const char* kAccepted =
    "Image.load reads Netpbm files (P5 and P6 binary, P2 and P3 text), PNG, JPEG, BMP, TGA "
    "and GIF";

// What a file that is not one of ours looks like, from its first bytes.
std::string not_netpbm(const ByteReader& in) {
  const std::uint8_t* d = in.data();
  const std::size_t n = in.size();
  auto starts = [&](const char* sig, std::size_t len) {
    return n >= len && std::memcmp(d, sig, len) == 0;
  };
  std::string kind;
  if (starts("\x89PNG", 4)) kind = "a PNG signature";
  else if (starts("\xFF\xD8\xFF", 3)) kind = "a JPEG signature";
  else if (starts("GIF8", 4)) kind = "a GIF signature";
  else if (starts("BM", 2)) kind = "a BMP signature";
  else if (starts("RIFF", 4)) kind = "a RIFF signature";
  if (!kind.empty()) return "not a Netpbm file (it starts with " + kind + "); " + kAccepted;
  return std::string("not a Netpbm file (it does not start with \"P\"); ") + kAccepted;
}

struct Header {
  int width = 0;
  int height = 0;
  int channels = 0;
  bool text = false;
  bool wide = false;  // 16-bit samples (maximum value 65535)
};

bool parse_header(ByteReader& in, Header& h) {
  if (in.size() < 3) {
    if (in.size() >= 1 && in.data()[0] == 'P')
      return in.fail("Netpbm header: the file ends after " + std::to_string(in.size()) +
                     (in.size() == 1 ? " byte" : " bytes"));
    return in.fail(not_netpbm(in));
  }
  const std::uint8_t* m = in.data();
  if (m[0] != 'P') return in.fail(not_netpbm(in));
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
    case '1':
    case '4':
      return in.fail(std::string("Netpbm type P") + static_cast<char>(m[1]) +
                     " is a bitmap (1 bit a pixel), which is not read; " + kAccepted);
    default: {
      // Floating-point maps ("Pf", "PF"), "P7" and everything else.
      const char c = static_cast<char>(m[1]);
      return in.fail(std::string("Netpbm type \"P") + (c >= ' ' && c <= '~' ? c : '?') +
                     "\" is not read; " + kAccepted);
    }
  }
  const std::string magic{'P', static_cast<char>(m[1])};
  if (m[2] == '\r')
    return in.fail(
        "Netpbm header: the lines end in CR LF; the header must use plain line "
        "feeds (save the file with Unix line ends)");
  if (m[2] != '\n')
    return in.fail("Netpbm header: the magic \"" + magic +
                   "\" must end its line; width and height must be on one line after the "
                   "magic, the maximum value on the next");
  in.seek(3);

  std::string line;
  if (!read_header_line(in, line))
    return in.fail("Netpbm header: the file ends before the width and height");
  std::size_t i = 0;
  std::int64_t w = 0, hh = 0;
  if (!scan_int(line, i, w))
    return in.fail("Netpbm header: expected the width and height after the magic, found " +
                   quoted(line));
  // Any run of white space, or none at all, may separate the width from the height.
  while (i < line.size() && is_space(line[i])) ++i;
  if (!scan_int(line, i, hh))
    return in.fail("Netpbm header: the line " + quoted(line) +
                   " has no height after the width (width and height must be on one line)");

  if (!read_header_line(in, line))
    return in.fail("Netpbm header: the file ends before the maximum value");
  std::int64_t maxval = leading_int(line);
  if (maxval != 255 && maxval != 65535)
    return in.fail("Netpbm header: the maximum value line is " + quoted(line) +
                   "; only 255 and 65535 are read");

  if (w <= 0 || hh <= 0)
    return in.fail("Netpbm header: the size " + std::to_string(w) + "x" + std::to_string(hh) +
                   " has no pixels");
  // Each side alone first: two sides of up to 2^40 would overflow their product.
  const std::string too_large = "Netpbm header: the size " + std::to_string(w) + "x" +
                                std::to_string(hh) + " is larger than an image may be";
  if (w > kMaxImageBytes || hh > kMaxImageBytes) return in.fail(too_large);
  std::int64_t samples = w * hh * h.channels;  // below 2^62
  if (samples > kMaxImageBytes) return in.fail(too_large);
  h.width = static_cast<int>(w);
  h.height = static_cast<int>(hh);
  h.wide = maxval == 65535;
  return true;
}

// 16-bit sample to the nearest 8-bit value (v * 255 / 65535, rounded).
std::uint8_t scale16(std::uint32_t v) { return static_cast<std::uint8_t>((v + 128) / 257); }

// "WxH needs N bytes of samples after the header, the file has M".
std::string short_samples(const ByteReader& in, const Header& h, std::size_t needed) {
  return "the pixel data is cut short: " + std::to_string(h.width) + "x" +
         std::to_string(h.height) + (h.channels == 3 ? " RGB" : " grey") + " needs " +
         std::to_string(needed) + " bytes after the header, the file has " +
         std::to_string(in.left());
}

bool read_binary(ByteReader& in, const Header& h, std::uint8_t* out, std::size_t count) {
  std::size_t bytes_per = h.wide ? 2 : 1;
  if (in.left() / bytes_per < count) return in.fail(short_samples(in, h, count * bytes_per));
  const std::uint8_t* p = in.here();
  if (!h.wide) {
    std::memcpy(out, p, count);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = scale16((std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1]);
  }
  in.skip(count * bytes_per);
  return true;
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Decimal samples: each is found by skipping to the next digit and runs over at most
// 31 digits; the byte that ends it is consumed. 8-bit files keep the number's low
// eight bits; 16-bit files are scaled, values above 65535 counting as 65535.
bool read_text(ByteReader& in, const Header& h, std::uint8_t* out, std::size_t count) {
  for (std::size_t s = 0; s < count; ++s) {
    while (!in.at_end() && !is_digit(*in.here())) in.skip(1);
    if (in.at_end()) {
      return in.fail("the pixel data is cut short: " + std::to_string(h.width) + "x" +
                     std::to_string(h.height) + " needs " + std::to_string(count) +
                     " numbers after the header, the file has " + std::to_string(s));
    }
    std::uint32_t low = 0;  // exact modulo 2^32, so its low byte is exact
    std::uint32_t capped = 0;
    int digits = 0;
    while (digits < 31 && !in.at_end()) {
      std::uint8_t c = *in.here();
      in.skip(1);
      if (!is_digit(c)) break;
      low = low * 10 + static_cast<std::uint32_t>(c - '0');
      capped = std::min<std::uint32_t>(capped * 10 + static_cast<std::uint32_t>(c - '0'), 65535);
      ++digits;
    }
    out[s] = h.wide ? scale16(capped) : static_cast<std::uint8_t>(low);
  }
  return true;
}

bool load_netpbm(const std::vector<std::uint8_t>& bytes, Image& out, std::string* why) {
  ByteReader in(bytes);
  auto fail = [&] {
    if (why) *why = in.failure();
    return false;
  };
  Header h;
  if (!parse_header(in, h)) return fail();
  std::size_t count = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height) *
                      static_cast<std::size_t>(h.channels);
  // Every sample takes at least one byte of the file, so a short file is refused
  // before anything is allocated for it.
  if (in.left() < count) {
    in.fail(h.text ? "the pixel data is cut short: " + std::to_string(h.width) + "x" +
                         std::to_string(h.height) + " needs " + std::to_string(count) +
                         " numbers after the header, the file has only " +
                         std::to_string(in.left()) + " bytes left"
                   : short_samples(in, h, count * (h.wide ? 2 : 1)));
    return fail();
  }
  std::vector<std::uint8_t> pixels;
  try {
    pixels.resize(count);
  } catch (const std::bad_alloc&) {
    in.fail("not enough memory for a " + std::to_string(h.width) + "x" + std::to_string(h.height) +
            " image");
    return fail();  // more than the machine can give: a failed load
  }
  bool ok = h.text ? read_text(in, h, pixels.data(), count)
                   : read_binary(in, h, pixels.data(), count);
  if (!ok) return fail();
  if (h.channels == 3) {
    for (std::size_t i = 0; i + 2 < count; i += 3) std::swap(pixels[i], pixels[i + 2]);
  }
  out.width = h.width;
  out.height = h.height;
  out.channels = h.channels;
  out.pixels = std::move(pixels);
  return true;
}

// One file's colour or alpha part. A compressed picture is known by its first bytes;
// anything else (Netpbm, or a file of no known kind) goes to the Netpbm reader, which
// says what it found. Netpbm has no alpha: its alpha part is the file's size, covered
// everywhere.
bool decode_file(const std::vector<std::uint8_t>& bytes, PicturePart part, Image& out,
                 std::string* why) {
  const ImageFormat format = sniff_image(bytes);
  if (format != ImageFormat::netpbm && format != ImageFormat::unknown) {
    std::string reason;
    if (decode_picture(bytes, part, out, reason)) return true;
    if (why) *why = std::string(image_format_name(format)) + ": " + reason;
    return false;
  }
  if (!load_netpbm(bytes, out, why)) return false;
  if (part == PicturePart::alpha) {
    out.channels = 1;
    out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height),
                      255);
  }
  return true;
}

// Decoded aside and appended only when whole: a failed load leaves the table as it
// was, exactly as appending and removing the last record would.
int append_file(ImageModule& mod, const std::vector<std::uint8_t>& bytes, PicturePart part,
                std::string* why) {
  if (bytes.empty()) {
    if (why) *why = "the file is empty";
    return -1;
  }
  Image img;
  if (!decode_file(bytes, part, img, why)) return -1;
  mod.image_table.push_back(std::move(img));
  return mod.image_count() - 1;
}

int append_named(ImageModule& mod, DataStore& store, const std::string& name, PicturePart part,
                 std::string* why) {
  const std::vector<std::uint8_t>& bytes = store.get_file(name);
  if (bytes.empty()) {
    if (why) *why = store.why_missing(name);
    return -1;
  }
  return append_file(mod, bytes, part, why);
}

}  // namespace

bool load_image(const std::vector<std::uint8_t>& bytes, Image& out, std::string* why) {
  return decode_file(bytes, PicturePart::colour, out, why);
}

int load_image(ImageModule& mod, const std::vector<std::uint8_t>& bytes, std::string* why) {
  return append_file(mod, bytes, PicturePart::colour, why);
}

int load_image(ImageModule& mod, DataStore& store, const std::string& name, std::string* why) {
  return append_named(mod, store, name, PicturePart::colour, why);
}

int load_image_alpha(ImageModule& mod, DataStore& store, const std::string& name,
                     std::string* why) {
  return append_named(mod, store, name, PicturePart::alpha, why);
}

}  // namespace bw
