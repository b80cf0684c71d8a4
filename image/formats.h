// Compressed picture files: PNG, JPEG, BMP, TGA and GIF, decoded into the same Image
// records the Netpbm reader makes.
//
// A file is recognised by its first bytes, never by its name: PNG's eight-byte
// signature, JPEG's FF D8 FF, "BM", "GIF87a" or "GIF89a". TGA has no signature, so
// its header is checked only when nothing else matched, and a file that starts with
// "P" and a digit is always Netpbm's.
//
// What a picture becomes: grey (with or without alpha) gives 1 channel, colour (with
// or without alpha) gives 3 channels in blue, green, red order. Alpha is left out of
// the colour image; asking for the alpha part gives it as a 1-channel image instead
// (255 everywhere when the file has none). 16-bit PNG samples are scaled to 8 bits
// with rounding, (v * 255 + 32767) / 65535. A GIF gives its first frame.
//
// Limits hold before any pixel memory is taken: more than 16384 pixels on a side, or
// more than 1 GiB of samples in the file's own channels (16-bit samples counted twice,
// as they take two bytes while decoding), is refused. A damaged file
// fails with a reason, never a crash; some formats (JPEG, GIF, BMP, TGA) are read by
// a decoder that, like most viewers, gives what is there of a file cut short.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/image.h"

namespace bw {

enum class ImageFormat : std::uint8_t { unknown, netpbm, png, jpeg, bmp, gif, tga };

// The format that the file's first bytes show.
ImageFormat sniff_image(std::span<const std::uint8_t> bytes);

// "PNG", "JPEG", ..., "Netpbm", "unknown".
const char* image_format_name(ImageFormat format);

inline constexpr std::int32_t kMaxPictureSide = 16384;
inline constexpr std::int64_t kMaxPictureSamples = std::int64_t{1} << 30;

enum class PicturePart : std::uint8_t {
  colour,  // 1 channel for grey files, 3 (blue, green, red) for colour ones
  alpha,   // 1 channel of coverage, 255 where the file has no alpha
};

// What a file's header says, read before any pixel is decoded.
struct PictureInfo {
  ImageFormat format = ImageFormat::unknown;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 0;  // in the file: 1 grey, 2 grey+alpha, 3 colour, 4 colour+alpha
  bool sixteen_bit = false;   // 16-bit PNG samples
};

// Reads the header of a PNG, JPEG, BMP, TGA or GIF file and checks the limits. False,
// with `why`, for what decode_picture would refuse before decoding.
bool picture_info(std::span<const std::uint8_t> bytes, PictureInfo& info, std::string& why);

// Decodes a PNG, JPEG, BMP, TGA or GIF file into `out`. False, with `out` untouched
// and `why` saying what is wrong in a short phrase, for anything else (Netpbm files
// included: their own reader decodes them), for pictures over the limits, and for
// damaged files.
bool decode_picture(std::span<const std::uint8_t> bytes, PicturePart part, Image& out,
                    std::string& why);

// The 16-bit to 8-bit scaling used for 16-bit PNG samples.
constexpr std::uint8_t scale_16_to_8(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255u + 32767u) / 65535u);
}

}  // namespace bw
