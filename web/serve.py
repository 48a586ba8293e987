#!/usr/bin/env python3
"""Serves a built site folder (build-web/site/) on this machine only, for playing and testing.

    web/serve.py [--port 8000] [--idle-timeout 10] [SITE]

Binds 127.0.0.1 (never every interface), sends WebAssembly and the manifest with their own types,
and prints the page's address on its first line of output. --port 0 takes any free port. A
connection that sends nothing for --idle-timeout seconds is closed, so idle clients never hold
a thread each forever."""
import argparse
import functools
import http.server
import pathlib
import sys


class site_handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".webmanifest": "application/manifest+json",
        ".js": "text/javascript",
    }

    def end_headers(self):
        # Always asked again, so a rebuilt page shows at once; offline play is the service worker's.
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    # Each connection's socket waits at most this long for the client (set from --idle-timeout).
    timeout = 10

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("site", nargs="?", default=str(pathlib.Path(__file__).resolve().parent.parent / "build-web" / "site"),
                    help="the folder to serve (default: build-web/site/ of this source tree)")
    ap.add_argument("--port", type=int, default=8000, help="port on 127.0.0.1 (default 8000; 0: any free port)")
    ap.add_argument("--idle-timeout", type=float, default=10.0,
                    help="seconds a connection may send nothing before it is closed (default 10)")
    ap.add_argument("--verbose", action="store_true", help="log every request on stderr")
    args = ap.parse_args()
    if not args.idle_timeout > 0:
        print("serve: --idle-timeout must be more than 0 seconds", file=sys.stderr)
        return 2
    site_handler.timeout = args.idle_timeout
    site = pathlib.Path(args.site)
    if not (site / "index.html").is_file():
        print(f"serve: {site} holds no index.html (build it with ./dev web)", file=sys.stderr)
        return 1
    handler = functools.partial(site_handler, directory=str(site))
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as e:
        print(f"serve: cannot listen on 127.0.0.1:{args.port}: {e.strerror.lower()}", file=sys.stderr)
        return 1
    server.verbose = args.verbose
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    print(f"serve: {site} on 127.0.0.1 only; Ctrl-C stops", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
