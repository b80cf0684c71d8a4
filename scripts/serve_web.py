#!/usr/bin/env python3
"""Serves a folder written by `brindlewick-pack --web` on 127.0.0.1, with the two
headers that make the page cross-origin isolated (render workers on threads).

    serve_web.py DIR [PORT] [--no-isolation]

--no-isolation leaves the headers out: the page then plays single-threaded, as on a
host that does not send them. PORT 0 picks a free port; the address in use is
printed as the first line on stdout.
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    isolation = True
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript",
                             ".6p": "application/octet-stream"})

    def end_headers(self):
        if self.isolation:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    flags = [a for a in argv if a.startswith("--")]
    if not args or len(args) > 2 or any(f != "--no-isolation" for f in flags):
        sys.stderr.write(__doc__)
        return 2
    port = int(args[1]) if len(args) > 1 else 8000
    Handler.isolation = "--no-isolation" not in flags
    handler = functools.partial(Handler, directory=args[0])
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
