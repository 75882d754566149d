/*
 * Parses the signed text that lists the release's payloads and answers lookups into it. Text first
 * goes through lines(), which enforces the size limit and the per-line character rules, then
 * through words() and decimal() for each field. Every failure goes through malformed(), which
 * throws ManifestError (Malformed) naming the line when one is known. readKeyId reads only the
 * first two lines, so it can run before the signature is checked, while parse reads them all.
 * index_ maps each canonical address to its entry's position in payloads_, and find and require
 * use it after canonicalizing the address they are asked for.
 */
#include "vx/release/Manifest.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "runtime/Uri.h"
#include "vx/release/ReleaseError.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vx::release {

namespace {

constexpr std::string_view kHeader = "brivola-release-manifest 1";
// The header without its version, used to tell an unknown version apart from a first line that is
// not a manifest header at all.
constexpr std::string_view kHeaderWord = "brivola-release-manifest ";
constexpr std::size_t kKeyIdDigits = 16;

[[noreturn]] void malformed(std::size_t line, const std::string& what) {
    throw ManifestError(
        ManifestError::Reason::Malformed,
        runtime::format("The release manifest is malformed (line {}: {})", line, what));
}

[[noreturn]] void malformed(const std::string& what) {
    throw ManifestError(ManifestError::Reason::Malformed,
                        runtime::format("The release manifest is malformed ({})", what));
}

// Cuts `text` into its lines after checking what holds for every line: each ends in
// "\n" (the last too), none is empty, and each is printable ASCII (no CR, no tab).
// At most `limit` lines are read.
std::vector<std::string_view> lines(std::string_view text, std::size_t limit) {
    // The size limit applies to the whole text even when only the first lines are read, so
    // readKeyId also refuses an oversized manifest.
    if (text.size() > kMaxManifestSize) {
        malformed(runtime::format("{} bytes, more than the {} a manifest may have", text.size(),
                                  kMaxManifestSize));
    }
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // With a limit of 2 the loop stops after two lines and leaves the rest unchecked; parse passes
    // text.size(), which the count of non-empty lines can never reach.
    while (start < text.size() && out.size() < limit) {
        const std::size_t end = text.find('\n', start);
        const std::size_t number = out.size() + 1;
        if (end == std::string_view::npos) {
            malformed(number, "no line end after the last line");
        }
        const std::string_view line = text.substr(start, end - start);
        if (line.empty()) {
            malformed(number, "an empty line");
        }
        for (const char c : line) {
            // If char is signed, bytes 0x80 and above are negative and fail the first test; if
            // unsigned, they fail the second, so either way only 0x20 to 0x7e pass.
            if (c < 0x20 || c > 0x7e) {
                malformed(number, runtime::format("a character other than printable ASCII ({})",
                                                  static_cast<int>(static_cast<unsigned char>(c))));
            }
        }
        out.push_back(line);
        start = end + 1;
    }
    // With the limits used here, only empty text gets this far, since any other text either yields
    // a line or throws.
    if (out.empty()) {
        malformed("the manifest is empty");
    }
    return out;
}

// The words of a line, split at single spaces; an empty word (two spaces, or a space
// at either end) breaks the format.
std::vector<std::string_view> words(std::string_view line, std::size_t number) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(' ', start);
        const std::string_view word =
            line.substr(start, end == std::string_view::npos ? line.npos : end - start);
        // Lines from lines() are never empty, so the result always holds at least one word; "a  b"
        // fails on its empty second word and "a " on its empty last one.
        if (word.empty()) {
            malformed(number, "words are separated by exactly one space");
        }
        out.push_back(word);
        if (end == std::string_view::npos) {
            return out;
        }
        start = end + 1;
    }
}

// A decimal number without sign or leading zeros that fits 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    // Example: "0" passes while "007" and "+7" fail here; "18446744073709551616" passes this test,
    // but from_chars reports it out of range, giving nullopt.
    if (text.empty() || (text.size() > 1 && text[0] == '0') ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void checkHeader(std::string_view line) {
    if (line == kHeader) {
        return;
    }
    if (line.substr(0, kHeaderWord.size()) == kHeaderWord) {
        malformed(1, runtime::format("format version \"{}\" is not known",
                                     line.substr(kHeaderWord.size())));
    }
    malformed(1, "not a release manifest");
}

std::string keyIdFrom(std::string_view line) {
    const auto parts = words(line, 2);
    if (parts.size() != 2 || parts[0] != "key") {
        malformed(2, "\"key\" and the signing key's id expected");
    }
    // The length is checked first, so fromHex only has to validate the digits; its decoded value
    // is discarded because the id is kept as text.
    if (parts[1].size() != kKeyIdDigits || !runtime::fromHex(parts[1], true)) {
        malformed(2, "a key id is 16 lower-case hexadecimal digits");
    }
    return std::string(parts[1]);
}

std::string canonical(std::string_view address) {
    return runtime::Uri::parse(address).toString();
}

} // namespace

std::string Manifest::readKeyId(std::string_view text) {
    // Reads only the header and key line, so this is fit for text whose signature has not yet been
    // verified.
    const auto head = lines(text, 2);
    checkHeader(head[0]);
    if (head.size() < 2) {
        malformed(2, "the key line is missing");
    }
    return keyIdFrom(head[1]);
}

Manifest Manifest::parse(std::string_view text) {
    const auto all = lines(text, text.size());
    checkHeader(all[0]);
    if (all.size() < 3) {
        malformed(all.size() + 1,
                  all.size() < 2 ? "the key line is missing" : "the serial line is missing");
    }
    Manifest manifest;
    manifest.keyId_ = keyIdFrom(all[1]);

    const auto serial = words(all[2], 3);
    if (serial.size() != 2 || serial[0] != "serial") {
        malformed(3, "\"serial\" and the release serial expected");
    }
    const auto number = decimal(serial[1]);
    if (!number) {
        malformed(3, "the serial is a decimal number below 2^64 without leading zeros");
    }
    manifest.serial_ = *number;

    for (std::size_t i = 3; i < all.size(); ++i) {
        const std::size_t line = i + 1;
        const auto parts = words(all[i], line);
        if (parts[0] != "payload") {
            malformed(line, runtime::format("\"{}\" is not a line the format knows", parts[0]));
        }
        if (parts.size() != 4) {
            malformed(line, "\"payload\", the address, the size and the SHA-256 expected");
        }
        Payload payload;
        try {
            payload.address = canonical(parts[1]);
        } catch (const runtime::Exception& error) {
            malformed(line, error.message());
        }
        // Requiring the written address to equal its canonical form allows one spelling per
        // address; any other spelling of a valid address is refused here.
        if (payload.address != parts[1]) {
            malformed(line, runtime::format("the address is written \"{}\" in its canonical form",
                                            payload.address));
        }
        const auto size = decimal(parts[2]);
        if (!size) {
            malformed(line, "the size is a decimal number below 2^64 without leading zeros");
        }
        payload.size = *size;
        const auto digest = runtime::fromHex(parts[3], true);
        // The length test also keeps the copy below within the fixed-size sha256 array.
        if (!digest || digest->size() != payload.sha256.size()) {
            malformed(line, "the SHA-256 is 64 lower-case hexadecimal digits");
        }
        std::copy(digest->begin(), digest->end(), payload.sha256.begin());
        // payloads_.size(), taken before the push_back, is the position the new entry is about to
        // get; a false second from emplace means the canonical address is already listed.
        if (!manifest.index_.emplace(payload.address, manifest.payloads_.size()).second) {
            malformed(line, runtime::format("{} is listed twice", payload.address));
        }
        manifest.payloads_.push_back(std::move(payload));
    }
    if (manifest.payloads_.empty()) {
        malformed("it lists no payload");
    }
    return manifest;
}

// The address is canonicalized the same way as the listed ones, so two spellings of one address
// find the same entry; text that cannot be parsed gives null instead of an exception. The pointer
// stays valid because payloads_ is not changed after parse.
const Payload* Manifest::find(std::string_view address) const {
    std::string key;
    try {
        key = canonical(address);
    } catch (const runtime::Exception&) {
        return nullptr;
    }
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &payloads_[found->second];
}

const Payload& Manifest::require(std::string_view address) const {
    if (const Payload* payload = find(address)) {
        return *payload;
    }
    // The error carries the address as it was asked for, not its canonical form.
    throw PayloadError(PayloadError::Reason::NotListed, std::string(address),
                       runtime::format("{} failed its integrity check: the release manifest does "
                                       "not list it",
                                       address));
}

} // namespace vx::release
