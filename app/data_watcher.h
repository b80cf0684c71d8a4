// Notices edits to a demo's data folder while it plays: every file under the folder
// by its last write time and size, walked again a few times a second. Polling keeps
// it the same on every system and needs nothing from the system beyond the standard
// file-system calls; a demo folder holds few files, so a walk costs little.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace bw {

class DataWatcher {
 public:
  // Takes the folder's present state as the one to compare with.
  explicit DataWatcher(std::string folder,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(250));

  // True when a walk (at most one per interval; the first call walks at once) finds
  // a file added, removed, rewritten or resized since the last walk that found a
  // change (or since construction). Each change is reported once.
  bool changed();

 private:
  using Snapshot = std::map<std::string, std::pair<std::int64_t, std::uintmax_t>>;
  Snapshot scan() const;

  std::string folder_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point next_walk_{};
  Snapshot seen_;
};

}  // namespace bw
