// brindlewick: the demo player.
#include <cstdio>
#include <cstdlib>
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
    "usage: brindlewick [--help] [--version] [--start SECONDS] [--watch] [LOCATION]\n"
    "\n"
    "Plays a demo. LOCATION is where its data lies: a folder ending in \"/\" that holds\n"
    "data.tar.6p, data.tar or a data/ folder with main.js, or a packed demo file.\n"
    "Without LOCATION (or with more than one) the data is looked for from the\n"
    "player's own path: data appended to it, or the same files beside it.\n"
    "\n"
    "  --help             show this text\n"
    "  --version          show the player's version\n"
    "  --start SECONDS    the script's first Time.start() sets the demo clock to\n"
    "                     SECONDS instead of 0: the demo plays from there\n"
    "  --watch            play the demo folder and play it again whenever a file\n"
    "                     under data/ changes, the demo clock going on where it\n"
    "                     was; after a script error wait for the next change.\n"
    "                     Keys: Space pauses, Home goes to 0, PageUp and PageDown\n"
    "                     skip ten seconds, Left and Right half a second\n";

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
  bw::PlayerOptions options;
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
    } else if (arg == "--watch") {
      options.watch = true;
    } else if (arg == "--start") {
      const char* text = i + 1 < argc ? argv[++i] : "";
      char* end = nullptr;
      const double seconds = std::strtod(text, &end);
      if (*text == '\0' || *end != '\0' || !(seconds >= 0.0) || seconds > 1e7) {
        std::fprintf(stderr,
                     "brindlewick: --start needs a number of seconds from 0 to 10000000, not "
                     "\"%s\" (see --help)\n",
                     text);
        return 2;
      }
      options.start_seconds = seconds;
    } else {
      std::fprintf(stderr, "brindlewick: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }
  rest.push_back(nullptr);
  return bw::run_player(static_cast<int>(rest.size()) - 1, rest.data(), options);
}
