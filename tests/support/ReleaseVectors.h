// Fixed vectors for the release-manifest and signature tests, made once with OpenSSL
// (`openssl ecparam -name prime256v1 -genkey`, `openssl dgst -sha256 -sign`, the DER
// signature's r and s written out as 32 bytes each). The same bytes are checked against
// OpenSSL on the host and against CNG under Wine.
#pragma once

#include "runtime/Hex.h"

#include <string>
#include <string_view>

namespace testing_support::release_vectors {

// Two key pairs' public halves, X||Y; their ids (tools/publish prints the same).
inline constexpr std::string_view kKeyA =
    "ffdb3f5a1854de983c7284804f520babab8aed652139223c0777ed7f58125f34"
    "a4645e1dd42e74806a69a26202122569b96c8128846515133bee360b6e61843b";
inline constexpr std::string_view kKeyAId = "45eb7e4c74a9bb1b";
inline constexpr std::string_view kKeyB =
    "dc17bc0a6894aace1769b54a268655fb831a18d399b64ea5855415ae974ccea6"
    "bdda53230095687f205a6aac866bdbb8a4f6fdbeddb9f6c018f59ce401ff2a66";
inline constexpr std::string_view kKeyBId = "e6ecaba084c648db";

// A message and key A's signature of it.
inline constexpr std::string_view kMessage = "The quick brown fox jumps over the lazy dog\n";
inline constexpr std::string_view kMessageSignatureA =
    "c058c9cbc33d2828cca9d22fba86f98f4c1ce311bd747771ce666221b12ebab1"
    "0e0a7d0525e147eebcfb07adac5cfaf071867936328bcc753b250d969ddf572c";

// The payloads the manifests below list.
inline constexpr std::string_view kMovie = "movie \"installer\"\n";
inline const std::string kArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// A manifest naming key A, serial 7, the movie and installer.zip on the test server.
inline constexpr std::string_view kManifest =
    "brivola-release-manifest 1\n"
    "key 45eb7e4c74a9bb1b\n"
    "serial 7\n"
    "payload http://127.0.0.1:18471/apps/installer/brivola/static/BrivolaDesktopInstaller2.swf "
    "18 9d6c4ac979215005ba4ce9feeaa9960f7c40fcbb29537ab9dd11d75436cba6ba\n"
    "payload http://127.0.0.1:18471/apps/core/4.2/common/installer.zip "
    "22 8739c76e681f900923b900c9df0ef75cf421d39cabb54650c4b9ad19b6a76d85\n";
inline constexpr std::string_view kManifestSignatureA =
    "b42d38f24a3013ee17c456a4e0892f044407915c013d284c432aec40090b3d9e"
    "eeca0369ac830b194662c9b78ece0dfdf1fdb11f9444ef53eefc9b72dd1c0d68";
// The same manifest signed by key B (which its key line does not name).
inline constexpr std::string_view kManifestSignatureB =
    "0322091883e6143157d9ba26ae76c7441476c4a3102b773a77fb46bd08e7227c"
    "920187153fa97c1d214cc34be0e29c2e9db7f91ae314e994ad9164530db667a3";

// Serial 8, signed by key A, with a third payload line whose SHA-256 is no hex.
inline constexpr std::string_view kBrokenManifest =
    "brivola-release-manifest 1\n"
    "key 45eb7e4c74a9bb1b\n"
    "serial 8\n"
    "payload http://127.0.0.1:18471/apps/installer/brivola/static/BrivolaDesktopInstaller2.swf "
    "18 9d6c4ac979215005ba4ce9feeaa9960f7c40fcbb29537ab9dd11d75436cba6ba\n"
    "payload http://127.0.0.1:18471/apps/core/4.2/common/installer.zip "
    "22 8739c76e681f900923b900c9df0ef75cf421d39cabb54650c4b9ad19b6a76d85\n"
    "payload http://127.0.0.1:18471/x 1 nothex\n";
inline constexpr std::string_view kBrokenManifestSignatureA =
    "bc850a536bb743f1df2aa98b894dcf2c364a00bb3fca4e96e0c7eea9d15e0b99"
    "fef9f331f4192582d2711551e39490c23f3856689c0035c0e1fe6ff7a167d1e1";

inline std::string bytes(std::string_view hex) {
    return *runtime::fromHex(hex);
}

} // namespace testing_support::release_vectors
