#include "data/datastore.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "data/archive.h"

namespace bw {

namespace {

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
constexpr const char* kDataFolder = "data\\";
#else
constexpr bool kBackslashSeparates = false;
constexpr const char* kDataFolder = "data/";
#endif

bool is_separator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

// Only regular files count: on Linux a directory opens for reading, and it must
// never pass for an archive, a data file or "main.js".
bool is_regular_file(const std::string& path) {
#ifdef _WIN32
  struct _stat64 st;
  return _stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

std::FILE* open_for_reading(const std::string& path) {
  if (!is_regular_file(path)) return nullptr;
  return std::fopen(path.c_str(), "rb");
}

bool seek_end(std::FILE* f, std::int64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, offset, SEEK_END) == 0;
#else
  return fseeko(f, offset, SEEK_END) == 0;
#endif
}

std::int64_t tell(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

}  // namespace

bool has_pack_trailer(const std::string& path) {
  std::FILE* f = open_for_reading(path);
  if (!f) return false;
  char magic[4];
  bool found = seek_end(f, -4) && std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, kPackMagic, 4) == 0;
  std::fclose(f);
  return found;
}

Bytes read_whole_file(const std::string& path) {
  std::FILE* f = open_for_reading(path);
  if (!f) return {};
  Bytes bytes;
  std::int64_t length = seek_end(f, 0) ? tell(f) : -1;
  if (length > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
    try {
      bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
      bytes.clear();
    }
    // A file is never delivered truncated: a short read gives nothing.
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) Bytes().swap(bytes);
  }
  std::fclose(f);
  return bytes;
}

bool is_safe_data_name(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (is_separator(name[0])) return false;
#ifdef _WIN32
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
#endif
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool DataStore::open(const std::string& location) {
  base_dir_.clear();
  folder_mode_ = false;
  for (std::size_t i = location.size(); i > 0; --i) {
    if (is_separator(location[i - 1])) {
      base_dir_ = location.substr(0, i);
      break;
    }
  }

  // The first source whose test passes is used, even if loading it fails.
  const std::string exe = location + ".exe";
  if (has_pack_trailer(exe)) return load_packed(exe);
  if (has_pack_trailer(location)) return load_packed(location);
  const std::string packed = base_dir_ + "data.tar.6p";
  if (has_pack_trailer(packed)) return load_packed(packed);
  if (load_tar(base_dir_ + "data.tar")) return true;

  folder_mode_ = true;
  base_dir_ += kDataFolder;
  std::FILE* main_js = open_for_reading(base_dir_ + "main.js");
  if (!main_js) return false;
  std::fclose(main_js);
  return true;
}

bool DataStore::load_packed(const std::string& path) {
  Bytes tar;
  {
    Bytes packed = read_whole_file(path);
    if (packed.empty()) return false;
    tar = unpack_archive(packed);
  }  // the packed image goes before the walk copies entries out
  if (tar.empty()) return false;
  return read_tar_entries(tar, entries_);
}

bool DataStore::load_tar(const std::string& path) {
  Bytes tar = read_whole_file(path);
  if (tar.empty()) return false;
  return read_tar_entries(tar, entries_);
}

const Bytes& DataStore::get_file(const std::string& name) {
  auto it = entries_.find(name);
  if (it != entries_.end()) return it->second;
  if (!folder_mode_ || !is_safe_data_name(name)) return empty_;
  // A file missing once stays missing: the disk is asked once per name.
  return entries_.emplace(name, read_whole_file(base_dir_ + name)).first->second;
}

std::string DataStore::get_text(const std::string& name) {
  const Bytes& bytes = get_file(name);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace bw
