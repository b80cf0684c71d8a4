// The packed archive as DataStore::open reads it: the trailer, the FastLZ stream of
// either level, then the walk of the tar image it holds. The same bytes also go to
// the tar walk directly (a plain data.tar) and to the codec with a limit taken from
// the input, so damaged streams reach it without a valid trailer around them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/archive.h"
#include "data/datastore.h"
#include "data/fastlz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return -1;

  // The packed path, into a store as the player would hold it.
  bw::Bytes tar = bw::unpack_archive(data, size);
  if (!tar.empty()) {
    std::map<std::string, bw::Bytes> entries;
    bw::read_tar_entries(tar, entries);
    bw::DataStore store;
    store.open_entries(std::move(entries));
    store.get_file("main.js");
  }

  // A plain tar image.
  std::map<std::string, bw::Bytes> raw_entries;
  bw::read_tar_entries(data, size, raw_entries);

  // The bare codec: the first two bytes give the output room (up to 1 MiB).
  if (size >= 2) {
    std::size_t limit = (static_cast<std::size_t>(data[0]) << 8 | data[1]) * 16;
    std::vector<std::uint8_t> out(limit);
    std::size_t n = bw::fastlz::decompress(data + 2, size - 2, out.data(), limit);
    if (n > limit) __builtin_trap();
  }
  return 0;
}
