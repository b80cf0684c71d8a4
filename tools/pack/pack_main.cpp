// brindlewick-pack: packs a demo folder into the forms the player finds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/datastore.h"
#include "tools/common/atomic_file.h"
#include "tools/pack/packer.h"
#include "tools/pack/web_site.h"

namespace fs = std::filesystem;

namespace {

// Printed to stdout for -h and --help. main prints it to stderr and exits with 2 when -o or FOLDER
// is missing.
const char kUsage[] =
    "usage: brindlewick-pack [--level 1|2] [--exe PLAYER] -o OUT FOLDER\n"
    "       brindlewick-pack --web [--web-player DIR] [--level 1|2] -o SITE FOLDER\n"
    "\n"
    "Packs every regular file under FOLDER (names relative to it) into a tar image,\n"
    "compresses it with FastLZ and closes it with the pack trailer. FOLDER must hold\n"
    "main.js at its top; OUT itself is never packed.\n"
    "\n"
    "  -o OUT          the file to write (for example data.tar.6p), in a folder that\n"
    "                  exists; an archive beside FOLDER plays instead of it\n"
    "  --level 1|2     compression level, default 2\n"
    "  --exe PLAYER    write a copy of PLAYER with the packed data appended: a demo\n"
    "                  executable that plays its own data. PLAYER must be a\n"
    "                  brindlewick player (the build's app/brindlewick-packed is the\n"
    "                  small one)\n"
    "  --web           write SITE, a folder that is the whole web demo: the web\n"
    "                  player's page and modules, data.tar.6p and HOSTING.txt (the\n"
    "                  headers a server should send); an earlier site there is\n"
    "                  replaced. Try it with scripts/serve-web.sh SITE\n"
    "  --web-player DIR  the web player to use (scripts/build-web.sh makes\n"
    "                  build-web/player); by default the one beside this build\n"
    "                  or in its source tree\n"
    "  -h, --help      show this text\n";

// Where scripts/build-web.sh puts the web player, seen from this program (in a
// build folder beside build-web/) and from the source tree it was built from.
std::vector<fs::path> web_player_places() {
  std::vector<fs::path> places;
  std::error_code ec;
  // Reading /proc/self/exe is Linux-specific. If it fails, only the source-tree place is tried.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // For example, a program at /src/build/app/brindlewick-pack yields /src/build-web/player here
    // and /src/build/build-web/player on the next line.
    places.push_back(self.parent_path().parent_path().parent_path() / "build-web" / "player");
    places.push_back(self.parent_path().parent_path() / "build-web" / "player");
  }
#ifdef BW_SOURCE_DIR
  places.push_back(fs::path(BW_SOURCE_DIR) / "build-web" / "player");
#endif
  // A build folder inside the source tree makes the first and the last the same.
  std::vector<fs::path> unique;
  // Comparing normalized paths drops duplicates while keeping the first one's order, which is the
  // order find_web_player is given.
  for (const fs::path& p : places) {
    if (std::find(unique.begin(), unique.end(), p.lexically_normal()) == unique.end())
      unique.push_back(p.lexically_normal());
  }
  return unique;
}

// Prints a message with the program's prefix and returns 1, so callers can write `return
// fail(...)`.
int fail(const std::string& message) {
  std::fprintf(stderr, "brindlewick-pack: %s\n", message.c_str());
  return 1;
}

// The demo folder packed: every file under it but `output` (warnings on stderr).
struct PackedFolder {
  std::size_t files = 0;
  std::size_t tar_bytes = 0;
  bw::Bytes bytes;
};
// With the default empty output, collect_files excludes nothing as the file being written.
PackedFolder pack_folder(const std::string& folder, int level, const fs::path& output = {}) {
  std::vector<std::string> warnings;
  const auto files = bw::pack::collect_files(folder, warnings, output);
  for (const auto& w : warnings) std::fprintf(stderr, "brindlewick-pack: warning: %s\n", w.c_str());
  std::fprintf(stderr, "brindlewick-pack: packing %zu files at level %d...\n", files.size(), level);
  const bw::Bytes tar = bw::pack::make_tar(files);
  // Both sizes are reported so that the log can show the tar size and the packed size side by
  // side.
  return {files.size(), tar.size(), bw::pack::pack_tar(tar, level)};
}

// brindlewick-pack --web: the site folder. The folder checks of main come first.
int write_web(const std::string& folder, const std::string& out, const std::string& web_player,
              int level) {
  std::string missing;
  fs::path player;
  // An explicit --web-player is the only place checked. find_web_player reports in `missing` what
  // is absent; when `missing` comes back empty, the message says the folder does not exist.
  if (!web_player.empty()) {
    player = bw::pack::find_web_player({web_player}, missing);
    if (player.empty()) {
      return fail("--web-player " + web_player + " is not a web player folder: " +
                  (missing.empty() ? "it does not exist" : missing + " is missing") +
                  " (scripts/build-web.sh makes one in build-web/player)");
    }
  } else {
    const auto places = web_player_places();
    player = bw::pack::find_web_player(places, missing);
    if (player.empty()) {
      std::string looked;
      for (const auto& p : places) looked += "\n  " + p.string();
      return fail(
          "no web player found; build one with scripts/build-web.sh or give "
          "--web-player DIR. Looked in:" +
          looked);
    }
  }
  std::error_code ec;
  // weakly_canonical accepts a site path that does not exist yet. Both calls use error codes, so a
  // failure yields an empty path instead of throwing.
  const fs::path real_out = fs::weakly_canonical(out, ec);
  const fs::path real_folder = fs::canonical(folder, ec);
  const auto rel = real_out.lexically_relative(real_folder);
  // A relative path that does not start with ".." lies inside the folder. This includes "." when
  // the site is the folder itself. An empty result means the two paths could not be related, and
  // packing goes ahead.
  if (!rel.empty() && *rel.begin() != "..") {
    return fail("the site " + out + " would lie inside the demo folder " + folder +
                " and be packed into itself; write it elsewhere");
  }
  // No output path is passed, because the site was just shown to lie outside the folder.
  const PackedFolder packed = pack_folder(folder, level);
  bw::pack::write_web_site(out, player, packed.bytes);
  std::fprintf(stderr,
               "brindlewick-pack: wrote the web demo %s (player from %s): %zu files, %zu bytes of "
               "tar packed into %zu bytes; serve it with scripts/serve-web.sh %s\n",
               out.c_str(), player.string().c_str(), packed.files, packed.tar_bytes,
               packed.bytes.size(), out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int level = 2;
  bool web = false;
  std::string exe, out, folder, web_player;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument by advancing i. If none is left, it throws invalid_argument,
    // which the catch below turns into fail.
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
        // v is exactly "1" or "2" here, so this gives 1 or 2.
        level = v[0] - '0';
      } else if (arg == "--exe") {
        exe = value("--exe");
      } else if (arg == "--web") {
        web = true;
      } else if (arg == "--web-player") {
        web_player = value("--web-player");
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
  // Option conflicts are refused with exit code 1. Missing -o or FOLDER gives exit code 2 with the
  // usage text.
  if (web && !exe.empty()) return fail("--web and --exe make different things; give one");
  if (!web && !web_player.empty()) return fail("--web-player goes with --web");
  if (out.empty() || folder.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  try {
    // Everything that can be checked is checked before any work: a refusal leaves
    // nothing behind and says what to change.
    std::error_code ec;
    // The error_code overloads do not throw; a failed check counts as "not a folder" or "not a
    // file".
    if (!fs::is_directory(folder, ec)) return fail("not a folder: " + folder);
    if (!fs::is_regular_file(fs::path(folder) / "main.js", ec)) {
      return fail(folder + " has no main.js at its top, and the player starts a demo there");
    }
    // The web path returns before the output-folder checks below; write_web does its own checks on
    // the site path.
    if (web) return write_web(folder, out, web_player, level);
    const fs::path out_path(out);
    // A bare file name has an empty parent, so the current folder is checked instead.
    const fs::path out_dir = out_path.parent_path().empty() ? fs::path(".")
                                                            : out_path.parent_path();
    if (!fs::is_directory(out_dir, ec))
      return fail("cannot write " + out + ": the folder " + out_dir.string() + " does not exist");
    if (fs::is_directory(out_path, ec)) return fail("cannot write " + out + ": it is a folder");

    // A plain archive gets the plain file mode. An executable copy gets PLAYER's permissions, so
    // it stays runnable.
    fs::perms mode = bw::kPlainFileMode;
    bw::Bytes player;
    if (!exe.empty()) {
      player = bw::read_whole_file(exe);
      // An empty read is taken as failure, since a player file is never empty.
      if (player.empty()) return fail("cannot read the player " + exe);
      if (!bw::pack::is_player(player)) {
        return fail(exe +
                    " is not a brindlewick player (it lacks the player's marker); give the build's "
                    "app/brindlewick-packed");
      }
      mode = fs::status(exe).permissions();
    }
    // An archive named as the player looks for it, beside a folder named data, plays
    // instead of that folder: edits to the folder then seem to do nothing.
    const std::string out_name = out_path.filename().string();
    // Both sides are canonical paths, so relative spellings of the same folder still match.
    const fs::path real_folder = fs::canonical(folder, ec);
    if ((out_name == "data.tar.6p" || out_name == "data.tar") && real_folder.filename() == "data" &&
        real_folder.parent_path() == fs::canonical(out_dir, ec)) {
      std::fprintf(
          stderr,
          "brindlewick-pack: warning: %s lies beside the folder %s and will play instead of it; "
          "pack again after each edit, or write the archive elsewhere\n",
          out.c_str(), folder.c_str());
    }

    // The output path is passed so that an earlier archive inside FOLDER is skipped rather than
    // packed into the new one.
    const PackedFolder packed = pack_folder(folder, level, out_path);
    // Parts are written in order, so the player's bytes come first and the pack, with its trailer,
    // ends the file.
    std::vector<const bw::Bytes*> parts;
    if (!exe.empty()) parts.push_back(&player);
    parts.push_back(&packed.bytes);
    // Any exception from reading, packing or writing is caught below and reported through fail.
    bw::write_file_atomically(out, parts, mode);
    std::fprintf(
        stderr, "brindlewick-pack: wrote %s: %zu files, %zu bytes of tar packed into %zu bytes%s\n",
        out.c_str(), packed.files, packed.tar_bytes, packed.bytes.size(),
        exe.empty() ? "" : " after the player");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
