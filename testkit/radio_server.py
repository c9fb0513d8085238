#!/usr/bin/env python3
"""A radio stream server for tests, on 127.0.0.1 at a free port.

Paths (the query is ignored except where told):
  /stream[...]      the media file as "HTTP/1.0 200 OK"
  /icy              the media file behind "ICY 200 OK"
  /slow             the media file in 4 KiB pieces 50 ms apart
  /stall            the first 64 KiB, then nothing (the connection stays open)
  /close?n=N        the first N bytes, then the connection closes
  /404, /500        an error page with that status
  /junk             a status line that is neither HTTP nor ICY
  /redirect         302 to /stream
  /files/NAME       a file of the --root folder (text/plain)
  /endless.pls      a playlist that never ends
With --tls-cert and --tls-key the server speaks TLS with that certificate.
Each request line and its User-Agent go to the log, one line "REQUEST<TAB>AGENT" each, and
each finished connection adds a line "CLOSED".
"""
import argparse
import os
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse

args = None
log_lock = threading.Lock()


def log(line):
    with log_lock:
        with open(args.log, "a") as f:
            f.write(line + "\n")


class Handler(socketserver.BaseRequestHandler):
    def send(self, data):
        self.request.sendall(data)

    def head(self, status_line, ctype="audio/mpeg"):
        self.send((status_line + "\r\nContent-Type: " + ctype + "\r\n\r\n").encode())

    def handle(self):
        try:
            self.serve()
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            log("CLOSED")

    def serve(self):
        data = b""
        self.request.settimeout(30)
        while b"\r\n\r\n" not in data and len(data) < 65536:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            data += chunk
        lines = data.split(b"\r\n")
        request = lines[0].decode("latin-1")
        agent = ""
        for line in lines[1:]:
            if line.lower().startswith(b"user-agent:"):
                agent = line[11:].strip().decode("latin-1")
        log(request + "\t" + agent)
        parts = request.split(" ")
        if len(parts) < 2:
            return
        url = urllib.parse.urlsplit(parts[1])
        path, query = url.path, urllib.parse.parse_qs(url.query)
        with open(args.media, "rb") as f:
            media = f.read()
        if path.startswith("/stream"):
            self.head("HTTP/1.0 200 OK")
            self.send(media)
        elif path == "/icy":
            self.head("ICY 200 OK")
            self.send(media)
        elif path == "/slow":
            self.head("HTTP/1.0 200 OK")
            for i in range(0, len(media), 4096):
                self.send(media[i:i + 4096])
                time.sleep(0.05)
        elif path == "/stall":
            self.head("HTTP/1.0 200 OK")
            self.send(media[:65536])
            self.request.settimeout(60)
            try:
                while self.request.recv(4096):
                    pass
            except socket.timeout:
                pass
        elif path == "/close":
            n = int(query.get("n", ["0"])[0])
            self.head("HTTP/1.0 200 OK")
            self.send(media[:n])
        elif path in ("/404", "/500"):
            text = "Not Found" if path == "/404" else "Internal Server Error"
            self.head("HTTP/1.0 " + path[1:] + " " + text, "text/html")
            self.send(b"<html><body>" + text.encode() + b"</body></html>" * 100)
        elif path == "/redirect":
            self.send(b"HTTP/1.0 302 Found\r\nLocation: /stream\r\n\r\n")
        elif path == "/junk":
            self.send(b"FOO 200 OK\r\n\r\n" + media)
        elif path.startswith("/files/"):
            name = os.path.basename(path[7:])
            try:
                with open(os.path.join(args.root, name), "rb") as f:
                    body = f.read()
            except OSError:
                self.head("HTTP/1.0 404 Not Found", "text/plain")
                return
            self.head("HTTP/1.0 200 OK", "text/plain")
            self.send(body)
        elif path == "/endless.pls":
            self.head("HTTP/1.0 200 OK", "audio/x-scpls")
            self.send(b"[playlist]\r\nNumberOfEntries=1\r\n")
            line = b"Comment=" + b"x" * 1000 + b"\r\n"
            deadline = time.time() + 60
            while time.time() < deadline:
                self.send(line * 64)
        else:
            self.head("HTTP/1.0 404 Not Found", "text/plain")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--media", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    args = p.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
