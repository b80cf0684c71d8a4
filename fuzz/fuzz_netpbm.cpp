// Netpbm loading as Image.load does it: the bytes of a demo file decoded and appended
// to the image table.
#include <cstdint>
#include <vector>

#include "image/formats.h"
#include "image/image.h"
#include "image/netpbm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return -1;
  std::vector<std::uint8_t> bytes(data, data + size);
  // Compressed pictures are fuzz_picture's, which keeps their sizes within the
  // fuzzer's memory; here only what the Netpbm reader sees.
  const bw::ImageFormat format = bw::sniff_image(bytes);
  if (format != bw::ImageFormat::netpbm && format != bw::ImageFormat::unknown) return -1;
  bw::ImageModule mod;
  int handle = bw::load_image(mod, bytes);
  if (handle >= 0 && !mod.image(handle)) __builtin_trap();
  mod.release();
  return 0;
}
