// brindlewick-pack: packs a demo folder into the forms the player finds.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "data/datastore.h"
#include "tools/common/atomic_file.h"
#include "tools/pack/packer.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: brindlewick-pack [--level 1|2] [--exe PLAYER] -o OUT FOLDER\n"
    "\n"
    "Packs every regular file under FOLDER (names relative to it) into a tar image,\n"
    "compresses it with FastLZ and closes it with the pack trailer.\n"
    "\n"
    "  -o OUT          the file to write (for example data.tar.6p)\n"
    "  --level 1|2     compression level, default 2\n"
    "  --exe PLAYER    write a copy of PLAYER with the packed data appended: a demo\n"
    "                  executable that plays its own data\n"
    "  -h, --help      show this text\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "brindlewick-pack: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int level = 2;
  std::string exe, out, folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* option) -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(std::string(option) + " needs a value");
      return argv[++i];
    };
    try {
      if (arg == "-h" || arg == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (arg == "--level") {
        const std::string v = value("--level");
        if (v != "1" && v != "2") return fail("--level must be 1 or 2, not \"" + v + "\"");
        level = v[0] - '0';
      } else if (arg == "--exe") {
        exe = value("--exe");
      } else if (arg == "-o") {
        out = value("-o");
      } else if (!arg.empty() && arg[0] == '-') {
        return fail("unknown option " + arg + " (see --help)");
      } else if (folder.empty()) {
        folder = arg;
      } else {
        return fail("only one FOLDER may be given (see --help)");
      }
    } catch (const std::invalid_argument& e) {
      return fail(e.what());
    }
  }
  if (out.empty() || folder.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  try {
    std::vector<std::string> warnings;
    const auto files = bw::pack::collect_files(folder, warnings);
    for (const auto& w : warnings) std::fprintf(stderr, "brindlewick-pack: warning: %s\n", w.c_str());
    if (files.empty()) return fail("no files to pack in " + folder);
    bool has_main = false;
    for (const auto& f : files) has_main |= f.name == "main.js";
    if (!has_main) std::fprintf(stderr, "brindlewick-pack: warning: %s has no main.js\n", folder.c_str());

    std::fprintf(stderr, "brindlewick-pack: packing %zu files at level %d...\n", files.size(), level);
    const bw::Bytes tar = bw::pack::make_tar(files);
    const bw::Bytes packed = bw::pack::pack_tar(tar, level);

    fs::perms mode = bw::kPlainFileMode;
    bw::Bytes player;
    std::vector<const bw::Bytes*> parts;
    if (!exe.empty()) {
      player = bw::read_whole_file(exe);
      if (player.empty()) return fail("cannot read the player " + exe);
      mode = fs::status(exe).permissions();
      parts.push_back(&player);
    }
    parts.push_back(&packed);
    bw::write_file_atomically(out, parts, mode);
    std::fprintf(stderr, "brindlewick-pack: wrote %s: %zu files, %zu bytes of tar packed into %zu bytes%s\n",
                 out.c_str(), files.size(), tar.size(), packed.size(), exe.empty() ? "" : " after the player");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
