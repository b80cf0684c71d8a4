#!/usr/bin/env bash
# Serves a web demo folder (brindlewick-pack --web -o DIR ...) on http://127.0.0.1:PORT/
# with the headers that let the player use render workers:
#   Cross-Origin-Opener-Policy: same-origin
#   Cross-Origin-Embedder-Policy: require-corp
#   scripts/serve-web.sh DIR [PORT] [--no-isolation]     PORT defaults to 8000
# --no-isolation serves without them (the player then runs single-threaded).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: scripts/serve-web.sh DIR [PORT] [--no-isolation]" >&2; exit 2; }
[ -f "$1/index.html" ] || { echo "serve-web: $1 has no index.html (make it with brindlewick-pack --web)" >&2; exit 1; }
exec python3 "$(dirname "$0")/serve_web.py" "$@"
