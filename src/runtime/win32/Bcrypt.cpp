#include "runtime/win32/Bcrypt.h"

#include <string>

namespace runtime::win32 {

namespace {

template <class Function> void take(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (function == nullptr) {
        throw crypto::CryptoError(std::string("The system's bcrypt.dll has no ") + name);
    }
}

Cng load() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        throw crypto::CryptoError("Cannot find the system folder for bcrypt.dll");
    }
    const std::wstring path = std::wstring(folder, length) + L"\\bcrypt.dll";
    // With its full path and the altered search order, what bcrypt.dll itself needs is
    // looked for in the system folder first too.
    const HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        throw crypto::CryptoError(
            runtime::format("Cannot load the system's bcrypt.dll (error {})", GetLastError()));
    }
    // Kept loaded for the life of the process, as an import would be.
    Cng c{};
    take(library, "BCryptOpenAlgorithmProvider", c.openAlgorithmProvider);
    take(library, "BCryptCloseAlgorithmProvider", c.closeAlgorithmProvider);
    take(library, "BCryptGetProperty", c.getProperty);
    take(library, "BCryptCreateHash", c.createHash);
    take(library, "BCryptHashData", c.hashData);
    take(library, "BCryptFinishHash", c.finishHash);
    take(library, "BCryptDestroyHash", c.destroyHash);
    take(library, "BCryptImportKeyPair", c.importKeyPair);
    take(library, "BCryptVerifySignature", c.verifySignature);
    take(library, "BCryptDestroyKey", c.destroyKey);
    return c;
}

} // namespace

const Cng& cng() {
    static const Cng functions = load();
    return functions;
}

} // namespace runtime::win32
