// The demo data store: hands every loader the bytes of a named demo file.
//
// At open it picks one data source, first match wins: an archive appended to the
// executable (location + ".exe", then the location itself), "data.tar.6p" or
// "data.tar" in the location's folder, or the folder "data/" there (which must hold
// "main.js"). Archive sources are held in memory whole; the folder is read file by
// file on first request and remembered. In folder mode no name leads out of the
// folder: not by "..", and not through a symbolic link (or, on Windows, a junction)
// whose target lies outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/bytes.h"

namespace bw {

class DataStore {
 public:
  // Chooses the source for `location` and loads it. False: no source was found (or
  // the chosen archive could not be read).
  bool open(const std::string& location);

  // Test hook: makes `files` the whole store, as if an archive holding them had been
  // opened; lets tests and fuzz targets run a demo from memory.
  void open_entries(std::map<std::string, Bytes> files) {
    entries_ = std::move(files);
    names_listed_ = false;
    folder_mode_ = false;
    base_dir_.clear();
  }

  // The file's bytes, or an empty buffer when it is missing or unreadable. The
  // reference stays valid until the store is destroyed.
  const Bytes& get_file(const std::string& name);

  // The bytes of get_file as a string, NUL bytes included.
  std::string get_text(const std::string& name);

  // Why get_file(name) gave no bytes, as the end of a sentence about the load: "no
  // such file in the demo data" (with the closest existing name as a suggestion),
  // "the file is empty", a refused or unreadable name. Empty when the file has
  // bytes, or when the store has already noted why it refused the name (a real path
  // outside the data folder), so that nothing is said twice.
  std::string why_missing(const std::string& name);

  // True when `name` is a file of the demo data that holds no bytes.
  bool holds_empty_file(const std::string& name);

  // Every file name of the demo data, sorted: the archive's entries, or in folder
  // mode the regular files under the data folder (walked once, on first use; names
  // use "/" between folders). For suggesting a name close to a misspelt one.
  const std::vector<std::string>& names();

  // Where the store's notes go: which source plays while another lies beside it, a
  // folder location given without its trailing separator, a data folder without
  // main.js, a name refused because its real path leaves the data folder. The store
  // prints nothing itself; empty drops the notes.
  std::function<void(const std::string&)> on_note;

  bool folder_mode() const { return folder_mode_; }
  const std::string& base_dir() const { return base_dir_; }
  const std::map<std::string, Bytes>& entries() const { return entries_; }

 private:
  bool load_packed(const std::string& path);
  bool load_tar(const std::string& path);
  void note(const std::string& text) const {
    if (on_note) on_note(text);
  }
  // True when the file's real path (links resolved) lies inside the data folder;
  // otherwise notes why it is refused.
  bool stays_inside(const std::string& name);

  std::map<std::string, Bytes> entries_;
  std::string tar_failure_;           // why the data.tar beside the location could not be read
  std::vector<std::string> refused_;  // names stays_inside refused (and noted)
  std::vector<std::string> names_;
  bool names_listed_ = false;
  Bytes empty_;  // what get_file gives for a missing file; never written, and not const so that
                 // a reload can put a fresh store in place of the old one
  bool folder_mode_ = false;
  std::string base_dir_;
  std::string real_base_dir_;  // the data folder's real path, found on first use
};

// True when `name` may be read from the data folder: not absolute, no ".."
// component, no NUL byte. The script reads its own data, not the rest of the disk.
bool is_safe_data_name(const std::string& name);

// The absolute path of an existing file or folder with every symbolic link (and on
// Windows every junction) resolved; empty when it does not exist or can't be resolved.
std::string real_path(const std::string& path);

// Refuses more files than this when listing the data folder for suggestions: a
// data folder pointed at a huge tree must not stall the player.
inline constexpr std::size_t kMaxListedNames = 4096;

// Whether the file at `path` is a regular file ending in the pack magic "6PCK".
bool has_pack_trailer(const std::string& path);

// The whole regular file at `path`, or empty when it can't be opened, is not a
// regular file, or can't be read in full.
Bytes read_whole_file(const std::string& path);

}  // namespace bw
