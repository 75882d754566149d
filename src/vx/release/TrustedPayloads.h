// What the program's downloads may use: the payloads of the verified release manifest.
// A download handed a TrustedPayloads is checked against it while it streams (see
// http::HttpDownloader::downloadToFile); a payload the manifest does not list is not
// even fetched. A build without release keys checks nothing.
//
// Immutable once made; shared by every download of the process; any thread.
#pragma once

#include "vx/release/Manifest.h"
#include "vx/release/PayloadCheck.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vx::release {

class TrustedPayloads {
public:
    // Checks nothing: the program of a build without release keys.
    static std::shared_ptr<const TrustedPayloads> unchecked();
    // Trusts nothing: no manifest has been verified yet, so every payload is refused.
    static std::shared_ptr<const TrustedPayloads> nothing();
    // The payloads `manifest` lists; the caller has verified it (verifyManifest).
    static std::shared_ptr<const TrustedPayloads> of(Manifest manifest);

    // False only for unchecked().
    bool checks() const noexcept { return mode_ != Mode::Unchecked; }
    // The manifest trusted; null unless made by of().
    const Manifest* manifest() const noexcept { return manifest_ ? &*manifest_ : nullptr; }

    // The check to feed a download from `address` while it streams; null when nothing
    // is checked. Throws PayloadError (NotListed) when the address may not be used.
    std::unique_ptr<PayloadCheck> checkFor(std::string_view address) const;

    // A file already on disk (UTF-8 path), such as an earlier run's movie, against the
    // entry for `address`: returns when it matches or nothing is checked, throws
    // PayloadError otherwise (a file that cannot be read is too short).
    void checkFile(std::string_view address, const std::string& path) const;

private:
    enum class Mode { Unchecked, Nothing, Manifest };
    explicit TrustedPayloads(Mode mode, std::optional<Manifest> manifest = std::nullopt)
        : mode_(mode), manifest_(std::move(manifest)) {}

    Mode mode_;
    std::optional<Manifest> manifest_;
};

// The program's trusted payloads, which its downloads of payloads are handed: until
// setProgramPayloads, nothing() in a build with release keys and unchecked() in one
// without. Any thread.
std::shared_ptr<const TrustedPayloads> programPayloads();
// Set once the start-up has verified the release (or found the build without keys);
// null puts the default back (tests).
void setProgramPayloads(std::shared_ptr<const TrustedPayloads> payloads);

} // namespace vx::release
