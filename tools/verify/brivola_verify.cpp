// brivola-verify [--key KEY]... MANIFEST SIGNATURE [TREE]: checks a release manifest and
// its signature as the program does, and with TREE (a folder laid out as the content
// server serves it) every payload found there at its address's path.
//   KEY: a public key in hexadecimal, or a file of them (such as KEY.pub from
//   `tools/publish --new-key KEY`); without --key, the keys built into this program.
// Prints the manifest's serial and key, then one line per payload: "ok", "FAILED" and
// why, or "absent" (not in the tree: served elsewhere).
// Exit code 0 when all is well, 1 when a payload in the tree fails, 2 when the manifest
// is refused, a file cannot be read or the arguments are wrong.
#include "runtime/Exception.h"
#include "runtime/Paths.h"
#include "runtime/Uri.h"
#include "runtime/Utf.h"
#include "vx/release/ManifestVerifier.h"
#include "vx/release/PayloadCheck.h"
#include "vx/release/ReleaseError.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace release = vx::release;

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(runtime::pathFromUtf8(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// A key in hexadecimal, or a file whose lines of hexadecimal digits are keys.
std::vector<release::ReleaseKey> readKeys(const std::string& argument) {
    if (argument.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        return {release::parseReleaseKey(argument)};
    }
    const auto text = readFile(argument);
    if (!text) {
        throw runtime::Exception("cannot read the key file " + argument);
    }
    std::string keys;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) {
            end = text->size();
        }
        const std::string line = text->substr(start, end - start);
        if (!line.empty() && line[0] != '#') {
            keys += line + "\n";
        }
        start = end + 1;
    }
    auto parsed = release::parseReleaseKeys(keys);
    if (parsed.empty()) {
        throw runtime::Exception("no key in " + argument);
    }
    return parsed;
}

// 0 matched, 1 failed, -1 absent from the tree.
int checkPayload(const release::Payload& payload, const std::string& tree) {
    const runtime::Uri address = runtime::Uri::parse(payload.address);
    std::string relative = address.path().substr(1);
    const auto path = runtime::pathFromUtf8(tree) / runtime::pathFromUtf8(relative);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::printf("absent %s\n", payload.address.c_str());
        return -1;
    }
    release::PayloadCheck check(payload);
    try {
        std::vector<char> buffer(64 * 1024);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            check.add(buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad()) {
            std::printf("FAILED %s: cannot read %s\n", payload.address.c_str(),
                        runtime::utf8FromPath(path).c_str());
            return 1;
        }
        check.finish();
    } catch (const release::PayloadError& error) {
        std::printf("FAILED %s\n", error.what());
        return 1;
    }
    std::printf("ok %s\n", payload.address.c_str());
    return 0;
}

int run(const std::vector<std::string>& args) {
    std::vector<release::ReleaseKey> keys;
    std::vector<std::string> files;
    bool keysGiven = false;
    try {
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--key" && i + 1 < args.size()) {
                for (auto& key : readKeys(args[++i])) {
                    keys.push_back(std::move(key));
                }
                keysGiven = true;
            } else {
                files.push_back(args[i]);
            }
        }
        if (files.size() < 2 || files.size() > 3) {
            std::fprintf(stderr,
                         "usage: brivola-verify [--key KEY]... MANIFEST SIGNATURE [TREE]\n");
            return 2;
        }
        if (!keysGiven) {
            keys = release::builtInReleaseKeys();
            if (keys.empty()) {
                std::fprintf(stderr,
                             "brivola-verify: this build holds no release key: give --key\n");
                return 2;
            }
        }
        const auto manifestBytes = readFile(files[0]);
        const auto signatureBytes = readFile(files[1]);
        const release::Manifest manifest = release::verifyManifest(
            manifestBytes ? std::optional<std::string_view>(*manifestBytes) : std::nullopt,
            signatureBytes ? std::optional<std::string_view>(*signatureBytes) : std::nullopt, keys);
        std::printf("manifest: serial %llu, key %s, %zu payloads\n",
                    static_cast<unsigned long long>(manifest.serial()), manifest.keyId().c_str(),
                    manifest.payloads().size());
        if (files.size() == 2) {
            return 0;
        }
        int status = 0;
        for (const auto& payload : manifest.payloads()) {
            if (checkPayload(payload, files[2]) == 1) {
                status = 1;
            }
        }
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brivola-verify: %s\n", error.what());
    }
    return 2;
}

} // namespace

#ifdef _WIN32
// Arguments as UTF-16, so that any file name arrives intact.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::wstring wide(argv[i]);
        args.push_back(runtime::utf16ToUtf8(std::u16string(wide.begin(), wide.end())));
    }
    return run(args);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
