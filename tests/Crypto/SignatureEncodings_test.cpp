// The signature encodings: DER round trip against OpenSSL's encoder, the
// strict decoding (one byte form per signature), the value range checks and
// the fixed-width plain form.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <random>
#include <string>

#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.SignatureEncodings.h"
#include "support/CryptoTestHelpers.h"

namespace {

// Returns one order, parsed once from base-16 text on the first call; the round-trip values are
// reduced modulo it so that every Encode and Decode below sees components inside the range it
// accepts.
const TBigInteger& N() {
    static const TBigInteger n("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",
                               16);
    return n;
}

// OpenSSL's DER form of (r, s).
TBytes OpenSslDer(const TBigInteger& AR, const TBigInteger& AS) {
    // Builds the reference DER through OpenSSL: each integer travels as hexadecimal text into a
    // BIGNUM, ECDSA_SIG_set0 hands both to the signature, and i2d_ECDSA_SIG allocates the output
    // buffer. That buffer is copied into TBytes and then freed together with the signature.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = nullptr;
    BIGNUM* s = nullptr;
    BN_hex2bn(&r, AR.ToString(16).c_str());
    BN_hex2bn(&s, AS.ToString(16).c_str());
    ECDSA_SIG_set0(sig, r, s);
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    TBytes out(der, der + length);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

TEST(StandardDsaEncoding, RoundTripMatchesOpenSsl) {
    // The fixed seed makes all 300 cases repeat on every run, so a failure reported with r in hex
    // can be reproduced.
    std::mt19937_64 rng(7);
    TStandardDsaEncoding encoding;
    for (int i = 0; i < 300; ++i) {
        // Lengths from 1 bit to 256 bits, so both short and 33-byte integers occur.
        const int bits = 1 + int(rng() % 256);
        TBytes raw(32);
        for (auto& b : raw) b = uint8_t(rng());
        // r keeps only the top bits of the 32 random bytes. With bits = 9, ShiftRight(247) leaves
        // a value below 512, so its DER integer takes two bytes. With bits = 256 and the top bit
        // set, DER adds a leading 00 byte, which makes 33. s reads the same bytes reversed.
        TBigInteger r = TBigInteger(1, raw).ShiftRight(256 - bits).Mod(N());
        TBigInteger s = TBigInteger(1, TBytes(raw.rbegin(), raw.rend())).Mod(N());
        const TBytes der = encoding.Encode(N(), r, s);
        // ASSERT stops at the first mismatch, so the decode checks never run on an encoding that
        // already differs from OpenSSL's.
        ASSERT_EQ(Hex(der), Hex(OpenSslDer(r, s))) << r.ToString(16);
        const auto decoded = encoding.Decode(N(), der);
        EXPECT_EQ(decoded[0], r);
        EXPECT_EQ(decoded[1], s);
    }
}

TEST(StandardDsaEncoding, StrictDecodingRefusesEveryOtherForm) {
    TStandardDsaEncoding encoding;
    // 3006 020101 020102 is (1, 2).
    EXPECT_EQ(encoding.Decode(N(), FromHex("3006020101020102"))[1], TBigInteger::Two());
    // The order in hex behind a 00 byte is 33 bytes, the minimal DER content for a positive
    // integer whose top bit is set. It builds an r equal to n and the oversized sequence.
    const std::string n = "00" + N().ToString(16);
    const struct {
        const char* Why;
        std::string Der;
    } refused[] = {
        {"empty", ""},
        {"redundant leading zero in r", "300702020001020102"},
        {"long-form sequence length", "3081060201010201 02"},
        {"trailing byte", "300602010102010200"},
        {"three elements", "3009020101020102020103"},
        {"one element", "3003020101"},
        {"negative r", "30060201ff020102"},
        {"r equal to n", "302602" + std::string("21") + n + "020101"},
        {"element not an integer", "3006040101020102"},
        {"not a sequence", "020101"},
        {"set instead of sequence", "3106020101020102"},
        {"truncated", "30060201010201"},
        {"empty integer", "30050200020102"},
        {"longer than any signature", "3049" + std::string("0221") + n + "0221" + n + "020100"},
    };
    for (const auto& c : refused) {
        // Every malformed form must throw ETesselException or a subclass of it, and Why names the
        // case that failed.
        EXPECT_THROW(encoding.Decode(N(), FromHex(c.Der)), ETesselException) << c.Why;
    }
    // Structural faults and empty input share one message. A negative integer that parses
    // correctly is reported instead as a range failure on the argument named x.
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [&] { encoding.Decode(N(), FromHex("3009020101020102020103")); }),
              "Malformed signature, \"encoding\"");
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { encoding.Decode(N(), {}); }),
              "Malformed signature, \"encoding\"");
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [&] { encoding.Decode(N(), FromHex("30060201ff020102")); }),
              "Value out of range, \"x\"");
    // Zero passes the encoding; the ECDSA check refuses it.
    EXPECT_EQ(encoding.Decode(N(), FromHex("3006020100020100"))[0], TBigInteger::Zero());
}

TEST(StandardDsaEncoding, EncodeChecksTheRange) {
    TStandardDsaEncoding encoding;
    // With an order given, a component equal to the order is refused, and so is a negative s.
    EXPECT_EQ(
        MessageOf<EArgumentTesselException>([&] { encoding.Encode(N(), N(), TBigInteger::One()); }),
        "Value out of range, \"x\"");
    EXPECT_THROW(encoding.Encode(N(), TBigInteger::One(), TBigInteger::ValueOf(-1)),
                 EArgumentTesselException);
    // Without an order only the sign is checked.
    EXPECT_EQ(Hex(encoding.Encode(TBigInteger(), N(), TBigInteger::One())),
              "3026022100" + N().ToString(16) + "020101");
}

TEST(PlainDsaEncoding, FixedWidthHalves) {
    TPlainDsaEncoding plain;
    // Each half is left-padded to 32 bytes: r = 1 becomes 62 zero hex digits followed by 01, and n
    // - 1 already fills its 64 hex digits.
    const TBytes encoded = plain.Encode(N(), TBigInteger::One(), N().Subtract(TBigInteger::One()));
    ASSERT_EQ(encoded.size(), 64u);
    EXPECT_EQ(Hex(encoded),
              std::string(62, '0') + "01" + N().Subtract(TBigInteger::One()).ToString(16));
    const auto decoded = plain.Decode(N(), encoded);
    EXPECT_EQ(decoded[0], TBigInteger::One());
    EXPECT_EQ(decoded[1], N().Subtract(TBigInteger::One()));
    // An all-zero input passes. 63 bytes fail the length check, and 64 bytes of FF, a value above
    // the order, fail the range check.
    EXPECT_EQ(plain.Decode(N(), TBytes(64, 0))[0], TBigInteger::Zero());
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { plain.Decode(N(), TBytes(63, 1)); }),
              "Encoding has incorrect length, \"encoding\"");
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { plain.Decode(N(), TBytes(64, 0xFF)); }),
              "Value out of range, \"x\"");
    // The Schnorr plain form yields the same bytes as the DSA plain form for the same pair.
    TPlainSchnorrEncoding schnorr;
    EXPECT_EQ(schnorr.Encode(N(), TBigInteger::One(), TBigInteger::Two()),
              plain.Encode(N(), TBigInteger::One(), TBigInteger::Two()));
}

}  // namespace
