"""The debug-output monitor itself, and what the harness reports of a run."""
import os
import subprocess
import tempfile
import time
import unittest

from harness import run_program, windows_path, wine_loader

DEBUG_LINES = os.environ["BRIVOLA_DEBUG_LINES_EXE"]
LINES = ["INFO: first", "INFO: quotes \" and \\ backslashes, tabs\tand UTF-8 \u00e9", "INFO: last"]


def other_monitor(stay_ms):
    """A monitor of another run that is still there: dbwin watching debug_lines, which
    stays STAY_MS after its lines. Returns once its lines are written."""
    workdir = tempfile.mkdtemp(prefix="brivola-e2e-other-")
    log = os.path.join(workdir, "debug-output.txt")
    monitor = subprocess.Popen(
        [wine_loader(), os.environ["BRIVOLA_DBWIN"], "--log", windows_path(log), "--",
         windows_path(DEBUG_LINES), "0", str(stay_ms)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and monitor.poll() is None:
        if os.path.exists(log):
            with open(log, "rb") as f:
                if f.read().endswith(b"INFO: last\n"):
                    return monitor
        time.sleep(0.05)
    raise RuntimeError("the other monitor did not start (exit code %s)" % monitor.poll())


class MonitorTest(unittest.TestCase):
    def test_collects_lines_exactly_and_passes_the_exit_code_on(self):
        run = run_program(["7"], timeout=60, exe=DEBUG_LINES)
        self.assertEqual(run.exit_code, 7, run.describe())
        lines = run.log.split("\n")
        self.assertEqual(lines[0], "INFO: first")
        self.assertTrue(lines[1].startswith('INFO: <invoke name="tulip.vxcore.install.DoMetaInstall">'))
        self.assertTrue(lines[1].endswith("<string>199</string></invoke>"))
        self.assertGreater(len(lines[1]), 3000)
        self.assertEqual(lines[2], 'INFO: quotes " and \\ backslashes, tabs\tand UTF-8 \u00e9')
        self.assertEqual(lines[3:], ["INFO: last", ""])

    def test_waits_for_a_monitor_that_is_ending(self):
        other = other_monitor(8000)
        try:
            run = run_program(["5"], timeout=60, exe=DEBUG_LINES)
        finally:
            other.wait(timeout=60)
        self.assertEqual(run.exit_code, 5, run.describe())
        self.assertIn("dbwin: waited ", run.stderr)
        # Its own program's lines only, each once.
        self.assertEqual([l for l in run.log.split("\n") if not l.startswith("INFO: <invoke")],
                         LINES + [""], run.describe())

    def test_set_up_failures_say_why(self):
        scratch = tempfile.mkdtemp(prefix="brivola-e2e-")
        missing = os.path.join(scratch, "missing")
        cases = [
            ("log", ["--log", windows_path(missing + "/log.txt")],
             "dbwin: setup failed: cannot open the log file %s: No such file or directory"
             % windows_path(missing + "/log.txt")),
            ("windows", ["--log", windows_path(os.path.join(scratch, "log.txt")),
                         "--windows", windows_path(missing + "/windows.txt")],
             "dbwin: setup failed: cannot open the windows file %s: No such file or directory"
             % windows_path(missing + "/windows.txt")),
            ("program", ["--log", windows_path(os.path.join(scratch, "log.txt")), "--",
                         windows_path(missing + ".exe")],
             "dbwin: setup failed: cannot start %s: error 2: " % windows_path(missing + ".exe")),
        ]
        for what, args, said in cases:
            with self.subTest(what):
                if "--" not in args:
                    args = args + ["--", windows_path(DEBUG_LINES)]
                with tempfile.TemporaryFile() as err:
                    code = subprocess.run([wine_loader(), os.environ["BRIVOLA_DBWIN"], *args],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=err, timeout=120).returncode
                    err.seek(0)
                    stderr = err.read().decode("utf-8", "replace")
                self.assertEqual(code, 126, stderr)
                self.assertIn(said, stderr)

    def test_a_monitor_that_stays_is_named_after_the_wait(self):
        other = other_monitor(30000)
        try:
            run = run_program(["5"], timeout=60, exe=DEBUG_LINES)
        finally:
            other.wait(timeout=60)
        self.assertEqual(run.exit_code, 126, run.describe())
        described = run.describe()
        self.assertIn("exit code 126 (dbwin could not set up)", described)
        self.assertRegex(described, r"dbwin: setup failed: DBWIN_\w+ still exists after 1[5-9] s "
                                    r"\(error 183: [^)]*\): another debugger-output monitor")
        self.assertEqual(run.log, "")


if __name__ == "__main__":
    unittest.main()
