#include "runtime/TempFolder.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/Paths.h"
#include "runtime/TempFile.h"

#include <filesystem>
#include <random>
#include <system_error>

namespace runtime {

namespace {

namespace fs = std::filesystem;

std::string randomHex() {
    // The system's random source, so that the name cannot be guessed from the time
    // or the process id.
    std::random_device source;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string text(16, '0');
    for (char& c : text) {
        c = "0123456789abcdef"[digit(source)];
    }
    return text;
}

} // namespace

TempFolder::TempFolder(std::string_view prefix, const std::string& parent) {
    const std::string base = parent.empty() ? temporaryFolder() : parent;
    constexpr int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const fs::path candidate =
            pathFromUtf8(base) / pathFromUtf8(std::string(prefix) + randomHex());
        std::error_code error;
        // True only when this call made it: an existing folder (or file) is no success.
        if (fs::create_directory(candidate, error)) {
            path_ = utf8FromPath(candidate);
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
            if (error) {
                fs::remove(candidate, error);
                throw Exception(format("Cannot protect the new folder {}", path_));
            }
            return;
        }
        if (error) {
            throw Exception(format("Cannot create a folder in {}: {}", base, error.message()));
        }
    }
    throw Exception(format("Cannot create a folder of a new name in {}", base));
}

TempFolder::~TempFolder() {
    remove();
}

bool TempFolder::remove() noexcept {
    std::error_code error;
    fs::remove_all(pathFromUtf8(path_), error);
    return !error;
}

} // namespace runtime
