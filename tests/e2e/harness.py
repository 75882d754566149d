"""Runs the real program under Wine, watched by dbwin, and reads what it left.

The environment comes from tools/test (or tools/demo): DISPLAY, WINEPREFIX and a
running wineserver; the build passes BRIVOLA_EXE, BRIVOLA_DBWIN and BRIVOLA_WINE
(the loader of its architecture).

A run owns the prefix while it lasts: it ends only when nothing of it is left running
there (see settle()), so the next run meets nothing of it. The suites run one at a time
(RUN_SERIAL), each in a prefix of its own where it can (room.py): every Wine process of
the prefix that is not one of Wine's own services is the run's.
"""
import atexit
import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from urllib.parse import urlparse

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO_CONTENT = os.path.join(SOURCE_DIR, "demo", "content")
MOVIE_PATH = "apps/installer/brivola/static/BrivolaDesktopInstaller2.swf"
MANIFEST_PATH = "apps/installer/brivola/static/release.manifest"
CORE_PATH = "apps/core/4.2/common"
FLASH_INSTALLER_PATH = "get/flashplayer/current/licensing/win/install_flash_player_10_active_x.exe"
DOTNET_PATH = "download/5/6/7/567758A3-759E-473E-BF8F-52154438565A/dotnetfx.exe"
PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish")
# The private half of the throwaway release key the build trusts; empty for a build
# that checks no release manifest (then the content is served as it lies).
TEST_RELEASE_KEY = os.environ.get("BRIVOLA_TEST_RELEASE_KEY", "")
CHECKS_RELEASE = bool(TEST_RELEASE_KEY)
# The three servers the program fetches from, by the name of the build option that
# compiles each in; a build with BRIVOLA_TEST_SEAMS takes BRIVOLA_TEST_<NAME> in its
# place (vx/servers.h).
SERVER_OPTIONS = {"content": "CONTENT_SERVER", "flash": "FLASH_DOWNLOAD_SERVER",
                  "dotnet": "DOTNET_DOWNLOAD_SERVER"}


def servers(moved=None):
    """The addresses the program fetches from: {"content", "flash", "dotnet"} as the
    build has them, or as MOVED (the same keys) moves them."""
    content = os.environ["BRIVOLA_CONTENT_SERVER"]
    out = {name: os.environ.get("BRIVOLA_" + option, content)
           for name, option in SERVER_OPTIONS.items()}
    out.update(moved or {})
    return out


def moved_servers_env(moved):
    """The environment that moves the program's servers as MOVED says."""
    return {"BRIVOLA_TEST_" + SERVER_OPTIONS[name]: address
            for name, address in (moved or {}).items()}


def wine_loader():
    """The Wine loader of the build under test: `wine` (32-bit) or wine64 itself."""
    return os.environ.get("BRIVOLA_WINE") or "wine"


def windows_path(path):
    """A Linux path as the program sees it through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def _clip(line, size=400):
    """A line for a message: a megabyte line of an installer is cut."""
    return line if len(line) <= size else "%s... (%d characters)" % (line[:size], len(line))


# dbwin's own exit codes; any other is the program's.
DBWIN_EXIT_CODES = {124: "dbwin's time-out: the program was terminated",
                    125: "dbwin was called wrongly", 126: "dbwin could not set up"}


@dataclass
class Run:
    exit_code: int
    log: str
    windows: list = field(default_factory=list)   # (class, caption) in order seen
    dialogs: list = field(default_factory=list)   # (caption, text) in order seen
    timed_out: bool = False
    workdir: str = ""
    stderr: str = ""          # Wine's standard error, dbwin's own lines among it
    transcript: list = None   # the player's, when the run had one
    transfers: list = None    # the content server's answers, when it served the run
    settled: str = ""         # what was left of the run in the prefix, if anything

    def describe(self, *details, tail=25):
        """What happened, for a failed assertion's message: DETAILS first (texts, or
        lists shown a line each), then the exit code and what it means, dbwin's own
        lines, the tails of Wine's standard error, of the log and of the transcript,
        and where the run's files are."""
        out = []
        for detail in details:
            out += [_clip(str(d)) for d in detail] if isinstance(detail, (list, tuple)) \
                else [_clip(str(detail))]
        meaning = DBWIN_EXIT_CODES.get(self.exit_code, "the program's")
        if self.exit_code < 0:
            meaning = "dbwin was killed by signal %d" % -self.exit_code
        out += ["", "--- the run: exit code %d (%s)%s" % (
            self.exit_code, meaning, ", timed out" if self.timed_out else "")]
        stderr = self.stderr.splitlines()
        dbwin = [l for l in stderr if l.startswith("dbwin: ")]
        if dbwin:
            out += ["--- dbwin said:"] + dbwin
        wine = [l for l in stderr if not l.startswith("dbwin: ")]
        if wine:
            out += ["--- Wine's standard error, last %d of %d lines:" % (
                min(tail, len(wine)), len(wine))] + wine[-tail:]
        if self.settled:
            out += ["--- after the run: " + self.settled]
        if self.dialogs:
            out += ["--- message boxes: %r" % self.dialogs]
        log = self.log.splitlines()
        out += ["--- the log, last %d of %d lines:" % (min(tail, len(log)), len(log))]
        out += [_clip(l) for l in log[-tail:]]
        if self.transcript is not None:
            out += ["--- the transcript, last %d of %d lines:" % (
                min(tail, len(self.transcript)), len(self.transcript))]
            out += [_clip(l) for l in self.transcript[-tail:]]
        if self.workdir:
            out.append("--- the run's files: " + self.workdir)
        return "\n".join(out)

    @property
    def lines(self):
        """The INFO texts, without label and line feed."""
        out = []
        for line in self.log.split("\n"):
            if line.startswith("INFO: "):
                out.append(line[len("INFO: "):])
        return out


# Wine's own background processes: they belong to the prefix, not to a run.
_WINE_SERVICES = re.compile(
    r"c:\\windows\\(system32|syswow64)\\"
    r"(services|winedevice|plugplay|svchost|rpcss|explorer)\.exe(\s|$)", re.I)
_WINE_LOADERS = {"wine", "wine64", "wine-preloader", "wine64-preloader"}

# How long the processes of a run may outlive it, and from when that is worth a line.
SETTLE_BOUND = 30.0
SETTLE_PATIENCE = 2.0

# Processes a test started beside the runs on purpose and ends itself (a program that
# holds a file open across a run): settle() neither waits for them nor kills them.
_SPARED = set()


@contextlib.contextmanager
def spared(process):
    """While the block runs, settle() leaves PROCESS (a subprocess.Popen of a Wine
    program the test started) alone."""
    _SPARED.add(process.pid)
    try:
        yield process
    finally:
        _SPARED.discard(process.pid)


def prefix_processes(prefix=None):
    """The prefix's Wine processes other than Wine's own services: {pid: command line}.
    Found in /proc: a Wine process carries its prefix in its environment."""
    prefix = os.path.realpath(prefix or os.environ["WINEPREFIX"])
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.basename(os.readlink("/proc/%s/exe" % entry)) not in _WINE_LOADERS:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue  # ended meanwhile, or not ours to read
        if not any(os.path.realpath(os.fsdecode(e[len(b"WINEPREFIX="):])) == prefix
                   for e in environment if e.startswith(b"WINEPREFIX=")):
            continue
        if not _WINE_SERVICES.match(command) and int(entry) not in _SPARED:
            found[int(entry)] = command
    return found


def settle(bound=SETTLE_BOUND):
    """Waits until no process of a run is left in the prefix (the program, its
    children, the stand-ins it started, a COM server it woke), so that the next run
    meets none of them. After BOUND seconds the rest are killed. Says so on standard
    error when it waited long or killed, and returns that text ("" when all ended in
    time)."""
    started = time.monotonic()
    seen = {}
    while True:
        left = prefix_processes()
        seen.update(left)
        waited = time.monotonic() - started
        if not left:
            if waited < SETTLE_PATIENCE:
                return ""
            note = "waited %.1f s for %s to end" % (waited, _names(seen))
            break
        if waited >= bound:
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 10
            while prefix_processes() and time.monotonic() < deadline:
                time.sleep(0.1)
            note = "killed %s: still running %.0f s after the run" % (_names(left), waited)
            break
        time.sleep(0.1)
    print("e2e: " + note, file=sys.stderr, flush=True)
    return note


def _names(processes):
    return ", ".join("%s (pid %d)" % (command, pid) for pid, command in sorted(processes.items()))


def run_program(args=(), timeout=90, workdir=None, env=None, exe=None):
    """Runs `exe` (the installer by default) under dbwin and returns what it left,
    once nothing of the run is left running in the prefix: the program, what it
    started, and what the test started beside it (a helper that closes a window)."""
    exe = exe or os.environ["BRIVOLA_EXE"]
    dbwin = os.environ["BRIVOLA_DBWIN"]
    workdir = workdir or tempfile.mkdtemp(prefix="brivola-e2e-")
    log_path = os.path.join(workdir, "debug-output.txt")
    windows_file = os.path.join(workdir, "windows.txt")
    command = [wine_loader(), dbwin, "--log", windows_path(log_path),
               "--windows", windows_path(windows_file),
               "--timeout", str(timeout), "--", windows_path(exe), *args]
    # Wine's stdio goes to files, never pipes: background Wine processes keep pipes
    # open and the reader would wait for them.
    stderr_path = os.path.join(workdir, "wine-stderr.txt")
    with open(os.path.join(workdir, "wine-stdout.txt"), "wb") as out, \
            open(stderr_path, "wb") as err:
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=timeout + 60, env=env, cwd=workdir)
    settled = settle()
    with open(stderr_path, "rb") as f:
        stderr = f.read().decode("utf-8", errors="replace")
    log = ""
    if os.path.exists(log_path):  # not when dbwin could not open it
        with open(log_path, "rb") as f:
            log = f.read().decode("utf-8", errors="replace")
    windows, dialogs, timed_out = [], [], False
    if os.path.exists(windows_file):
        with open(windows_file, encoding="utf-8", errors="replace") as f:
            for row in f.read().splitlines():
                parts = row.split("\t")
                if parts[0] == "window" and len(parts) == 3:
                    windows.append((parts[1], parts[2]))
                elif parts[0] == "dialog" and len(parts) == 3:
                    dialogs.append((parts[1], parts[2]))
                elif parts[0] == "timeout":
                    timed_out = True
    return Run(proc.returncode, log, windows, dialogs, timed_out, workdir=workdir, stderr=stderr,
               settled=settled)


def in_order(lines, expected):
    """True when `expected` appears in `lines` as a subsequence."""
    it = iter(lines)
    return all(any(line == e for line in it) for e in expected)


def prefix_path(windows_path_text):
    """Where a C: path of the program lies in the Wine prefix."""
    assert windows_path_text[1:3] == ":/"
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", windows_path_text[3:])


def no_server_message():
    """The "Error" box's text when nothing listens on the content server's port: a
    build that checks the release asks for its manifest first, the others for the
    movie."""
    server = os.environ["BRIVOLA_CONTENT_SERVER"] + "/"
    if CHECKS_RELEASE:
        return "The release manifest could not be fetched from " + server + MANIFEST_PATH
    return "Getting an input stream for %s failed" % (server + MOVIE_PATH)


@dataclass
class Release:
    """How ContentServer signs what it serves, for a build that checks the release
    manifest. The defaults make a sound release: every payload served, signed with the
    build's test key under the time as its serial. The rest breaks it on purpose."""
    key: str = ""            # another private key to sign with
    serial: int = None       # the release serial (default: the time in seconds)
    leave_out: tuple = ()    # paths served but not listed
    tamper: tuple = ()       # paths listed as they are, served with one byte changed
    unsigned: bool = False   # no signature is served


def publish(roots, flash_installer=None, release=None, out=None, moved=None):
    """Publishes what ROOTS serve at the program's payload paths (the first root that
    has a path wins; FLASH_INSTALLER, when given, is the Flash Player installer) with
    tools/publish into a new folder, changed afterwards as RELEASE says, and returns
    it. The manifest lists each payload at the address the program asks for: on the
    build's servers, or where MOVED (see servers()) moves them."""
    release = release or Release()
    addresses = servers(moved)
    content = addresses["content"]
    servers_of = {FLASH_INSTALLER_PATH: addresses["flash"], DOTNET_PATH: addresses["dotnet"]}

    def served(path):
        if path == FLASH_INSTALLER_PATH and flash_installer:
            return flash_installer
        for root in roots:
            candidate = os.path.join(root, path)
            if os.path.isfile(candidate):
                return candidate
        return None

    out = out or tempfile.mkdtemp(prefix="brivola-release-")
    args = ["--key", release.key or TEST_RELEASE_KEY, "--out", out, "--content-server", content]
    if release.serial is not None:
        args += ["--serial", str(release.serial)]
    named = {MOVIE_PATH: "--movie", CORE_PATH + "/dependencies.zip": "--dependencies",
             CORE_PATH + "/installer.zip": "--installer"}
    for path in (MOVIE_PATH, CORE_PATH + "/dependencies.zip", CORE_PATH + "/installer.zip",
                 FLASH_INSTALLER_PATH, DOTNET_PATH):
        file = served(path)
        if file is None or path in release.leave_out:
            continue
        if path in named:
            args += [named[path], file]
        else:
            args += ["--payload", servers_of[path] + "/" + path, file,
                     "--serve", servers_of[path]]
    subprocess.run([sys.executable, PUBLISH, *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    for path in release.leave_out:
        # Served all the same, from the tree, as a server with a stale manifest would.
        file = served(path)
        if file is not None:
            os.makedirs(os.path.dirname(os.path.join(out, path)), exist_ok=True)
            shutil.copyfile(file, os.path.join(out, path))
    for path in release.tamper:
        with open(os.path.join(out, path), "r+b") as f:
            f.seek(os.path.getsize(f.name) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x01]))
    if release.unsigned:
        os.remove(os.path.join(out, MANIFEST_PATH + ".sig"))
    return out


class ContentServer:
    """tools/content_server.py on the port the program was built to use. For a build
    that checks the release manifest, what it serves is published first (publish(),
    RELEASE saying how) and served from the published tree, before ROOT and the
    stand-ins' content; marker files in ROOT (PATH.status and the others) still break
    their paths. It listens on the build's content-server port whatever MOVED says;
    MOVED (see servers()) names the addresses the release lists, where a test has moved
    the program's servers (to a proxy in front of this one)."""

    def __init__(self, root=DEMO_CONTENT, flash_installer=None, release=None, moved=None):
        self.root = root
        self.flash_installer = flash_installer
        self.release = release
        self.moved = moved
        self.port = urlparse(os.environ["BRIVOLA_CONTENT_SERVER"]).port or 80
        self.workdir = tempfile.mkdtemp(prefix="brivola-content-")
        # Tests read the logs after the server has stopped: the folder goes with the suite.
        atexit.register(shutil.rmtree, self.workdir, ignore_errors=True)
        self.request_log = os.path.join(self.workdir, "requests.txt")
        self.transfer_log = os.path.join(self.workdir, "transfers.txt")
        self.process = None

    def __enter__(self):
        port_file = os.path.join(self.workdir, "port")
        roots = [self.root] + self._standin_roots()[1:]
        flash_installer = self.flash_installer
        if CHECKS_RELEASE:
            # The tree holds the Flash Player installer too, as published (or tampered).
            first = publish(roots, flash_installer, self.release,
                            out=os.path.join(self.workdir, "published"), moved=self.moved)
            rest, flash_installer = roots, None
        else:
            first, rest = self.root, roots[1:]
        self.process = subprocess.Popen(
            ["python3", os.path.join(SOURCE_DIR, "tools", "content_server.py"),
             "--root", first, "--port", str(self.port), "--port-file", port_file,
             "--request-log", self.request_log, "--transfer-log", self.transfer_log,
             *(["--flash-installer", flash_installer] if flash_installer else [])]
            + [a for r in rest for a in ("--also-root", r)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(port_file):
                return self
            if self.process.poll() is not None:
                raise RuntimeError("content server did not start (port %d busy?)" % self.port)
            time.sleep(0.05)
        raise RuntimeError("content server did not start")

    @staticmethod
    def _standin_roots():
        # The stand-ins' archives and packages, packed into the build folder.
        content = os.path.join(os.environ.get("BRIVOLA_BUILD_DIR", ""), "stand-ins", "content")
        return ["--also-root", content] if os.path.isdir(content) else []

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)

    def requests(self):
        if not os.path.exists(self.request_log):
            return []
        with open(self.request_log) as f:
            return f.read().splitlines()

    def transfers(self):
        """Each answer as the transfer log has it: (status, body bytes sent, path)."""
        if not os.path.exists(self.transfer_log):
            return []
        with open(self.transfer_log) as f:
            rows = [line.split(" ", 2) for line in f.read().splitlines()]
        return [(int(status), int(sent), path) for status, sent, path in rows]
