/*
 * Registers and creates a plain captioned popup window. The constructor registers a class under
 * kProgressWindowClass whose procedure passes every message to DefWindowProcW. create makes a
 * visible window of that class from the stored text, position and size, looking the class up by
 * the stored atom. show displays the window and repaints it.
 */
#include "ui/window/StandardWindow.h"

#include "vx/logger.h"

namespace ui::window {
namespace {

LRESULT CALLBACK defaultProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

StandardWindow::StandardWindow() {
    className_ = kProgressWindowClass;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = defaultProcedure;
    wc.hInstance = instance_;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A class background brush given as a system colour must be the colour index plus one, which
    // is why COLOR_WINDOW + 1 is used.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = kProgressWindowClass;
    vx::logger::info("Registering window");
    atom_ = RegisterClassExW(&wc);
    if (atom_ == 0) {
        // Read first, because the logging and the message box can overwrite the thread's
        // last-error value.
        const DWORD registrationError = GetLastError();
        vx::logger::info("Window registration failed (error {})", registrationError);
        // The user may never see the box (the system can refuse to show one): the log
        // says so too.
        if (MessageBoxW(nullptr, L"Window registration failed", L"Error",
                        MB_ICONEXCLAMATION | MB_OK) == 0) {
            vx::logger::info("The box \"Window registration failed\" could not be shown (error {})",
                             GetLastError());
        }
    }
}

HWND StandardWindow::create() {
    // With no class (atom 0) creation fails and is logged like any other failure.
    const LPCWSTR windowClass = MAKEINTATOM(atom_);
    return created(CreateWindowExW(0, windowClass, text_.c_str(),
                                   WS_POPUP | WS_VISIBLE | WS_CAPTION, x_, y_, width_, height_,
                                   nullptr, nullptr, instance_, nullptr));
}

void StandardWindow::show() {
    vx::logger::info("Showing window");
    ShowWindow(handle_, SW_SHOW);
    vx::logger::info("Updating window");
    // UpdateWindow sends WM_PAINT straight to the procedure, so the window is drawn before the log
    // says creation is complete.
    UpdateWindow(handle_);
    vx::logger::info("Window Creation complete");
}

} // namespace ui::window
