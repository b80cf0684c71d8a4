// What identifies a brindlewick player: its version, and a marker compiled into
// every player. The packer appends demo data only to a file that holds the marker,
// so "--exe" cannot turn an unrelated program into a broken demo.
//
// The marker is given in two halves: the player joins them at compile time, the
// packer only at run time, so the packer's own file never holds the whole marker and
// is never taken for a player.
#pragma once

#define BW_PLAYER_VERSION "1.0"
#define BW_PLAYER_MARKER_HEAD "brindlewick:player-marker:"
#define BW_PLAYER_MARKER_TAIL "format-1"
