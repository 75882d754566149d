#!/usr/bin/env python3
"""tools/content_server.py's ranges and the faults its marker files make, as a client
on the wire sees them, and its transfer log."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "content_server.py")
BODY = bytes(i * 11 % 253 for i in range(10000))
FILES = {
    "plain.bin": {},
    "cut.bin": {".cut": "3000 2"},
    "busy.bin": {".unavailable": "5"},
    "norange.bin": {".norange": ""},
    "badrange.bin": {".badrange": ""},
}


def parse(answer):
    """(status, {lower-case name: value}, body) of a raw answer."""
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split(" ")[1]), headers, body


class ContentServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="brivola-content-test-")
        root = os.path.join(cls.folder, "root")
        os.makedirs(root)
        for name, markers in FILES.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(BODY)
            for suffix, text in markers.items():
                with open(os.path.join(root, name + suffix), "w") as f:
                    f.write(text)
        cls.log = os.path.join(cls.folder, "transfers.txt")
        port_file = os.path.join(cls.folder, "port")
        cls.process = subprocess.Popen(
            [sys.executable, SERVER, "--root", root, "--port-file", port_file,
             "--transfer-log", cls.log], stdin=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            cls.port = int(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(timeout=10)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def get(self, path, *headers):
        """The whole raw answer to a GET of PATH, read to the connection's end."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (
                path, "".join(h + "\r\n" for h in headers))).encode())
            data = b""
            while True:
                got = s.recv(65536)
                if not got:
                    return parse(data)
                data += got

    def test_ranges_and_their_validators(self):
        status, headers, body = self.get("/plain.bin")
        self.assertEqual((status, body), (200, BODY))
        self.assertEqual(headers["accept-ranges"], "bytes")
        etag, modified = headers["etag"], headers["last-modified"]
        cases = [
            # request headers, status, Content-Range, body
            (["Range: bytes=100-"], 206, "bytes 100-9999/10000", BODY[100:]),
            (["Range: bytes=100-199"], 206, "bytes 100-199/10000", BODY[100:200]),
            (["Range: bytes=100-", "If-Range: " + etag], 206, "bytes 100-9999/10000", BODY[100:]),
            (["Range: bytes=100-", "If-Range: " + modified], 206, "bytes 100-9999/10000",
             BODY[100:]),
            (["Range: bytes=100-", 'If-Range: "other"'], 200, None, BODY),
            (["Range: bytes=10000-"], 416, "bytes */10000", b""),
            (["Range: bytes=1-2,5-6"], 200, None, BODY),
        ]
        for sent, expected, content_range, expected_body in cases:
            with self.subTest(sent):
                status, headers, body = self.get("/plain.bin", *sent)
                self.assertEqual(status, expected)
                self.assertEqual(headers.get("content-range"), content_range)
                self.assertEqual(body, expected_body)

    def test_faults(self):
        cases = [
            # path, request headers, [(status, body)] of the answers in turn
            ("/cut.bin", ["Range: bytes=3000-"],
             [(206, BODY[3000:6000]), (206, BODY[3000:6000]), (206, BODY[3000:])]),
            ("/busy.bin", [], [(503, b"busy\n"), (200, BODY), (200, BODY)]),
            ("/norange.bin", ["Range: bytes=3000-"], [(200, BODY)]),
            ("/badrange.bin", ["Range: bytes=3000-"], [(206, BODY)]),
        ]
        for path, sent, answers in cases:
            with self.subTest(path):
                for expected, expected_body in answers:
                    status, headers, body = self.get(path, *sent)
                    self.assertEqual((status, body), (expected, expected_body))
                    if path == "/busy.bin" and status == 503:
                        self.assertEqual(headers["retry-after"], "5")
                    if path == "/badrange.bin":
                        self.assertEqual(headers["content-range"], "bytes 0-9999/10000")
        # The log has each answer's body bytes, the cut ones as far as they went. Each
        # answer is logged when its connection ends, and a cut one may end after the
        # answer that followed it: the order of the lines is not the order of the answers.
        deadline = time.monotonic() + 5
        while True:
            with open(self.log) as f:
                rows = [line.split(" ") for line in f.read().splitlines()]
            cut = [(int(status), int(sent)) for status, sent, path in rows if path == "/cut.bin"]
            if len(cut) == 3 or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(sorted(cut), [(206, 3000), (206, 3000), (206, 7000)])


if __name__ == "__main__":
    unittest.main()
