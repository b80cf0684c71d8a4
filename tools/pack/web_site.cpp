/*
 * Builds the web form of a demo as one folder. It first checks that the destination is absent,
 * empty or an earlier site. It then gathers the player files, the packed data and the hosting note
 * in a temporary sibling folder and renames that folder into place. find_web_player accepts a
 * folder only when every name from web_player_files is present, and write_web_site copies that
 * same list, so a found player always supplies every copied file. A site being replaced is first
 * moved aside and renamed back if the final rename fails.
 */
#include "tools/pack/web_site.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "tools/common/atomic_file.h"

namespace bw::pack {

namespace fs = std::filesystem;

const std::vector<std::string>& web_player_files() {
  static const std::vector<std::string> files = {"index.html",
                                                 "brindlewick-web.js",
                                                 "brindlewick-audio.js",
                                                 "brindlewick.js",
                                                 "brindlewick.wasm",
                                                 "brindlewick.worker.js",
                                                 "brindlewick-single.js",
                                                 "brindlewick-single.wasm"};
  return files;
}

fs::path find_web_player(const std::vector<fs::path>& candidates, std::string& missing) {
  missing.clear();
  for (const fs::path& dir : candidates) {
    std::error_code ec;
    // A candidate that is not a directory stops the inner loop at once, so it adds nothing to
    // `missing`. `missing` keeps only the first absent file, from the earliest directory that
    // lacks one.
    bool complete = fs::is_directory(dir, ec);
    for (const std::string& name : web_player_files()) {
      if (!complete) break;
      if (!fs::is_regular_file(dir / name, ec)) {
        complete = false;
        if (missing.empty()) missing = (dir / name).string();
      }
    }
    if (complete) return dir;
  }
  return {};
}

const char kHostingNote[] =
    "This folder is a brindlewick demo for the web: put all of it on a web server and\n"
    "open index.html. The page downloads data.tar.6p and plays it.\n"
    "\n"
    "The player draws with several threads only where the page is cross-origin\n"
    "isolated, which takes these two HTTP headers on every file of the folder:\n"
    "\n"
    "    Cross-Origin-Opener-Policy: same-origin\n"
    "    Cross-Origin-Embedder-Policy: require-corp\n"
    "\n"
    "Without them the demo still plays, on one thread (the browser's console says so),\n"
    "and heavy scenes run slower. .wasm files should be served as application/wasm.\n"
    "\n"
    "To try the folder on your own machine, with the headers:\n"
    "\n"
    "    scripts/serve-web.sh FOLDER [PORT]      (then open http://127.0.0.1:8000/)\n"
    "\n"
    "A page opened from the disk (file://) cannot load the player; use a server.\n";

namespace {

// An earlier output of this packer, which may be replaced.
bool is_web_site(const fs::path& dir) {
  // Any error reading the folder counts as the file being absent, so an unreadable folder is never
  // taken for an earlier site.
  std::error_code ec;
  return fs::is_regular_file(dir / "index.html", ec) &&
         fs::is_regular_file(dir / "brindlewick-web.js", ec) &&
         fs::is_regular_file(dir / "data.tar.6p", ec);
}

void write_text(const fs::path& path, const std::string& text) {
  const Bytes bytes(text.begin(), text.end());
  write_file_atomically(path, bytes);
}

}  // namespace

void write_web_site(const fs::path& out, const fs::path& player, const Bytes& packed) {
  std::error_code ec;
  // symlink_status makes a symbolic link at `out`, even a dangling one, count as something already
  // there.
  const bool replacing = fs::exists(fs::symlink_status(out, ec));
  if (replacing) {
    if (!fs::is_directory(out, ec))
      throw std::runtime_error("cannot write the site " + out.string() + ": it is a file");
    if (!fs::is_empty(out, ec) && !is_web_site(out)) {
      throw std::runtime_error("cannot write the site " + out.string() +
                               ": the folder holds other files (give a new or empty folder, or "
                               "an earlier web demo to replace)");
    }
  }
  // A bare name such as "site" has no parent, so "." is used and the temporary folders go in the
  // working folder.
  const fs::path parent = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  if (!fs::is_directory(parent, ec))
    throw std::runtime_error("cannot write the site " + out.string() + ": the folder " +
                             parent.string() + " does not exist");

  // The process id keeps two packers running at once from sharing temporary names.
  const std::string tag = std::to_string(static_cast<long>(getpid()));
  // A trailing slash leaves filename() empty, so the parent's last part is used instead: "a/site/"
  // still gives "site".
  const fs::path name = out.filename().empty() ? out.parent_path().filename() : out.filename();
  const fs::path tmp = parent / (".tmp-web-" + name.string() + "-" + tag);
  const fs::path old = parent / (".old-web-" + name.string() + "-" + tag);
  // Clears a leftover from an earlier run that had the same process id.
  fs::remove_all(tmp, ec);
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code e;
      if (!path.empty()) fs::remove_all(path, e);
    }
  } cleanup{tmp};

  if (!fs::create_directory(tmp, ec))
    throw std::runtime_error("cannot make the folder " + tmp.string() + ": " + ec.message());
  for (const std::string& file : web_player_files()) {
    if (!fs::copy_file(player / file, tmp / file, fs::copy_options::overwrite_existing, ec)) {
      throw std::runtime_error("cannot copy " + (player / file).string() + ": " + ec.message());
    }
    fs::permissions(tmp / file, kPlainFileMode, ec);
  }
  write_file_atomically(tmp / "data.tar.6p", packed);
  write_text(tmp / "HOSTING.txt", kHostingNote);

  // The old site is moved aside first because a rename onto a non-empty folder fails.
  if (replacing) {
    fs::rename(out, old, ec);
    if (ec) throw std::runtime_error("cannot replace " + out.string() + ": " + ec.message());
  }
  fs::rename(tmp, out, ec);
  if (ec) {
    std::error_code back;
    // A failure to restore is ignored through `back`, so the error reported is the one from the
    // original rename.
    if (replacing) fs::rename(old, out, back);
    throw std::runtime_error("cannot write the site " + out.string() + ": " + ec.message());
  }
  // The temporary folder is now `out`, so the cleanup must not delete it.
  cleanup.path.clear();
  // The new site is already in place, so a failure to remove the old copy is ignored.
  if (replacing) fs::remove_all(old, ec);
}

}  // namespace bw::pack
