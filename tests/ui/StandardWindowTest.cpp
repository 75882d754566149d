// Each test runs in a process of its own (ctest runs one test per process), which
// matters here: the window class can be registered once per process.
#include "ui/window/StandardWindow.h"
#include "ui/component/CenteredLabelComponent.h"
#include "ui/component/ContinuousProgressComponent.h"

#include "runtime/Thread.h"
#include "support/CapturedLog.h"
#include "support/win32/Dialogs.h"
#include "support/win32/MessagePump.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using testing_support::CapturedLog;
using ui::window::StandardWindow;

// Position and size of the whole desktop, the area center() places windows in.
RECT desktopRect() {
    RECT r{};
    GetWindowRect(GetDesktopWindow(), &r);
    return r;
}

// True when `line` equals one whole captured line.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Constructing the window registers its class in this process; creating it gives a visible
// captioned popup.
TEST(StandardWindow, RegistersItsClassAndCreatesACaptionedPopup) {
    CapturedLog log;
    StandardWindow window;
    // A zero atom would mean the class is not registered.
    ASSERT_NE(window.atom(), 0);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Looks the class up by name in this module to check the attributes it was registered with.
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), ui::window::kProgressWindowClass, &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
    EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    EXPECT_EQ(wc.hIcon, nullptr);

    // The caption includes a non-ASCII letter, so it must arrive as wide text unchanged.
    window.setText(L"Caption \x00e9");
    window.setPosition(10, 20);
    window.setSize(300, 100);
    HWND h = window.create();
    ASSERT_NE(h, nullptr);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
    // Only these three bits are checked, so the other style bits may vary.
    EXPECT_EQ(style & (WS_POPUP | WS_VISIBLE | WS_CAPTION), WS_POPUP | WS_VISIBLE | WS_CAPTION);
    wchar_t caption[64] = {};
    GetWindowTextW(h, caption, 64);
    EXPECT_STREQ(caption, L"Caption \x00e9");

    window.show();
    // The log must show these four steps in this order, and nothing else.
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"Registering window", "Showing window", "Updating window",
                                        "Window Creation complete"}));

    // The default procedure: closing destroys the window and posts no quit.
    SendMessageW(h, WM_CLOSE, 0, 0);
    // The message goes through the window's procedure, and the window must be gone afterwards.
    EXPECT_FALSE(IsWindow(h));
    MSG msg;
    // No WM_QUIT is waiting in this thread's queue, so closing one window does not end a message
    // loop.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

TEST(StandardWindow, CentresOnTheDesktop) {
    CapturedLog log;
    StandardWindow window;
    window.setSize(520, 100);
    window.setPosition(300, 300);
    ASSERT_NE(window.create(), nullptr);
    window.center();

    const RECT desk = desktopRect();
    RECT r{};
    GetWindowRect(window.handle(), &r);
    // With the window 520 wide, a 1024-wide desktop gives a left edge of (1024 - 520) / 2 = 252;
    // the earlier position (300, 300) is overridden.
    EXPECT_EQ(r.left, (desk.right - 520) / 2);
    EXPECT_EQ(r.top, (desk.bottom - 100) / 2);
    EXPECT_EQ(r.right - r.left, 520);
    // The logged order is left, right, top, bottom, not RECT's own field order, and the line ends
    // with ", ".
    const std::string rectLine = std::to_string(desk.left) + ", " + std::to_string(desk.right) +
                                 ", " + std::to_string(desk.top) + ", " +
                                 std::to_string(desk.bottom) + ", ";
    EXPECT_TRUE(contains(log.texts(), rectLine)) << rectLine;
}

// Under a loaded Wine a message box sometimes never appears (the call returns at once;
// the window logs it when the system reports the refusal), so a run without a box is
// tried again. Some attempt must show the box, and what it says is checked.
TEST(StandardWindow, SecondWindowCannotRegisterAndSaysSo) {
    // The first window takes the one registration this process allows.
    StandardWindow first;
    ASSERT_NE(first.atom(), 0);

    std::vector<testing_support::DialogSeen> seen;
    // At most three tries, stopping at the first that saw the box.
    for (int attempt = 1; attempt <= 3 && seen.empty(); ++attempt) {
        SCOPED_TRACE(attempt);
        CapturedLog log;
        {
            testing_support::DialogWatcher watcher;
            // The constructor's registration fails and puts up an error box; the watcher closes
            // it.
            StandardWindow second; // blocks in the message box until the watcher presses OK
            EXPECT_EQ(second.atom(), 0);
            second.setSize(100, 100);
            EXPECT_EQ(second.create(), nullptr);
            seen = watcher.seen();
        }
        const auto texts = log.texts();
        ASSERT_FALSE(texts.empty());
        // The last line logged must be the failed creation, not the box.
        EXPECT_EQ(texts.back().rfind("Creating the component failed: ", 0), 0u) << texts.back();
        const bool refused = std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
            return text.rfind("The box \"Window registration failed\" could not be shown", 0) == 0;
        });
        // A box that appeared must not also have been logged as refused.
        if (!seen.empty()) {
            EXPECT_FALSE(refused);
        }
    }
    // One box across all attempts, ownerless, with this caption and this text.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Error");
    EXPECT_EQ(seen[0].text, "Window registration failed");
    EXPECT_EQ(seen[0].owner, nullptr);
}

// addStyle ORs bits into the style, so SS_CENTER from construction stays.
TEST(Components, AddStyleKeepsEarlierBits) {
    ui::component::CenteredLabelComponent label;
    EXPECT_EQ(label.style(), static_cast<DWORD>(SS_CENTER));
    label.addStyle(WS_BORDER);
    label.addStyle(SS_NOPREFIX);
    EXPECT_EQ(label.style(), static_cast<DWORD>(SS_CENTER | WS_BORDER | SS_NOPREFIX));
}

// A label with a parent set is created as a visible child of that window.
TEST(Components, ChildIsCreatedInsideItsParentWithItsStyle) {
    CapturedLog log;
    StandardWindow window;
    window.setSize(400, 100);
    ASSERT_NE(window.create(), nullptr);

    ui::component::CenteredLabelComponent label;
    label.setParent(window.handle());
    label.setPosition(5, 5);
    label.setSize(390, 20);
    label.addStyle(WS_BORDER);
    HWND h = label.create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetParent(h), window.handle());
    const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
    EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_BORDER | SS_CENTER),
              static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_BORDER | SS_CENTER));
    EXPECT_TRUE(contains(log.texts(), "Component created successfully"));

    // updateText changes the created control's text.
    label.updateText(L"Downloading the installer swf");
    wchar_t text[64] = {};
    GetWindowTextW(h, text, 64);
    EXPECT_STREQ(text, L"Downloading the installer swf");
}

// Creating the bar starts one thread that moves the bar until stop().
TEST(Components, ProgressBarAnimatesUntilStopped) {
    StandardWindow window;
    window.setSize(400, 100);
    ASSERT_NE(window.create(), nullptr);
    ui::component::ContinuousProgressComponent bar;
    bar.setParent(window.handle());
    bar.setPosition(100, 30);
    bar.setSize(200, 20);
    HWND h = bar.create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(runtime::Thread::running(), 1u);

    auto position = [h] { return static_cast<int>(SendMessageW(h, PBM_GETPOS, 0, 0)); };
    // Pumping messages lets position updates from the thread arrive; three or more show that it is
    // moving.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return position() >= 3; }));

    bar.stop();
    // Messages are pumped while waiting, so the thread can finish even if it is waiting on this
    // thread.
    runtime::Thread::waitForAll(testing_support::pumpMessages);
    // Drains anything the thread posted before it ended.
    testing_support::pumpMessages();
    const int stoppedAt = position();
    testing_support::pumpFor(200ms);
    // After 200 ms more of pumping, the position has not moved.
    EXPECT_EQ(position(), stoppedAt); // nothing posted after the thread ended
}

TEST(Components, ProgressBarThatCannotBeCreatedStartsNoThread) {
    CapturedLog log;
    // No parent is set, so creation fails.
    ui::component::ContinuousProgressComponent bar; // a child without a parent fails
    bar.setSize(200, 20);
    EXPECT_EQ(bar.create(), nullptr);
    // A failed creation starts no animation thread.
    EXPECT_EQ(runtime::Thread::running(), 0u);
    const auto texts = log.texts();
    // The one log line is the failure report.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Creating the component failed: ", 0), 0u) << texts[0];
}

} // namespace
