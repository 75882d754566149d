"""Downloads over https under Wine: the program's own downloader (https_fetch, as an
install fetches its packages) against nginx with TLS, and a whole install with the
program's servers moved to nginx, which passes the requests on to the content server.
The certificates come from a test authority made here with openssl and trusted by this
prefix alone (add_root_cert puts it in the prefix's root store; the machine's own store
is never touched), a second authority that nobody trusts, and a certificate for another
host name."""
import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import flash
import prefix
import test_install as install
from harness import run_program, windows_path

FETCH_EXE = os.environ.get("BRIVOLA_HTTPS_FETCH_EXE", "")
ADD_ROOT_EXE = os.environ.get("BRIVOLA_ADD_ROOT_CERT_EXE", "")
# Many TLS records, many receive calls, and an odd end.
PAYLOAD_SIZE = 3 * 1024 * 1024 + 1234
HOST = "localhost"

_work = None
_nginx = None
_ports = {}


def _openssl(*args):
    subprocess.run(["openssl", *args], cwd=_work, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _make_authority(name, title):
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3",
             "-subj", "/CN=" + title, "-keyout", name + ".key", "-out", name + ".pem",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def _make_server_certificate(name, authority, dns_name):
    with open(os.path.join(_work, name + ".ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:%s\n" % dns_name)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj", "/CN=" + dns_name,
             "-keyout", name + ".key", "-out", name + ".csr")
    _openssl("x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem",
             "-CAkey", authority + ".key", "-CAcreateserial", "-days", "2", "-sha256",
             "-extfile", name + ".ext", "-out", name + ".pem")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _nginx_config(root):
    w = _work
    servers = [
        # The right certificate in front of the content server, for whole installs. Its
        # answers pass as they come, so that a body the content server cuts short
        # reaches the program cut short; a Range request passes unchanged.
        "listen 127.0.0.1:%d ssl; ssl_certificate %s/server.pem; "
        "ssl_certificate_key %s/server.key; access_log %s/proxy.log requests; "
        "location / { proxy_pass %s; proxy_http_version 1.1; proxy_buffering off; "
        "proxy_request_buffering off; }"
        % (_ports["proxy"], w, w, w, os.environ["BRIVOLA_CONTENT_SERVER"]),
        # The right certificate: downloads, a redirect within https, one to plain http.
        "listen 127.0.0.1:%d ssl; ssl_certificate %s/server.pem; "
        "ssl_certificate_key %s/server.key; access_log %s/secure.log; "
        "location = /moved { return 301 /payload.bin; } "
        "location = /to-http { return 302 http://127.0.0.1:%d/payload.bin; }"
        % (_ports["secure"], w, w, w, _ports["plain"]),
        # The same files over plain http, where the refused redirect points.
        "listen 127.0.0.1:%d; access_log %s/plain.log;" % (_ports["plain"], w),
        # Signed by the trusted authority, but for another host.
        "listen 127.0.0.1:%d ssl; ssl_certificate %s/wrong-host.pem; "
        "ssl_certificate_key %s/wrong-host.key; access_log %s/wrong-host.log;"
        % (_ports["wrong-host"], w, w, w),
        # For the right host, signed by an authority nobody trusts.
        "listen 127.0.0.1:%d ssl; ssl_certificate %s/stranger.pem; "
        "ssl_certificate_key %s/stranger.key; access_log %s/stranger.log;"
        % (_ports["stranger"], w, w, w),
    ]
    temp = " ".join("%s_temp_path %s/tmp-%s;" % (kind, w, kind)
                    for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return ("daemon off; master_process off; worker_processes 1; pid %s/nginx.pid; "
            "error_log %s/error.log; events { worker_connections 64; } "
            "http { default_type application/octet-stream; access_log off; %s "
            "log_format requests '$scheme $ssl_protocol $status $body_bytes_sent $request'; "
            % (w, w, temp)
            + " ".join("server { root %s; %s }" % (root, s) for s in servers)
            + " }\n")


def _wait_for_ports(process):
    deadline = time.monotonic() + 20
    for port in _ports.values():
        while True:
            if process.poll() is not None:
                with open(os.path.join(_work, "error.log"), errors="replace") as f:
                    raise RuntimeError("nginx did not start:\n" + f.read())
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("nginx does not listen on port %d" % port)
                time.sleep(0.05)


def setUpModule():
    global _work, _nginx
    _work = tempfile.mkdtemp(prefix="brivola-https-")
    _make_authority("ca", "Brivola Test Authority")
    _make_authority("other-ca", "Nobody's Authority")
    _make_server_certificate("server", "ca", HOST)
    _make_server_certificate("wrong-host", "ca", "wrong-host.example")
    _make_server_certificate("stranger", "other-ca", HOST)
    _openssl("x509", "-in", "ca.pem", "-outform", "der", "-out", "ca.der")

    added = run_program([windows_path(os.path.join(_work, "ca.der"))], timeout=60,
                        exe=ADD_ROOT_EXE)
    if added.exit_code != 0:
        raise RuntimeError("the test authority could not be added to the prefix's root store"
                           "\n" + added.describe())

    root = os.path.join(_work, "root")
    os.makedirs(root)
    with open(os.path.join(root, "payload.bin"), "wb") as f:
        f.write(os.urandom(PAYLOAD_SIZE))
    for name in ("proxy", "secure", "plain", "wrong-host", "stranger"):
        _ports[name] = _free_port()
    config = os.path.join(_work, "nginx.conf")
    with open(config, "w") as f:
        f.write(_nginx_config(root))
    _nginx = subprocess.Popen(["nginx", "-p", _work, "-e", os.path.join(_work, "error.log"),
                               "-c", config], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _wait_for_ports(_nginx)
    flash.register_flash()
    prefix.write_config(install.CONFIG)


def tearDownModule():
    if _nginx is not None:
        _nginx.terminate()
        _nginx.wait(timeout=10)
    if _work is not None:
        # The room's prefix goes with the room; where there is no room, the test prefix
        # is not left trusting the authority.
        if os.path.exists(os.path.join(_work, "ca.der")):
            run_program(["--remove", windows_path(os.path.join(_work, "ca.der"))], timeout=60,
                        exe=ADD_ROOT_EXE)
        shutil.rmtree(_work, ignore_errors=True)


def _log(name):
    path = os.path.join(_work, name + ".log")
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as f:
        return f.read().splitlines()


def _digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class HttpsTest(unittest.TestCase):
    def fetch(self, port_name, target):
        """Runs https_fetch for the server PORT_NAME and TARGET; (the result line,
        the file it was to write, the run)."""
        folder = tempfile.mkdtemp(prefix="fetch-", dir=_work)
        out = os.path.join(folder, "payload.bin")
        result = os.path.join(folder, "result.txt")
        url = "https://%s:%d%s" % (HOST, _ports[port_name], target)
        run = run_program([url, windows_path(out), windows_path(result)], timeout=60,
                          exe=FETCH_EXE)
        line = ""
        if os.path.exists(result):
            with open(result, encoding="utf-8", errors="replace") as f:
                line = f.read().strip()
        return line, out, run

    def test_a_download_over_https_arrives_whole_also_after_a_redirect(self):
        expected = _digest(os.path.join(_work, "root", "payload.bin"))
        for target in ("/payload.bin", "/moved"):
            with self.subTest(target=target):
                line, out, run = self.fetch("secure", target)
                self.assertEqual(line, "ok 200", run.describe())
                self.assertEqual(os.path.getsize(out), PAYLOAD_SIZE)
                self.assertEqual(_digest(out), expected)

    def test_a_redirect_from_https_to_plain_http_is_refused(self):
        line, out, run = self.fetch("secure", "/to-http")
        self.assertTrue(line.startswith("error other: "), run.describe(line))
        self.assertIn("Refused the redirect from https://%s:%d/to-http to "
                      "http://127.0.0.1:%d/payload.bin" % (HOST, _ports["secure"], _ports["plain"]),
                      line)
        self.assertIn("does not go on over plain http", line)
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(out + ".part"))
        self.assertEqual(_log("plain"), [], "nothing was asked over plain http")

    def test_refused_certificates_say_why_and_nothing_is_asked(self):
        cases = [("wrong-host", "it was issued for another host name"),
                 # Wine's SSL policy alone would let this one through.
                 ("stranger", "it is not signed by an authority this system trusts")]
        for port_name, why in cases:
            with self.subTest(server=port_name):
                line, out, run = self.fetch(port_name, "/payload.bin")
                self.assertTrue(line.startswith("error certificate: "), run.describe(line))
                self.assertIn("The certificate of %s:%d is refused: %s"
                              % (HOST, _ports[port_name], why), line)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(_log(port_name), [], "no request went out")


def _proxied():
    """What nginx passed on to the content server, in order: (scheme, TLS protocol,
    status, body bytes sent to the program, request line)."""
    return [tuple(line.split(" ", 4)) for line in _log("proxy")]


@unittest.skipUnless(install.SEAMS, "needs a build with BRIVOLA_TEST_SEAMS: the servers "
                                    "built into another cannot be moved")
class HttpsCutDownloadTest(install.CutDownloadTest):
    """The whole install over a line that breaks (test_install.CutDownloadTest), over
    https: all three servers are moved to nginx with TLS, which passes each request on
    to the content server, whose markers cut the bodies."""

    @classmethod
    def setUpClass(cls):
        server = "https://%s:%d" % (HOST, _ports["proxy"])
        cls.moved = {"content": server, "flash": server, "dotnet": server}
        super().setUpClass()
        cls.proxied = _proxied()

    def test_every_request_went_over_https(self):
        self.assertTrue(self.proxied, self.run_.describe())
        for scheme, protocol, _, _, request in self.proxied:
            self.assertEqual(scheme, "https", request)
            self.assertIn(protocol, ("TLSv1.2", "TLSv1.3"), request)
        # The content server was asked nothing that did not come through nginx.
        self.assertEqual(sorted(request for *_, request in self.proxied), sorted(self.requests))

    def test_a_cut_reaches_the_program_as_a_cut(self):
        for path in self.PATHS:
            with self.subTest(path):
                cut = self.cuts[path]
                sent = [(int(status), int(size)) for _, _, status, size, request in self.proxied
                        if request.split(" ")[1] == "/" + path]
                # nginx passed each cut answer on as far as the content server sent it.
                self.assertEqual(sent, [(200, cut), (206, cut), (206, self.sizes[path] - 2 * cut)],
                                 self.run_.describe(self.proxied))
                # The program saw each TLS connection end short of its Content-Length.
                for attempt in (1, 2):
                    start = "Attempt %d for %s failed after %d bytes: " % (
                        attempt, self.url(path), attempt * cut)
                    end = ": The connection closed after %d of %d body bytes" % (
                        cut, self.sizes[path] - (attempt - 1) * cut)
                    said = [l for l in self.run_.lines if l.startswith(start)]
                    self.assertEqual(len(said), 1, self.run_.describe(start))
                    self.assertTrue(said[0].endswith(end), said[0])


if __name__ == "__main__":
    unittest.main()
