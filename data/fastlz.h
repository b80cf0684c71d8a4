// FastLZ block codec (levels 1 and 2) for the packed demo archive.
//
// A stream is one self-contained block: the level lives in the top three bits of
// its first byte and the decoded size is supplied by the caller (the archive
// trailer). Decoding never reads or writes outside the given buffers; every
// malformed stream yields 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bw::fastlz {

// Decodes `in` into `out`, producing at most `out_limit` bytes. Returns the
// number of bytes produced, or 0 when the stream is malformed, its level is not
// 1 or 2, or it would produce more than `out_limit` bytes. Every byte of `in` must
// belong to a complete instruction (a stray final byte is rejected). The bytes
// of `out` past the returned count (up to `out_limit`) may be overwritten, and
// after a failure the whole buffer holds unspecified bytes.
std::size_t decompress(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                       std::size_t out_limit);

// Encodes `in` as a stream of the given level (1 or 2) that the reference
// decoder accepts, byte for byte the reference encoder's output. An empty input
// gives an empty stream (no decoder accepts it); so does any other level.
std::vector<std::uint8_t> compress(const std::uint8_t* in, std::size_t in_len, int level);

}  // namespace bw::fastlz
