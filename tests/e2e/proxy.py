"""A real HTTP proxy for the runs (Debian's tinyproxy, in the suite's network), and the
prefix's proxy settings written the way Windows keeps them.

Windows keeps a user's settings twice under HKCU\\...\\Internet Settings: the values
ProxyEnable, ProxyServer, ProxyOverride and AutoConfigURL, and the binary value
Connections\\DefaultConnectionSettings, which is what WinHttp reads (under Wine 8 it
reads that alone: tests/runtime/ProxyWin32Test.cpp measures it). Both are written.
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time

import prefix

INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
CONNECTIONS = INTERNET_SETTINGS + r"\Connections"
# The flags of DefaultConnectionSettings.
STRAIGHT, FIXED_PROXY, AUTO_CONFIG, AUTO_DETECT = 0x1, 0x2, 0x4, 0x8


def connection_settings(flags, proxies="", bypass="", script=""):
    """DefaultConnectionSettings: a version, a change counter, the flags, then the proxy
    list, the exceptions and the script's address (a length and the text each), then
    room for what detection found last."""
    data = struct.pack("<III", 0x46, 1, flags)
    for text in (proxies, bypass, script):
        data += struct.pack("<I", len(text)) + text.encode("ascii")
    return data + bytes(32)


def set_settings(proxies="", bypass="", script="", detect=False):
    """The user's proxy settings: PROXIES (on when given), BYPASS, an auto-config
    SCRIPT address, automatic DETECTion."""
    flags = STRAIGHT | (FIXED_PROXY if proxies else 0) | (AUTO_CONFIG if script else 0) \
        | (AUTO_DETECT if detect else 0)
    prefix.reg_set(INTERNET_SETTINGS, "ProxyEnable", "REG_DWORD", 1 if proxies else 0)
    prefix.reg_set(INTERNET_SETTINGS, "ProxyServer", "REG_SZ", proxies)
    prefix.reg_set(INTERNET_SETTINGS, "ProxyOverride", "REG_SZ", bypass)
    if script:
        prefix.reg_set(INTERNET_SETTINGS, "AutoConfigURL", "REG_SZ", script)
    else:
        prefix.reg_delete_value(INTERNET_SETTINGS, "AutoConfigURL")
    prefix.reg_set(CONNECTIONS, "DefaultConnectionSettings", "REG_BINARY",
                   connection_settings(flags, proxies, bypass, script).hex())


def clear_settings():
    for name in ("ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL"):
        prefix.reg_delete_value(INTERNET_SETTINGS, name)
    prefix.reg_delete_value(CONNECTIONS, "DefaultConnectionSettings")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Tinyproxy:
    """tinyproxy on 127.0.0.1 (a free port), logging each request it takes; with LOGIN
    ("user:password") it asks for one (Basic)."""

    def __init__(self, login=None):
        self.port = free_port()
        self.workdir = tempfile.mkdtemp(prefix="brivola-proxy-")
        self.log = os.path.join(self.workdir, "tinyproxy.log")
        self.login = login
        self.process = None

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def __enter__(self):
        if shutil.which("tinyproxy") is None:
            raise RuntimeError("tinyproxy is missing: run tools/setup")
        config = os.path.join(self.workdir, "tinyproxy.conf")
        with open(config, "w") as f:
            f.write('Port %d\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n'
                    'LogFile "%s"\nLogLevel Info\n' % (self.port, self.log))
            if self.login:
                f.write("BasicAuth %s %s\n" % tuple(self.login.split(":", 1)))
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", config],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("tinyproxy ended at once: see " + self.log)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("tinyproxy did not start listening")

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)

    def requests(self):
        """The request lines the proxy took, in order ("GET http://... HTTP/1.1")."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return re.findall(r"Request \(file descriptor \d+\): (.*)$", text, re.M)
