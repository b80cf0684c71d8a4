/*
 * Finds the demo data for DataStore and hands out its files. open tries the candidate sources in a
 * fixed order and either fills entries_ from a packed or plain tar image in memory, or switches to
 * folder mode, where get_file reads each file from disk on first request and caches the result,
 * misses included. In folder mode every read first passes is_safe_data_name and then stays_inside,
 * which compares real paths and records refusals in refused_, so why_missing does not repeat them.
 * names and why_missing rely on get_file's cache to explain missing files and suggest close names.
 */
#include "data/datastore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "data/archive.h"
#include "data/report.h"

namespace bw {

namespace {

#ifdef _WIN32
// On Windows a backslash also splits path components, so the base-dir split and the ".." check
// treat it like "/".
constexpr bool kBackslashSeparates = true;
constexpr const char* kDataFolder = "data\\";
#else
constexpr bool kBackslashSeparates = false;
constexpr const char* kDataFolder = "data/";
#endif

bool is_separator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

// The type bits of what `path` names (links followed), or 0 when nothing is there.
unsigned file_type(const std::string& path) {
#ifdef _WIN32
  struct _stat64 st;
  // Masking with _S_IFMT keeps only the type bits; a failed stat gives 0, which matches neither
  // S_IFREG nor S_IFDIR.
  return _stat64(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & _S_IFMT) : 0u;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & S_IFMT) : 0u;
#endif
}

// Only regular files count: on Linux a directory opens for reading, and it must
// never pass for an archive, a data file or "main.js".
bool is_regular_file(const std::string& path) { return file_type(path) == S_IFREG; }

bool is_folder(const std::string& path) { return file_type(path) == S_IFDIR; }

std::FILE* open_for_reading(const std::string& path) {
  // The type check comes before fopen because on Linux a directory opens for reading.
  if (!is_regular_file(path)) return nullptr;
  return std::fopen(path.c_str(), "rb");
}

// The 64-bit seek variants are used so that the offset is not limited to a long.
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

std::string real_path(const std::string& path) {
#ifdef _WIN32
  // The final path of an open handle: junctions and symbolic links on the way are
  // resolved. BACKUP_SEMANTICS lets folders open too.
  const int wide_len = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  // With -1 as the source length, the count includes the terminating NUL, so the buffer gets room
  // for it.
  if (wide_len <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), wide_len);
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // A buffer that is too small makes the call return the size it needs, terminator included; the
  // second call then fits and returns the length without it.
  if (n >= final_path.size()) {
    final_path.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  // n == 0 means the call failed; n still at or above the buffer size means it never fitted.
  if (n == 0 || n >= final_path.size()) return {};
  // With VOLUME_NAME_DOS the result carries the "\\?\" prefix; both paths that stays_inside
  // compares come from here, so they share that form.
  final_path.resize(n);
  const int len = WideCharToMultiByte(CP_UTF8, 0, final_path.c_str(), -1, nullptr, 0, nullptr,
                                      nullptr);
  // len counts the NUL, so 1 is an empty conversion.
  if (len <= 1) return {};
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, final_path.c_str(), -1, out.data(), len, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(len - 1));
  return out;
#else
  // realpath with a null buffer allocates the result, which is freed once it has been copied.
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
#endif
}

bool has_pack_trailer(const std::string& path) {
  std::FILE* f = open_for_reading(path);
  if (!f) return false;
  char magic[4];
  // Each step short-circuits: a file shorter than 4 bytes fails the seek, and the check gives
  // false.
  bool found = seek_end(f, -4) && std::fread(magic, 1, 4, f) == 4 &&
               std::memcmp(magic, kPackMagic, 4) == 0;
  std::fclose(f);
  return found;
}

Bytes read_whole_file(const std::string& path) {
  std::FILE* f = open_for_reading(path);
  if (!f) return {};
  Bytes bytes;
  // A failed seek or tell gives -1; a zero-length file also ends with an empty buffer, the same as
  // a failure.
  std::int64_t length = seek_end(f, 0) ? tell(f) : -1;
  if (length > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
    try {
      bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
      // A length that cannot be allocated yields an empty result rather than an exception.
      bytes.clear();
    }
    // A file is never delivered truncated: a short read gives nothing.
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
      Bytes().swap(bytes);
  }
  std::fclose(f);
  return bytes;
}

bool is_safe_data_name(const std::string& name) {
  // A NUL would silently cut the name short when it is passed on as a C string.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (is_separator(name[0])) return false;
#ifdef _WIN32
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
#endif
  std::size_t start = 0;
  // The `<=` also checks the final component. For "x/../y", the components are "x" (0..1), then
  // ".." (2..4), which is refused; "..." and "a..b" pass, because only an exact ".." matches.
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
  names_listed_ = false;
  refused_.clear();
  // base_dir_ keeps everything up to and including the last separator: "games/demo" gives
  // "games/", and a bare name gives an empty string, which means the current directory.
  for (std::size_t i = location.size(); i > 0; --i) {
    if (is_separator(location[i - 1])) {
      base_dir_ = location.substr(0, i);
      break;
    }
  }

  // A folder named without its separator is not looked into: the data is looked for
  // beside it. Said, because the maker almost always meant the folder itself.
  if (!location.empty() && !is_separator(location.back()) && is_folder(location)) {
    // kDataFolder[4] is the separator character after "data"; it can be added because the left
    // operand is already a std::string.
    note("\"" + location + "\" is a folder, but a folder location ends in \"" + kDataFolder[4] +
         "\"; looking for the demo data beside it, in \"" +
         (base_dir_.empty() ? std::string(".") : base_dir_) + "\"");
  }
  const std::string folder = base_dir_ + kDataFolder;
  // An archive wins over the data folder beside it; a maker editing that folder must
  // know their edits are not what plays.
  auto note_archive = [&](const std::string& path) {
    if (is_folder(folder)) {
      note("playing the archive \"" + path + "\"; the folder \"" + folder +
           "\" beside it is not used (move the archive away to play the folder)");
    }
  };
  auto packed_source = [&](const std::string& path) {
    note_archive(path);
    return load_packed(path);
  };

  // The first source whose test passes is used, even if loading it fails.
  const std::string exe = location + ".exe";
  if (has_pack_trailer(exe)) return packed_source(exe);
  if (has_pack_trailer(location)) return packed_source(location);
  const std::string packed = base_dir_ + "data.tar.6p";
  if (has_pack_trailer(packed)) return packed_source(packed);
  const std::string plain_tar = base_dir_ + "data.tar";
  // load_tar returns false without a message when no data.tar exists; only a present but
  // unreadable file sets tar_failure_.
  if (load_tar(plain_tar)) {
    note_archive(plain_tar);
    return true;
  }
  // This is checked before the failure note so the note can say whether the folder will play
  // instead.
  const bool have_folder = is_regular_file(folder + "main.js");
  if (!tar_failure_.empty()) {
    note("the archive \"" + plain_tar + "\" can't be read: " + tar_failure_ +
         (have_folder ? "; playing the folder \"" + folder + "\" instead" : std::string()));
  }

  // From here on base_dir_ is the data folder itself; real_base_dir_ is cleared so that
  // stays_inside resolves the new folder.
  folder_mode_ = true;
  base_dir_ = folder;
  real_base_dir_.clear();
  // Opening main.js confirms that it is readable and not just present.
  std::FILE* main_js = have_folder ? open_for_reading(base_dir_ + "main.js") : nullptr;
  if (!main_js) {
    if (is_folder(base_dir_))
      note("the data folder \"" + base_dir_ + "\" holds no main.js, so there is no demo to play");
    return false;
  }
  std::fclose(main_js);
  return true;
}

bool DataStore::stays_inside(const std::string& name) {
  const std::string path = base_dir_ + name;
  const std::string real = real_path(path);
  // Nothing there: nothing to read either, and nothing to refuse.
  if (real.empty()) return true;
  // The folder's real path is resolved once and kept; if it cannot be resolved, every existing
  // file is refused below.
  if (real_base_dir_.empty()) real_base_dir_ = real_path(base_dir_);
  const std::string& inside = real_base_dir_;
  // The separator check stops a sibling sharing the prefix: with inside "/d/data", the path
  // "/d/database/f" fails at 'b'.
  if (!inside.empty() && real.size() > inside.size() &&
      real.compare(0, inside.size(), inside) == 0 && is_separator(real[inside.size()])) {
    return true;
  }
  refused_.push_back(name);
  note("refused to read \"" + name + "\": its real path \"" + real +
       "\" lies outside the data folder \"" + (inside.empty() ? base_dir_ : inside) + "\"");
  return false;
}

bool DataStore::load_packed(const std::string& path) {
  Bytes tar;
  std::string why;
  {
    // The inner scope frees the packed image before the walk copies entries out, so both copies
    // are never held at once.
    Bytes packed = read_whole_file(path);
    if (packed.empty()) why = "the file can't be read";
    else tar = unpack_archive(packed, &why);
  }  // the packed image goes before the walk copies entries out
  // why can be set even on success (a damaged tail), so the note is worded for either case.
  const bool ok = !tar.empty() && read_tar_entries(tar, entries_, &why);
  if (!why.empty()) note("the archive \"" + path + "\" " + (ok ? "is " : "can't be read: ") + why);
  return ok;
}

bool DataStore::load_tar(const std::string& path) {
  tar_failure_.clear();
  if (!is_regular_file(path)) return false;  // no archive there: nothing to say
  Bytes tar = read_whole_file(path);
  std::string why;
  if (tar.empty()) {
    tar_failure_ = "the file is empty or can't be read";
    return false;
  }
  if (!read_tar_entries(tar, entries_, &why)) {
    tar_failure_ = why;
    return false;
  }
  if (!why.empty()) note("the archive \"" + path + "\" is " + why);
  return true;
}

const Bytes& DataStore::get_file(const std::string& name) {
  auto it = entries_.find(name);
  if (it != entries_.end()) return it->second;
  // In archive mode a miss is not cached and always gives the shared empty_.
  if (!folder_mode_ || !is_safe_data_name(name)) return empty_;
  // A file missing once stays missing: the disk is asked once per name. A name
  // refused for leaving the folder is remembered the same way, so it is noted once.
  return entries_.emplace(name, stays_inside(name) ? read_whole_file(base_dir_ + name) : Bytes{})
      .first->second;
}

std::string DataStore::why_missing(const std::string& name) {
  const Bytes& bytes = get_file(name);
  if (!bytes.empty()) return {};
  // A refused name was already explained by stays_inside's note.
  if (std::find(refused_.begin(), refused_.end(), name) != refused_.end()) return {};
  if (name.empty()) return "no file name given";
  if (folder_mode_) {
    if (!is_safe_data_name(name))
      return "refused: a demo file name is relative to the data folder and has no \"..\" in it";
    const std::string path = base_dir_ + name;
    const unsigned type = file_type(path);
    if (type == S_IFDIR) return "that is a folder, not a file";
    if (type == S_IFREG) {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      if (!f) return "the file can't be opened for reading";
      const std::int64_t length = seek_end(f, 0) ? tell(f) : -1;
      std::fclose(f);
      // This tells a zero-length file apart from one whose read failed.
      return length == 0 ? "the file is empty" : "the file can't be read";
    }
    if (type != 0) return "that is not a regular file";
  } else if (entries_.count(name)) {
    return "the file is empty";
  }
  return "no such file in the demo data" + did_you_mean(name, names());
}

bool DataStore::holds_empty_file(const std::string& name) {
  if (!get_file(name).empty()) return false;
  // In folder mode, cached misses are also empty, so the disk must confirm a real zero-length
  // file.
  if (!folder_mode_) return entries_.count(name) != 0;
  if (!is_safe_data_name(name) || !is_regular_file(base_dir_ + name)) return false;
  std::FILE* f = std::fopen((base_dir_ + name).c_str(), "rb");
  if (!f) return false;
  const std::int64_t length = seek_end(f, 0) ? tell(f) : -1;
  std::fclose(f);
  return length == 0;
}

const std::vector<std::string>& DataStore::names() {
  if (names_listed_) return names_;
  names_listed_ = true;
  names_.clear();
  if (!folder_mode_) {
    for (const auto& [name, bytes] : entries_) names_.push_back(name);
    return names_;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root(base_dir_);
  // The error_code overloads report failures through ec, which ends the loop instead of throwing.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // A name that can't be spelt in our strings is simply not suggested.
  try {
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      // generic_string uses "/" between folders whatever the platform.
      names_.push_back(it->path().lexically_relative(root).generic_string());
      if (names_.size() >= kMaxListedNames) break;
    }
  } catch (const std::exception&) {
  }
  // Directory order is unspecified, so the list is sorted; archive names come from the map and are
  // already sorted.
  std::sort(names_.begin(), names_.end());
  return names_;
}

std::string DataStore::get_text(const std::string& name) {
  const Bytes& bytes = get_file(name);
  // The string is built from the byte range, so NUL bytes are kept.
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace bw
