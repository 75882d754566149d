"""The Flash Player registration in the test prefix, and movies served to the program.

The registration is written the way the product meets it: by running the stand-in
Flash Player installer with "/S". Removing it deletes the two registry keys.
"""
import html
import os
import re
import shutil
import subprocess
import tempfile
from xml.etree import ElementTree

from harness import (MOVIE_PATH, ContentServer, moved_servers_env, prefix_path, run_program,
                     wine_loader, windows_path)

MOVIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "movies")
FLASH_KEY = r"HKLM\SOFTWARE\Macromedia\FlashPlayerActiveX"
CLSID_KEY = r"HKCR\CLSID\{D27CDB6E-AE6D-11cf-96B8-444553540000}"
TRUST_FILE = prefix_path("C:/windows/system32/Macromed/Flash/FlashPlayerTrust/vxi-trust.cfg")


def _wine(args, env=None):
    with open(os.devnull, "wb") as null:
        return subprocess.run([wine_loader(), *args], stdin=subprocess.DEVNULL, stdout=null,
                              stderr=null, env=env, timeout=120).returncode


def installer_exe():
    return os.environ["BRIVOLA_FLASH_INSTALLER_EXE"]


def register_flash():
    env = dict(os.environ)
    env["BRIVOLA_FLASH_INSTALLER_RECORD"] = windows_path(
        os.path.join(tempfile.mkdtemp(prefix="brivola-flash-"), "record.txt"))
    code = _wine([windows_path(installer_exe()), "/S"], env)
    if code != 0:
        raise RuntimeError("the stand-in Flash Player installer failed: %d" % code)


def unregister_flash():
    for key in (FLASH_KEY, CLSID_KEY):
        _wine(["reg", "delete", key, "/f"])


def movie_root(name=None, data=None):
    """A content folder whose movie is tests/e2e/movies/NAME (or the bytes DATA)."""
    root = tempfile.mkdtemp(prefix="brivola-movie-")
    target = os.path.join(root, MOVIE_PATH)
    os.makedirs(os.path.dirname(target))
    if name is not None:
        shutil.copyfile(os.path.join(MOVIES, name), target)
    else:
        with open(target, "wb") as f:
            f.write(data)
    return root


def player_env(workdir, **extra):
    """The environment for a run whose player writes its transcript into WORKDIR, and
    whose product installer (stand-in) notes its runs in WORKDIR/Installer.record and
    copies what it finds beside it into WORKDIR/installer-folder: the program removes
    that folder when the request ends."""
    env = dict(os.environ)
    env["BRIVOLA_PLAYER_TRANSCRIPT"] = windows_path(os.path.join(workdir, "transcript.txt"))
    env["BRIVOLA_INSTALLER_RECORD"] = windows_path(os.path.join(workdir, "Installer.record"))
    env["BRIVOLA_INSTALLER_SNAPSHOT"] = windows_path(os.path.join(workdir, "installer-folder"))
    env.update(extra)
    return env


def installer_runs(run):
    """The product installer's runs during RUN, as its record has them:
    [(folder, command line)]."""
    try:
        with open(os.path.join(run.workdir, "Installer.record"), "rb") as f:
            text = f.read().decode("utf-8")
    except FileNotFoundError:
        return []
    return [tuple(line.split("\t", 1)) for line in text.splitlines()]


def left_behind(run):
    """The download folders the program made during RUN (its log names each: a request's
    own, and the one that keeps payloads for the life of the process) that are still
    there."""
    folders = [m.group(1) for m in (re.match(r"^(?:Download folder|Payloads are kept in) (.+)$",
                                             line)
                                    for line in run.lines) if m]
    return [f for f in folders if os.path.exists(prefix_path(f.replace("\\", "/")))]


class Event(str):
    """One transcript line without its movie-line column: "EVENT DETAIL", escaped as the
    player wrote it. .line is the movie line the event came from, None for "-"."""
    line = None


def _event(text):
    column, _, rest = text.partition(" ")
    event = Event(rest)
    event.line = None if column == "-" else int(column)
    return event


def transcript(workdir):
    """The player's transcript (docs/movie-format.md) as a list of Event."""
    path = os.path.join(workdir, "transcript.txt")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [_event(line) for line in f.read().splitlines()]


def read_record(path):
    """The runs in a stand-in installer's record file: a list of argument lists."""
    with open(path, "rb") as f:
        data = f.read().decode("utf-8")
    runs, args, i = [], [], 0
    while i < len(data):
        if data[i] == "\n":
            runs.append(args)
            args = []
            i += 1
            continue
        colon = data.index(":", i)
        n = int(data[i:colon])
        args.append(data[colon + 1:colon + 1 + n])
        i = colon + 1 + n + 1
    return runs


def play(movie, content=None, timeout=90, release=None, flash_installer=None, servers=None,
         **extra_env):
    """Serves tests/e2e/movies/MOVIE (and CONTENT: relative path -> bytes, beside it;
    signed as RELEASE says, see harness.Release), runs the program and returns (run,
    transcript, requests). SERVERS moves the program's servers (harness.servers(); a
    build with BRIVOLA_TEST_SEAMS) to another that passes the requests on to the
    content server."""
    root = movie_root(movie)
    for relative, data in (content or {}).items():
        target = os.path.join(root, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
    workdir = tempfile.mkdtemp(prefix="brivola-movie-run-")
    extra_env.update(moved_servers_env(servers))
    with ContentServer(root=root, flash_installer=flash_installer, release=release,
                       moved=servers) as server:
        run = run_program(timeout=timeout, workdir=workdir, env=player_env(workdir, **extra_env))
        requests = server.requests()
        run.transfers = server.transfers()
    run.transcript = transcript(workdir)
    return run, run.transcript, requests


_ESCAPES = {"\\": "\\", "r": "\r", "n": "\n", "t": "\t"}


def _unescape(text):
    """A transcript detail as the event had it (backslash, CR, LF and tab were written
    escaped)."""
    return re.sub(r"\\(.)", lambda m: _ESCAPES.get(m.group(1), m.group(0)), text)


_STRING = re.compile(r"<string>(.*?)</string>", re.S)


def _strings(request):
    # Read without an XML parser: it would turn the CR LF inside a value into LF.
    return [html.unescape(s) for s in _STRING.findall(request)]


def host_calls(lines):
    """The program's calls into the movie, in order: (function, [string arguments])."""
    calls = []
    for line in lines:
        if line.startswith("host-call "):
            name, _, request = line[len("host-call "):].partition(" ")
            calls.append((name, _strings(_unescape(request))))
    return calls


def replies(lines):
    """The movie's calls of the program with their replies, in order: (name, reply). A
    reply is matched to its call by the movie line both came from; it is None when the
    program set none (or the movie ended first)."""
    out, waiting = [], {}
    for event in lines:
        kind, _, detail = event.partition(" ")
        if kind in ("call", "raw"):
            waiting[event.line] = len(out)
            out.append((detail.split(" ", 1)[0] if kind == "call" else "raw", None))
        elif kind == "reply" and event.line in waiting:
            index = waiting.pop(event.line)
            out[index] = (out[index][0], _unescape(detail))
        elif kind == "no-reply":
            waiting.pop(event.line, None)
    return out


def value(reply):
    """A reply of the program as a Python value: strings, booleans, None, numbers,
    lists (array) and dicts (object)."""
    def convert(element):
        tag = element.tag
        if tag == "string":
            return element.text or ""
        if tag in ("true", "false"):
            return tag == "true"
        if tag in ("null", "undefined"):
            return None
        if tag == "number":
            return float(element.text)
        if tag == "array":
            return [convert(p[0]) for p in sorted(element, key=lambda p: int(p.get("id")))]
        if tag == "object":
            return {p.get("id"): convert(p[0]) for p in element}
        raise ValueError("unknown reply element " + tag)
    return convert(ElementTree.fromstring(reply))
