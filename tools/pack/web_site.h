// The web form of a demo: a folder that is the whole site, the web player's page
// and modules beside the packed data and a note for whoever hosts it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "data/bytes.h"

namespace bw::pack {

// The files a web player folder (scripts/build-web.sh's build-web/player) holds.
const std::vector<std::string>& web_player_files();

// The first of `candidates` that holds every web player file, or empty. `missing`
// then says, for the first candidate, which file it lacks.
std::filesystem::path find_web_player(const std::vector<std::filesystem::path>& candidates,
                                      std::string& missing);

// What HOSTING.txt says.
extern const char kHostingNote[];

// Writes the site into `out`: the player's files from `player`, `packed` as
// data.tar.6p and HOSTING.txt. The folder is made complete under a temporary name
// beside `out` and then renamed into place, so it is never seen half written; an
// earlier site at `out` is replaced. Throws std::runtime_error, leaving `out` as it
// was, when `out` is something else (a file, a folder that is not a web demo).
void write_web_site(const std::filesystem::path& out, const std::filesystem::path& player,
                    const Bytes& packed);

}  // namespace bw::pack
