#include "runtime/win32/Schannel.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"

#include <string>

namespace runtime::win32 {

namespace {

// Kept loaded for the life of the process, as an import would be.
HMODULE loadSystemLibrary(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        throw Exception("Cannot find the system folder for its TLS libraries");
    }
    const std::wstring path = std::wstring(folder, length) + L"\\" + name;
    // With its full path and the altered search order, what the library itself needs
    // is looked for in the system folder first too.
    const HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        throw Exception(format("Cannot load the system's TLS library (error {})", GetLastError()));
    }
    return library;
}

template <class Function> void take(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (function == nullptr) {
        throw Exception(std::string("The system's TLS libraries have no ") + name);
    }
}

Tls load() {
    Tls t{};
    const HMODULE secur32 = loadSystemLibrary(L"secur32.dll");
    INIT_SECURITY_INTERFACE_W init = nullptr;
    take(secur32, "InitSecurityInterfaceW", init);
    t.sspi = init();
    if (t.sspi == nullptr) {
        throw Exception("The system's SSPI handed out no functions (InitSecurityInterfaceW)");
    }
    const HMODULE crypt32 = loadSystemLibrary(L"crypt32.dll");
    take(crypt32, "CertGetCertificateChain", t.getCertificateChain);
    take(crypt32, "CertVerifyCertificateChainPolicy", t.verifyCertificateChainPolicy);
    take(crypt32, "CertFreeCertificateChain", t.freeCertificateChain);
    take(crypt32, "CertFreeCertificateContext", t.freeCertificateContext);
    return t;
}

} // namespace

const Tls& tls() {
    static const Tls functions = load();
    return functions;
}

} // namespace runtime::win32
