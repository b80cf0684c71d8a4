// The byte buffer every loader works on.
#pragma once

#include <cstdint>
#include <vector>

namespace bw {
using Bytes = std::vector<std::uint8_t>;
}
