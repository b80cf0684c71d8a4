#include "data/archive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "data/fastlz.h"
#include "data/reader.h"

namespace bw {

namespace {

std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// ---- Packed container -----------------------------------------------------------

Bytes unpack_archive(const std::uint8_t* data, std::size_t size, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return Bytes{};
  };
  if (size <= kPackMinRejectedSize)
    return fail("only " + std::to_string(size) + " bytes, too short for a packed archive");
  const std::uint8_t* trailer = data + size - kPackTrailerSize;
  if (std::memcmp(trailer + 8, kPackMagic, 4) != 0)
    return fail("it does not end in the packed archive's trailer");
  const std::uint32_t unpacked_size = load_le32(trailer);
  const std::uint32_t packed_size = load_le32(trailer + 4);
  if (packed_size == 0 || packed_size > size - kPackTrailerSize)
    return fail("its trailer gives a packed size of " + std::to_string(packed_size) +
                " bytes, which the file does not hold");
  const std::uint8_t* stream = trailer - packed_size;

  const int level = (stream[0] >> 5) + 1;
  if (level != 1 && level != 2)
    return fail("the packed stream has an unknown compression level " + std::to_string(level));
  // No instruction expands more than 255-fold (a level-2 length byte adds 255 output
  // bytes), so a larger claim is a damaged trailer: refuse it before allocating.
  if (unpacked_size == 0 || static_cast<std::uint64_t>(unpacked_size) > 256ull * packed_size + 64)
    return fail("its trailer claims " + std::to_string(unpacked_size) +
                " unpacked bytes, which the packed stream can't hold");

  Bytes out;
  try {
    out.resize(unpacked_size);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to unpack " + std::to_string(unpacked_size) + " bytes");
  }
  const std::size_t produced = fastlz::decompress(stream, packed_size, out.data(), out.size());
  if (produced != unpacked_size)
    return fail("the packed stream is damaged (it does not unpack to the " +
                std::to_string(unpacked_size) + " bytes its trailer claims)");
  return out;
}

// ---- Tar reader -----------------------------------------------------------------

namespace {

// The in-memory stream is the shared byte cursor; the tar walk's own return codes
// say what failed, so the cursor's reasons are not needed here.
struct TarMemoryStream {
  ByteReader in;
  std::size_t high_water;  // the furthest point written; the store never writes
};

TarMemoryStream* memory_stream(TarReader* reader) {
  return static_cast<TarMemoryStream*>(reader->stream);
}

int memory_read(TarReader* reader, void* dst, std::uint32_t n) {
  return memory_stream(reader)->in.read(dst, n) ? kTarOk : kTarReadFailure;
}

// The image is read-only for us, so a write can only check its bounds.
int memory_write(TarReader* reader, const void*, std::uint32_t n) {
  TarMemoryStream* s = memory_stream(reader);
  if (!s->in.skip(n)) return kTarReadFailure;
  s->high_water = std::max(s->high_water, s->in.pos());
  return kTarOk;
}

int memory_seek(TarReader* reader, std::uint32_t offset) {
  return memory_stream(reader)->in.seek(offset) ? kTarOk : kTarSeekFailure;
}

void memory_close(TarReader* reader) {
  delete memory_stream(reader);
  reader->stream = nullptr;
}

// Reads an octal field: leading blanks skipped, stopping at the first character
// that is not an octal digit or at the end of the field. False when the field
// holds no digit at all.
bool parse_octal(const std::uint8_t* field, std::size_t width, std::uint64_t* value) {
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  std::uint64_t v = 0;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  *value = v;
  return any;
}

std::string field_text(const std::uint8_t* field, std::size_t width) {
  const void* nul = std::memchr(field, 0, width);
  std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field)
                      : width;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// Offset of the header after the entry whose header is at `header_pos`, or
// nothing when it lies beyond what 32-bit offsets reach.
bool next_header_offset(std::uint32_t header_pos, std::uint32_t size, std::uint32_t* next) {
  std::uint64_t padded = (static_cast<std::uint64_t>(size) + kTarRecordSize - 1) / kTarRecordSize *
                         kTarRecordSize;
  std::uint64_t n = static_cast<std::uint64_t>(header_pos) + kTarRecordSize + padded;
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  *next = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

std::uint32_t tar_checksum(const std::uint8_t* record) {
  std::uint32_t sum = 256;
  for (std::size_t i = 0; i < 148; ++i) sum += record[i];
  for (std::size_t i = 156; i < kTarRecordSize; ++i) sum += record[i];
  return sum;
}

int tar_parse_header(const std::uint8_t* record, TarHeader* header) {
  if (record[148] == 0) return kTarNullRecord;
  std::uint64_t checksum = 0;
  if (!parse_octal(record + 148, 8, &checksum) || checksum != tar_checksum(record))
    return kTarBadChecksum;

  std::uint64_t mode = 0, owner = 0, size = 0, mtime = 0;
  if (!parse_octal(record + 100, 8, &mode) || !parse_octal(record + 108, 8, &owner) ||
      !parse_octal(record + 124, 12, &size) || !parse_octal(record + 136, 12, &mtime)) {
    return kTarBadChecksum;
  }
  // Sizes are 32-bit throughout; a larger one cannot belong to an image we hold.
  if (size > std::numeric_limits<std::uint32_t>::max()) return kTarBadChecksum;
  header->mode = static_cast<std::uint32_t>(mode);
  header->owner = static_cast<std::uint32_t>(owner);
  header->size = static_cast<std::uint32_t>(size);
  header->mtime = static_cast<std::uint32_t>(mtime);
  header->type = static_cast<std::int8_t>(record[156]);
  header->name = field_text(record, 100);
  header->linkname = field_text(record + 157, 100);
  return kTarOk;
}

int tar_open_memory(TarReader* reader, const std::uint8_t* data, std::size_t length) {
  *reader = TarReader{};
  if (length > std::numeric_limits<std::uint32_t>::max()) return kTarSeekFailure;
  reader->read = memory_read;
  reader->write = memory_write;
  reader->seek = memory_seek;
  reader->close = memory_close;
  reader->stream = new TarMemoryStream{ByteReader(data, length), length};
  TarHeader scratch;
  int rc = tar_read_header(reader, &scratch);
  if (rc != kTarOk) {
    reader->close(reader);
    return rc;
  }
  return kTarOk;
}

int tar_read_header(TarReader* reader, TarHeader* header) {
  std::uint8_t record[kTarRecordSize];
  reader->last_header = reader->pos;
  int rc = reader->read(reader, record, kTarRecordSize);
  if (rc != kTarOk) return rc;
  reader->pos += kTarRecordSize;
  rc = reader->seek(reader, reader->last_header);
  if (rc != kTarOk) return rc;
  reader->pos = reader->last_header;
  return tar_parse_header(record, header);
}

int tar_next(TarReader* reader) {
  TarHeader header;
  int rc = tar_read_header(reader, &header);
  if (rc != kTarOk) return rc;
  std::uint32_t next = 0;
  if (!next_header_offset(reader->pos, header.size, &next)) return kTarSeekFailure;
  reader->pos = next;
  return reader->seek(reader, next);
}

int tar_read_data(TarReader* reader, void* dst, std::uint32_t n) {
  if (reader->remaining_data == 0) {
    TarHeader header;
    int rc = tar_read_header(reader, &header);
    if (rc != kTarOk) return rc;
    // Asking for more than the entry holds fails before the reader moves.
    if (n > header.size) return kTarReadFailure;
    std::uint64_t data_start = static_cast<std::uint64_t>(reader->pos) + kTarRecordSize;
    if (data_start > std::numeric_limits<std::uint32_t>::max()) return kTarSeekFailure;
    rc = reader->seek(reader, static_cast<std::uint32_t>(data_start));
    if (rc != kTarOk) return rc;
    reader->pos = static_cast<std::uint32_t>(data_start);
    reader->remaining_data = header.size;
  }
  if (n > reader->remaining_data) return kTarReadFailure;
  int rc = reader->read(reader, dst, n);
  if (rc != kTarOk) return rc;
  reader->pos += n;
  reader->remaining_data -= n;
  if (reader->remaining_data == 0) {
    rc = reader->seek(reader, reader->last_header);
    if (rc != kTarOk) return rc;
    reader->pos = reader->last_header;
  }
  return kTarOk;
}

void tar_close(TarReader* reader) {
  if (reader->close && reader->stream) reader->close(reader);
}

namespace {

// Why a tar header could not be used, for the store's note.
std::string tar_reason(int rc) {
  switch (rc) {
    case kTarReadFailure: return "the image ends inside a 512-byte header";
    case kTarSeekFailure: return "an entry reaches past the image's end";
    case kTarBadChecksum: return "a header's checksum does not match (not a tar header)";
    case kTarNullRecord: return "a header record is empty";
    default: return "a header can't be read";
  }
}

}  // namespace

bool read_tar_entries(const std::uint8_t* data, std::size_t size,
                      std::map<std::string, Bytes>& entries, std::string* why) {
  auto say = [why](const std::string& reason) {
    if (why) *why = reason;
  };
  if (size == 0) {
    say("the file is empty");
    return false;
  }
  TarReader reader;
  const int open_rc = tar_open_memory(&reader, data, size);
  if (open_rc != kTarOk) {
    if (open_rc == kTarReadFailure)
      say("only " + std::to_string(size) + " bytes, shorter than one 512-byte tar header");
    else if (open_rc == kTarNullRecord) say("it starts with an empty record, so it holds no files");
    else if (open_rc == kTarBadChecksum)
      say("its first 512 bytes are not a tar header (the checksum does not match)");
    else say("it is too large to be read");
    return false;
  }

  TarHeader header;
  std::size_t read = 0;
  int rc = kTarOk;
  while ((rc = tar_read_header(&reader, &header)) == kTarOk) {
    // An entry whose data would run past the image is damaged: stop before sizing
    // a buffer for it, just as its short read would.
    std::uint32_t next = 0;
    if (!next_header_offset(reader.pos, header.size, &next) ||
        reader.pos + kTarRecordSize + static_cast<std::uint64_t>(header.size) > size) {
      rc = kTarSeekFailure;
      break;
    }
    Bytes buffer(header.size);
    if (header.size != 0 && (rc = tar_read_data(&reader, buffer.data(), header.size)) != kTarOk)
      break;
    if ((rc = tar_next(&reader)) != kTarOk) break;
    entries[header.name] = std::move(buffer);
    ++read;
  }
  // The empty records that close an archive, or a header wanted exactly at the
  // image's end, end a sound walk.
  const bool clean = rc == kTarNullRecord || (rc == kTarReadFailure && reader.pos == size);
  if (!clean) {
    say("damaged after its first " + std::to_string(read) + (read == 1 ? " file" : " files") +
        " (" + tar_reason(rc) + "): the files after that are missing");
  }
  tar_close(&reader);
  return true;
}

}  // namespace bw
