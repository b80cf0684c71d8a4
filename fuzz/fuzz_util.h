// Shared pieces of the fuzz targets: splitting one input into several files, and
// the replay main's entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "image/formats.h"

namespace bw::fuzz {

// Inputs that stand for several files hold them one after another, each ended by
// this line; the dictionaries carry it so the fuzzer can make and break files.
inline constexpr std::string_view kFileSeparator = "\n@@@@\n";

// The input cut at every separator; there is always at least one part.
inline std::vector<std::vector<std::uint8_t>> split_files(const std::uint8_t* data,
                                                          std::size_t size, std::size_t max_parts) {
  std::vector<std::vector<std::uint8_t>> parts;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (parts.size() + 1 < max_parts) {
    std::size_t at = text.find(kFileSeparator, start);
    if (at == std::string_view::npos) break;
    parts.emplace_back(data + start, data + at);
    start = at + kFileSeparator.size();
  }
  parts.emplace_back(data + start, data + size);
  return parts;
}

// Whether parts[first..] are all Netpbm pictures (or nothing the reader knows). The
// targets that load pictures beside another format leave compressed ones to
// fuzz_picture, which keeps the sizes their headers claim within the fuzzer's time and
// memory.
inline bool only_netpbm(const std::vector<std::vector<std::uint8_t>>& parts, std::size_t first) {
  for (std::size_t i = first; i < parts.size(); ++i) {
    const ImageFormat format = sniff_image(parts[i]);
    if (format != ImageFormat::netpbm && format != ImageFormat::unknown) return false;
  }
  return true;
}

}  // namespace bw::fuzz
