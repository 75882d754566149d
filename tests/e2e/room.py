#!/usr/bin/env python3
"""Runs a command (one end-to-end suite) in a room of its own:

    python3 room.py COMMAND [ARGS...]

The room is a private network namespace with its loopback up, and in it a Wine prefix
and wineserver of its own. The program and its stand-ins use the content server's port
compiled into the build; in a namespace of its own that port is always free, whatever
else runs on the machine (another test run, the demo).

Wine makes a program's sockets in the wineserver, so the namespace of the wineserver
decides where the program's connections go: the room cannot use the test prefix's
server, which runs outside. It has a prefix of its own instead, copied from the test
prefix ($WINEPREFIX): Wine's own program files (never written) as hard links, the rest
(registry, user folders, program folders) as real copies. The room's server ends with
the command; a room left behind by a killed run is cleared by the next one.

Where a namespace cannot be had (not root, no unshare or ip, or the kernel refuses;
BRIVOLA_NO_PRIVATE_NETWORK=1 forces this: wine_env_why_no_private_network in
tools/wine-env.sh), the command runs as it always did, on the machine's network in the
test prefix, after one line that says so.
"""
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from urllib.parse import urlparse

INSIDE = "BRIVOLA_ROOM_INSIDE"
WINE_ENV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                        "wine-env.sh")
# Wine's own program files, shared with the test prefix by hard links.
PROGRAM_FILE_KINDS = (".dll", ".exe", ".sys", ".drv", ".ocx", ".acm", ".cpl", ".tlb", ".nls",
                      ".ax", ".ds", ".msstyles", ".mui", ".ttf", ".ttc", ".fon", ".com")
PROGRAM_FILE_FOLDERS = ("system32", "syswow64", "winsxs", "globalization", "resources")


def say(text):
    print("e2e room: " + text, file=sys.stderr, flush=True)


def why_no_namespace():
    """Why the command cannot have a network namespace of its own; None when it can
    (asked of tools/wine-env.sh, which the demo asks too)."""
    answer = subprocess.run(
        ["bash", "-c", '. "$1" && wine_env_why_no_private_network', "room", WINE_ENV],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return answer.stdout.decode("utf-8", "replace").strip() if answer.returncode == 0 else None


def wineserver(prefix, *args, timeout=60):
    env = dict(os.environ, WINEPREFIX=prefix)
    try:
        return subprocess.run(["wineserver", *args], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return None


def end_server(prefix):
    """Ends the prefix's wineserver and every process of it, and waits for the server
    to be gone (it writes the registry last)."""
    wineserver(prefix, "-k")
    if wineserver(prefix, "-w") is None:
        say("the wineserver of %s did not end within 60 s" % prefix)


def claim_room(rooms):
    """A new room under ROOMS, locked for as long as this process lives; rooms of runs
    that were killed (their lock is free) are cleared first. Their server may still
    run, in a namespace nobody uses any more."""
    os.makedirs(rooms, exist_ok=True)
    with open(os.path.join(rooms, ".lock"), "w") as guard:
        fcntl.flock(guard, fcntl.LOCK_EX)  # one run at a time clears and claims
        for name in os.listdir(rooms):
            room = os.path.join(rooms, name)
            if not os.path.isdir(room):
                continue
            try:
                with open(os.path.join(room, ".lock"), "a") as lock:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    end_server(room)
            except BlockingIOError:
                continue  # in use
            except OSError:
                pass  # half cleared: clear the rest
            shutil.rmtree(room, ignore_errors=True)
        room = tempfile.mkdtemp(prefix="room-", dir=rooms)
        lock = open(os.path.join(room, ".lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
    return room, lock


def copy_prefix(source, target):
    """Copies a Wine prefix, Wine's own program files as hard links."""
    for folder, dirs, files in os.walk(source):
        relative = os.path.relpath(folder, source)
        here = os.path.join(target, relative) if relative != "." else target
        parts = relative.split(os.sep)
        shared = len(parts) >= 3 and parts[:2] == ["drive_c", "windows"] \
            and parts[2] in PROGRAM_FILE_FOLDERS
        for name in list(dirs):
            path = os.path.join(folder, name)
            if os.path.islink(path):  # dosdevices' drive letters among them
                os.symlink(os.readlink(path), os.path.join(here, name))
                dirs.remove(name)
            else:
                os.mkdir(os.path.join(here, name))
                shutil.copystat(path, os.path.join(here, name))
        for name in files:
            path, copy = os.path.join(folder, name), os.path.join(here, name)
            if os.path.islink(path):
                os.symlink(os.readlink(path), copy)
            elif shared and name.lower().endswith(PROGRAM_FILE_KINDS):
                os.link(path, copy)
            else:
                shutil.copy2(path, copy)


def in_room(command):
    """In the namespace: loopback up, the room's prefix and server, the command."""
    up = subprocess.run(["ip", "link", "set", "lo", "up"], stdin=subprocess.DEVNULL)
    if up.returncode != 0:
        say("cannot bring the loopback up in the network namespace")
        return 1
    source = os.environ["WINEPREFIX"].rstrip("/")
    # Beside the test prefix: the same file system, for the hard links.
    room, lock = claim_room(source + ".rooms")
    try:
        copy_prefix(source, room)
        env = dict(os.environ, WINEPREFIX=room)
        # As the test scripts warm a prefix: the server and Wine's services start with
        # no pipe of ours, which they would keep open. The server outlives a killed
        # run by ten idle minutes at most.
        devnull = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p600"], env=env, **devnull, check=True)
        subprocess.run([os.environ.get("BRIVOLA_WINE", "wine"), "wineboot"], env=env, **devnull,
                       timeout=300)
        return subprocess.run(command, env=env).returncode
    finally:
        end_server(room)
        shutil.rmtree(room, ignore_errors=True)
        lock.close()


def main(command):
    if not command:
        print(__doc__, file=sys.stderr)
        return 2
    # ctest ends a test that runs too long with a signal: the room is cleared all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    if os.environ.get(INSIDE) == "1":
        return in_room(command)
    why = why_no_namespace()
    if why is None:
        os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__),
                               *command], dict(os.environ, **{INSIDE: "1"}))
    port = urlparse(os.environ.get("BRIVOLA_CONTENT_SERVER", "")).port
    say("no network namespace of its own (%s): running on this machine's network in the "
        "test prefix; the content server's port %s must be free, so two runs at once "
        "collide" % (why, port if port else "(the build's)"))
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
