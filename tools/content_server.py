#!/usr/bin/env python3
"""The local content server for tests and the demo.

Serves the files of a folder over HTTP/1.1 on 127.0.0.1, and fault routes under
/_fault/ that answer the way broken or hostile servers do:

  /_fault/status/CODE            that status with a short body
  /_fault/redirect/N/PATH        N redirects (302, relative Location) ending at /PATH
  /_fault/redirect-abs/N/PATH    the same with absolute Location headers
  /_fault/redirect-loop          a redirect to itself, for ever
  /_fault/chunked/PATH           the file at PATH in chunked transfer encoding
  /_fault/chunked-cut/PATH       chunked, broken off in the middle of a chunk
  /_fault/no-length/PATH         the file at PATH with no Content-Length, then close
  /_fault/short/PATH             Content-Length says more than is sent, then close
  /_fault/drop/PATH              half of the body, then the connection is reset
  /_fault/silent                 accepts the request and never answers
  /_fault/bad-status             a malformed status line
  /_fault/bad-header             a header line without a colon
  /_fault/huge-header            a header block far over 64 KiB
  /_fault/bad-length             Content-Length: -5
  /_fault/trickle/PATH           the file at PATH, its whole length announced, one byte
                                 every TRICKLE_SECONDS (until the client gives up)

With --flash-installer FILE, FILE is served at the Flash Player download path
(FLASH_INSTALLER_PATH below), whatever --root holds.

Files are looked up in --root, then in each --also-root in order (the stand-ins'
archives and packages live in the build folder). A file PATH.drop beside PATH in
a root makes a plain request for /PATH answer like /_fault/drop/PATH, so a test
can break a download at a path that the program fixes itself. Likewise PATH.status
(holding a number, e.g. "404") answers /PATH with that status, and PATH.trickle
(holding seconds per byte, or empty for TRICKLE_SECONDS) trickles the file at PATH.

Plain files are served with an ETag, a Last-Modified and "Accept-Ranges: bytes",
and a single "Range: bytes=FIRST-[LAST]" is answered with 206 and its Content-Range
(416 past the end) unless an If-Range names neither validator. These marker files
beside PATH break the ranges and the body of PATH the way flaky servers and lines do
(each holds its numbers as text; counts are kept per path while the server runs):

  PATH.cut          "N K": the body of each of the first K answers for PATH (206 or
                    200) is cut after N bytes: the connection closes there
  PATH.unavailable  "SECONDS": the first request for PATH is answered 503 with
                    "Retry-After: SECONDS" (empty: 1)
  PATH.norange      Range is ignored: every answer is the whole file with 200
  PATH.badrange     a Range request gets 206 with the whole file, its Content-Range
                    saying so (not where the range asked to start)

Every request line is appended to the request log (--request-log), so tests can
check what the program asked for. The transfer log (--transfer-log) gets a line per
answer when it is done: "STATUS BYTES PATH", BYTES the body bytes written, so tests
and benchmarks can add up what a download cost.

--delay PATH=SECONDS (repeatable) waits that long before answering a request for
PATH, as a slow line would: the demo uses it so that the progress window stays up
long enough for its picture.

Usage: content_server.py --root DIR [--also-root DIR]... [--port N] [--port-file F]
                         [--request-log F] [--transfer-log F] [--flash-installer FILE]
                         [--delay PATH=SECONDS]...
The port file is written once the server listens (port 0 picks a free port).
"""
import argparse
import email.utils
import os
import re
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

SILENT_SECONDS = 120
TRICKLE_SECONDS = 0.5
FLASH_INSTALLER_PATH = "/get/flashplayer/current/licensing/win/install_flash_player_10_active_x.exe"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrivolaContent/1.0"

    def log_message(self, fmt, *args):
        pass

    # -- helpers -----------------------------------------------------------
    def _path(self, rel):
        """The real path of REL in the first root that has it, or None."""
        for root in [self.server.root] + self.server.also_roots:
            path = os.path.realpath(os.path.join(root, rel.lstrip("/")))
            if path.startswith(os.path.realpath(root) + os.sep) and os.path.isfile(path):
                return path
        return None

    def _file(self, rel):
        for root in [self.server.root] + self.server.also_roots:
            path = os.path.realpath(os.path.join(root, rel.lstrip("/")))
            if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                return f.read()
        return None

    def send_response(self, code, message=None):
        self.status_sent = code
        super().send_response(code, message)

    def _body(self, data):
        """Writes body bytes, counting them for the transfer log."""
        self.wfile.write(data)
        self.body_bytes += len(data)

    def _send(self, code, body=b"", headers=(), length=True, close=True):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
        self.end_headers()
        self._body(body)
        self.wfile.flush()
        self.close_connection = True

    def _count(self, table, path):
        """How many times TABLE has counted PATH before, counting this time."""
        with self.server.log_lock:
            seen = table.get(path, 0)
            table[path] = seen + 1
            return seen

    def _serve_file(self, rel, real):
        """The file at REAL (served for REL) with validators and ranges, broken as
        REL's marker files say."""
        size = os.path.getsize(real)
        mtime = os.path.getmtime(real)
        etag = '"%x-%x"' % (size, int(mtime * 1e6))
        modified = email.utils.formatdate(mtime, usegmt=True)
        unavailable = self._file(rel + ".unavailable")
        if unavailable is not None and self._count(self.server.unavailable_counts, rel) == 0:
            return self._send(503, b"busy\n", [("Retry-After", unavailable.strip().decode() or "1")])
        cut = None
        cut_text = self._file(rel + ".cut")
        if cut_text is not None:
            after, times = (int(n) for n in cut_text.split())
            if self._count(self.server.cut_counts, rel) < times:
                cut = after
        first, last = 0, size - 1
        status = 200
        headers = [("ETag", etag), ("Last-Modified", modified), ("Accept-Ranges", "bytes"),
                   ("Content-Type", "application/octet-stream")]
        wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", "").strip())
        if_range = self.headers.get("If-Range")
        if wanted and (if_range is None or if_range in (etag, modified)) \
                and self._file(rel + ".norange") is None:
            if int(wanted.group(1)) >= size:
                return self._send(416, b"", [("Content-Range", "bytes */%d" % size)])
            status = 206
            if self._file(rel + ".badrange") is None:
                first = int(wanted.group(1))
                if wanted.group(2):
                    last = min(int(wanted.group(2)), size - 1)
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, size)))
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(last + 1 - first))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        count = last + 1 - first if cut is None else min(cut, last + 1 - first)
        self.close_connection = True
        try:
            if count > 0:  # a count of 0 would send the whole file
                with open(real, "rb") as f:
                    # sendfile: a large file goes out at the speed of a real server.
                    self.body_bytes += self.connection.sendfile(f, first, count)
            if cut is not None:
                self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass  # the client gave up

    def _raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def _reset(self):
        # SO_LINGER with a zero time-out turns close() into a reset.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def _trickle(self, rel, seconds):
        body = self._file(rel)
        if body is None:
            return self._not_found()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for i in range(len(body)):
                self._body(body[i:i + 1])
                self.wfile.flush()
                time.sleep(seconds)
        except OSError:
            pass  # the client gave up
        self.close_connection = True

    def _not_found(self):
        self._send(404, b"not found\n", [("Content-Type", "text/plain")])

    # -- routes ------------------------------------------------------------
    def do_GET(self):
        self.status_sent = 0
        self.body_bytes = 0
        try:
            self._get()
        finally:
            if self.server.transfer_log:
                with self.server.log_lock, open(self.server.transfer_log, "a") as f:
                    f.write("%d %d %s\n" % (self.status_sent, self.body_bytes,
                                            self.path.split("?", 1)[0]))

    def _get(self):
        if self.server.request_log:
            with self.server.log_lock, open(self.server.request_log, "a") as f:
                f.write(self.requestline + "\n")
        path = self.path.split("?", 1)[0]
        if path in self.server.delays:
            time.sleep(self.server.delays[path])
        if not path.startswith("/_fault/") and self._file(path + ".drop") is not None:
            return self._fault("drop" + path)
        status = None if path.startswith("/_fault/") else self._file(path + ".status")
        if status is not None:
            code = int(status.strip() or b"500")
            return self._send(code, b"status %d\n" % code)
        trickle = None if path.startswith("/_fault/") else self._file(path + ".trickle")
        if trickle is not None:
            return self._trickle(path, float(trickle.strip() or TRICKLE_SECONDS))
        if path == FLASH_INSTALLER_PATH and self.server.flash_installer:
            with open(self.server.flash_installer, "rb") as f:
                return self._send(200, f.read(), [("Content-Type", "application/octet-stream")])
        if not path.startswith("/_fault/"):
            real = self._path(path)
            if real is None:
                return self._not_found()
            return self._serve_file(path, real)
        self._fault(path[len("/_fault/"):])

    def _fault(self, route):
        name, _, rest = route.partition("/")
        if name == "status":
            code = int(rest or "500")
            return self._send(code, b"status %d\n" % code)
        if name in ("redirect", "redirect-abs"):
            count, _, target = rest.partition("/")
            count = int(count)
            if count <= 0:
                location = "/" + target
            else:
                location = "/_fault/%s/%d/%s" % (name, count - 1, target)
            if name == "redirect-abs":
                host, port = self.server.server_address[:2]
                location = "http://%s:%d%s" % (host, port, location)
            return self._send(302, b"", [("Location", location)])
        if name == "redirect-loop":
            return self._send(302, b"", [("Location", "/_fault/redirect-loop")])
        if name == "silent":
            time.sleep(SILENT_SECONDS)
            self.close_connection = True
            return None
        if name == "bad-status":
            return self._raw(b"HTTP/1.1 OK-ish\r\nContent-Length: 0\r\n\r\n")
        if name == "bad-header":
            return self._raw(b"HTTP/1.1 200 OK\r\nThisLineHasNoColon\r\nContent-Length: 0\r\n\r\n")
        if name == "huge-header":
            return self._raw(b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * (200 * 1024) + b"\r\n\r\n")
        if name == "bad-length":
            return self._raw(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n")

        if name == "trickle":
            return self._trickle("/" + rest, TRICKLE_SECONDS)

        body = self._file(rest)
        if body is None:
            return self._not_found()
        if name == "no-length":
            return self._send(200, body, length=False)
        if name == "short":
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) + 1000))
            self.send_header("Connection", "close")
            self.end_headers()
            return self._raw(body)
        if name == "drop":
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self._body(body[: len(body) // 2])
            self.wfile.flush()
            return self._reset()
        if name in ("chunked", "chunked-cut"):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            step = 1000
            for i in range(0, len(body), step):
                part = body[i:i + step]
                if name == "chunked-cut" and i + step >= len(body) // 2:
                    return self._raw(b"%x\r\n" % len(part) + part[: len(part) // 2])
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            return self._raw(b"0\r\n\r\n")
        return self._not_found()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--also-root", action="append", default=[])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--request-log")
    parser.add_argument("--transfer-log")
    parser.add_argument("--flash-installer")
    parser.add_argument("--delay", action="append", default=[], metavar="PATH=SECONDS")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.root = os.path.abspath(args.root)
    server.also_roots = [os.path.abspath(r) for r in args.also_root]
    server.request_log = args.request_log
    server.transfer_log = args.transfer_log
    server.cut_counts = {}
    server.unavailable_counts = {}
    server.flash_installer = args.flash_installer and os.path.abspath(args.flash_installer)
    server.log_lock = threading.Lock()
    server.delays = {}
    for item in args.delay:
        path, _, seconds = item.rpartition("=")
        server.delays[path] = float(seconds)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % server.server_address[1])
        os.replace(tmp, args.port_file)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
