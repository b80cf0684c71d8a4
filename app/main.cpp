// brindlewick: the demo player.
#include <cstdio>
#include <string>

#include "data/datastore.h"

int main(int argc, char** argv) {
  // One argument names the data location; with none, or with several, the player
  // looks for its data from its own path.
  const std::string location = (argc == 2) ? argv[1] : (argc > 0 ? argv[0] : "");

  bw::DataStore store;
  if (!store.open(location)) {
    std::printf("could not get demo data.\n");
    std::fflush(stdout);
    return -1;
  }
  return 0;
}
