// TLS through Schannel: the handshake by InitializeSecurityContextW, records by
// EncryptMessage and DecryptMessage, the server's certificate checked by us (manual
// validation) with the system's chain engine and its SSL policy.
#include "runtime/net/TlsStream.h"

#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/Schannel.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace runtime::net {

namespace {

using win32::tls;

std::string hex32(std::uint32_t bits) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
        static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    return "0x" + toHex(bytes, sizeof bytes);
}

// SSPI answers with HRESULT-like codes that have texts in the system's table.
std::string describe(const char* call, SECURITY_STATUS status) {
    const auto bits = static_cast<std::uint32_t>(status);
    const std::string text = win32::systemMessage(bits);
    return text.empty() ? format("{}: {}", call, hex32(bits))
                        : format("{}: {}: {}", call, hex32(bits), text);
}

// SSPI's handles are structures, which the owners of Handle.h cannot hold.
class Credentials {
public:
    Credentials() = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials() {
        if (valid) {
            tls().sspi->FreeCredentialsHandle(&handle);
        }
    }
    CredHandle handle{};
    bool valid = false;
};

class Context {
public:
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() {
        if (valid) {
            tls().sspi->DeleteSecurityContext(&handle);
        }
    }
    CtxtHandle handle{};
    bool valid = false;
};

// A buffer SSPI allocated for us (ISC_REQ_ALLOCATE_MEMORY).
class ContextBuffer {
public:
    explicit ContextBuffer(void* buffer) noexcept : buffer_(buffer) {}
    ContextBuffer(const ContextBuffer&) = delete;
    ContextBuffer& operator=(const ContextBuffer&) = delete;
    ~ContextBuffer() {
        if (buffer_ != nullptr) {
            tls().sspi->FreeContextBuffer(buffer_);
        }
    }

private:
    void* buffer_;
};

using UniqueCertificate = win32::Unique<win32::CertificateTraits>;
using UniqueChain = win32::Unique<win32::CertificateChainTraits>;

// What the chain engine found, in words; revocation that could not be checked is
// not among these (the caller has taken it out).
std::string trustProblem(DWORD status) {
    if (status & CERT_TRUST_IS_REVOKED) {
        return "it has been revoked";
    }
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
        return "it is not signed by an authority this system trusts";
    }
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
        return "it has expired or is not valid yet";
    }
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
        return "its signature is not valid";
    }
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
        return "it is not meant for a server";
    }
    return "its chain of authorities is not valid";
}

std::string policyProblem(DWORD error) {
    switch (static_cast<std::uint32_t>(error)) {
    case static_cast<std::uint32_t>(CERT_E_CN_NO_MATCH):
        return "it was issued for another host name";
    case static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT):
    case static_cast<std::uint32_t>(CERT_E_CHAINING):
        return "it is not signed by an authority this system trusts";
    case static_cast<std::uint32_t>(CERT_E_EXPIRED):
        return "it has expired or is not valid yet";
    case static_cast<std::uint32_t>(CRYPT_E_REVOKED):
        return "it has been revoked";
    case static_cast<std::uint32_t>(CERT_E_WRONG_USAGE):
        return "it is not meant for a server";
    default:
        return "the system's SSL policy refuses it";
    }
}

class SchannelStream final : public Stream {
public:
    SchannelStream(Socket socket, const std::string& host)
        : socket_(std::move(socket)), host_(host), target_(win32::widen(host)),
          incoming_(incomingSize) {}

    ~SchannelStream() override { close(); }

    void handshake(double timeoutSeconds);
    void checkCertificate();

    void sendAll(std::string_view bytes, double timeoutSeconds) override;
    std::size_t receive(char* buffer, std::size_t size, double timeoutSeconds) override;
    void close() noexcept override;

private:
    // Moves what is left of the input to the front and receives more behind it.
    // Returns 0 when the server has closed the connection.
    std::size_t receiveMore(double timeoutSeconds);
    // Decrypts one record at start_; on success its plaintext is in plain_.
    SECURITY_STATUS decryptRecord();

    // A TLS record is at most 16 KiB of data with up to 2 KiB of expansion and its
    // 5-byte header; the input holds a few, so that one receive can bring in several.
    static constexpr std::size_t incomingSize = 96 * 1024;

    Socket socket_;
    std::string host_;
    std::wstring target_;
    Credentials credentials_;
    Context context_;
    SecPkgContext_StreamSizes sizes_{};
    // Received bytes not yet decrypted are [start_, end_). Records are decrypted in
    // place, so the plaintext not yet handed out (plain_, plainSize_) lies in here
    // too, before start_; the input moves only once that is all handed out.
    std::vector<char> incoming_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    const char* plain_ = nullptr;
    std::size_t plainSize_ = 0;
    std::vector<char> outgoing_;
    bool ended_ = false;
};

void SchannelStream::handshake(double timeoutSeconds) {
    const auto& sspi = *tls().sspi;
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    // TLS 1.2 named outright: Windows 7 offers it only to programs that ask for it.
    settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // The certificate is checked below, with the chain's own trust status as well as
    // the policy; no client certificate is ever offered.
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry{};
    SECURITY_STATUS status = sspi.AcquireCredentialsHandleW(
        nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &settings,
        nullptr, nullptr, &credentials_.handle, &expiry);
    if (status != SEC_E_OK) {
        throw Exception(format("Cannot start TLS for {}: {}", socket_.peer(),
                               describe("AcquireCredentialsHandleW", status)));
    }
    credentials_.valid = true;

    const ULONG wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                         ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                         ISC_REQ_MANUAL_CRED_VALIDATION;
    bool askedForCertificate = false;
    for (;;) {
        const bool first = !context_.valid;
        SecBuffer inBuffers[2] = {
            {static_cast<ULONG>(end_ - start_), SECBUFFER_TOKEN, incoming_.data() + start_},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in{SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outBuffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc out{SECBUFFER_VERSION, 1, outBuffers};
        ULONG granted = 0;
        status = sspi.InitializeSecurityContextW(
            &credentials_.handle, first ? nullptr : &context_.handle,
            const_cast<wchar_t*>(target_.c_str()), wanted, 0, 0, first ? nullptr : &in, 0,
            &context_.handle, &out, &granted, nullptr);
        const ContextBuffer token(outBuffers[0].pvBuffer);
        if (first && !FAILED(status)) {
            context_.valid = true;
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (receiveMore(timeoutSeconds) == 0) {
                throw Exception(
                    format("{} closed the connection during the TLS handshake", socket_.peer()));
            }
            continue;
        }
        // Also after a failure: what Schannel wrote then is the alert that tells the
        // server why.
        if (outBuffers[0].pvBuffer != nullptr && outBuffers[0].cbBuffer > 0) {
            try {
                socket_.sendAll(std::string_view(static_cast<const char*>(outBuffers[0].pvBuffer),
                                                 outBuffers[0].cbBuffer),
                                timeoutSeconds);
            } catch (const Exception&) {
                if (!FAILED(status)) {
                    throw;
                }
            }
        }
        if (FAILED(status)) {
            throw Exception(format("The TLS handshake with {} failed: {}", socket_.peer(),
                                   describe("InitializeSecurityContextW", status)));
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The server asks for a client certificate: the same input again, going
            // on without one (once; a server that insists is refused).
            if (askedForCertificate) {
                throw Exception(format("{} wants a client certificate, which this program has "
                                       "none of",
                                       socket_.peer()));
            }
            askedForCertificate = true;
            continue;
        }
        if (!first) {
            start_ =
                inBuffers[1].BufferType == SECBUFFER_EXTRA ? end_ - inBuffers[1].cbBuffer : end_;
        }
        if (status == SEC_E_OK) {
            break; // bytes after the handshake are the first records, kept for receive()
        }
        if (status != SEC_I_CONTINUE_NEEDED) {
            throw Exception(format("The TLS handshake with {} failed: {}", socket_.peer(),
                                   describe("InitializeSecurityContextW", status)));
        }
        if (start_ == end_ && receiveMore(timeoutSeconds) == 0) {
            throw Exception(
                format("{} closed the connection during the TLS handshake", socket_.peer()));
        }
    }
    status = sspi.QueryContextAttributesW(&context_.handle, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) {
        throw Exception(format("Cannot use the TLS connection to {}: {}", socket_.peer(),
                               describe("QueryContextAttributesW", status)));
    }
    outgoing_.resize(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
}

void SchannelStream::checkCertificate() {
    const auto& api = tls();
    PCCERT_CONTEXT presented = nullptr;
    const SECURITY_STATUS status = api.sspi->QueryContextAttributesW(
        &context_.handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &presented);
    const UniqueCertificate certificate(presented);
    if (status != SEC_E_OK || presented == nullptr) {
        throw CertificateError(format("{} presented no certificate", socket_.peer()));
    }

    CERT_CHAIN_PARA chainPara{};
    // Up to the fields Windows 7 knows; later systems take the shorter form too.
    chainPara.cbSize = offsetof(CERT_CHAIN_PARA, pStrongSignPara);
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH),
                      const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                      const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = sizeof usages / sizeof usages[0];
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // Fetching revocation lists for the whole chain stops after this many
    // milliseconds; a list that could not be had then does not fail the download.
    chainPara.dwUrlRetrievalTimeout = 15000;
    PCCERT_CHAIN_CONTEXT found = nullptr;
    if (!api.getCertificateChain(nullptr, presented, nullptr, presented->hCertStore, &chainPara,
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                     CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                                 nullptr, &found)) {
        const DWORD error = GetLastError();
        throw CertificateError(
            format("Cannot check the certificate of {} ({})", socket_.peer(),
                   win32::describeSystemError("CertGetCertificateChain", error)));
    }
    const UniqueChain chain(found);

    // Revocation is checked where a certificate names where to ask; a place that
    // cannot be reached is not a revocation, as with the system's own clients.
    constexpr DWORD revocationUnknown =
        CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    // The chain's own verdict counts too: Wine's SSL policy passes a certificate
    // whose authority is unknown.
    const DWORD trust = found->TrustStatus.dwErrorStatus & ~revocationUnknown;
    if (trust != 0) {
        throw CertificateError(format("The certificate of {} is refused: {} (trust status {})",
                                      socket_.peer(), trustProblem(trust), hex32(trust)));
    }

    HTTPSPolicyCallbackData ssl{};
    ssl.cbStruct = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // Revocation has been judged above from the chain (revoked: refused; unknown:
    // let through); Wine's policy would fail an unknown status whatever the flags.
    // The value is wininet.h's SECURITY_FLAG_IGNORE_REVOCATION.
    constexpr DWORD ignoreRevocation = 0x00000080;
    ssl.fdwChecks = ignoreRevocation;
    ssl.pwszServerName = const_cast<wchar_t*>(target_.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!api.verifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, found, &policy, &verdict)) {
        const DWORD error = GetLastError();
        throw CertificateError(
            format("Cannot check the certificate of {} ({})", socket_.peer(),
                   win32::describeSystemError("CertVerifyCertificateChainPolicy", error)));
    }
    if (verdict.dwError != 0) {
        throw CertificateError(format("The certificate of {} is refused: {} (SSL policy {})",
                                      socket_.peer(), policyProblem(verdict.dwError),
                                      hex32(static_cast<std::uint32_t>(verdict.dwError))));
    }
}

void SchannelStream::sendAll(std::string_view bytes, double timeoutSeconds) {
    char* const out = outgoing_.data();
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), sizes_.cbMaximumMessage);
        std::memcpy(out + sizes_.cbHeader, bytes.data(), n);
        SecBuffer buffers[4] = {
            {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, out},
            {static_cast<ULONG>(n), SECBUFFER_DATA, out + sizes_.cbHeader},
            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, out + sizes_.cbHeader + n},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = tls().sspi->EncryptMessage(&context_.handle, 0, &message, 0);
        if (status != SEC_E_OK) {
            throw Exception(format("Sending to {} failed: {}", socket_.peer(),
                                   describe("EncryptMessage", status)));
        }
        // The record is header, data and trailer as long as each came out; closed up,
        // so that it leaves in one send.
        char* end = out + buffers[0].cbBuffer;
        for (const SecBuffer& part : {buffers[1], buffers[2]}) {
            if (part.pvBuffer != end) {
                std::memmove(end, part.pvBuffer, part.cbBuffer);
            }
            end += part.cbBuffer;
        }
        socket_.sendAll(std::string_view(out, static_cast<std::size_t>(end - out)), timeoutSeconds);
        bytes.remove_prefix(n);
    }
}

std::size_t SchannelStream::receiveMore(double timeoutSeconds) {
    if (start_ > 0) {
        std::memmove(incoming_.data(), incoming_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == incoming_.size()) {
        throw Exception(format("{} sent a TLS record larger than TLS allows", socket_.peer()));
    }
    const std::size_t got =
        socket_.receive(incoming_.data() + end_, incoming_.size() - end_, timeoutSeconds);
    end_ += got;
    return got;
}

SECURITY_STATUS SchannelStream::decryptRecord() {
    SecBuffer buffers[4] = {
        {static_cast<ULONG>(end_ - start_), SECBUFFER_DATA, incoming_.data() + start_},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    ULONG quality = 0;
    const SECURITY_STATUS status =
        tls().sspi->DecryptMessage(&context_.handle, &message, 0, &quality);
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
        return status;
    }
    std::size_t extra = 0;
    for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA) {
            plain_ = static_cast<const char*>(b.pvBuffer);
            plainSize_ = b.cbBuffer;
        } else if (b.BufferType == SECBUFFER_EXTRA) {
            extra = b.cbBuffer;
        }
    }
    start_ = end_ - extra;
    return status;
}

std::size_t SchannelStream::receive(char* buffer, std::size_t size, double timeoutSeconds) {
    std::size_t given = 0;
    for (;;) {
        if (plainSize_ > 0) {
            const std::size_t n = std::min(size - given, plainSize_);
            std::memcpy(buffer + given, plain_, n);
            plain_ += n;
            plainSize_ -= n;
            given += n;
            if (given == size) {
                return given;
            }
        }
        if (ended_) {
            return given;
        }
        // Whole records already here are handed out with the rest; a wait for more
        // comes only when there is nothing to hand out.
        if (start_ < end_) {
            const SECURITY_STATUS status = decryptRecord();
            if (status == SEC_E_OK) {
                continue;
            }
            if (status == SEC_I_CONTEXT_EXPIRED) {
                ended_ = true; // the server's close_notify
                continue;
            }
            if (status == SEC_I_RENEGOTIATE) {
                throw Exception(format("{} asked to renegotiate TLS, which this client does not "
                                       "do",
                                       socket_.peer()));
            }
            if (status != SEC_E_INCOMPLETE_MESSAGE) {
                throw Exception(format("Receiving from {} failed: {}", socket_.peer(),
                                       describe("DecryptMessage", status)));
            }
        }
        if (given > 0) {
            return given;
        }
        if (receiveMore(timeoutSeconds) == 0) {
            if (start_ != end_) {
                throw Exception(format("{} closed the connection in the middle of a TLS record",
                                       socket_.peer()));
            }
            // Closed without close_notify, as many servers do: where an HTTP body
            // ends is for HTTP's own framing to say, and it does.
            ended_ = true;
            return 0;
        }
    }
}

void SchannelStream::close() noexcept {
    socket_.close();
    ended_ = true;
    plainSize_ = 0;
}

} // namespace

bool tlsSupported() noexcept {
    return true;
}

std::unique_ptr<Stream> secure(Socket socket, const std::string& host, double timeoutSeconds) {
    auto stream = std::make_unique<SchannelStream>(std::move(socket), host);
    stream->handshake(timeoutSeconds);
    stream->checkCertificate();
    return stream;
}

} // namespace runtime::net
