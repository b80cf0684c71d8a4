/*
 * Writes a sequence of byte buffers to a path through a uniquely named hidden temporary file in
 * the same directory. The temporary file is filled, given its permission bits, closed and then
 * renamed over the target. On any failure the temporary file is removed and the system error text
 * is thrown.
 */
#include "tools/common/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bw {

namespace fs = std::filesystem;

void write_file_atomically(const fs::path& path, const std::vector<const Bytes*>& parts,
                           fs::perms mode) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // mkstemp replaces the trailing six X characters in place, so tmp must be a writable buffer; for
  // "out/a.bin" it starts as "out/.a.bin.XXXXXX".
  std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(tmp.data());
  if (fd < 0)
    throw std::runtime_error("cannot create a file in " + dir.string() + ": " +
                             std::strerror(errno));

  int error = 0;
  for (const Bytes* part : parts) {
    const std::uint8_t* p = part->data();
    std::size_t left = part->size();
    while (error == 0 && left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns zero while bytes remain would loop forever, so it is reported as
        // EIO.
        error = n < 0 ? errno : EIO;
      } else {
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
  }
  if (error == 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    std::remove(tmp.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
  }
}

}  // namespace bw
