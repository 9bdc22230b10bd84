// A secp256k1 key of OpenSSL's, an implementation other than the program's: it signs SHA-1
// digests the way validators check them. OpenSSL's headers clash with the program's (both name a
// global UI), so the definitions are compiled in one source file per test program that defines
// ZORVIK_OPENSSL_KEY_IMPL before including this header.
#pragma once

#include <string>

class TOpenSslKey {
public:
    // AScalarHex: the private scalar, big-endian hex (1 <= d < n).
    explicit TOpenSslKey(const std::string& AScalarHex);
    ~TOpenSslKey();
    TOpenSslKey(const TOpenSslKey&) = delete;
    TOpenSslKey& operator=(const TOpenSslKey&) = delete;

    // 130 lower-case hex digits: 04, X, Y.
    const std::string& PublicKey() const { return FPublic; }
    // "0x" and the last 40 digits of the public key.
    std::string Address() const { return "0x" + FPublic.substr(90); }
    // The DER signature of AMessage's SHA-1 digest, lower-case hex.
    std::string Sign(const std::string& AMessage) const;

private:
    void* FKey = nullptr;  // EVP_PKEY
    std::string FPublic;
};

#ifdef ZORVIK_OPENSSL_KEY_IMPL
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <vector>

namespace {
std::string OpenSslHex(const unsigned char* AData, size_t ASize) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < ASize; ++i) {
        out += kDigits[AData[i] >> 4];
        out += kDigits[AData[i] & 15];
    }
    return out;
}
}  // namespace

TOpenSslKey::TOpenSslKey(const std::string& AScalarHex) {
    BIGNUM* d = nullptr;
    BN_hex2bn(&d, AScalarHex.c_str());
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp256k1);
    EC_POINT* q = EC_POINT_new(group);
    EC_POINT_mul(group, q, d, nullptr, nullptr, nullptr);
    unsigned char pub[65];
    EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr);
    FPublic = OpenSslHex(pub, sizeof pub);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    FKey = key;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EC_POINT_free(q);
    EC_GROUP_free(group);
    BN_free(d);
}

TOpenSslKey::~TOpenSslKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(FKey)); }

std::string TOpenSslKey::Sign(const std::string& AMessage) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::vector<unsigned char> sig(80);
    size_t len = sig.size();
    EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, static_cast<EVP_PKEY*>(FKey));
    EVP_DigestSign(md, sig.data(), &len, reinterpret_cast<const unsigned char*>(AMessage.data()),
                   AMessage.size());
    EVP_MD_CTX_free(md);
    return OpenSslHex(sig.data(), len);
}
#endif
