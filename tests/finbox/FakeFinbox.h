// Loads the library double through the real loader and reaches its test controls.
#pragma once

#include "finboxdynamic.h"
#include "runtime/win32/WinText.h"
#include "support/win32/TestPaths.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Reads the whole file in binary through its wineVisible form and throws runtime_error naming the
// given path when it cannot be opened; an empty file yields an empty vector.
inline std::vector<char> readImage(const std::string& linuxPath) {
    std::ifstream in(wineVisible(linuxPath), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + linuxPath);
    }
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Each object loads the double through the real finboxdynamic loader and calls cleanUp once in its
// destructor; copying is deleted so no second object can run cleanUp for the same load.
class FakeFinbox {
public:
    FakeFinbox() {
        const std::vector<char> image = readImage(FAKE_FINBOX_DLL);
        finboxdynamic::initialiseFromImage(image.data(), image.size());
        // Looks up the module the loader itself loaded from the file it wrote, so the controls
        // below reach that same copy; the handle is meaningful only until cleanUp.
        module_ = GetModuleHandleW(runtime::win32::widen(finboxdynamic::libraryPath()).c_str());
    }
    ~FakeFinbox() { finboxdynamic::cleanUp(); }
    FakeFinbox(const FakeFinbox&) = delete;
    FakeFinbox& operator=(const FakeFinbox&) = delete;

    // Resolves an export of the loaded double by name and casts it to the given function pointer
    // type through void*; the result is null when no export has that name.
    template <class F> F control(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    // The movie's call: the host's reply, or "(no reply)" when it set none.
    std::string call(HWND window, const std::string& request) const {
        // Zeroed 4096-byte buffer: the double writes the reply into it, and the reply is read up
        // to its first zero.
        char out[4096] = {};
        const auto f = control<BOOL(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD)>("FakeFinbox_Call");
        return f(window, request.c_str(), out, sizeof out) ? std::string(out) : "(no reply)";
    }
    void fsCommand(HWND window, const char* command, const char* args) const {
        control<void(WINAPI*)(HWND, LPCSTR, LPCSTR)>("FakeFinbox_FSCommand")(window, command, args);
    }
    void setAnswer(const std::string& text) const {
        control<void(WINAPI*)(LPCSTR)>("FakeFinbox_SetAnswer")(text.c_str());
    }
    std::string lastRequest() const {
        char out[4096] = {};
        control<void(WINAPI*)(LPSTR, DWORD)>("FakeFinbox_LastRequest")(out, sizeof out);
        // The buffer starts zeroed, so the result is empty when the double writes nothing.
        return out;
    }
    void setFlash(bool installed, DWORD version) const {
        control<void(WINAPI*)(BOOL, DWORD)>("FakeFinbox_SetFlash")(installed ? TRUE : FALSE,
                                                                   version);
    }
    // Whether FPC_CreateWindowA returns no window and whether FPC_LoadMovieA fails.
    void fail(bool createWindow, bool loadMovie) const {
        control<void(WINAPI*)(BOOL, BOOL)>("FakeFinbox_Fail")(createWindow ? TRUE : FALSE,
                                                              loadMovie ? TRUE : FALSE);
    }
    std::pair<std::string, std::string> movie() const {
        // Fixed sizes of 1024 and 64 bytes bound what the double can report for the path and the
        // script access value.
        char path[1024] = {}, access[64] = {};
        control<void(WINAPI*)(LPSTR, DWORD, LPSTR, DWORD)>("FakeFinbox_Movie")(
            path, sizeof path, access, sizeof access);
        return {path, access};
    }

private:
    HMODULE module_ = nullptr;
};

} // namespace testing_support
