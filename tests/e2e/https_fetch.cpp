// https_fetch URL FILE RESULT: downloads URL to FILE with the program's downloader (as
// an install fetches its packages) and writes one line to RESULT: "ok STATUS" or
// "error KIND: MESSAGE", KIND being "certificate" for a refused server certificate and
// "other" for anything else, MESSAGE the error's text with its causes. Exits 0 after
// a download, 1 after an error, 2 on bad arguments.
#include "runtime/net/TlsStream.h"
#include "runtime/win32/WinText.h"
#include "vx/Exception.h"
#include "vx/net/http/HttpDownloader.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Whether `error` or one of its causes is a refused certificate.
bool isCertificateError(const std::exception& error) {
    if (dynamic_cast<const runtime::net::CertificateError*>(&error) != nullptr) {
        return true;
    }
    const auto* outer = dynamic_cast<const vx::VXException*>(&error);
    if (outer == nullptr || !outer->getCause()) {
        return false;
    }
    try {
        std::rethrow_exception(outer->getCause());
    } catch (const std::exception& cause) {
        return isCertificateError(cause);
    } catch (...) {
    }
    return false;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    std::string outcome;
    int code = 0;
    try {
        vx::net::http::HttpDownloader downloader;
        const auto status = downloader.downloadToFile(runtime::win32::narrow(argv[1]),
                                                      runtime::win32::narrow(argv[2]));
        outcome = "ok " + std::to_string(status.code);
    } catch (const std::exception& e) {
        outcome = std::string("error ") + (isCertificateError(e) ? "certificate" : "other") + ": " +
                  vx::messageWithCauses(e);
        code = 1;
    }
    std::ofstream result(std::filesystem::path(argv[3]), std::ios::binary);
    result << outcome << "\n";
    return result ? code : 2;
}
