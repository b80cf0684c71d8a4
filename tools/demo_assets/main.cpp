// brindlewick-demo-assets: writes every asset of the sample demo into one folder.
// Everything is computed from the sources beside this file; the output is the same
// bytes on every run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/demo_assets/images.h"
#include "tools/demo_assets/models.h"
#include "tools/demo_assets/synth.h"

namespace fs = std::filesystem;

namespace {

// Creates or truncates the file in binary mode. The stream state after the write covers both a
// failed open and a failed write; either one prints a message and returns false.
bool write(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) std::fprintf(stderr, "brindlewick-demo-assets: cannot write %s\n", path.string().c_str());
  return static_cast<bool>(f);
}

bool write_text(const fs::path& path, const std::string& text) {
  return write(path, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: brindlewick-demo-assets OUTPUT-FOLDER\n", stderr);
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code ec;
  // The error-code overload keeps an existing or uncreatable folder from throwing; if creation
  // fails, the writes below fail and report it.
  fs::create_directories(dir, ec);
  bool ok = true;
  for (const auto& p : bw::demo::make_pictures()) {
    const auto bytes = bw::demo::netpbm_bytes(p.picture);
    // write comes before && so every file is still attempted after an earlier failure, while ok
    // remembers that failure.
    ok = write(dir / p.name, bytes.data(), bytes.size()) && ok;
  }
  ok = write_text(dir / "font.txt", bw::demo::font_description()) && ok;
  for (const auto& f : bw::demo::make_models()) ok = write_text(dir / f.name, f.text) && ok;
  for (const auto& f : bw::demo::make_curves()) ok = write_text(dir / f.name, f.text) && ok;
  for (const auto& piece : bw::demo::make_music()) {
    const auto bytes = bw::demo::wav_bytes(piece.samples);
    ok = write(dir / piece.name, bytes.data(), bytes.size()) && ok;
  }
  // The exit status is 2 for wrong usage, 1 if any file failed and 0 otherwise.
  return ok ? 0 : 1;
}
