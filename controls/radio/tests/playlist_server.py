#!/usr/bin/env python3
"""Serves playlists from a folder for the radio control's tests.

usage: playlist_server.py FOLDER PORTFILE
Files of FOLDER are served as they are; /endless sends a playlist that never ends; any
other path gives 404. The chosen port is written to PORTFILE.
"""
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/endless":
            self.send_response(200)
            self.end_headers()
            try:
                self.wfile.write(b"[playlist]\nnumberofentries=1\n")
                while True:
                    self.wfile.write(b"; " + b"x" * 4096 + b"\n")
            except (BrokenPipeError, ConnectionResetError):
                return
        name = os.path.basename(self.path)
        path = os.path.join(sys.argv[1], name)
        if not name or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[2] + ".tmp", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
