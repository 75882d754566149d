"""The whole start-up and the movie's host window: the real program under Wine with
the player library, movies of tests/e2e/movies, the stand-in Flash Player installer."""
import os
import re
import shutil
import tempfile
import time
import unittest

import flash
from harness import ContentServer, in_order, prefix_path, run_program, windows_path

HOST_CLASS = "BrivolaFlashPlayerControl"
TITLE = "Brivola Desktop Installer"
WIDTH, HEIGHT = 520, 420
SEAMS = os.environ.get("BRIVOLA_TEST_SEAMS") == "ON"
MACHINE_TRUST_FILE = "C:/windows/system32/Macromed/Flash/FlashPlayerTrust/vxi-trust.cfg"
FLASH_NOT_INSTALLED = ("The Flash Player 10 ActiveX did not properly install, please install it "
                       "manually and start the installer again.")


def play(movie=None, data=None, flash_installer=None, timeout=90, markers=None, **extra_env):
    """Serves the movie (and MARKERS: relative path -> text, beside it), runs the
    program and returns (run, transcript, requests)."""
    workdir = tempfile.mkdtemp(prefix="brivola-host-")
    root = flash.movie_root(movie, data)
    for relative, text in (markers or {}).items():
        os.makedirs(os.path.dirname(os.path.join(root, relative)), exist_ok=True)
        with open(os.path.join(root, relative), "w") as f:
            f.write(text)
    with ContentServer(root=root, flash_installer=flash_installer) as server:
        run = run_program(timeout=timeout, workdir=workdir, env=flash.player_env(workdir, **extra_env))
        requests = server.requests()
    run.transcript = flash.transcript(workdir)
    return run, run.transcript, requests


def windows_file(path_text):
    """Where a C:\\ path of the program lies in the prefix."""
    return prefix_path(path_text.replace("\\", "/"))


class FlashPresentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        flash.register_flash()
        if os.path.exists(flash.TRUST_FILE):
            os.remove(flash.TRUST_FILE)
        started = time.monotonic()
        cls.run_, cls.transcript, cls.requests = play("startup.movie")
        cls.seconds = time.monotonic() - started

    def test_start_up_in_order_and_quit_with_zero(self):
        self.assertFalse(self.run_.timed_out, self.run_.describe())
        self.assertEqual(self.run_.exit_code, 0, self.run_.describe())
        self.assertEqual(self.run_.dialogs, [])
        lines = self.run_.lines
        self.assertEqual(lines[0], "FINBOX static this")
        # The worker's lines, in order; the host window's come after the worker's last
        # stage and may interleave with its closing of the progress window.
        worker = [
            "FINBOX static this", "Registering window", "Window Creation complete",
            "Start of Main", "Flash Version: 10.0", "Getting ready to download swf",
            "Downloaded swf", "Flash trust file being written",
            "Flash trust file is written: " + MACHINE_TRUST_FILE,
            "Registering f-in-box plugin", "Killing the flash-less window",
            "Killed the flash-less window"]
        host = [
            "Registering f-in-box plugin", "About to setup WinProc",
            "Finished setting up WinProc", "Got a Flash Call", "Got an FSCommand",
            "Got a Quit Command", "Static FINBOX destructor", "Successfully deleted finbox dll",
            "Static FINBOX destructor Complete"]
        self.assertTrue(in_order(lines, worker), "\n".join(lines))
        self.assertTrue(in_order(lines, host), "\n".join(lines))
        self.assertLess(lines.index("Killed the flash-less window"),
                        lines.index("Static FINBOX destructor"))
        self.assertEqual(lines[-1], "Static FINBOX destructor Complete")
        self.assertNotIn("Flash is not already installed", lines)
        self.assertNotIn("Flash install starting", lines)
        self.assertFalse(any("install_flash_player" in r for r in self.requests), self.requests)
        # The pause when Flash Player was there already.
        self.assertGreaterEqual(self.seconds, 4.0)

    def test_host_window_class_size_and_centred_position(self):
        self.assertIn((HOST_CLASS, TITLE), self.run_.windows)
        lines = self.run_.lines
        after = lines[lines.index("Finished setting up WinProc"):]
        desktop = [l for l in after if re.fullmatch(r"-?\d+, -?\d+, -?\d+, -?\d+, ", l)]
        self.assertTrue(desktop, lines)
        left, right, top, bottom = [int(v) for v in desktop[0].split(", ")[:4]]
        self.assertIn("window %d %d" % ((right - WIDTH) // 2, (bottom - HEIGHT) // 2),
                      self.transcript)
        self.assertIn("create " + TITLE, self.transcript)
        self.assertTrue(any(l.startswith("Appwindow HWND: ") for l in self.run_.lines))

    def test_movie_calls_are_answered(self):
        t = self.transcript
        self.assertIn("expect ok <string>VXInstaller</string>", t)
        # The unknown name and the four broken requests: null, and the movie went on.
        self.assertEqual(t.count("expect ok <null/>"), 5, "\n".join(t))
        self.assertFalse(any(l.startswith("fail ") for l in t), "\n".join(t))
        self.assertTrue(any(l.startswith("fscommand quit") for l in t), "\n".join(t))

    def test_the_library_file_is_gone(self):
        deleting = [l for l in self.run_.lines if l.startswith("Deleting finbox dll: ")]
        self.assertEqual(len(deleting), 1)
        path = windows_file(deleting[0][len("Deleting finbox dll: "):])
        self.assertFalse(os.path.exists(path), path)

    def test_trust_file_has_one_line_and_a_second_run_keeps_it(self):
        with open(flash.TRUST_FILE, "rb") as f:
            self.assertEqual(f.read(), b"C:/ProgramData/vxi/static\r\n")
        run, _, _ = play("quit.movie")
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertIn("Flash trust file being written", run.lines)
        self.assertFalse(any(l.startswith("Flash trust file is written") for l in run.lines),
                         run.lines)
        with open(flash.TRUST_FILE, "rb") as f:
            self.assertEqual(f.read(), b"C:/ProgramData/vxi/static\r\n")


class FlashMissingTest(unittest.TestCase):
    def setUp(self):
        flash.unregister_flash()

    def tearDown(self):
        flash.register_flash()

    def test_installer_is_downloaded_and_run_silently(self):
        record = os.path.join(tempfile.mkdtemp(prefix="brivola-record-"), "record.txt")
        run, transcript, requests = play(
            "quit.movie", flash_installer=flash.installer_exe(),
            BRIVOLA_FLASH_INSTALLER_RECORD=windows_path(record))
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertEqual(run.dialogs, [])
        self.assertTrue(in_order(run.lines, [
            "Start of Main", "Flash is not already installed", "Flash install starting",
            "Flash is installed", "Getting ready to download swf", "Downloaded swf"]), run.lines)
        self.assertIn("GET /get/flashplayer/current/licensing/win/"
                      "install_flash_player_10_active_x.exe HTTP/1.1", requests)
        runs = flash.read_record(record)
        self.assertEqual(len(runs), 1)
        self.assertEqual(runs[0][1:], ["/S"])
        self.assertIn("expect ok <string>VXInstaller</string>", transcript)
        self.assertIn((HOST_CLASS, TITLE), run.windows)
        self.assertNotIn("Flash Version: 10.0", run.lines[:run.lines.index("Flash is installed")])

    def test_failed_download_ends_in_one_error_box(self):
        # The installer is answered with 404: a failed download, and nothing is run.
        run, transcript, _ = play(
            "quit.movie", flash_installer=flash.installer_exe(),
            markers={"get/flashplayer/current/licensing/win/"
                     "install_flash_player_10_active_x.exe.status": "404"})
        message = FLASH_NOT_INSTALLED
        self.assertEqual(run.dialogs, [("Error", message)], run.describe())
        self.assertNotEqual(run.exit_code, 0, run.describe())
        self.assertFalse(run.timed_out, run.describe())
        self.assertNotIn(HOST_CLASS, [c for c, _ in run.windows])
        self.assertEqual(transcript, [])
        self.assertIn("Nice exception language: " + message, run.lines)


    def test_an_installer_that_leaves_no_usable_control_ends_in_one_error_box(self):
        # Installers that end well (exit code 0) without a control of version 10 or later.
        cases = [("registers nothing", {"BRIVOLA_FLASH_INSTALLER_FAULT": "no-register"}),
                 ("registers version 9", {"BRIVOLA_FLASH_VERSION": "9.0.115.0"})]
        for name, fault in cases:
            with self.subTest(name):
                flash.unregister_flash()
                record = os.path.join(tempfile.mkdtemp(prefix="brivola-record-"), "record.txt")
                run, transcript, _ = play(
                    "quit.movie", flash_installer=flash.installer_exe(),
                    BRIVOLA_FLASH_INSTALLER_RECORD=windows_path(record), **fault)
                self.assertEqual(run.dialogs, [("Error", FLASH_NOT_INSTALLED)], run.describe())
                self.assertEqual(run.exit_code, 1, run.describe())
                self.assertEqual(len(flash.read_record(record)), 1)
                self.assertTrue(in_order(run.lines, [
                    "Flash is not already installed", "Flash is installed",
                    "Flash is still not installed after its installer ran",
                    "Nice exception language: " + FLASH_NOT_INSTALLED,
                    "Killed the flash-less window"]), run.describe())
                self.assertNotIn("Getting ready to download swf", run.lines)
                self.assertNotIn(HOST_CLASS, [c for c, _ in run.windows])
                self.assertEqual(transcript, [])


class HostWindowFailureTest(unittest.TestCase):
    """A player library that makes no window, or does not load the movie: one "Error"
    box, exit code 1, and a process that ends."""

    @classmethod
    def setUpClass(cls):
        flash.register_flash()

    def check_error_end(self, run, message):
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.dialogs, [("Error", message)], run.describe())
        self.assertEqual(run.exit_code, 1, run.describe())
        self.assertIn("The installer window could not be opened: " + message, run.lines)
        self.assertTrue(in_order(run.lines, [
            "Registering f-in-box plugin", "The installer window could not be opened: " + message,
            "Static FINBOX destructor", "Successfully deleted finbox dll"]), run.describe())
        self.assertEqual(run.lines[-1], "Static FINBOX destructor Complete")

    def test_no_window_from_the_library(self):
        run, transcript, _ = play("quit.movie", timeout=60, BRIVOLA_PLAYER_FAULT="create-window")
        self.check_error_end(run, "The Flash control could not create the installer window.")
        self.assertNotIn("About to setup WinProc", run.lines)
        self.assertNotIn(HOST_CLASS, [c for c, _ in run.windows])
        self.assertEqual(transcript, [])

    def test_a_file_that_is_not_a_movie_is_refused_by_the_library(self):
        run, transcript, _ = play(data=b"FWS\x0a\x00\x10\x00\x00" + b"\x00" * 64, timeout=60)
        self.check_error_end(run, "The Flash control could not load the installer movie "
                                  "C:/ProgramData/vxi/static/installerui.swf.")
        self.assertIn("FPC_LoadMovieA failed for C:/ProgramData/vxi/static/installerui.swf",
                      run.lines)
        self.assertTrue(any(l.startswith("unreadable ") for l in transcript), transcript)
        self.assertFalse(any(l.startswith("start") for l in transcript), transcript)


class UserTrustFileTest(unittest.TestCase):
    """A machine-wide trust folder that cannot be made (a file in its place, as for a
    standard user who may not write under the system folder): the user's own trust
    file is written instead, and start-up goes on."""

    def setUp(self):
        flash.register_flash()
        self.machine_folder = os.path.dirname(flash.TRUST_FILE)
        self.user_file = None
        if os.path.isdir(self.machine_folder):
            shutil.rmtree(self.machine_folder)
        with open(self.machine_folder, "w") as f:
            f.write("in the way")

    def tearDown(self):
        os.remove(self.machine_folder)
        if self.user_file and os.path.exists(self.user_file):
            os.remove(self.user_file)

    def test_the_users_own_trust_file_is_written_and_named(self):
        run, transcript, _ = play("startup.movie")
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertEqual(run.dialogs, [])
        self.assertIn("The machine-wide Flash trust file cannot be written (Failed to create "
                      "C:/windows/system32/Macromed/Flash/FlashPlayerTrust); writing the user's "
                      "own", run.lines)
        written = [l[len("Flash trust file is written: "):] for l in run.lines
                   if l.startswith("Flash trust file is written: ")]
        self.assertEqual(len(written), 1, run.lines)
        self.assertRegex(written[0], r"^C:/users/[^/]+/AppData/Roaming/Macromedia/Flash Player/"
                                     r"#Security/FlashPlayerTrust/vxi-trust\.cfg$")
        self.user_file = windows_file(written[0])
        with open(self.user_file, "rb") as f:
            self.assertEqual(f.read(), b"C:/ProgramData/vxi/static\r\n")
        # The movie went on to call the host.
        self.assertIn("expect ok <string>VXInstaller</string>", transcript)
        with open(self.machine_folder) as f:
            self.assertEqual(f.read(), "in the way")


class CloseRequestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        flash.register_flash()

    def test_alt_f4_before_any_install_ends_the_program(self):
        run, transcript, _ = play("close_before_install.movie", timeout=60)
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertIn("Alt+F4 used ... application exiting", run.lines)
        self.assertIn("close", transcript)

    @unittest.skipUnless(SEAMS, "needs a build with BRIVOLA_TEST_SEAMS")
    def test_alt_f4_is_refused_during_install_until_it_has_ended(self):
        run, transcript, _ = play("close_guard.movie", timeout=360)
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertNotIn("fail", [l.split(" ")[0] for l in transcript], "\n".join(transcript))
        lines = run.lines
        self.assertTrue(in_order(lines, [
            "Disabling the close menu", "Alt+F4 used during install ... ignoring",
            "In DoCallback for FINBOX code", "Enabling the close menu",
            "Alt+F4 used ... application exiting"]), lines)
        # Grayed after DoMetaInstall, restored after the request ended in "OnError".
        self.assertTrue(in_order(transcript, ["expect ok <false/>", "expect ok <true/>",
                                              "got OnError", "expect ok <false/>"]),
                        "\n".join(transcript))


class MovieActionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        flash.register_flash()

    def test_drag_moves_by_the_cursor_travel_and_shift_ends_it(self):
        run, transcript, _ = play("drag.movie", timeout=60)
        self.assertEqual(run.exit_code, 0, run.describe())
        where = [tuple(int(v) for v in l.split(" ")[1:3]) for l in transcript
                 if l.startswith("window ")]
        self.assertEqual(len(where), 3, transcript)
        self.assertEqual(where[1], (where[0][0] + 40, where[0][1] + 30))
        self.assertEqual(where[2], where[1])

    def test_only_quit_and_QUIT_end_the_program(self):
        run, transcript, _ = play("fscommands.movie", timeout=60)
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertEqual(run.lines.count("Got an FSCommand"), 3)
        self.assertEqual(run.lines.count("Got a Quit Command"), 1)
        self.assertIn("expect ok <string>VXInstaller</string>", transcript)


if __name__ == "__main__":
    unittest.main()
