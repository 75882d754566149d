// add_root_cert [--remove] DER: adds the certificate in the file DER (binary X.509) to
// the current user's trusted root authorities, as a user or an administrator would, so
// that the program under test meets a test authority the way it meets a real one; with
// --remove, takes it out again. For test prefixes only. Exits 0 when done, 1 when the
// system refuses (or, removing, does not hold the certificate), 2 when the file cannot
// be read or the arguments are wrong.
#include <windows.h>

#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool remove(const std::vector<char>& der) {
    const PCCERT_CONTEXT wanted =
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()));
    if (wanted == nullptr) {
        return false;
    }
    bool removed = false;
    if (const HCERTSTORE store = CertOpenSystemStoreW(0, L"Root")) {
        if (const PCCERT_CONTEXT found = CertFindCertificateInStore(
                store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr)) {
            // Frees `found` whatever the answer.
            removed = CertDeleteCertificateFromStore(found) != FALSE;
        }
        CertCloseStore(store, 0);
    }
    CertFreeCertificateContext(wanted);
    return removed;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const bool removing = argc == 3 && std::wstring(argv[1]) == L"--remove";
    if (argc != 2 && !removing) {
        return 2;
    }
    std::ifstream file(std::filesystem::path(argv[argc - 1]), std::ios::binary);
    if (!file) {
        return 2;
    }
    const std::vector<char> der((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
    if (der.empty()) {
        return 2;
    }
    if (removing) {
        return remove(der) ? 0 : 1;
    }
    return CertAddEncodedCertificateToSystemStoreW(
               L"Root", reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()))
               ? 0
               : 1;
}
