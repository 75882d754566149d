"""The signed release manifest end to end: the program under Wine against content that
tools/publish signed with the build's test key (harness.Release breaks it on purpose),
and what the stand-ins record of being run: a payload that does not match is never run,
unpacked or played, and a manifest that cannot be trusted ends the start-up before
anything else is fetched."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

import flash
import prefix
from harness import (CHECKS_RELEASE, CORE_PATH, DOTNET_PATH, FLASH_INSTALLER_PATH, MANIFEST_PATH,
                     MOVIE_PATH, PUBLISH, ContentServer, Release, prefix_path, run_program,
                     windows_path)

SERVER = os.environ["BRIVOLA_CONTENT_SERVER"]
DOTNET_SERVER = os.environ.get("BRIVOLA_DOTNET_DOWNLOAD_SERVER", SERVER)
FLASH_SERVER = os.environ.get("BRIVOLA_FLASH_DOWNLOAD_SERVER", SERVER)
MOVIE_FILE = prefix_path("C:/ProgramData/vxi/static/installerui.swf")
NDP20 = r"HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP\v2.0.50727"
VXI_KEY = r"HKCU\Software\VXI"
DOTNET_RECORD = r"C:\dotnetfx.record"
INTEGRITY = " failed its integrity check: "
MANIFEST_REQUESTS = {"GET /%s HTTP/1.1" % MANIFEST_PATH, "GET /%s.sig HTTP/1.1" % MANIFEST_PATH}


def setUpModule():
    if not CHECKS_RELEASE:
        raise unittest.SkipTest("this build holds no release key: nothing is checked")
    flash.register_flash()


def remove_movie():
    for path in (MOVIE_FILE, MOVIE_FILE + ".part"):
        if os.path.exists(path):
            os.remove(path)


def set_dotnet(installed):
    if installed:
        prefix.reg_set(NDP20, "Install", "REG_DWORD", 1)
    else:
        prefix.reg_delete(NDP20)


def results(transcript):
    """The install's results in the movie: [(function, message)] without progress."""
    return [(n, a[0]) for n, a in flash.host_calls(transcript) if n != "OnProgress"]


def progress(transcript):
    return [a[0] for n, a in flash.host_calls(transcript) if n == "OnProgress"]


class TamperedPayloadTest(unittest.TestCase):
    """Each kind of payload served with one byte changed after the release was signed:
    the file is named in the error the user sees, and nothing of it is run, unpacked or
    played."""

    def startup(self, release, **env):
        """A start-up that must end in one "Error" box; returns (run, its message)."""
        remove_movie()
        workdir = tempfile.mkdtemp(prefix="brivola-release-")
        with ContentServer(root=flash.movie_root("quit.movie"),
                           flash_installer=flash.installer_exe(), release=release) as server:
            run = run_program(workdir=workdir, env=flash.player_env(workdir, **env))
            requests = server.requests()
        run.transcript = flash.transcript(workdir)
        self.assertEqual(len(run.dialogs), 1, run.describe())
        caption, message = run.dialogs[0]
        self.assertEqual(caption, "Error", run.describe())
        self.assertEqual(run.exit_code, 1, run.describe())
        self.assertIn("Nice exception language: " + message, run.lines)
        self.assertEqual(run.transcript, [], "the movie was played")
        self.assertFalse(os.path.exists(MOVIE_FILE))
        self.assertFalse(os.path.exists(MOVIE_FILE + ".part"))
        return run, message, requests

    def test_the_movie(self):
        run, message, requests = self.startup(Release(tamper=(MOVIE_PATH,)))
        self.assertTrue(message.startswith(SERVER + "/" + MOVIE_PATH + INTEGRITY + "SHA-256 "),
                        message)
        self.assertIn("GET /%s HTTP/1.1" % MOVIE_PATH, requests)
        self.assertNotIn("Downloaded swf", run.lines)

    def test_the_flash_player_installer(self):
        flash.unregister_flash()
        self.addCleanup(flash.register_flash)
        record = os.path.join(tempfile.mkdtemp(prefix="brivola-record-"), "record.txt")
        run, message, requests = self.startup(Release(tamper=(FLASH_INSTALLER_PATH,)),
                                              BRIVOLA_FLASH_INSTALLER_RECORD=windows_path(record))
        self.assertTrue(message.startswith(FLASH_SERVER + "/" + FLASH_INSTALLER_PATH + INTEGRITY),
                        message)
        self.assertIn("GET /%s HTTP/1.1" % FLASH_INSTALLER_PATH, requests)
        self.assertNotIn("Executing the downloaded file", run.lines)
        self.assertFalse(os.path.exists(record), "the installer ran")
        self.assertIsNone(prefix.reg_get(flash.FLASH_KEY, "Version"))
        self.assertFalse([r for r in requests if MOVIE_PATH in r], requests)

    def install(self, release, dotnet):
        """One install request (install_once.movie); returns (run, its one result,
        progress texts)."""
        set_dotnet(dotnet)
        prefix.remove(DOTNET_RECORD)
        run, transcript, _ = flash.play("install_once.movie", release=release, timeout=180,
                                        BRIVOLA_DOTNET_RECORD=DOTNET_RECORD)
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.exit_code, 0, run.describe())
        found = results(transcript)
        self.assertEqual(len(found), 1, run.describe(found))
        self.assertIn("The install request failed: " + found[0][1], run.lines)
        self.assertFalse([l for l in run.lines if re.search(r"Installer\.exe install ", l)],
                         "the product installer was started")
        self.assertEqual(flash.installer_runs(run), [])
        self.assertEqual(flash.left_behind(run), [], "a download folder was left")
        return run, found[0], progress(transcript)

    def test_the_dotnet_package(self):
        run, (name, message), texts = self.install(Release(tamper=(DOTNET_PATH,)), False)
        self.assertEqual(name, "OnError")
        self.assertTrue(message.startswith(DOTNET_SERVER + "/" + DOTNET_PATH + INTEGRITY), message)
        self.assertNotIn("Executing .NET Installer. Please wait...", texts)
        self.assertIsNone(prefix.read(DOTNET_RECORD), "the package ran")
        self.assertIsNone(prefix.reg_get(NDP20, "Install"))

    def test_a_core_archive(self):
        run, (name, message), _ = self.install(Release(tamper=(CORE_PATH + "/installer.zip",)),
                                               True)
        self.assertEqual(name, "OnError")
        self.assertTrue(message.startswith(SERVER + "/" + CORE_PATH + "/installer.zip" + INTEGRITY
                                           + "SHA-256 "), message)
        # The other archive matched, and still nothing was unpacked (install() checks).
        self.assertIn("%s/%s/dependencies.zip matches the release manifest" % (SERVER, CORE_PATH),
                      run.lines)


def other_key():
    """A private key this build does not hold, and its id."""
    folder = tempfile.mkdtemp(prefix="brivola-other-key-")
    key = os.path.join(folder, "other")
    subprocess.run([sys.executable, PUBLISH, "--new-key", key], check=True,
                   stdout=subprocess.DEVNULL)
    with open(key + ".pub") as f:
        key_id = re.search(r"# brivola release key ([0-9a-f]{16})", f.read()).group(1)
    return key, key_id


class UntrustedReleaseTest(unittest.TestCase):
    """A manifest that cannot be trusted, or one without the movie: one "Error" box
    saying why, and nothing but the manifest and its signature is fetched."""

    def test_refused_before_anything_else_is_fetched(self):
        key, key_id = other_key()
        manifest = "%s/%s" % (SERVER, MANIFEST_PATH)
        cases = [
            # what is wrong, how it is served, the box's message
            ("signed by another key", Release(key=key), {},
             "The release manifest is signed by key %s, which this program does not trust"
             % key_id),
            ("no signature", Release(unsigned=True), {}, "The release manifest is not signed"),
            ("changed after signing", Release(tamper=(MANIFEST_PATH,)), {},
             "The release manifest's signature does not verify with key "),
            ("no manifest", Release(), {MANIFEST_PATH + ".status": b"404"},
             "The release manifest could not be fetched from %s: the server answered with "
             "status 404" % manifest),
            ("the movie not listed", Release(leave_out=(MOVIE_PATH,)), {},
             "%s/%s%sthe release manifest does not list it" % (SERVER, MOVIE_PATH, INTEGRITY)),
        ]
        for what, release, markers, says in cases:
            with self.subTest(what):
                remove_movie()
                root = flash.movie_root("quit.movie")
                for relative, data in markers.items():
                    with open(os.path.join(root, relative), "wb") as f:
                        f.write(data)
                workdir = tempfile.mkdtemp(prefix="brivola-release-")
                with ContentServer(root=root, release=release) as server:
                    run = run_program(workdir=workdir, env=flash.player_env(workdir))
                    requests = server.requests()
                self.assertEqual(len(run.dialogs), 1, run.describe())
                self.assertEqual(run.dialogs[0][0], "Error")
                self.assertTrue(run.dialogs[0][1].startswith(says), run.describe(says))
                self.assertEqual(run.exit_code, 1, run.describe())
                self.assertTrue(set(requests) <= MANIFEST_REQUESTS, requests)
                self.assertEqual(flash.transcript(workdir), [])
                self.assertFalse(os.path.exists(MOVIE_FILE))


class SerialTest(unittest.TestCase):
    """The serial rule across runs of one user: a release older than one already seen
    is refused, and the highest serial stays."""

    def setUp(self):
        prefix.reg_delete_value(VXI_KEY, "ReleaseSerial")
        self.addCleanup(prefix.reg_delete_value, VXI_KEY, "ReleaseSerial")

    def run_with(self, serial):
        remove_movie()
        with ContentServer(root=flash.movie_root("quit.movie"), release=Release(serial=serial)):
            return run_program()

    def test_an_older_release_after_a_newer_one_is_refused(self):
        first = self.run_with(1000)
        self.assertEqual(first.exit_code, 0, first.describe())
        self.assertIn("The release manifest holds: serial 1000, key ", "\n".join(first.lines))
        self.assertEqual(prefix.reg_qword(VXI_KEY, "ReleaseSerial"), 1000)

        older = self.run_with(999)
        message = ("The release manifest's serial 999 is older than 1000, which this user has "
                   "already seen")
        self.assertEqual(older.dialogs, [("Error", message)], older.describe())
        self.assertEqual(older.exit_code, 1, older.describe())
        self.assertNotIn("Getting ready to download swf", older.lines)
        self.assertEqual(prefix.reg_qword(VXI_KEY, "ReleaseSerial"), 1000)


class EarlierMovieTest(unittest.TestCase):
    def test_an_earlier_movie_that_is_not_the_releases_is_not_played(self):
        # The server does not answer the movie; the one left by an earlier run differs.
        root = flash.movie_root("quit.movie")
        with open(os.path.join(root, MOVIE_PATH + ".status"), "w") as f:
            f.write("503")
        os.makedirs(os.path.dirname(MOVIE_FILE), exist_ok=True)
        with open(os.path.join(flash.MOVIES, "quit.movie"), "rb") as f:
            earlier = f.read() + b"# changed\n"
        with open(MOVIE_FILE, "wb") as f:
            f.write(earlier)
        self.addCleanup(remove_movie)
        workdir = tempfile.mkdtemp(prefix="brivola-release-")
        with ContentServer(root=root):
            run = run_program(workdir=workdir, env=flash.player_env(workdir))
        self.assertEqual(len(run.dialogs), 1, run.describe())
        self.assertTrue(run.dialogs[0][1].startswith(SERVER + "/" + MOVIE_PATH + INTEGRITY),
                        run.describe())
        self.assertEqual(run.exit_code, 1, run.describe())
        self.assertEqual(flash.transcript(workdir), [])


if __name__ == "__main__":
    unittest.main()
