// PNG, JPEG, BMP, TGA and GIF decoding, both parts of a picture: every accepted file
// gives a well-formed image and every refused one says why.
#include <cstdint>
#include <span>
#include <string>

#include "image/formats.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return -1;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)bw::sniff_image(bytes);
  // A few bytes of header can ask for a gigabyte; the limits are the unit tests'
  // concern, and the fuzzer's time is better spent on pictures of working size.
  bw::PictureInfo info;
  std::string header_why;
  if (bw::picture_info(bytes, info, header_why) &&
      std::int64_t{info.width} * info.height * info.channels * (info.sixteen_bit ? 2 : 1) >
          (std::int64_t{1} << 24))
    return -1;
  for (bw::PicturePart part : {bw::PicturePart::colour, bw::PicturePart::alpha}) {
    bw::Image img;
    std::string why;
    if (bw::decode_picture(bytes, part, img, why)) {
      if (!bw::well_formed(img) || img.width > bw::kMaxPictureSide ||
          img.height > bw::kMaxPictureSide)
        __builtin_trap();
    } else if (why.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
