// The system's TLS (Schannel, through SSPI) and its certificate checks (CryptoAPI) for
// the program.
//
// Neither secur32.dll nor crypt32.dll is imported: neither is among the libraries
// Windows 7 always takes from its own folder (KnownDLLs), and an import is resolved
// before the program's first line runs, so a copy planted beside a downloaded program
// would be loaded in its place. As with CNG (Bcrypt.h), the functions come from the
// system folder's copies, loaded on first use.
#pragma once

#define SECURITY_WIN32
// The chain's parameters with their time-out for fetching revocation lists.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS

#include <windows.h>

#include <wincrypt.h>

#include <schannel.h>
#include <security.h>

namespace runtime::win32 {

struct Tls {
    // SSPI's functions (AcquireCredentialsHandleW, InitializeSecurityContextW,
    // EncryptMessage, DecryptMessage, ...), as secur32.dll hands them out.
    const SecurityFunctionTableW* sspi;
    decltype(&CertGetCertificateChain) getCertificateChain;
    decltype(&CertVerifyCertificateChainPolicy) verifyCertificateChainPolicy;
    decltype(&CertFreeCertificateChain) freeCertificateChain;
    decltype(&CertFreeCertificateContext) freeCertificateContext;
};

// Loaded by the first call (any thread). Throws runtime::Exception when a library or
// one of its functions is missing.
const Tls& tls();

struct CertificateTraits {
    using value_type = PCCERT_CONTEXT;
    static PCCERT_CONTEXT invalid() noexcept { return nullptr; }
    static void close(PCCERT_CONTEXT c) noexcept { tls().freeCertificateContext(c); }
};

struct CertificateChainTraits {
    using value_type = PCCERT_CHAIN_CONTEXT;
    static PCCERT_CHAIN_CONTEXT invalid() noexcept { return nullptr; }
    static void close(PCCERT_CHAIN_CONTEXT c) noexcept { tls().freeCertificateChain(c); }
};

} // namespace runtime::win32
