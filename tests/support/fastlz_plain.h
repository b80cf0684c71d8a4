// The obviously-correct FastLZ decoder: one byte at a time, one check per read.
// Tests and the benchmark keep it beside the fast decoder in data/fastlz.cpp as
// the reference that decoder must agree with on every stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bw::fastlz {

// Same contract as bw::fastlz::decompress, except that it never writes past the
// bytes it produces.
std::size_t decompress_plain(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                             std::size_t out_limit);

}  // namespace bw::fastlz
