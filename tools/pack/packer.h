// Making the packed forms of a demo: a ustar tar of a folder's files, FastLZ
// compressed and closed by the 12-byte trailer the player looks for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "data/bytes.h"

namespace bw::pack {

struct TarInput {
  std::string name;  // relative to the packed folder, "/" between parts
  Bytes data;
  std::uint32_t mode = 0644;
  std::int64_t mtime = 0;
};

// Every regular file under `folder`, sorted by name. Other file types (symbolic
// links among them) are skipped with a warning in `warnings`, and so is the file
// `output` when it lies inside: the packer never packs its own earlier output.
// Throws std::runtime_error when the folder can't be read or a name is longer than
// a tar header holds.
std::vector<TarInput> collect_files(const std::filesystem::path& folder,
                                    std::vector<std::string>& warnings,
                                    const std::filesystem::path& output = {});

// Whether `file` holds the marker compiled into every brindlewick player.
bool is_player(const Bytes& file);

// A ustar image of the files, closed by two zero records. Throws std::runtime_error
// for a name over 100 bytes or an image that outgrows 32-bit sizes.
Bytes make_tar(const std::vector<TarInput>& files);

// The packed image of `tar`: the FastLZ stream of the given level followed by the
// trailer, padded in front with zeros so that the player, which refuses 78 bytes
// or fewer, always examines it.
Bytes pack_tar(const Bytes& tar, int level);

}  // namespace bw::pack
