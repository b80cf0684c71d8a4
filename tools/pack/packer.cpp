/*
 * Turns a demo folder into a packed archive in three stages. collect_files walks the folder into
 * TarInput entries sorted by name. make_tar lays those entries out as a ustar image. pack_tar
 * compresses the image with fastlz and ends it with a trailer holding the tar size, the compressed
 * size and the magic. is_player, used separately, checks that an executable image contains the
 * player marker.
 */
#include "tools/pack/packer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "app/player_id.h"
#include "data/archive.h"
#include "data/datastore.h"
#include "data/fastlz.h"

namespace bw::pack {

namespace fs = std::filesystem;

namespace {

// Only the header's name field is used; long names are not split into a prefix, so a name may take
// at most this many bytes.
constexpr std::size_t kNameField = 100;

std::string relative_name(const fs::path& folder, const fs::path& file) {
  return file.lexically_relative(folder).generic_string();
}

std::int64_t file_mtime(const fs::path& path) {
  struct stat st;
  // If stat fails, the entry gets mtime 0.
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtime);
}

// Writes `value` as zero-padded octal filling `width - 1` digits and a NUL; the
// callers keep values within what those digits hold.
void put_octal(std::uint8_t* field, std::size_t width, std::uint64_t value) {
  // For example, width 8 and value 0644 give "0000644" followed by a NUL.
  field[width - 1] = 0;
  for (std::size_t i = width - 1; i > 0; --i) {
    field[i - 1] = static_cast<std::uint8_t>('0' + (value & 7));
    value >>= 3;
  }
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<TarInput> collect_files(const fs::path& folder, std::vector<std::string>& warnings,
                                    const fs::path& output) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw std::runtime_error("not a folder: " + folder.string());
  // Existence is checked first, so equivalent is only asked about an output that is really there.
  const bool output_exists = !output.empty() && fs::exists(output, ec);
  std::vector<TarInput> files;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) throw std::runtime_error("cannot read folder " + folder.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read folder " + folder.string() + ": " + ec.message());
    // symlink_status does not follow links, so a symbolic link is skipped with a warning.
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_directory(st)) continue;
    const std::string name = relative_name(folder, it->path());
    if (!fs::is_regular_file(st)) {
      warnings.push_back("skipped " + name + ": not a regular file");
      continue;
    }
    if (output_exists && fs::equivalent(it->path(), output, ec)) {
      warnings.push_back("skipped " + name + ": it is the output being written");
      continue;
    }
    if (name.size() > kNameField) {
      throw std::runtime_error("name longer than 100 bytes: " + name);
    }
    TarInput in;
    in.name = name;
    in.data = read_whole_file(it->path().string());
    // Empty data from a non-empty file counts as a read error; genuinely empty files are kept.
    if (in.data.empty() && fs::file_size(it->path(), ec) != 0) {
      throw std::runtime_error("cannot read " + it->path().string());
    }
    in.mtime = file_mtime(it->path());
    files.push_back(std::move(in));
  }
  // Sorting by name makes the archive order independent of directory iteration order.
  std::sort(files.begin(), files.end(),
            [](const TarInput& a, const TarInput& b) { return a.name < b.name; });
  return files;
}

bool is_player(const Bytes& file) {
  // Joined here at run time: see app/player_id.h.
  const std::string marker = std::string(BW_PLAYER_MARKER_HEAD) + BW_PLAYER_MARKER_TAIL;
  return std::search(file.begin(), file.end(), marker.begin(), marker.end()) != file.end();
}

Bytes make_tar(const std::vector<TarInput>& files) {
  // Each file takes one header record plus its data rounded up to whole records, and two zero
  // records end the image. With record size R, a file of R + 1 bytes takes three records.
  std::uint64_t total = 2 * kTarRecordSize;
  for (const TarInput& f : files)
    total += kTarRecordSize +
             (f.data.size() + kTarRecordSize - 1) / kTarRecordSize * kTarRecordSize;
  // Both sizes must fit in 32 bits, because pack_tar stores them as 32-bit little-endian values.
  if (total > std::numeric_limits<std::uint32_t>::max())
    throw std::runtime_error("the demo data is 4 GiB or more");

  Bytes tar;
  tar.reserve(static_cast<std::size_t>(total));
  for (const TarInput& f : files) {
    if (f.name.empty() || f.name.size() > kNameField)
      throw std::runtime_error("bad name for tar: " + f.name);
    std::uint8_t h[kTarRecordSize] = {};
    std::memcpy(h, f.name.data(), f.name.size());
    put_octal(h + 100, 8, f.mode & 07777);
    put_octal(h + 108, 8, 0);  // owner
    put_octal(h + 116, 8, 0);  // group
    put_octal(h + 124, 12, f.data.size());
    // The mtime is clamped to what eleven octal digits can hold.
    put_octal(h + 136, 12, std::clamp<std::int64_t>(f.mtime, 0, 077777777777));
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum is computed with its own field filled with spaces. Then seven bytes receive six
    // digits and a NUL, and byte 155 becomes a blank.
    std::memset(h + 148, ' ', 8);
    // Six digits, a NUL and a blank: the checksum layout tar itself writes.
    put_octal(h + 148, 7, tar_checksum(h));
    h[155] = ' ';
    tar.insert(tar.end(), h, h + kTarRecordSize);
    tar.insert(tar.end(), f.data.begin(), f.data.end());
    // The data is zero-padded to the next record boundary.
    tar.resize((tar.size() + kTarRecordSize - 1) / kTarRecordSize * kTarRecordSize, 0);
  }
  tar.resize(tar.size() + 2 * kTarRecordSize, 0);
  return tar;
}

Bytes pack_tar(const Bytes& tar, int level) {
  if (tar.empty()) throw std::runtime_error("nothing to pack");
  Bytes stream = fastlz::compress(tar.data(), tar.size(), level);
  std::size_t padding = 0;
  // Leading zero padding makes the whole output kPackMinRejectedSize + 1 bytes when it would
  // otherwise be that size or smaller. For example, if stream plus trailer is 10 bytes short of
  // the limit, 11 zeros are added.
  if (stream.size() + kPackTrailerSize <= kPackMinRejectedSize) {
    padding = kPackMinRejectedSize + 1 - (stream.size() + kPackTrailerSize);
  }
  Bytes out(padding, 0);
  out.insert(out.end(), stream.begin(), stream.end());
  std::uint8_t trailer[kPackTrailerSize];
  // Both sizes are stored little-endian ahead of the magic, so the trailer's last bytes are the
  // magic.
  store_le32(trailer, static_cast<std::uint32_t>(tar.size()));
  store_le32(trailer + 4, static_cast<std::uint32_t>(stream.size()));
  std::memcpy(trailer + 8, kPackMagic, 4);
  out.insert(out.end(), trailer, trailer + kPackTrailerSize);
  return out;
}

}  // namespace bw::pack
