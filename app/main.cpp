// brindlewick: the demo player.
#include <cstdio>
#include <string>
#include <vector>

#include "app/engine.h"
#include "app/player_id.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Kept in the executable even though nothing reads it: the packer looks for it.
[[gnu::used]] const char kPlayerMarker[] = BW_PLAYER_MARKER_HEAD BW_PLAYER_MARKER_TAIL;

const char kUsage[] =
    "usage: brindlewick [--help] [--version] [LOCATION]\n"
    "\n"
    "Plays a demo. LOCATION is where its data lies: a folder ending in \"/\" that holds\n"
    "data.tar.6p, data.tar or a data/ folder with main.js, or a packed demo file.\n"
    "Without LOCATION (or with more than one) the data is looked for from the\n"
    "player's own path: data appended to it, or the same files beside it.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the player's version\n";

}  // namespace

// Options begin with "--" and are taken out first; the start-up rule then applies to
// the arguments that remain: exactly one names the data location, none or several
// leave it to the program's own path. A demo executable started without arguments
// therefore plays its own data, as it always has.
//
// On Windows the player is a windowed program: it has no console, and its output is
// seen when the starter hands it a stdout (a redirection to a file or a pipe). That
// output is written byte for byte, without turning "\n" into "\r\n", so a demo
// prints the same bytes on every system.
int main(int argc, char** argv) {
#ifdef _WIN32
  if (_fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<char*> rest;
  if (argc > 0) rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      rest.push_back(argv[i]);
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::fputs("brindlewick " BW_PLAYER_VERSION "\n", stdout);
      return 0;
    } else {
      std::fprintf(stderr, "brindlewick: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }
  rest.push_back(nullptr);
  return bw::run_player(static_cast<int>(rest.size()) - 1, rest.data());
}
