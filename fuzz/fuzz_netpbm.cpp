// Netpbm loading as Image.load does it: the bytes of a demo file decoded and appended
// to the image table.
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "image/netpbm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return -1;
  std::vector<std::uint8_t> bytes(data, data + size);
  bw::ImageModule mod;
  int handle = bw::load_image(mod, bytes);
  if (handle >= 0 && !mod.image(handle)) __builtin_trap();
  mod.release();
  return 0;
}
