// Helpers shared by the tests: scratch folders, file I/O and running programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace bw::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary directory, removed with its contents
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path as text with a trailing "/", the way a folder location is given to the player.
  std::string slash() const { return path_.string() + "/"; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& text);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);
Bytes to_bytes(const std::string& text);

struct RunResult {
  int exit_code = -1;  // the program's exit status (0..255), or -1 when it did not exit normally
  std::string out;     // everything it wrote to stdout
  std::string err;     // everything it wrote to stderr
};

// Runs a program with the given arguments (no shell) in `cwd` (empty: the current
// folder) and collects its output.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd = {});

// Demo files by name, as text.
using DemoFiles = std::vector<std::pair<std::string, std::string>>;

// A demo folder in `dir`: data/main.js holding `main_js`, and data/<name> for each
// of `files`.
void write_demo(const TempDir& dir, const std::string& main_js, const DemoFiles& files = {});

// The player at `player` run on a fresh demo folder (write_demo): its status and
// everything it printed.
RunResult play_demo(const std::string& player, const std::string& main_js,
                    const DemoFiles& files = {});

// Little-endian numbers appended to a byte buffer, for building file images by hand.
void put16(Bytes& b, std::uint32_t v);
void put32(Bytes& b, std::uint32_t v);
void put64(Bytes& b, std::uint64_t v);

// Deterministic pseudo-random bytes for property tests.
Bytes random_bytes(std::size_t n, std::uint64_t seed);

}  // namespace bw::test
