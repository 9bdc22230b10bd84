// The signer registry, the digest signer and the ECDSA signer: names, aliases
// and identifiers, the failure messages, the modes of the digest signer, the
// range checks of verification, and the r + n comparison of the projective
// check (a point built with OpenSSL whose x lies above n).

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <functional>
#include <set>
#include <string>

#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"
#include "Crypto/Tessel/Tessel.ECDsaSigner.h"
#include "Crypto/Tessel/Tessel.ECKeyPairGenerator.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.ScalarModN.h"
#include "Crypto/Tessel/Tessel.SignerUtilities.h"
#include "support/CryptoTestHelpers.h"

namespace {

IECDomainParameters Domain() {
    const IX9ECParameters curve = TCustomNamedCurves::GetByName("secp256k1");
    return std::make_shared<TECDomainParameters>(curve->Curve(), curve->G(), curve->N(),
                                                 curve->H());
}

IAsymmetricCipherKeyPair Pair(const std::string& APhrase) {
    TECKeyPairGenerator generator("ECDSA");
    generator.Init(
        std::make_shared<TECKeyGenerationParameters>(Domain(), std::make_shared<TSecureRandom>()));
    return generator.GeneratePhraseKeyPair(APhrase);
}

TBytes Bytes(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

TEST(SignerUtilities, TablesHoldEveryNameAndIdentifier) {
    const auto& algorithms = TSignerUtilities::Algorithms();
    EXPECT_EQ(algorithms.size(), 212u);
    int dotted = 0;
    for (const auto& [key, canonical] : algorithms) {
        if (key[0] >= '0' && key[0] <= '9') {
            ++dotted;
        } else {
            EXPECT_EQ(key, [&] {
                std::string upper = key;
                for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
                return upper;
            }()) << key;
        }
    }
    // The object identifiers among the keys (the rest are upper-case names).
    EXPECT_EQ(dotted, 25);
    EXPECT_EQ(TSignerUtilities::Oids().size(), 19u);
    const std::pair<const char*, const char*> samples[] = {
        {"RAWDSA", "NONEwithDSA"},
        {"SHA/DSA", "SHA-1withDSA"},
        {"1.3.14.3.2.27", "SHA-1withDSA"},
        {"2.16.840.1.101.3.4.3.4", "SHA-512withDSA"},
        {"ECDSA", "SHA-1withECDSA"},
        {"1.3.36.3.3.2.1", "SHA-1withECDSA"},
        {"ECDSAWITHSHA-384", "SHA-384withECDSA"},
        {"1.2.840.10045.4.3.2", "SHA-256withECDSA"},
        {"CVC-ECDSAWITHSHA-512", "SHA-512withCVC-ECDSA"},
        {"0.4.0.127.0.7.2.2.2.2.5", "SHA-512withCVC-ECDSA"},
        {"0.4.0.127.0.7.1.1.4.1.6", "RIPEMD160withPLAIN-ECDSA"},
        {"SHA-256WITHECNR", "SHA-256withECNR"},
        {"ED25519BLAKE2BPH", "Ed25519Blake2Bph"},
        {"SHA-1/ECSCHNORR/SIPA", "SHA-1withECSCHNORRSIPA"},
        {"ECSCHNORRSIPAWITHRIPEMD160", "RIPEMD160withECSCHNORRSIPA"},
    };
    for (const auto& [key, canonical] : samples) {
        ASSERT_TRUE(algorithms.count(key)) << key;
        EXPECT_EQ(algorithms.at(key), canonical) << key;
    }
    EXPECT_EQ(TSignerUtilities::GetObjectIdentifier("sha-1withecdsa")->Id(), "1.2.840.10045.4.1");
    EXPECT_EQ(TSignerUtilities::GetObjectIdentifier("SHA512WITHPLAIN-ECDSA")->Id(),
              "0.4.0.127.0.7.1.1.4.1.5");
    EXPECT_EQ(TSignerUtilities::GetObjectIdentifier("SHA-256withDSA"), nullptr);
    EXPECT_EQ(TSignerUtilities::GetEncodingName(
                  std::make_shared<TDerObjectIdentifier>("1.2.840.10045.4.3.3")),
              "SHA-384withECDSA");
    EXPECT_EQ(TSignerUtilities::GetEncodingName(std::make_shared<TDerObjectIdentifier>("1.2.3")),
              "");
    EXPECT_EQ(
        MessageOf<EArgumentNilTesselException>([] { TSignerUtilities::GetObjectIdentifier(""); }),
        "Mechanism Cannot be Nil");
}

TEST(SignerUtilities, GetSigner) {
    const auto pair = Pair("registry phrase");
    const TBytes message = Bytes("registry message");
    // Every spelling of the program's mechanism gives a signer whose signatures
    // the canonical one verifies.
    for (const char* name : {"SHA-1withECDSA", "sha-1withecdsa", "SHA1withECDSA", "ECDSA",
                             "1.2.840.10045.4.1", "1.3.36.3.3.2.1"}) {
        const auto signer = TSignerUtilities::GetSigner(name);
        EXPECT_EQ(signer->GetAlgorithmName(), "SHA1withECDSA") << name;
        signer->Init(true, pair->Private());
        signer->BlockUpdate(message, 0, int32_t(message.size()));
        const TBytes signature = signer->GenerateSignature();
        const auto verifier = TSignerUtilities::GetSigner("SHA-1withECDSA");
        verifier->Init(false, pair->Public());
        verifier->BlockUpdate(message, 0, int32_t(message.size()));
        EXPECT_TRUE(verifier->VerifySignature(signature)) << name;
    }
    EXPECT_EQ(TSignerUtilities::GetSigner("SHA-256withECDSA")->GetAlgorithmName(),
              "SHA2_256withECDSA");
    // The plain form: 64 bytes, r then s.
    const auto plain = TSignerUtilities::InitSigner("SHA-256withPLAIN-ECDSA", true, pair->Private(),
                                                    std::make_shared<TSecureRandom>());
    plain->BlockUpdate(message, 0, int32_t(message.size()));
    EXPECT_EQ(plain->GenerateSignature().size(), 64u);

    const std::pair<const char*, const char*> refused[] = {
        {"MD5withECDSA", "Signer \" MD5WITHECDSA \" not recognised."},
        {"SHA-1withDSA", "Signer \" SHA-1WITHDSA \" not recognised."},
        {"Ed25519", "Signer \" ED25519 \" not recognised."},
        {"SHA-256withECNR", "Signer \" SHA-256WITHECNR \" not recognised."},
        {"SHA-1/ECSCHNORR/SIPA", "Signer \" SHA-1/ECSCHNORR/SIPA \" not recognised."},
        {"nonsense", "Signer \" NONSENSE \" not recognised."},
    };
    for (const auto& [name, message] : refused) {
        EXPECT_EQ(
            MessageOf<ESecurityUtilityTesselException>([&] { TSignerUtilities::GetSigner(name); }),
            message);
    }
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>([] { TSignerUtilities::GetSigner(""); }),
              "Algorithm Cannot be Nil");
    // A name of a built family whose digest has no engine fails in the digest registry.
    EXPECT_THROW(TSignerUtilities::GetSigner("RIPEMD160withECDSA"),
                 ESecurityUtilityTesselException);
}

TEST(DsaDigestSigner, ModesAndKeys) {
    const auto pair = Pair("digest signer modes");
    const auto signer = TSignerUtilities::GetSigner("SHA-1withECDSA");
    EXPECT_EQ(MessageOf<EInvalidKeyTesselException>([&] { signer->Init(false, pair->Private()); }),
              "Verification Requires Public Key.");
    EXPECT_EQ(MessageOf<EInvalidKeyTesselException>([&] { signer->Init(true, pair->Public()); }),
              "Signing Requires Private Key.");
    signer->Init(false, pair->Public());
    EXPECT_EQ(MessageOf<EInvalidOperationTesselException>([&] { signer->GenerateSignature(); }),
              "DSADigestSigner not Initialized for Signature Generation.");
    signer->Init(true, pair->Private());
    EXPECT_EQ(MessageOf<EInvalidOperationTesselException>([&] { signer->VerifySignature({}); }),
              "DSADigestSigner not Initialized for Verification");

    // The digest is ready for the next message after each signature.
    const TBytes message = Bytes("first");
    signer->BlockUpdate(message, 0, int32_t(message.size()));
    const TBytes first = signer->GenerateSignature();
    signer->Update('x');
    const TBytes second = signer->GenerateSignature();
    signer->Init(false, pair->Public());
    signer->BlockUpdate(message, 0, int32_t(message.size()));
    EXPECT_TRUE(signer->VerifySignature(first));
    signer->Update('x');
    EXPECT_TRUE(signer->VerifySignature(second));
    signer->Update('y');
    EXPECT_FALSE(signer->VerifySignature(second));

    TECDsaSigner ecdsa;
    EXPECT_EQ(MessageOf<EInvalidKeyTesselException>([&] { ecdsa.Init(true, pair->Public()); }),
              "EC Private Key Required for Signing");
    EXPECT_EQ(MessageOf<EInvalidKeyTesselException>([&] { ecdsa.Init(false, pair->Private()); }),
              "EC Public Key Required for Verification");
    TRandomDsaKCalculator calculator;
    EXPECT_FALSE(calculator.IsDeterministic());
    EXPECT_EQ(MessageOf<EInvalidOperationTesselException>(
                  [&] { calculator.Init(TBigInteger::One(), TBigInteger::One(), {}); }),
              "Operation not Supported");
}

// A signer used before Init, or in the other mode than its Init chose, must fail with the
// message of the key it lacks rather than read a key that is not there or not of its kind.
TEST(ECDsaSigner, KeyOfTheWrongKindForTheModeIsAClearError) {
    const auto pair = Pair("ecdsa signer wrong mode");
    TBytes digest(20, 0x5a);
    TECDsaSigner signer;
    signer.Init(true, pair->Private());
    const auto rs = signer.GenerateSignature(digest);
    struct TCase {
        const char* Name;
        std::function<void(TECDsaSigner&)> Init;  // nullptr: never initialised
        bool Signing;
        const char* Message;
    };
    const TCase cases[] = {
        {"sign before Init", nullptr, true, "EC Private Key Required for Signing"},
        {"verify before Init", nullptr, false, "EC Public Key Required for Verification"},
        {"sign after Init for verification",
         [&](TECDsaSigner& ASigner) { ASigner.Init(false, pair->Public()); }, true,
         "EC Private Key Required for Signing"},
        {"verify after Init for signing",
         [&](TECDsaSigner& ASigner) { ASigner.Init(true, pair->Private()); }, false,
         "EC Public Key Required for Verification"},
    };
    for (const TCase& c : cases) {
        TECDsaSigner ecdsa;
        if (c.Init) c.Init(ecdsa);
        const std::string message =
            c.Signing
                ? MessageOf<EInvalidKeyTesselException>([&] { ecdsa.GenerateSignature(digest); })
                : MessageOf<EInvalidKeyTesselException>(
                      [&] { ecdsa.VerifySignature(digest, rs[0], rs[1]); });
        EXPECT_EQ(message, c.Message) << c.Name;
    }
    EXPECT_FALSE(TECDsaSigner().GetOrder().GetIsInitialized());

    // The digest signer turns the failure into False: a good signature, and an empty one, given
    // to a signer that was never initialised.
    const auto maker = TSignerUtilities::GetSigner("SHA-1withECDSA");
    maker->Init(true, pair->Private());
    const TBytes text = Bytes("never initialised");
    maker->BlockUpdate(text, 0, int32_t(text.size()));
    const TBytes good = maker->GenerateSignature();
    for (const TBytes& signature : {good, TBytes()}) {
        const auto fresh = TSignerUtilities::GetSigner("SHA-1withECDSA");
        fresh->BlockUpdate(text, 0, int32_t(text.size()));
        EXPECT_FALSE(fresh->VerifySignature(signature));
    }
}

TEST(ECDsaSigner, SignatureRangeAndRoundTrip) {
    const auto pair = Pair("ecdsa signer range");
    const TBigInteger n = Domain()->N();
    TBytes digest(20);
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = uint8_t(i * 7 + 1);

    TECDsaSigner signer;
    signer.Init(true, pair->Private());
    const auto rs = signer.GenerateSignature(digest);
    const auto again = signer.GenerateSignature(digest);
    EXPECT_NE(rs[0], again[0]);
    TECDsaSigner verifier;
    verifier.Init(false, pair->Public());
    EXPECT_TRUE(verifier.VerifySignature(digest, rs[0], rs[1]));
    EXPECT_TRUE(verifier.VerifySignature(digest, again[0], again[1]));
    TBytes other = digest;
    other[3] ^= 1;
    EXPECT_FALSE(verifier.VerifySignature(other, rs[0], rs[1]));
    // The high-s twin verifies too.
    EXPECT_TRUE(verifier.VerifySignature(digest, rs[0], n.Subtract(rs[1])));

    const TBigInteger minusOne = TBigInteger::ValueOf(-1);
    const std::pair<TBigInteger, TBigInteger> outOfRange[] = {
        {TBigInteger::Zero(), rs[1]},
        {rs[0], TBigInteger::Zero()},
        {n, rs[1]},
        {rs[0], n},
        {minusOne, rs[1]},
        {rs[0], minusOne},
        {rs[0].Add(n), rs[1]},
    };
    for (const auto& [r, s] : outOfRange) EXPECT_FALSE(verifier.VerifySignature(digest, r, s));

    // The DER form decodes back to the same pair.
    TStandardDsaEncoding encoding;
    const auto decoded = encoding.Decode(n, encoding.Encode(n, rs[0], rs[1]));
    EXPECT_EQ(decoded[0], rs[0]);
    EXPECT_EQ(decoded[1], rs[1]);
    EXPECT_EQ(signer.GetOrder(), n);
    EXPECT_EQ(signer.GetAlgorithmName(), "ECDSA");
}

// A signature whose point R has x = r + n (x above n) must be accepted through
// the r + n comparison. R is chosen first (the smallest x above n on the curve),
// and the public key solved for it: with s = 1, u1 = e and u2 = r, so
// Q = r^-1 (R - e G).
TEST(ECDsaSigner, AcceptsThePointWhoseXLiesAboveN) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp256k1);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* n = BN_new();
    EC_GROUP_get_order(group, n, ctx);
    EC_POINT* r = EC_POINT_new(group);
    BIGNUM* x = BN_dup(n);
    BN_add_word(x, 1);  // r = x - n must not be 0
    while (!EC_POINT_set_compressed_coordinates(group, r, x, 0, ctx)) BN_add_word(x, 1);
    BIGNUM* rValue = BN_new();
    BN_sub(rValue, x, n);
    const BIGNUM* e = BN_value_one();  // the digest 01

    // Q = r^-1 (R - e G)
    EC_POINT* eg = EC_POINT_new(group);
    EC_POINT_mul(group, eg, e, nullptr, nullptr, ctx);
    EC_POINT_invert(group, eg, ctx);
    EC_POINT* sum = EC_POINT_new(group);
    EC_POINT_add(group, sum, r, eg, ctx);
    BIGNUM* rInverse = BN_mod_inverse(nullptr, rValue, n, ctx);
    EC_POINT* q = EC_POINT_new(group);
    EC_POINT_mul(group, q, nullptr, sum, rInverse, ctx);
    TBytes encoded(65);
    EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(),
                       ctx);
    char* rHex = BN_bn2hex(rValue);
    const TBigInteger rOurs(rHex, 16);
    OPENSSL_free(rHex);

    const auto domain = Domain();
    TECDsaSigner verifier;
    verifier.Init(false, std::make_shared<TECPublicKeyParameters>(
                             "ECDSA", domain->Curve()->DecodePoint(encoded), domain));
    EXPECT_TRUE(verifier.VerifySignature({1}, rOurs, TBigInteger::One()));
    EXPECT_FALSE(verifier.VerifySignature({2}, rOurs, TBigInteger::One()));

    for (EC_POINT* p : {r, eg, sum, q}) EC_POINT_free(p);
    for (BIGNUM* b : {n, x, rValue, rInverse}) BN_free(b);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
}

}  // namespace

namespace {

// The constant-time arithmetic of signing against the big integers, at the
// edges of the range and on random values.
TEST(ScalarModN, MatchesTheBigIntegers) {
    const TBigInteger n = Domain()->N();
    const TScalarModN field(n);
    const TBigInteger one = TBigInteger::One();
    const TBigInteger nMinusOne = n.Subtract(one);
    std::vector<TBigInteger> values = {one, TBigInteger::Two(), nMinusOne, n.ShiftRight(1),
                                       one.ShiftLeft(255)};
    const auto random = std::make_shared<TSecureRandom>();
    for (int i = 0; i < 20; ++i) values.push_back(TBigInteger(256, random).Mod(n));
    for (size_t i = 0; i < values.size(); ++i) {
        const TBigInteger& k = values[i];
        if (k.GetSignValue() == 0) continue;
        const TBigInteger& d = values[(i + 1) % values.size()];
        const TBigInteger& e = values[(i + 2) % values.size()];
        const TBigInteger& r = values[(i + 3) % values.size()];
        using L = TScalarModN;
        const TBigInteger s = L::FromLimbs(
            field.SignatureS(L::ToLimbs(k), L::ToLimbs(d), L::ToLimbs(e), L::ToLimbs(r)));
        EXPECT_EQ(s, k.ModInverse(n).Multiply(e.Add(d.Multiply(r))).Mod(n)) << k.ToString(16);
        EXPECT_EQ(L::FromLimbs(field.FromMont(field.InverseMont(field.ToMont(L::ToLimbs(k))))),
                  k.ModInverse(n));
    }
    // The acceptance of a candidate key: range and weight.
    const std::pair<TBigInteger, bool> candidates[] = {
        {TBigInteger::Zero(), false},
        {n, false},
        {nMinusOne, false},  // in range, but weight 42
        {one, false},        // weight 2
        {TBigInteger("5555555555555555555555555555555555555555555555555555555555555555", 16), true},
        {one.ShiftLeft(200).Subtract(one), false},  // 3d xor d has weight 2
    };
    for (const auto& [d, accepted] : candidates) {
        EXPECT_EQ(field.IsAcceptableScalar(TScalarModN::ToLimbs(d), 64), accepted)
            << d.ToString(16);
    }
}

}  // namespace
