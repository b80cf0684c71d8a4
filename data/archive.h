// The packed demo archive: a FastLZ stream closed by a 12-byte trailer, holding a
// ustar tar image that is walked in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/bytes.h"

namespace bw {

// ---- Packed container -----------------------------------------------------------

inline constexpr std::size_t kPackTrailerSize = 12;
inline constexpr char kPackMagic[4] = {'6', 'P', 'C', 'K'};
// The smallest packed image the reader examines is one byte longer than this.
inline constexpr std::size_t kPackMinRejectedSize = 78;

// The tar image held in a packed file image (anything, then the stream, then the
// trailer), or an empty buffer on any failure: short buffer, wrong magic, a packed
// size reaching before the buffer, an unknown level, a size the stream cannot
// produce or that cannot be allocated, or a stream that decodes to another size.
// On failure `why` (when given) says which.
Bytes unpack_archive(const std::uint8_t* data, std::size_t size, std::string* why = nullptr);
inline Bytes unpack_archive(const Bytes& packed, std::string* why = nullptr) {
  return unpack_archive(packed.data(), packed.size(), why);
}

// ---- Tar reader -----------------------------------------------------------------

inline constexpr std::size_t kTarRecordSize = 512;

enum TarResult : int {
  kTarOk = 0,
  kTarReadFailure = -4,
  kTarSeekFailure = -5,
  kTarBadChecksum = -6,  // also: a numeric field without any octal digit, or a size over 32 bits
  kTarNullRecord = -7,
};

struct TarHeader {
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t size = 0;
  std::uint32_t mtime = 0;
  std::int32_t type = 0;
  std::string name;      // up to 100 bytes, up to the first NUL
  std::string linkname;  // likewise
};

// A reader over a stream reached through four operations, as the archive walk
// needs them; tar_open_memory installs the in-memory stream.
struct TarReader {
  int (*read)(TarReader* reader, void* dst, std::uint32_t n) = nullptr;
  int (*write)(TarReader* reader, const void* src, std::uint32_t n) = nullptr;
  int (*seek)(TarReader* reader, std::uint32_t offset) = nullptr;
  void (*close)(TarReader* reader) = nullptr;
  void* stream = nullptr;
  std::uint32_t pos = 0;             // current offset
  std::uint32_t remaining_data = 0;  // bytes of the current entry not yet read
  std::uint32_t last_header = 0;     // offset of the last header read
};

// Opens a reader over `length` bytes at `data` and checks the first header. The
// image must stay alive while the reader is open. Images of 4 GiB or more are
// refused (offsets are 32-bit).
int tar_open_memory(TarReader* reader, const std::uint8_t* data, std::size_t length);
// Parses the header at the current position; the position is unchanged afterwards.
int tar_read_header(TarReader* reader, TarHeader* header);
int tar_parse_header(const std::uint8_t* record, TarHeader* header);
// 256 plus the unsigned sum of every byte outside the checksum field.
std::uint32_t tar_checksum(const std::uint8_t* record);
// Moves past the current entry (its header and padded data).
int tar_next(TarReader* reader);
// Reads the next `n` bytes of the current entry's data.
int tar_read_data(TarReader* reader, void* dst, std::uint32_t n);
void tar_close(TarReader* reader);

// Stores every entry of the tar image in `entries` under its name, a later entry
// replacing an earlier one of the same name. False only when the image is empty
// or its first header is not valid; a damaged tail ends the walk, keeping what was
// read before it. `why` (when given) says what was wrong: why nothing was read, or
// (with true) where the damaged tail begins; it is left alone for a sound image.
bool read_tar_entries(const std::uint8_t* data, std::size_t size,
                      std::map<std::string, Bytes>& entries, std::string* why = nullptr);
inline bool read_tar_entries(const Bytes& tar, std::map<std::string, Bytes>& entries,
                             std::string* why = nullptr) {
  return read_tar_entries(tar.data(), tar.size(), entries, why);
}

}  // namespace bw
