// Output files of the tools appear whole or not at all: they are written under a
// temporary name beside their place and renamed into it once complete.
#pragma once

#include <filesystem>
#include <vector>

#include "data/bytes.h"

namespace bw {

inline constexpr std::filesystem::perms kPlainFileMode = std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read;

// Writes `parts` one after another to `path` with the permission bits `mode`.
// Throws std::runtime_error on failure, leaving nothing behind.
void write_file_atomically(const std::filesystem::path& path,
                           const std::vector<const Bytes*>& parts,
                           std::filesystem::perms mode = kPlainFileMode);

inline void write_file_atomically(const std::filesystem::path& path, const Bytes& bytes) {
  write_file_atomically(path, std::vector<const Bytes*>{&bytes});
}

}  // namespace bw
