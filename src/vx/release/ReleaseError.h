// Why a release manifest or a payload is refused. The message says which file and
// what was wrong, in words fit for the "Error" box and the "OnError" callback.
#pragma once

#include "vx/Exception.h"

#include <string>

namespace vx::release {

// The manifest itself, or its signature, cannot be trusted.
class ManifestError : public VXException {
public:
    enum class Reason {
        Missing,      // not fetched
        Unsigned,     // no signature beside it
        Malformed,    // the text breaks the format (or is too large)
        UnknownKey,   // signed by a key this build does not hold
        BadSignature, // the signature does not verify (or is not 64 bytes)
        RolledBack,   // an older release than one this user has already seen
    };

    ManifestError(Reason reason, std::string message, std::exception_ptr cause = nullptr)
        : VXException(std::move(message), std::move(cause)), reason_(reason) {}

    Reason reason() const noexcept { return reason_; }

private:
    Reason reason_;
};

// A downloaded file does not match what the manifest lists for its address.
class PayloadError : public VXException {
public:
    enum class Reason {
        NotListed, // the manifest has no entry for the address
        TooShort,  // fewer bytes than the entry's size
        TooLong,   // more bytes than the entry's size
        Mismatch,  // the right size, another SHA-256
    };

    PayloadError(Reason reason, std::string address, std::string message)
        : VXException(std::move(message)), reason_(reason), address_(std::move(address)) {}

    Reason reason() const noexcept { return reason_; }
    // The address the file was fetched from.
    const std::string& address() const noexcept { return address_; }

private:
    Reason reason_;
    std::string address_;
};

} // namespace vx::release
