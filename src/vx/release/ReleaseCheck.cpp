/*
 * Runs the start-up release check. It fetches the manifest and its signature from the movie's
 * folder, passes both to verifyManifest, and applies acceptSerial against the stored highest
 * serial. The result is stored, and the manifest is returned wrapped in TrustedPayloads. fetch
 * stops reading a body once it passes its limit, so an oversized manifest is refused by the size
 * check in parsing without being read to its end.
 */
#include "vx/release/ReleaseCheck.h"

#include "runtime/Format.h"
#include "vx/Exception.h"
#include "vx/logger.h"
#include "vx/release/ManifestVerifier.h"
#include "vx/release/ReleaseError.h"
#include "vx/release/SerialStore.h"

#include <exception>
#include <optional>
#include <vector>

namespace vx::release {

namespace {

// Anything longer than 64 bytes is refused anyway; this much tells how long it was.
constexpr std::size_t kSignatureReadLimit = 4096;

struct Fetched {
    int status = 0;
    std::string body; // at most the limit and one byte more
};

// The body of `address`, read no further than one byte past `limit`: a larger file is
// refused by its size, so the rest is not worth the wait.
Fetched fetch(net::http::HttpDownloader& downloader, const std::string& address,
              std::size_t limit) {
    Fetched out;
    try {
        const auto status = downloader.performRequest(
            runtime::Uri::parse(address), nullptr,
            [&](net::http::HttpRequest&, runtime::http::BodyStream& body) {
                std::vector<char> buffer(16 * 1024);
                // Reading stops once the body exceeds the limit, which is enough for the
                // manifest's size check to see that it is too large.
                while (out.body.size() <= limit) {
                    std::size_t got = 0;
                    try {
                        got = body.read(buffer.data(), buffer.size());
                    } catch (const net::http::RestartedBody&) {
                        // The body starts again from its first byte, so what was gathered is
                        // dropped; keeping it would duplicate bytes.
                        out.body.clear(); // sent again from its first byte
                        continue;
                    }
                    if (got == 0) {
                        break;
                    }
                    out.body.append(buffer.data(), got);
                }
            });
        out.status = status.code;
        if (!status.ok()) {
            logger::info("The server answered {} with {}", address, status.text());
        }
    } catch (const std::exception&) {
        throw ManifestError(
            ManifestError::Reason::Missing,
            runtime::format("The release manifest could not be fetched from {}", address),
            std::current_exception());
    }
    return out;
}

} // namespace

std::string manifestUrlFor(const std::string& movieUrl) {
    return movieUrl.substr(0, movieUrl.rfind('/') + 1) + "release.manifest";
}

std::shared_ptr<const TrustedPayloads> checkRelease(net::http::HttpDownloader& downloader,
                                                    const std::string& movieUrl,
                                                    const std::vector<ReleaseKey>& keys) {
    if (keys.empty()) {
        logger::info("This build holds no release key: no release manifest is fetched and no "
                     "download is checked");
        return TrustedPayloads::unchecked();
    }
    const std::string manifestUrl = manifestUrlFor(movieUrl);
    logger::info("Fetching the release manifest {}", manifestUrl);
    const Fetched manifest = fetch(downloader, manifestUrl, kMaxManifestSize);
    // Only status 200 counts as fetched; the status is checked here because fetch itself does not
    // throw for other statuses.
    if (manifest.status != 200) {
        throw ManifestError(
            ManifestError::Reason::Missing,
            runtime::format("The release manifest could not be fetched from {}: the server "
                            "answered with status {}",
                            manifestUrl, manifest.status));
    }
    const Fetched signature = fetch(downloader, manifestUrl + ".sig", kSignatureReadLimit);
    // A non-200 signature answer becomes nullopt, and verifyManifest reports it, like an empty
    // body, as Unsigned.
    Manifest verified = verifyManifest(
        manifest.body,
        signature.status == 200 ? std::optional<std::string_view>(signature.body) : std::nullopt,
        keys);
    // The stored serial is read and compared only after the signature holds, so an unverified
    // manifest can never raise it.
    const std::uint64_t highest = acceptSerial(verified.serial(), readHighestSerial());
    try {
        // A failure to store is logged rather than thrown, so the verified release is still
        // returned.
        storeHighestSerial(highest);
    } catch (const std::exception& e) {
        // The release itself is sound; only the next rollback would go unnoticed.
        logger::info("The release serial could not be kept: {}", messageWithCauses(e));
    }
    logger::info("The release manifest holds: serial {}, key {}, {} payloads", verified.serial(),
                 verified.keyId(), verified.payloads().size());
    return TrustedPayloads::of(std::move(verified));
}

} // namespace vx::release
