// Shared pieces of the curve tests: the secp256k1 parameters, scalars as
// bytes, and libsecp256k1 as the independent reference for points.
#pragma once

#include <secp256k1.h>

#include <cstdint>
#include <string>

#include "../../../tools/chaingen/SplitMix.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Multipliers.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Curve.h"
#include "support/CryptoTestHelpers.h"

inline const IX9ECParameters& Secp256k1() {
    static const IX9ECParameters params = TCustomNamedCurves::GetByName("secp256k1");
    return params;
}

inline const TBigInteger& CurveN() { return TSecP256K1Curve::N(); }

// A scalar as 32 big-endian bytes (0 <= k < 2^256).
inline TBytes Scalar32(const TBigInteger& AK) {
    TBytes raw = AK.ToByteArrayUnsigned();
    TBytes out(32, 0);
    std::copy(raw.end() - long(std::min<size_t>(raw.size(), 32)), raw.end(),
              out.end() - long(std::min<size_t>(raw.size(), 32)));
    return out;
}

// A uniformly drawn 256-bit value from the seeded generator.
inline TBigInteger Random256(uint64_t& AState) {
    TBytes bytes(32);
    for (size_t i = 0; i < 32; i += 8) {
        uint64_t v = SplitMix64(AState);
        for (size_t j = 0; j < 8; ++j) bytes[i + j] = uint8_t(v >> (8 * j));
    }
    return TBigInteger(1, bytes);
}

// A random scalar in [1, n-1].
inline TBigInteger RandomScalar(uint64_t& AState) {
    for (;;) {
        TBigInteger k = Random256(AState);
        if (k.GetSignValue() > 0 && k.CompareTo(CurveN()) < 0) return k;
    }
}

// libsecp256k1 in one context for the whole test program.
class TSecpOracle {
public:
    static secp256k1_context* Ctx() {
        static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        return ctx;
    }
    // The 65-byte encoding of a pubkey.
    static TBytes Serialize(const secp256k1_pubkey& AKey) {
        TBytes out(65);
        size_t len = out.size();
        secp256k1_ec_pubkey_serialize(Ctx(), out.data(), &len, &AKey, SECP256K1_EC_UNCOMPRESSED);
        return out;
    }
    // k*G as 65 bytes; "" (empty) when k mod n = 0. Any 0 <= k < 2^256.
    static TBytes MulG(const TBigInteger& AK) {
        TBytes k = Scalar32(AK.Mod(CurveN()));
        secp256k1_pubkey key;
        if (!secp256k1_ec_pubkey_create(Ctx(), &key, k.data())) return {};
        return Serialize(key);
    }
    // k*P for P given as an encoding; empty when k mod n = 0 or P is refused.
    static TBytes Mul(const TBytes& AP, const TBigInteger& AK) {
        secp256k1_pubkey key;
        if (!secp256k1_ec_pubkey_parse(Ctx(), &key, AP.data(), AP.size())) return {};
        TBytes k = Scalar32(AK.Mod(CurveN()));
        if (!secp256k1_ec_pubkey_tweak_mul(Ctx(), &key, k.data())) return {};
        return Serialize(key);
    }
    // P + Q of two 65-byte encodings (either may be empty = infinity); empty
    // when the sum is infinity.
    static TBytes Sum(const TBytes& AP, const TBytes& AQ) {
        if (AP.empty()) return AQ;
        if (AQ.empty()) return AP;
        secp256k1_pubkey p, q, r;
        if (!secp256k1_ec_pubkey_parse(Ctx(), &p, AP.data(), AP.size()) ||
            !secp256k1_ec_pubkey_parse(Ctx(), &q, AQ.data(), AQ.size())) {
            return {};
        }
        const secp256k1_pubkey* ins[2] = {&p, &q};
        if (!secp256k1_ec_pubkey_combine(Ctx(), &r, ins, 2)) return {};
        return Serialize(r);
    }
    // Whether libsecp256k1 accepts the encoding as a public key.
    static bool Parses(const TBytes& AEncoded) {
        if (AEncoded.empty()) return false;  // the library aborts on a null input
        secp256k1_pubkey key;
        return secp256k1_ec_pubkey_parse(Ctx(), &key, AEncoded.data(), AEncoded.size()) == 1;
    }
};

// Our point's uncompressed encoding, or empty for the point at infinity (as
// the oracle writes it).
inline TBytes Encoded(const IECPoint& AP) {
    return AP->IsInfinity() ? TBytes() : AP->GetEncoded(false);
}
