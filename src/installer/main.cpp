/*
 * Turns the built-in start-up text into the movie URL, window size and title, opens the progress
 * window, and starts the start-up worker with the movie's path, its URL and that window. The main
 * thread then pumps its messages and, after each pass, looks at two flags it shares with the
 * worker: launchReady opens the host window, and startupFailed ends the run with the failure code.
 * Test builds first read environment settings that change the download retry and stall rules and
 * the elevation answer.
 */
#include "installer/main.h"

#include "InstallerWindow.h"
#include "installer/HostLaunch.h"
#include "installer/InstallerThread.h"
#include "installer/StartupStages.h"
#include "runtime/Exception.h"
#include "runtime/Strings.h"
#include "runtime/win32/WinText.h"
#include "vx/logger.h"
#include "vx/servers.h"

#ifdef BRIVOLA_TEST_SEAMS
#include "runtime/win32/Elevation.h"
#include "vx/net/http/HttpRequest.h"
#include "vx/net/http/RetryPolicy.h"

#include <windows.h>

#include <cstdlib>
#include <optional>
#endif

#include <charconv>
#include <memory>

namespace installer {
namespace {

// Lines end at "\n"; a "\r" right before it belongs to the line end.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines = runtime::split(text, '\n');
    // The last piece has no "\n" after it, so a "\r" ending it is kept; "a\r\nb\r" gives "a" and
    // "b\r".
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i].back() == '\r') {
            lines[i].pop_back();
        }
    }
    return lines;
}

int readInteger(const std::string& line) {
    int value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // The end check rejects trailing text such as "520 " or a leftover "\r", and an out-of-range
    // value fails too; "520" gives 520, "52x" throws.
    if (error != std::errc() || end != line.data() + line.size()) {
        throw runtime::Exception("Not a decimal integer in the start-up text: " + line);
    }
    return value;
}

// Opens the host window. When it cannot be opened there is nothing left for the user
// to see or close: one "Error" box says why, and start-up ends. False then.
bool launch(const MovieWindowSettings& settings) {
    std::string message;
    // Only std::exception is caught; the text is kept so that the log line and the box come after
    // the catch block has ended.
    try {
        launchInstallerUi(settings);
        return true;
    } catch (const std::exception& e) {
        message = e.what();
    }
    vx::logger::info("The installer window could not be opened: {}", message);
    const std::wstring text = runtime::win32::widen(message);
    MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK);
    return false;
}

#ifdef BRIVOLA_TEST_SEAMS
std::optional<std::wstring> testSetting(const wchar_t* name) {
    wchar_t text[64] = {};
    const DWORD length = GetEnvironmentVariableW(name, text, 64);
    // Zero means unset or empty; a value of 64 characters or more makes the call return the size
    // it needs, so that value is ignored too.
    if (length == 0 || length >= 64) {
        return std::nullopt;
    }
    return std::wstring(text, length);
}

// Test builds only: the end-to-end tests shrink the downloads' stall rule, so that a
// trickling server shows in seconds, the pauses between download attempts, and play a
// user who is not an administrator.
void applyTestSeams() {
    if (const auto pause = testSetting(L"BRIVOLA_TEST_RETRY_PAUSE_MS")) {
        vx::net::http::RetryPolicy policy;
        // A pause of "250" gives a first pause of 250 ms and a longest of 1000 ms; text that is
        // not a number gives 0.
        policy.firstPause = std::chrono::milliseconds(std::wcstoll(pause->c_str(), nullptr, 10));
        policy.maxPause = policy.firstPause * 4;
        vx::net::http::RetryPolicy::setDefault(policy);
    }
    const auto bytes = testSetting(L"BRIVOLA_TEST_STALL_BYTES");
    const auto seconds = testSetting(L"BRIVOLA_TEST_STALL_SECONDS");
    // The stall rule needs both halves; one alone changes nothing.
    if (bytes && seconds) {
        vx::net::http::HttpRequest::setDefaultStallRule(
            {static_cast<std::size_t>(std::wcstoull(bytes->c_str(), nullptr, 10)),
             std::wcstod(seconds->c_str(), nullptr)});
    }
    // Only the exact value "1" plays a user who is not an administrator.
    if (testSetting(L"BRIVOLA_TEST_NOT_ELEVATED") == std::wstring(L"1")) {
        runtime::win32::setElevationForTests(false);
    }
}
#endif

} // namespace

std::string builtInStartupText() {
    // Four lines, each ended by "\r\n"; the empty piece after the last one is ignored by the
    // parser.
    return vx::servers::content() +
           "/apps/installer/brivola/static/BrivolaDesktopInstaller2.swf\r\n"
           "520\r\n"
           "420\r\n"
           "Brivola Desktop Installer\r\n";
}

StartupText parseStartupText(std::string_view text) {
    const std::vector<std::string> lines = splitLines(text);
    // Lines past the fourth are ignored.
    if (lines.size() < 4) {
        throw runtime::Exception("The start-up text has fewer than four lines");
    }
    return StartupText{lines[0], readInteger(lines[1]), readInteger(lines[2]), lines[3]};
}

int main() {
#ifdef BRIVOLA_TEST_SEAMS
    applyTestSeams();
#endif
    // A parse failure leaves main as an exception; nothing here catches it.
    const StartupText startup = parseStartupText(builtInStartupText());
    // The progress window stands at 300, 300 with the movie's width and height; it is shared
    // because the worker holds it too.
    auto progressWindow = std::make_shared<InstallerWindow>(
        runtime::win32::widen("Initializing " + startup.title + " ..."), 300, 300, startup.width,
        startup.height);
    const std::string moviePath = movieFolder() + "/installerui.swf";

    std::make_shared<InstallerThread>(moviePath, startup.movieUrl, progressWindow)->start();

    vx::logger::info("Starting Message Loop");
    MSG msg{};
    // msg starts zeroed, so the loop runs at least once; WaitMessage blocks until a new message
    // comes, so the flags are looked at only after a message is handled or a wait ends.
    while (msg.message != WM_QUIT) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            WaitMessage();
        }
        // exchange(false) takes the request, so each setting of launchReady opens the host window
        // once.
        if (launchReady.exchange(false)) {
            if (!launch({moviePath, startup.title, startup.width, startup.height})) {
                return kStartupFailedExitCode;
            }
        } else if (startupFailed.load()) {
            // The worker has closed the window already; this close finds it gone.
            msg.hwnd = progressWindow->handle();
            msg.message = WM_CLOSE;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            return kStartupFailedExitCode;
        }
    }
    // WM_QUIT's wParam is the exit code handed to PostQuitMessage.
    closeInstallerUi();
    return static_cast<int>(msg.wParam);
}

} // namespace installer
