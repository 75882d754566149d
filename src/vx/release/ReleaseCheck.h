// The start-up's check of the release, before anything else is downloaded: the
// manifest and its signature fetched from beside the movie, verified with the keys this
// build holds, and the serial rule applied against the highest serial this user has
// accepted (SerialStore), which is raised only once all of that holds.
#pragma once

#include "vx/net/http/HttpDownloader.h"
#include "vx/release/ReleaseKeys.h"
#include "vx/release/TrustedPayloads.h"

#include <memory>
#include <string>
#include <vector>

namespace vx::release {

// The manifest's address: "release.manifest" in the folder of `movieUrl`; its
// signature's is that and ".sig".
std::string manifestUrlFor(const std::string& movieUrl);

// With no `keys` (a build without them) nothing is fetched: one log line says that no
// download is checked, and the answer is TrustedPayloads::unchecked(). Otherwise the
// answer is the payloads of the verified manifest. Throws ManifestError: Missing (the
// request failed, or the server answered the manifest with another status than 200;
// the message names the address), Unsigned (the signature answered with another
// status), Malformed, UnknownKey, BadSignature, RolledBack (see verifyManifest and
// acceptSerial). A serial that cannot be kept is logged, not thrown. Blocks the calling
// thread for both requests.
std::shared_ptr<const TrustedPayloads> checkRelease(net::http::HttpDownloader& downloader,
                                                    const std::string& movieUrl,
                                                    const std::vector<ReleaseKey>& keys);

} // namespace vx::release
