#include "image/formats.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#include "stb_image.h"

namespace bw {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

std::uint32_t u16le(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }

// TGA's header, checked the way its decoder will read it: colour-mapped images of
// type 1 or 9 with a sensible palette entry size and 8- or 16-bit indices; true-colour
// and grey images of type 2, 3, 10 or 11 with a known pixel size; neither side zero.
bool looks_like_tga(std::span<const std::uint8_t> b) {
  if (b.size() < 18) return false;
  const unsigned map_type = b[1], type = b[2], bits = b[16];
  const auto known_size = [](unsigned v) {
    return v == 8 || v == 15 || v == 16 || v == 24 || v == 32;
  };
  if (map_type == 1) {
    if (type != 1 && type != 9) return false;
    if (!known_size(b[7])) return false;
    if (bits != 8 && bits != 16) return false;
  } else if (map_type == 0) {
    if (type != 2 && type != 3 && type != 10 && type != 11) return false;
    if (!known_size(bits)) return false;
  } else {
    return false;
  }
  return u16le(&b[12]) != 0 && u16le(&b[14]) != 0;
}

// Every place in a JPEG file that could be read as a Huffman table segment (FF C4),
// checked for tables of more than the 256 codes the format allows. The decoder does
// not check that and would write past its tables. Looking at every FF C4, not only
// those a marker walk would reach, keeps the check independent of how the decoder
// resynchronises in a damaged file. Like the decoder, a segment is read table by
// table while any of its length is left, the last table reading on past it.
bool jpeg_tables_fit(std::span<const std::uint8_t> b) {
  const std::size_t size = b.size();
  const auto at = [&](std::size_t i) -> unsigned { return i < size ? b[i] : 0; };
  for (std::size_t p = 0; p + 1 < size; ++p) {
    if (b[p] != 0xFF || b[p + 1] != 0xC4) continue;
    const std::size_t length = at(p + 2) << 8 | at(p + 3);
    const std::size_t end = p + 2 + length;
    std::size_t t = p + 4;
    while (t < end) {
      unsigned codes = 0;
      for (std::size_t i = 1; i <= 16; ++i) codes += at(t + i);
      if (codes > 256) return false;
      t += 17 + codes;
    }
  }
  return true;
}

// A PNG's chunks, each of which must lie wholly within the file up to IEND. The
// decoder takes an image data chunk's stated length on trust and reserves room for
// it, so a few bytes could ask for gigabytes.
bool png_chunks_fit(std::span<const std::uint8_t> b) {
  std::size_t p = 8;
  while (b.size() - p >= 12) {
    const std::uint64_t length = std::uint64_t{b[p]} << 24 | std::uint64_t{b[p + 1]} << 16 |
                                 std::uint64_t{b[p + 2]} << 8 | b[p + 3];
    if (length > b.size() - p - 12) return false;
    if (std::memcmp(&b[p + 4], "IEND", 4) == 0) return true;
    p += 12 + static_cast<std::size_t>(length);
  }
  return false;
}

// The decoder's short failure codes as phrases a demo maker can act on.
std::string explain(ImageFormat format, const char* code) {
  const std::string_view c = code ? code : "";
  const std::string name = image_format_name(format);
  if (c == "outofmem") return "not enough memory to decode the " + name + " picture";
  if (c == "too large") return "the " + name + " picture is too large to decode";
  if (c == "unknown image type")
    return "the " + name + " header is damaged or of an unsupported kind";
  if (c == "1/2/4/8/16-bit only") return "a PNG sample size other than 1, 2, 4, 8 or 16 bits";
  if (c == "only 8-bit") return "a JPEG with samples of more than 8 bits";
  if (c == "no header height") return "a JPEG whose height comes only after the image data";
  if (c == "outofdata" || c == "read past buffer" || c == "not enough pixels")
    return "the " + name + " data ends early";
  if (c.empty()) return "the " + name + " data is damaged";
  return "the " + name + " data is damaged (" + std::string(c) + ")";
}

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// One decoded sample of the file's own channel layout: 8-bit samples as they are,
// 16-bit ones scaled.
template <class Sample>
std::uint8_t byte_of(Sample v) {
  if constexpr (sizeof(Sample) == 1) return v;
  else return scale_16_to_8(v);
}

template <class Sample>
void convert(const Sample* src, int width, int height, int file_channels, PicturePart part,
             Image& out) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const bool colour = file_channels >= 3;
  const bool has_alpha = file_channels == 2 || file_channels == 4;
  out.width = width;
  out.height = height;
  if (part == PicturePart::alpha) {
    out.channels = 1;
    out.pixels.assign(count, 255);
    if (!has_alpha) return;
    for (std::size_t i = 0; i < count; ++i)
      out.pixels[i] = byte_of(src[i * file_channels + file_channels - 1]);
    return;
  }
  out.channels = colour ? 3 : 1;
  out.pixels.resize(count * static_cast<std::size_t>(out.channels));
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i, src += file_channels) {
    if (colour) {
      // The library gives red, green, blue; images keep blue first.
      *dst++ = byte_of(src[2]);
      *dst++ = byte_of(src[1]);
      *dst++ = byte_of(src[0]);
    } else {
      *dst++ = byte_of(src[0]);
    }
  }
}

}  // namespace

ImageFormat sniff_image(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '0' && bytes[1] <= '9')
    return ImageFormat::netpbm;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return ImageFormat::png;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return ImageFormat::jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::gif;
  if (starts_with(bytes, "BM")) return ImageFormat::bmp;
  if (looks_like_tga(bytes)) return ImageFormat::tga;
  return ImageFormat::unknown;
}

const char* image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::netpbm: return "Netpbm";
    case ImageFormat::png: return "PNG";
    case ImageFormat::jpeg: return "JPEG";
    case ImageFormat::bmp: return "BMP";
    case ImageFormat::gif: return "GIF";
    case ImageFormat::tga: return "TGA";
    case ImageFormat::unknown: break;
  }
  return "unknown";
}

namespace {

// The limits on a picture's size, with the reason when it is over them. The samples are
// counted in bytes: a 16-bit picture is decoded whole at 16 bits before it is scaled
// down, so it takes twice the memory of an 8-bit one of the same size.
bool within_limits(ImageFormat format, int w, int h, int c, bool sixteen_bit, std::string& why) {
  if (w <= 0 || h <= 0 || c < 1 || c > 4) {
    why = "the " + std::string(image_format_name(format)) + " header gives no usable size";
    return false;
  }
  if (w > kMaxPictureSide || h > kMaxPictureSide) {
    why = std::to_string(w) + " x " + std::to_string(h) + " pixels: more than " +
          std::to_string(kMaxPictureSide) + " on a side";
    return false;
  }
  if (std::int64_t{w} * h * c * (sixteen_bit ? 2 : 1) > kMaxPictureSamples) {
    why = std::to_string(w) + " x " + std::to_string(h) + " pixels of " + std::to_string(c) +
          (sixteen_bit ? " 16-bit channels: more than 1 GiB of samples"
                       : " channels: more than 1 GiB of samples");
    return false;
  }
  return true;
}

}  // namespace

bool picture_info(std::span<const std::uint8_t> bytes, PictureInfo& info, std::string& why) {
  const ImageFormat format = sniff_image(bytes);
  if (format == ImageFormat::unknown) {
    why = bytes.empty() ? "the file is empty" : "not a PNG, JPEG, BMP, TGA or GIF file";
    return false;
  }
  if (format == ImageFormat::netpbm) {
    why = "a Netpbm file, which is not decoded here";
    return false;
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    why = "the file is over 2 GiB";
    return false;
  }
  if (format == ImageFormat::png && !png_chunks_fit(bytes)) {
    why = "the PNG data ends early (a chunk runs past the end of the file)";
    return false;
  }
  // Reading the header already builds the tables that come before the frame.
  if (format == ImageFormat::jpeg && !jpeg_tables_fit(bytes)) {
    why = "the JPEG data is damaged (a Huffman table of more than 256 codes)";
    return false;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &width, &height, &channels)) {
    why = explain(format, stbi_failure_reason());
    return false;
  }
  const bool sixteen_bit = stbi_is_16_bit_from_memory(data, size) != 0;
  if (!within_limits(format, width, height, channels, sixteen_bit, why)) return false;
  info = {format, width, height, channels, sixteen_bit};
  return true;
}

bool decode_picture(std::span<const std::uint8_t> bytes, PicturePart part, Image& out,
                    std::string& why) {
  // The header alone first: sizes are judged before any pixel memory is taken.
  PictureInfo info;
  if (!picture_info(bytes, info, why)) return false;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int w = 0, h = 0, c = 0;
  std::unique_ptr<void, StbFree> pixels(
      info.sixteen_bit ? static_cast<void*>(stbi_load_16_from_memory(data, size, &w, &h, &c, 0))
                       : static_cast<void*>(stbi_load_from_memory(data, size, &w, &h, &c, 0)));
  if (!pixels) {
    why = explain(info.format, stbi_failure_reason());
    return false;
  }
  // The decoder reads the header again; what it decoded is what counts.
  if (!within_limits(info.format, w, h, c, info.sixteen_bit, why)) return false;

  Image result;
  if (info.sixteen_bit)
    convert(static_cast<const std::uint16_t*>(pixels.get()), w, h, c, part, result);
  else convert(static_cast<const std::uint8_t*>(pixels.get()), w, h, c, part, result);
  out = std::move(result);
  return true;
}

}  // namespace bw
