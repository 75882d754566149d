// The start-up worker against a real progress window, with stages that succeed or
// fail on purpose. The test thread plays the main thread: it pumps messages while
// the worker runs. One process per test (the window class registers once).
#include "installer/InstallerThread.h"

#include "InstallerWindow.h"
#include "runtime/Thread.h"
#include "runtime/win32/WinText.h"
#include "support/CapturedLog.h"
#include "support/win32/Dialogs.h"
#include "support/win32/MessagePump.h"
#include "vx/Exception.h"
#include "vx/release/ReleaseError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace {

using testing_support::CapturedLog;

// Kept in step: each record() appends one entry to both vectors, so statuses[i] is the label text
// the window showed when stages[i] ran.
struct Calls {
    std::vector<std::string> stages;
    std::vector<std::wstring> statuses;
};

// Stands in for every start-up stage. Each override first records its call and the current status
// label, then does what the test set in the public fields before the worker started. runWorker
// hands it to the worker by unique_ptr, while the Calls it writes belong to the Outcome and
// outlive it.
class ScriptedStages : public installer::StartupStages {
public:
    ScriptedStages(Calls& calls, HWND label) : calls_(calls), label_(label) {}

    // What isFlashInstalled answers. installFlash overwrites it with flashAfterInstall, so setting
    // it false gives a first check that fails and, by default, a second one that passes.
    bool flashInstalled = true;
    // What the presence test answers once the installer has run.
    bool flashAfterInstall = true;
    // Empty by default, so the stage just returns. When set, it runs after the record, so the
    // failing stage still shows in calls.stages, and whatever it throws reaches the worker
    // unchanged.
    std::function<void()> failRelease;
    std::function<void()> failInstall;
    std::function<void()> failDownload;
    // Returned by downloadMovie as the server's answer. Tests set 503 to keep an earlier movie, or
    // 404 to fail a first run.
    int movieStatus = 200;

    // The URL is part of the record, so the first-stage check can see which movie the release was
    // verified for.
    void verifyRelease(const std::string& movieUrl) override {
        record("verifyRelease " + movieUrl);
        if (failRelease) {
            failRelease();
        }
    }
    bool isFlashInstalled(int major, int minor) override {
        record("isFlashInstalled " + std::to_string(major) + "." + std::to_string(minor));
        return flashInstalled;
    }
    void installFlash() override {
        record("installFlash");
        if (failInstall) {
            failInstall();
        }
        // Reached only when failInstall returned, so an install that throws leaves flashInstalled
        // false.
        flashInstalled = flashAfterInstall;
    }
    // Writes no file; the record joins URL and path with " -> ", and the scripted status stands
    // for the server's answer.
    int downloadMovie(const std::string& url, const std::string& path) override {
        record("downloadMovie " + url + " -> " + path);
        if (failDownload) {
            failDownload();
        }
        return movieStatus;
    }
    // Only the folder is recorded; the test checks its prefix and its last characters.
    void writeTrustFile(const std::string& folder) override { record("writeTrustFile " + folder); }
    // Records the count in milliseconds, so a four-second pause reads "pause 4000".
    void pauseBeforeLaunch(std::chrono::milliseconds d) override {
        record("pause " + std::to_string(d.count()));
    }

private:
    // Each stage also notes the status line the window shows at that moment.
    void record(const std::string& what) {
        // The stage goes in first, so a status whose read fails still lines up with its stage.
        calls_.stages.push_back(what);
        // GetWindowTextW cuts longer text to 127 characters plus the terminator. Every status the
        // tests expect is far shorter.
        wchar_t text[128] = {};
        GetWindowTextW(label_, text, 128);
        // The zeroed buffer is always terminated, so the wstring ends at the label's text.
        calls_.statuses.push_back(text);
    }
    Calls& calls_;
    HWND label_;
};

// Turns a throwing callable into the exception_ptr it threw, or null if it returned. It builds the
// cause that VXDownloadException carries.
std::exception_ptr errorFrom(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// What one worker run leaves behind. The window handle stays valid as a value after the window
// closes, so tests can check IsWindow on it.
struct Outcome {
    std::vector<std::string> log;
    std::vector<testing_support::DialogSeen> dialogs;
    HWND window = nullptr;
    Calls calls;
};

// Default movie path. Only the all-success test compares it, inside the downloadMovie record; the
// scripted download never touches it.
constexpr char kMoviePath[] = "C:/ProgramData/vxi/static/installerui.swf";

// A movie path in the temporary folder, with or without a file there.
std::string scratchMovie(bool present) {
    // The name carries the process id, so tests that run side by side in their own processes never
    // share a file.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path =
        std::wstring(temp) + L"movie-" + std::to_wstring(GetCurrentProcessId()) + L".swf";
    // Clears a leftover from an earlier run, so "absent" really means absent.
    DeleteFileW(path.c_str());
    if (present) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the worker looks for it.
        std::ofstream(std::filesystem::path(path), std::ios::binary) << "brivola-movie 1\n";
    }
    // Returned narrowed, because the worker and the stages take std::string paths.
    return runtime::win32::narrow(path);
}

Outcome runWorker(const std::function<void(ScriptedStages&)>& script,
                  const std::string& moviePath = kMoviePath) {
    // These flags are process-wide and set by the worker. They are reset here so each test reads
    // only its own run.
    installer::launchReady = false;
    installer::startupFailed = false;
    Outcome out;
    // The log capture and dialog watcher are made before the window, so they cover its own lines
    // and any error box. They are read only after the inner block, once every thread has ended.
    CapturedLog log;
    testing_support::DialogWatcher watcher;
    {
        // Shared because the worker holds the window too and closes it.
        auto window = std::make_shared<InstallerWindow>(L"Initializing ...", 300, 300, 520, 420);
        out.window = window->handle();
        // The stages get the status label's handle, so each record() can read what the window
        // shows.
        auto stages = std::make_unique<ScriptedStages>(out.calls, window->label().handle());
        // Runs before the worker exists, so every scripted field is in place before the first
        // stage call.
        script(*stages);
        // The test keeps no reference to the worker; the waitForAll below is what waits for it to
        // finish.
        std::make_shared<installer::InstallerThread>(moviePath, "http://127.0.0.1/movie.swf",
                                                     window, std::move(stages))
            ->start();
        // Every thread must end: the worker, and the animation it stops.
        runtime::Thread::waitForAll(testing_support::pumpMessages);
    }
    // Read after the inner block, so the window and the stages have already been released.
    out.log = log.texts();
    out.dialogs = watcher.seen();
    return out;
}

// Default script: Flash is present, the download answers 200 and no stage throws.
TEST(InstallerThread, FlashPresentRunsEveryStageAndPausesBeforeLaunch) {
    const Outcome out = runWorker([](ScriptedStages&) {});
    EXPECT_TRUE(installer::launchReady);
    EXPECT_FALSE(installer::startupFailed);
    EXPECT_TRUE(out.dialogs.empty());
    EXPECT_FALSE(IsWindow(out.window)); // closed by the worker

    // Five stages, because the first presence check passes: no installFlash and no second check.
    ASSERT_EQ(out.calls.stages.size(), 5u);
    // The release first: nothing is downloaded before its manifest holds.
    EXPECT_EQ(out.calls.stages[0], "verifyRelease http://127.0.0.1/movie.swf");
    // The presence test asks for version 10.0, formatted as major "." minor.
    EXPECT_EQ(out.calls.stages[1], "isFlashInstalled 10.0");
    EXPECT_EQ(out.calls.stages[2], "downloadMovie http://127.0.0.1/movie.swf -> "
                                   "C:/ProgramData/vxi/static/installerui.swf");
    // rfind with position 0 is a prefix test. The folder's last 11 characters are exactly
    // "/vxi/static".
    EXPECT_EQ(out.calls.stages[3].rfind("writeTrustFile ", 0), 0u);
    EXPECT_EQ(out.calls.stages[3].substr(out.calls.stages[3].size() - 11), "/vxi/static");
    EXPECT_EQ(out.calls.stages[4], "pause 4000");
    // The label shows "Installing Flash" at the presence check and "Launching installer" at the
    // pause, so the worker changes the status before each stage begins.
    const std::vector<std::wstring> statuses = {
        L"Checking the release", L"Installing Flash", L"Downloading the installer swf",
        L"Writing the Flash trust file", L"Launching installer"};
    EXPECT_EQ(out.calls.statuses, statuses);

    // Only the worker's last six lines are compared, because the window logs lines of its own
    // earlier.
    const std::vector<std::string> expected = {"Start of Main",
                                               "Getting ready to download swf",
                                               "Downloaded swf",
                                               "Registering f-in-box plugin",
                                               "Killing the flash-less window",
                                               "Killed the flash-less window"};
    // The window's own lines come first; the worker's follow in this order.
    std::vector<std::string> worker(out.log.end() - 6, out.log.end());
    EXPECT_EQ(worker, expected);
}

TEST(InstallerThread, FlashMissingIsInstalledCheckedAgainAndLaunchedWithoutPause) {
    // Only presence is scripted: the first check fails, installFlash makes the second one pass.
    const Outcome out = runWorker([](ScriptedStages& s) { s.flashInstalled = false; });
    EXPECT_TRUE(installer::launchReady);
    // Six stages: release, check, installFlash, check, download, trust file. The pause is left out
    // when Flash was just installed.
    ASSERT_EQ(out.calls.stages.size(), 6u);
    EXPECT_EQ(out.calls.stages[2], "installFlash");
    EXPECT_EQ(out.calls.stages[3], "isFlashInstalled 10.0");
    EXPECT_EQ(out.calls.stages[5].rfind("writeTrustFile", 0), 0u); // no pause after it
    // The missing player is logged, not shown, since the start-up goes on.
    EXPECT_NE(std::find(out.log.begin(), out.log.end(), "Flash is not already installed"),
              out.log.end());
}

// A 503 is not an error here, because a movie file is already at the path.
TEST(InstallerThread, AnEarlierMovieIsKeptWhenTheDownloadIsNotAnswered200) {
    // Creates the file, so the worker finds an earlier movie.
    const std::string movie = scratchMovie(true);
    const Outcome out = runWorker([](ScriptedStages& s) { s.movieStatus = 503; }, movie);
    EXPECT_TRUE(installer::launchReady);
    EXPECT_FALSE(installer::startupFailed);
    EXPECT_TRUE(out.dialogs.empty());
    // Still five stages, ending with the pause, so the run goes on as a normal launch.
    ASSERT_EQ(out.calls.stages.size(), 5u);
    EXPECT_EQ(out.calls.stages[3].rfind("writeTrustFile", 0), 0u);
    EXPECT_NE(std::find(out.log.begin(), out.log.end(),
                        "The server answered the movie download with status 503: the movie of "
                        "an earlier run is played"),
              out.log.end());
    // The success line is skipped when the status is not 200.
    EXPECT_EQ(std::find(out.log.begin(), out.log.end(), "Downloaded swf"), out.log.end());
    // The test made this file, so it removes it.
    DeleteFileW(runtime::win32::widen(movie).c_str());
}

// One failing start-up. The name becomes the test name, script sets up the stage, boxText is the
// single error box's text and errorLines the handler's log lines.
struct FailureCase {
    const char* name;
    std::function<void(ScriptedStages&)> script;
    std::string boxText;
    std::vector<std::string> errorLines; // the handler's log lines, in order
};

// Test names carry the case's name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// A plain runtime_error as the cause, logged by the handler as "Exception caught: connection
// refused".
std::exception_ptr connectionRefused() {
    return errorFrom([] { throw std::runtime_error("connection refused"); });
}

// Each case makes one stage throw, or return an answer the worker refuses, and lists what the user
// and the log then see.
const FailureCase kFailures[] = {
    {"FlashInstallFails",
     [](ScriptedStages& s) {
         // Presence fails, so installFlash runs and throws a download error with a cause. The box
         // shows the fixed install text, not "download failed".
         s.flashInstalled = false;
         s.failInstall = [] {
             throw vx::VXDownloadException("download failed", connectionRefused());
         };
     },
     "The Flash Player 10 ActiveX did not properly install, please install it manually and "
     "start the installer again.",
     {"Nice exception language: The Flash Player 10 ActiveX did not properly install, please "
      "install it manually and start the installer again.",
      "Exception caught: connection refused"}},
    {"FlashInstallerWaitFailsWithAGeneralError",
     [](ScriptedStages& s) {
         // A plain runtime_error gets the "unknown exception" log line, and its own message goes
         // into the box.
         s.flashInstalled = false;
         s.failInstall = [] { throw std::runtime_error("Unable to successfully install Flash."); };
     },
     "Unable to successfully install Flash.",
     {"An unknown exception was caught: Unable to successfully install Flash."}},
    {"MovieDownloadFailsWithACause",
     [](ScriptedStages& s) {
         // A download error's own message is shown and logged; its cause gets a second log line.
         s.failDownload = [] {
             throw vx::VXDownloadException(
                 "Getting an input stream for http://127.0.0.1/movie.swf failed",
                 connectionRefused());
         };
     },
     "Getting an input stream for http://127.0.0.1/movie.swf failed",
     {"Nice exception language: Getting an input stream for http://127.0.0.1/movie.swf failed",
      "Exception caught: connection refused"}},
    {"FlashStillMissingAfterItsInstaller",
     [](ScriptedStages& s) {
         // Nothing throws: the second presence check still fails, and the worker reports it with
         // the same fixed text as a thrown install failure.
         s.flashInstalled = false;
         s.flashAfterInstall = false;
     },
     "The Flash Player 10 ActiveX did not properly install, please install it manually and "
     "start the installer again.",
     {"Flash is still not installed after its installer ran",
      "Nice exception language: The Flash Player 10 ActiveX did not properly install, please "
      "install it manually and start the installer again."}},
    {"MovieRefusedOnAFirstRun",
     [](ScriptedStages& s) { s.movieStatus = 404; },
     "The installer movie could not be downloaded from http://127.0.0.1/movie.swf: the server "
     "answered with status 404.",
     {"Nice exception language: The installer movie could not be downloaded from "
      "http://127.0.0.1/movie.swf: the server answered with status 404."}},
    // A release that cannot be trusted ends the start-up before anything is downloaded.
    {"ReleaseRefused",
     [](ScriptedStages& s) {
         // The manifest error ends the start-up at the first stage; its message goes into the box
         // as it is.
         s.failRelease = [] {
             throw vx::release::ManifestError(
                 vx::release::ManifestError::Reason::UnknownKey,
                 "The release manifest is signed by key e6ecaba084c648db, which this program "
                 "does not trust");
         };
         // These guards make the test fail if the worker goes past a refused release to installing
         // or downloading.
         s.failInstall = [] { ADD_FAILURE() << "installFlash after a refused release"; };
         s.failDownload = [] { ADD_FAILURE() << "downloadMovie after a refused release"; };
     },
     "The release manifest is signed by key e6ecaba084c648db, which this program does not "
     "trust",
     {"Nice exception language: The release manifest is signed by key e6ecaba084c648db, "
      "which this program does not trust"}},
    // A refused Flash Player installer is named, not taken for one that did not install.
    {"FlashInstallerRefused",
     [](ScriptedStages& s) {
         // A PayloadError thrown by installFlash keeps its own message rather than the fixed
         // install text.
         s.flashInstalled = false;
         s.failInstall = [] {
             throw vx::release::PayloadError(vx::release::PayloadError::Reason::Mismatch,
                                             "http://127.0.0.1/flash.exe",
                                             "http://127.0.0.1/flash.exe failed its integrity "
                                             "check: SHA-256 00, the release manifest lists 11");
         };
     },
     "http://127.0.0.1/flash.exe failed its integrity check: SHA-256 00, the release manifest "
     "lists 11",
     {"Nice exception language: http://127.0.0.1/flash.exe failed its integrity check: "
      "SHA-256 00, the release manifest lists 11"}},
    {"MovieRefused",
     [](ScriptedStages& s) {
         // A movie that the manifest does not list is refused with the error's own message.
         s.failDownload = [] {
             throw vx::release::PayloadError(
                 vx::release::PayloadError::Reason::NotListed, "http://127.0.0.1/movie.swf",
                 "http://127.0.0.1/movie.swf failed its integrity check: the release manifest "
                 "does not list it");
         };
     },
     "http://127.0.0.1/movie.swf failed its integrity check: the release manifest does not "
     "list it",
     {"Nice exception language: http://127.0.0.1/movie.swf failed its integrity check: the "
      "release manifest does not list it"}},
    {"FileErrorWithoutACause",
     [](ScriptedStages& s) {
         // Without a cause, the handler writes one log line only.
         s.failDownload = [] { throw vx::VXFileException("Unable to write to the file at X"); };
     },
     "Unable to write to the file at X",
     {"Nice exception language: Unable to write to the file at X"}},
};

// One process per case: ctest runs each instance on its own.
class FailingStage : public testing::TestWithParam<FailureCase> {};

// Each failure case runs in its own process, so the window class and the global flags start fresh.
TEST_P(FailingStage, ShowsOneErrorBoxAndClosesTheWindow) {
    const FailureCase& c = GetParam();
    // No earlier movie lies in the place of the one downloaded.
    const Outcome out = runWorker(c.script, scratchMovie(false));
    // A failed start-up sets only startupFailed, never launchReady.
    EXPECT_FALSE(installer::launchReady);
    EXPECT_TRUE(installer::startupFailed);
    EXPECT_FALSE(IsWindow(out.window));
    // Exactly one error box, captioned "Error", owned by the progress window before that window
    // closed.
    ASSERT_EQ(out.dialogs.size(), 1u);
    EXPECT_EQ(out.dialogs[0].caption, "Error");
    EXPECT_EQ(out.dialogs[0].text, c.boxText);
    EXPECT_EQ(out.dialogs[0].owner, out.window);

    // The handler's lines are followed by the two window-closing lines, and together they must be
    // the tail of the log.
    std::vector<std::string> expected = c.errorLines;
    expected.push_back("Killing the flash-less window");
    expected.push_back("Killed the flash-less window");
    // Guards the iterator arithmetic below against a log shorter than the expectation.
    ASSERT_GE(out.log.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(out.log.end() - static_cast<long>(expected.size()), out.log.end()),
        expected);
    // The trust-file stage's log line never appears once a stage has failed.
    EXPECT_EQ(std::find(out.log.begin(), out.log.end(), "Registering f-in-box plugin"),
              out.log.end());
}

// Test names come from each case's name; all of them are valid identifiers.
INSTANTIATE_TEST_SUITE_P(InstallerThread, FailingStage, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
