// brindlewick: the demo player.
#include "app/engine.h"

// One argument names the data location; with none, or with several, the player looks
// for its data from its own path. The demo's script runs from start to end inside.
int main(int argc, char** argv) { return bw::run_player(argc, argv); }
