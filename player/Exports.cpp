// The ten entry points of the library (f_in_box.h), exported under their plain stdcall
// names (-Wl,--kill-at), and DllMain. Each checks its arguments and hands over to the
// player's rooms: the registration, the window and its Player.
#include "Player.h"
#include "PlayerWindow.h"
#include "Registration.h"
#include "Transcript.h"
#include "f_in_box.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace {

// The handle FPC_LoadRegisteredOCX hands out: there is one control, so one handle.
struct Control {
    int unused = 0;
} gControl;

// A fault the tests ask for through the environment variable BRIVOLA_PLAYER_FAULT:
// "create-window" makes FPC_CreateWindowA fail as a control that cannot make its
// window does (out of resources).
bool faultRequested(const wchar_t* fault) {
    wchar_t value[64] = {};
    const DWORD n = GetEnvironmentVariableW(L"BRIVOLA_PLAYER_FAULT", value, 64);
    return n > 0 && n < 64 && lstrcmpiW(value, fault) == 0;
}

} // namespace

FPC_API BOOL WINAPI FPCIsFlashInstalled(void) {
    return player::registration::flashInstalled() ? TRUE : FALSE;
}

FPC_API DWORD WINAPI GetInstalledFlashVersion(void) {
    return player::registration::installedVersion();
}

FPC_API HFPC WINAPI FPC_LoadRegisteredOCX(void) {
    return player::registration::flashInstalled() ? &gControl : nullptr;
}

FPC_API HWND WINAPI FPC_CreateWindowA(HFPC fpc, DWORD exStyle, LPCSTR title, DWORD style, int x,
                                      int y, int width, int height, HWND parent, HMENU menu,
                                      HINSTANCE, LPVOID) {
    if (fpc != &gControl) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (faultRequested(L"create-window")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto p = std::make_shared<player::Player>(title ? title : "");
    return player::createWindow(p, exStyle, title, style, x, y, width, height, parent, menu);
}

FPC_API BOOL WINAPI FPC_SetContext(HWND hwnd, LPCSTR context) {
    auto p = player::find(hwnd);
    if (p == nullptr)
        return FALSE;
    p->setContext(context ? context : "");
    return TRUE;
}

FPC_API BOOL WINAPI FPCSetEventListener(HWND hwnd, PFPC_LISTENER listener, LPARAM userValue) {
    auto p = player::find(hwnd);
    if (p == nullptr)
        return FALSE;
    p->setListener(listener, userValue);
    return TRUE;
}

FPC_API BOOL WINAPI FPC_LoadMovieA(HWND hwnd, int, LPCSTR path) {
    auto p = player::find(hwnd);
    if (p == nullptr || !p->onWindowThread())
        return FALSE;
    return p->load(path) ? TRUE : FALSE;
}

FPC_API BOOL WINAPI FPC_PutAllowScriptAccessA(HWND hwnd, LPCSTR value) {
    auto p = player::find(hwnd);
    if (p == nullptr)
        return FALSE;
    p->setScriptAccess(value != nullptr && lstrcmpiA(value, "always") == 0);
    return TRUE;
}

FPC_API BOOL WINAPI FPCCallFunctionA(HWND hwnd, LPCSTR request, LPSTR response, DWORD* length) {
    auto p = player::find(hwnd);
    std::string answer;
    const bool ok = p != nullptr && request != nullptr && p->callMovie(request, answer);
    if (length != nullptr) {
        DWORD room = response != nullptr ? *length : 0;
        DWORD copied = 0;
        if (room > 0) {
            copied = static_cast<DWORD>(std::min<std::size_t>(answer.size(), room - 1));
            CopyMemory(response, answer.data(), copied);
            response[copied] = '\0';
        }
        *length = copied + 1;
    }
    return ok ? TRUE : FALSE;
}

FPC_API BOOL WINAPI FPCSetReturnValueA(HWND hwnd, LPCSTR answer) {
    auto p = player::find(hwnd);
    return p != nullptr && p->setReturnValue(answer) ? TRUE : FALSE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        player::setModule(instance);
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // FreeLibrary (not process exit, where the other threads are gone already).
        player::unloading();
    }
    return TRUE;
}
