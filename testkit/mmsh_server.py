#!/usr/bin/env python3
"""A Windows Media stream over HTTP (MMSH) for tests, on 127.0.0.1 at a free port.

Serves one ASF file: a describe request gets the "$H" header chunk, a play request
("Pragma: xPlayStrm=1") the header chunk, every data packet as a "$D" chunk and the "$E"
end chunk. Each request line goes to the log with "PLAY" or "DESCRIBE".
"""
import argparse
import os
import socketserver
import struct

ASF_FILE_PROPERTIES = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
args = None


def split_asf(data):
    header_size = struct.unpack_from("<Q", data, 16)[0]
    header = data[:header_size + 50]  # the data object's own header travels with it
    at = header.find(ASF_FILE_PROPERTIES)
    packet_size = struct.unpack_from("<I", header, at + 92)[0]
    data_size = struct.unpack_from("<Q", data, header_size + 16)[0]
    body = data[header_size + 50:header_size + data_size]
    packets = [body[i:i + packet_size] for i in range(0, len(body), packet_size)]
    return header, packets


def chunk(kind, payload, seq=0):
    length = len(payload) + 8
    return struct.pack("<HHIHH", kind, length, seq, 0, length) + payload


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        data = b""
        self.request.settimeout(30)
        while b"\r\n\r\n" not in data and len(data) < 65536:
            got = self.request.recv(4096)
            if not got:
                return
            data += got
        request = data.split(b"\r\n")[0].decode("latin-1")
        play = b"xPlayStrm=1" in data
        with open(args.log, "a") as f:
            f.write(request + "\t" + ("PLAY" if play else "DESCRIBE") + "\n")
        with open(args.media, "rb") as f:
            header, packets = split_asf(f.read())
        out = b"HTTP/1.0 200 OK\r\nContent-Type: application/x-mms-framed\r\n\r\n"
        out += chunk(0x4824, header)
        if play:
            for seq, packet in enumerate(packets):
                out += chunk(0x4424, packet, seq)
            out += struct.pack("<HHI", 0x4524, 4, 0)
        try:
            self.request.sendall(out)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--media", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port-file", required=True)
    args = p.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
