/*
 * Registers the player window class once and creates windows whose procedure passes painting,
 * clicks, queued work and destruction to the Player kept for each window. createWindow hands a
 * shared pointer over through the creation parameter. WM_NCCREATE attaches and adopts it, and
 * after that every message finds the player by its window handle.
 */
#include "PlayerWindow.h"

#include "PlayerMessages.h"
#include "Transcript.h"
#include "Wide.h"

#include <cstdint>

namespace player {

namespace {

HINSTANCE gModule = nullptr;
const wchar_t kClassName[] = L"BrivolaFlashPlayerControl";

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        // createWindow hands its player over through the creation parameter.
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        // Copied, not moved: the object lives in createWindow's frame.
        std::shared_ptr<Player> p = *static_cast<std::shared_ptr<Player>*>(create->lpCreateParams);
        p->attach(hwnd);
        adopt(hwnd, std::move(p));
    }
    std::shared_ptr<Player> p = find(hwnd);
    // Messages sent before WM_NCCREATE find no player.
    if (p == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
    case kRunWorkMessage:
        // The parameter is the job id that WindowCalls::run sent.
        p->calls().runQueued(static_cast<std::uint64_t>(lp));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client{};
        GetClientRect(hwnd, &client);
        p->paint(dc, client);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
        // The short casts keep positions left of or above the client area negative.
        p->click(POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
        break;
    case WM_NCDESTROY:
        // The movie thread is stopped and waited for before forget, and the local p keeps the
        // player alive until the procedure returns.
        p->stopMovie(true);
        transcript::write(0, "destroyed");
        forget(hwnd);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool registerClass() {
    static bool registered = false;
    if (registered)
        return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = gModule;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.lpszClassName = kClassName;
    // A class already registered under this name counts as registered.
    registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return registered;
}

} // namespace

void setModule(HINSTANCE module) {
    gModule = module;
}

HWND createWindow(const std::shared_ptr<Player>& player, DWORD exStyle, const char* title,
                  DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu) {
    if (!registerClass())
        return nullptr;
    // A non-const copy whose address the WM_NCCREATE handler reads; CreateWindowExW sends that
    // message before it returns, so the local is still alive.
    std::shared_ptr<Player> handOver = player;
    const std::wstring wtitle = widen(title ? title : "");
    HWND hwnd = CreateWindowExW(exStyle, kClassName, wtitle.c_str(), style, x, y, width, height,
                                parent, menu, gModule, &handOver);
    if (hwnd == nullptr)
        return nullptr;
    // A layered window shows nothing until its layering attributes are set; the movie
    // is opaque.
    if (exStyle & WS_EX_LAYERED)
        SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
    transcript::write(0, "create", title ? title : "");
    return hwnd;
}

} // namespace player
