// ECDSA P-256 verification through OpenSSL 3: the key from its raw point
// (EVP_PKEY_fromdata, which refuses a point off the curve), the raw r||s re-encoded
// as the DER structure OpenSSL verifies.
#include "runtime/crypto/EcdsaP256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace runtime::crypto {

namespace {

template <class T, void (*F)(T*)> struct Free {
    void operator()(T* p) const noexcept { F(p); }
};
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG, ECDSA_SIG_free>>;

// OpenSSL keeps its errors in a per-thread queue; a failure here is answered by our own
// error or result, so leave nothing queued for the next caller to trip over.
struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
};

Key importKey(const P256PublicKey& point) {
    unsigned char encoded[65];
    encoded[0] = 0x04;
    std::copy(point.begin(), point.end(), encoded + 1);
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded),
        OSSL_PARAM_construct_end(),
    };
    const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        throw CryptoError("the P-256 public key cannot be imported (not a point of the curve?)");
    }
    return Key(key);
}

} // namespace

bool verifyP256(const P256PublicKey& key, const Sha256Digest& digest, std::string_view signature) {
    if (signature.size() != 64) {
        return false;
    }
    const ClearErrors clear;
    const Key publicKey = importKey(key);

    const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
    Signature parts(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
    if (!parts || r == nullptr || s == nullptr || ECDSA_SIG_set0(parts.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        throw CryptoError("cannot hold an ECDSA signature (OpenSSL)");
    }
    const int derSize = i2d_ECDSA_SIG(parts.get(), nullptr);
    if (derSize <= 0) {
        throw CryptoError("cannot encode an ECDSA signature (OpenSSL)");
    }
    std::vector<unsigned char> der(static_cast<std::size_t>(derSize));
    unsigned char* out = der.data();
    i2d_ECDSA_SIG(parts.get(), &out);

    const KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey.get(), nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
        throw CryptoError("cannot start an ECDSA verification (OpenSSL)");
    }
    // 1 verified, 0 did not; below 0 the signature could not be read, which for a
    // structure of our own making means r or s is out of range: not verified either.
    return EVP_PKEY_verify(context.get(), der.data(), der.size(), digest.data(), digest.size()) ==
           1;
}

} // namespace runtime::crypto
