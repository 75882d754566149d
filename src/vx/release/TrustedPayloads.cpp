/*
 * Implements the three kinds of trusted payloads and the process-wide current one. The factories
 * differ only in mode. checkFor turns that mode into no check, an immediate refusal, or the
 * manifest's check for the address, and checkFile streams a file on disk through that same check.
 * programPayloads creates the shared object lazily under a mutex, and setProgramPayloads replaces
 * it, so a download keeps the object it was handed even after a swap.
 */
#include "vx/release/TrustedPayloads.h"

#include "runtime/Exception.h"
#include "runtime/File.h"
#include "vx/release/ReleaseError.h"
#include "vx/release/ReleaseKeys.h"

#include <mutex>
#include <vector>

namespace vx::release {

namespace {

std::mutex programMutex;
std::shared_ptr<const TrustedPayloads> program; // guarded by programMutex

} // namespace

std::shared_ptr<const TrustedPayloads> TrustedPayloads::unchecked() {
    // The constructor is private, so make_shared cannot reach it, and the object is built with new
    // instead.
    return std::shared_ptr<const TrustedPayloads>(new TrustedPayloads(Mode::Unchecked));
}

std::shared_ptr<const TrustedPayloads> TrustedPayloads::nothing() {
    return std::shared_ptr<const TrustedPayloads>(new TrustedPayloads(Mode::Nothing));
}

std::shared_ptr<const TrustedPayloads> TrustedPayloads::of(Manifest manifest) {
    return std::shared_ptr<const TrustedPayloads>(
        new TrustedPayloads(Mode::Manifest, std::move(manifest)));
}

std::unique_ptr<PayloadCheck> TrustedPayloads::checkFor(std::string_view address) const {
    switch (mode_) {
    case Mode::Unchecked:
        return nullptr;
    case Mode::Nothing:
        throw PayloadError(PayloadError::Reason::NotListed, std::string(address),
                           std::string(address) +
                               " failed its integrity check: no release manifest has been "
                               "verified");
    case Mode::Manifest:
        break;
    }
    // Only Manifest mode reaches this line, and in that mode of() has always set manifest_.
    return std::make_unique<PayloadCheck>(manifest_->require(address));
}

void TrustedPayloads::checkFile(std::string_view address, const std::string& path) const {
    const std::unique_ptr<PayloadCheck> check = checkFor(address);
    if (!check) {
        return;
    }
    // A file that cannot be read (or is missing) counts as what could be read of it: the
    // check's verdict on that says why it is refused.
    runtime::File in;
    try {
        in = runtime::File::openForReading(path);
    } catch (const runtime::Exception&) {
    }
    // The file is fed in 64 KiB pieces. A read error ends the stream just as end of file does, and
    // finish judges whatever was added.
    std::vector<char> buffer(64 * 1024);
    while (in.isOpen()) {
        std::size_t got = 0;
        try {
            got = in.read(buffer.data(), buffer.size());
        } catch (const runtime::Exception&) {
        }
        if (got == 0) {
            break;
        }
        check->add(buffer.data(), got);
    }
    check->finish();
}

std::shared_ptr<const TrustedPayloads> programPayloads() {
    const std::lock_guard lock(programMutex);
    if (!program) {
        // Fails closed: a build that holds keys uses nothing before its manifest holds.
        program = builtInReleaseKeys().empty() ? TrustedPayloads::unchecked()
                                               : TrustedPayloads::nothing();
    }
    return program;
}

void setProgramPayloads(std::shared_ptr<const TrustedPayloads> payloads) {
    const std::lock_guard lock(programMutex);
    program = std::move(payloads);
}

} // namespace vx::release
