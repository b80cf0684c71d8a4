#include "app/data_watcher.h"

#include <filesystem>
#include <system_error>

namespace bw {

namespace fs = std::filesystem;

DataWatcher::DataWatcher(std::string folder, std::chrono::milliseconds interval)
    : folder_(std::move(folder)), interval_(interval), seen_(scan()) {}

DataWatcher::Snapshot DataWatcher::scan() const {
  Snapshot snap;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder_, fs::directory_options::skip_permission_denied, ec);
  const fs::recursive_directory_iterator end;
  // A file that vanishes during the walk is simply not in this snapshot; an error
  // ends the walk with what was seen, and the next walk tries again.
  while (!ec && it != end) {
    std::error_code fe;
    if (it->is_regular_file(fe)) {
      const auto when = it->last_write_time(fe);
      const std::uintmax_t size = fe ? 0 : it->file_size(fe);
      snap[it->path().generic_string()] = {
          static_cast<std::int64_t>(when.time_since_epoch().count()), size};
    }
    it.increment(ec);
  }
  return snap;
}

bool DataWatcher::changed() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_walk_) return false;
  next_walk_ = now + interval_;
  Snapshot snap = scan();
  if (snap == seen_) return false;
  seen_ = std::move(snap);
  return true;
}

}  // namespace bw
