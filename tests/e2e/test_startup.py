"""The program from start to end under Wine: log lines, windows, the movie
download, exit codes."""
import os
import shutil
import sys
import tempfile
import unittest

import flash
import runlog
from harness import (MOVIE_PATH, ContentServer, in_order, no_server_message, prefix_path,
                     run_program)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "static"))
from pe import RT_RCDATA, Image  # noqa: E402 (the PE reader lives with the static checks)

PROGRESS_CLASS = "VX Installer Progress Window"
PROGRESS_CAPTION = "Initializing Brivola Desktop Installer ..."
MOVIE_FILE = prefix_path("C:/ProgramData/vxi/static/installerui.swf")


# A movie of ours that ends the program at once, so that each run ends.
QUIT_MOVIE = os.path.join(flash.MOVIES, "quit.movie")
LAST_LINE = "Static FINBOX destructor Complete"


def setUpModule():
    flash.register_flash()


def remove_movie():
    if os.path.exists(MOVIE_FILE):
        os.remove(MOVIE_FILE)


def answering(status):
    """A content folder whose movie (quit.movie, listed in the release) is answered with
    STATUS."""
    root = flash.movie_root("quit.movie")
    with open(os.path.join(root, MOVIE_PATH + ".status"), "w") as f:
        f.write(str(status))
    return root


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        remove_movie()
        cls.root = flash.movie_root("quit.movie")
        with ContentServer(root=cls.root) as server:
            cls.run_ = run_program()
            cls.requests = server.requests()

    def test_ends_on_the_movies_quit_with_exit_code_zero(self):
        self.assertFalse(self.run_.timed_out, self.run_.describe())
        self.assertEqual(self.run_.exit_code, 0, self.run_.describe())
        self.assertEqual(self.run_.dialogs, [])

    def test_start_up_lines_in_their_order(self):
        lines = self.run_.lines
        # The main thread's lines, in order.
        main_thread = ["Registering window", "Component created successfully",
                       "Component created successfully", "Showing window", "Updating window",
                       "Window Creation complete", "Starting Message Loop"]
        self.assertTrue(in_order(lines, main_thread), lines)
        # The worker's, in order; it starts once the window is up, so its lines may
        # interleave with "Starting Message Loop" but never with the window's.
        worker = ["Start of Main", "Getting ready to download swf", "Performing request",
                  "Response callback is ok", "File output complete", "Downloaded swf",
                  "Registering f-in-box plugin", "Killing the flash-less window",
                  "Killed the flash-less window"]
        self.assertTrue(in_order(lines, ["Window Creation complete"] + worker), lines)
        self.assertEqual(lines[0], "FINBOX static this")
        self.assertEqual(lines[1], "Registering window")
        self.assertEqual(lines[-1], LAST_LINE)
        self.assertNotIn("Flash is not already installed", lines)

    def test_lines_have_the_logger_layout(self):
        raw = self.run_.log
        self.assertTrue(raw.endswith("\n"))
        self.assertNotIn("\r", raw)
        # A movie call's text form is one log text of several lines ending in a line
        # feed: "Function name: ...", then "Arguments:" and a tab line per argument.
        for line in raw.split("\n")[:-1]:
            self.assertTrue(line.startswith("INFO: ") or line in ("", "Arguments:")
                            or line.startswith("\t"), line)

    def test_progress_window_was_shown(self):
        self.assertIn((PROGRESS_CLASS, PROGRESS_CAPTION), self.run_.windows)

    def test_movie_was_downloaded_to_the_data_folder(self):
        self.assertIn("GET /%s HTTP/1.1" % MOVIE_PATH, self.requests)
        with open(os.path.join(self.root, MOVIE_PATH), "rb") as f:
            expected = f.read()
        with open(MOVIE_FILE, "rb") as f:
            self.assertEqual(f.read(), expected)


class DownloadFailureTest(unittest.TestCase):
    def test_no_server_ends_in_one_error_box(self):
        # Nothing listens on the content server's port. A build that checks the release
        # asks for its manifest first.
        run = run_program()
        message = no_server_message()
        self.assertEqual(run.dialogs, [("Error", message)], run.describe())
        self.assertEqual(run.exit_code, 1, run.describe())
        lines = run.lines
        self.assertIn("Nice exception language: " + message, lines)
        self.assertNotIn("Downloaded swf", lines)
        self.assertIn("Killed the flash-less window", lines)
        self.assertNotIn("About to setup WinProc", lines)
        self.assertEqual(lines[-1], LAST_LINE)

    def test_status_other_than_200_goes_on_with_the_earlier_movie(self):
        os.makedirs(os.path.dirname(MOVIE_FILE), exist_ok=True)
        with open(QUIT_MOVIE, "rb") as f:
            older = f.read()
        with open(MOVIE_FILE, "wb") as f:
            f.write(older)
        with ContentServer(root=answering(404)):
            run = run_program()
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertEqual(run.dialogs, [])
        self.assertIn("The server answered the movie download with status 404: the movie of an "
                      "earlier run is played", run.lines)
        self.assertNotIn("Downloaded swf", run.lines)
        self.assertIn("Registering f-in-box plugin", run.lines)
        with open(MOVIE_FILE, "rb") as f:
            self.assertEqual(f.read(), older)

    def test_status_other_than_200_on_a_first_run_ends_in_one_error_box(self):
        remove_movie()
        with ContentServer(root=answering(404)):
            run = run_program()
        url = os.environ["BRIVOLA_CONTENT_SERVER"] + "/" + MOVIE_PATH
        message = ("The installer movie could not be downloaded from %s: the server answered "
                   "with status 404." % url)
        self.assertEqual(run.dialogs, [("Error", message)], run.describe())
        self.assertEqual(run.exit_code, 1, run.describe())
        self.assertIn("Nice exception language: " + message, run.lines)
        self.assertNotIn("Registering f-in-box plugin", run.lines)
        self.assertNotIn("About to setup WinProc", run.lines)
        self.assertEqual(run.lines[-1], LAST_LINE)
        self.assertFalse(os.path.exists(MOVIE_FILE))
        self.assertFalse(os.path.exists(MOVIE_FILE + ".part"))


class ArgumentsTest(unittest.TestCase):
    def test_extra_arguments_change_nothing(self):
        with ContentServer(root=flash.movie_root("quit.movie")):
            run = run_program(["--silent", "C:\\some where", "/x"])
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertEqual(run.lines[-1], LAST_LINE)
        self.assertIn((PROGRESS_CLASS, PROGRESS_CAPTION), run.windows)


FLASH_INSTALLER = "get/flashplayer/current/licensing/win/install_flash_player_10_active_x.exe"
NOT_INSTALLED = ("The Flash Player 10 ActiveX did not properly install, please install it "
                 "manually and start the installer again.")


def download_folders():
    """The download folders in the prefix user's temporary folder."""
    temp = os.path.dirname(runlog.folder())
    return sorted(n for n in os.listdir(temp) if n.startswith("brivola-"))


class FlashInstallerStatusTest(unittest.TestCase):
    def setUp(self):
        flash.unregister_flash()

    def tearDown(self):
        flash.register_flash()

    def test_an_answer_other_than_200_runs_nothing_and_ends_in_the_error_box(self):
        server = os.environ["BRIVOLA_CONTENT_SERVER"]
        for status, text in ((b"404", "404 Not Found"), (b"500", "500 Internal Server Error")):
            with self.subTest(text):
                root = flash.movie_root("quit.movie")
                marker = os.path.join(root, FLASH_INSTALLER + ".status")
                os.makedirs(os.path.dirname(marker), exist_ok=True)
                with open(marker, "wb") as f:
                    f.write(status)
                before = download_folders()
                # The installer is there (and listed in the release); the marker answers.
                with ContentServer(root=root, flash_installer=flash.installer_exe()):
                    run = run_program()
                self.assertEqual(run.dialogs, [("Error", NOT_INSTALLED)], run.describe())
                self.assertNotEqual(run.exit_code, 0, run.describe())
                self.assertIn("Exception caught: The server answered %s/%s with %s"
                              % (server, FLASH_INSTALLER, text), run.lines)
                self.assertNotIn("Executing the downloaded file", run.lines)
                self.assertNotIn("Getting ready to download swf", run.lines)
                self.assertEqual(download_folders(), before)


class DamagedLibraryTest(unittest.TestCase):
    """A copy of the program whose packed player library has one byte changed: the
    library cannot be brought up, so the program ends before any window with the
    library's exit code, and its log says why."""

    def test_ends_with_the_library_exit_code_and_the_reason(self):
        with open(os.environ["BRIVOLA_EXE"], "rb") as f:
            data = bytearray(f.read())
        packed = Image(bytes(data)).resource(RT_RCDATA, "FINBOX_DLL")
        at = data.index(packed)
        data[at + len(packed) // 2] ^= 0xFF
        folder = tempfile.mkdtemp(prefix="brivola-damaged-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        exe = os.path.join(folder, os.path.basename(os.environ["BRIVOLA_EXE"]))
        with open(exe, "wb") as f:
            f.write(data)
        run = run_program(exe=exe, timeout=60)
        self.assertEqual(run.exit_code, 3, run.describe())
        self.assertEqual(run.windows, [], run.describe())
        self.assertEqual(run.lines[0], "FINBOX static this", run.describe())
        damaged = [line for line in run.lines if line.startswith(
            "The Flash control library the program carries is damaged: ")]
        self.assertEqual(len(damaged), 1, run.describe())


if __name__ == "__main__":
    unittest.main()
