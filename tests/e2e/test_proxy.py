"""Downloads through the user's proxy: the prefix's proxy settings written the way
Windows keeps them, a real HTTP proxy (tinyproxy) in the suite's network, and its log
read to see which requests passed through it."""
import os
import re
import unittest
from urllib.parse import urlparse

import flash
import prefix
import proxy
import test_install as install
from harness import MOVIE_PATH, ContentServer, run_program

SERVER = os.environ["BRIVOLA_CONTENT_SERVER"]


def setUpModule():
    flash.register_flash()
    prefix.write_config(install.CONFIG)


def tearDownModule():
    proxy.clear_settings()


def paths(request_lines):
    """The paths of request lines, in whatever form they name them."""
    out = []
    for line in request_lines:
        parts = line.split(" ")
        if len(parts) == 3:
            target = urlparse(parts[1])
            out.append(target.path + ("?" + target.query if target.query else ""))
    return out


def quit_run(**content):
    """A start-up run whose movie ends the program at once: (run, the server's requests)."""
    root = flash.movie_root("quit.movie")
    with ContentServer(root=root, **content) as server:
        run = run_program()
        return run, server.requests()


class ProxiedInstallTest(unittest.TestCase):
    """A whole install (.NET missing, two applications) with every download through the
    proxy."""

    @classmethod
    def setUpClass(cls):
        install.set_dotnet(False)
        with proxy.Tinyproxy() as tinyproxy:
            proxy.set_settings(tinyproxy.address, "<local>")
            cls.proxy = tinyproxy
            cls.run_, cls.transcript, cls.requests = flash.play("install_meta.movie",
                                                                timeout=300)
            cls.proxied = tinyproxy.requests()
        cls.calls = flash.host_calls(cls.transcript)

    def test_installs(self):
        self.assertEqual(self.run_.exit_code, 0, self.run_.describe())
        results = [(n, a) for n, a in self.calls if n != "OnProgress"]
        self.assertEqual(results, [("OnComplete", ["Installed"])], self.run_.describe())
        self.assertEqual(prefix.reg_get(install.NDP20, "Install"), "0x1")
        self.assertIsNotNone(install.installer_path(self.run_), self.run_.describe())

    def test_every_request_passed_through_the_proxy_in_absolute_form(self):
        served = paths(self.requests)
        for path in ("/" + MOVIE_PATH, "/apps/core/4.2/common/dependencies.zip",
                     "/apps/core/4.2/common/installer.zip", "/" + install.DOTNET_PACKAGE):
            self.assertIn(path, served)
        self.assertTrue(self.proxied, self.run_.describe())
        for line in self.proxied:
            self.assertRegex(line, r"^GET http://127\.0\.0\.1:\d+/\S* HTTP/1\.1$")
        # What the server saw, the proxy passed on: nothing went round it.
        self.assertEqual(sorted(paths(self.proxied)), sorted(served))

    def test_the_log_names_the_proxy_for_each_request(self):
        routes = [l for l in self.run_.lines if l.startswith("Through the proxy ")]
        self.assertEqual(len(routes), len(self.proxied), "\n".join(routes))
        for line in routes:
            self.assertTrue(line.startswith("Through the proxy %s (the fixed proxy) to http://"
                                            % self.proxy.address), line)


class ProxyExceptionTest(unittest.TestCase):
    def test_an_address_among_the_exceptions_goes_straight(self):
        host = urlparse(SERVER).hostname
        with proxy.Tinyproxy() as tinyproxy:
            proxy.set_settings(tinyproxy.address, "<local>;*.example.com;" + host)
            run, requests = quit_run()
            proxied = tinyproxy.requests()
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertIn("/" + MOVIE_PATH, paths(requests))
        self.assertEqual(proxied, [])
        self.assertIn("Straight to %s/%s (an exception to the fixed proxy)" % (SERVER, MOVIE_PATH),
                      run.lines)


class ProxyLoginTest(unittest.TestCase):
    def test_a_proxy_that_wants_a_login_is_an_error_that_says_so(self):
        with proxy.Tinyproxy(login="user:secret") as tinyproxy:
            proxy.set_settings(tinyproxy.address)
            run, requests = quit_run()
            proxied = tinyproxy.requests()
        self.assertEqual(run.exit_code, 1, run.describe())
        self.assertEqual([caption for caption, _ in run.dialogs], ["Error"], run.describe())
        self.assertTrue(proxied, run.describe())
        self.assertEqual(requests, [], "nothing got past the proxy")
        said = [l for l in run.lines if "wants a login" in l]
        self.assertTrue(said, run.describe())
        self.assertIn("The proxy %s wants a login" % tinyproxy.address, said[0])


class AutoConfigScriptTest(unittest.TestCase):
    def test_the_proxy_named_by_the_script_is_used(self):
        with proxy.Tinyproxy() as tinyproxy:
            script = 'function FindProxyForURL(url, host) { return "PROXY %s"; }\n' % (
                tinyproxy.address)
            root = flash.movie_root("quit.movie")
            with open(os.path.join(root, "proxy.pac"), "w") as f:
                f.write(script)
            # The fixed proxy is a dead end: only the script's answer works.
            proxy.set_settings("127.0.0.1:9", script=SERVER + "/proxy.pac")
            with ContentServer(root=root) as server:
                run = run_program()
                requests = server.requests()
            proxied = tinyproxy.requests()
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertIn("/proxy.pac", paths(requests))
        self.assertIn("/" + MOVIE_PATH, paths(proxied))
        self.assertTrue(any(re.match(r"Through the proxy %s \(the auto-config script %s"
                                     % (re.escape(tinyproxy.address),
                                        re.escape(SERVER + "/proxy.pac")), l)
                            for l in run.lines), run.describe())


if __name__ == "__main__":
    unittest.main()
