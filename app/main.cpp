// brindlewick: the demo player.
#include "app/engine.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

// One argument names the data location; with none, or with several, the player looks
// for its data from its own path. The demo's script runs from start to end inside.
//
// On Windows the player is a windowed program: it has no console, and its output is
// seen when the starter hands it a stdout (a redirection to a file or a pipe). That
// output is written byte for byte, without turning "\n" into "\r\n", so a demo
// prints the same bytes on every system.
int main(int argc, char** argv) {
#ifdef _WIN32
  if (_fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_BINARY);
#endif
  return bw::run_player(argc, argv);
}
