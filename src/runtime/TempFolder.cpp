#include "runtime/TempFolder.h"

#include "runtime/Exception.h"
#include "runtime/FileSystem.h"
#include "runtime/Format.h"
#include "runtime/TempFile.h"

#include <random>

namespace runtime {

namespace {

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
        const std::string candidate = joinPath(base, std::string(prefix) + randomHex());
        bool made = false;
        try {
            // True only when this call made it: an existing folder (or file) is no success.
            made = createFolder(candidate);
        } catch (const Exception& e) {
            throw Exception(format("Cannot create a folder in {}: {}", base, e.message()));
        }
        if (made) {
            path_ = candidate;
            try {
                makeOwnerOnly(candidate);
            } catch (const Exception&) {
                removeFile(candidate);
                throw Exception(format("Cannot protect the new folder {}", path_));
            }
            return;
        }
    }
    throw Exception(format("Cannot create a folder of a new name in {}", base));
}

TempFolder::~TempFolder() {
    remove();
}

bool TempFolder::remove() noexcept {
    return removeTree(path_);
}

} // namespace runtime
