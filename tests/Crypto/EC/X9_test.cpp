// The X9.62 ASN.1 forms of curve parameters, checked against OpenSSL's
// explicit encodings of the same curves.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.X9.h"
#include "Crypto/Tessel/Tessel.DerInteger.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "ECTestSupport.h"
#include "support/ExceptionMessage.h"

namespace {

// OpenSSL's explicit ECParameters of a named curve, base point uncompressed.
TBytes OpenSslExplicitParameters(int ANid) {
    // A null group means OpenSSL does not know this curve, for example a build without binary
    // curves; the empty result tells callers to skip or fail.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(ANid);
    if (group == nullptr) return {};
    // The explicit flag makes OpenSSL write the full field, curve, base point, order and cofactor
    // instead of a curve OID, which is the form the library's parameters encode.
    EC_GROUP_set_asn1_flag(group, OPENSSL_EC_EXPLICIT_CURVE);
    EC_GROUP_set_point_conversion_form(group, POINT_CONVERSION_UNCOMPRESSED);
    unsigned char* der = nullptr;
    // With der set to null, i2d_ECPKParameters allocates the output buffer itself; a length of
    // zero or less means failure, and out then stays empty.
    int length = i2d_ECPKParameters(group, &der);
    TBytes out;
    if (length > 0) out.assign(der, der + length);
    // The buffer is released on every path, and OPENSSL_free accepts a null pointer when encoding
    // failed.
    OPENSSL_free(der);
    EC_GROUP_free(group);
    return out;
}

std::shared_ptr<IAsn1Sequence> ParseSequence(const TBytes& ADer) {
    // The DER is parsed into a generic object first and then viewed as a sequence; the tests index
    // its items by position.
    return TAsn1Sequence::GetInstance(TAsn1Object::FromByteArray(ADer));
}

// IntegerToBytes always returns exactly Length bytes: shorter values are zero-padded on the left,
// and longer ones keep their low-order bytes, so "0102030405" with length 3 gives "030405".
TEST(X9IntegerConverter, PadsAndCutsToTheFieldLength) {
    struct TCase {
        std::string Value;  // hex magnitude
        int32_t Length;
        std::string Expected;
        const char* Why;
    } cases[] = {
        {"01", 32, std::string(62, '0') + "01", "short value is left-padded"},
        {"00" + std::string(62, 'f') + "ee", 32, std::string(62, 'f') + "ee",
         "33-byte magnitude with a leading zero keeps the last 32"},
        {"0102030405", 3, "030405", "longer value keeps its low bytes"},
        {"00", 4, "00000000", "zero is all zero bytes"},
    };
    for (const TCase& c : cases) {
        // The hex text is read as an unsigned magnitude, so a leading 00 byte only adds length and
        // does not change the value.
        TBigInteger v(1, FromHex(c.Value));
        EXPECT_EQ(Hex(TX9IntegerConverter::IntegerToBytes(v, c.Length)), c.Expected) << c.Why;
    }
    // The byte length is derived from both the curve and one of its field elements, and for a
    // 256-bit field both must give 32.
    EXPECT_EQ(TX9IntegerConverter::GetByteLength(*Secp256k1()->Curve()), 32);
    EXPECT_EQ(TX9IntegerConverter::GetByteLength(Secp256k1()->Curve()->A()), 32);
}

TEST(X9ECParameters, Secp256k1EncodingMatchesOpenSsl) {
    TBytes expected = OpenSslExplicitParameters(NID_secp256k1);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Hex(Secp256k1()->GetDerEncoded()), Hex(expected));

    std::shared_ptr<IAsn1Sequence> seq = ParseSequence(Secp256k1()->GetDerEncoded());
    // The items are, in order: version, field ID, curve (a, b), base point, order and cofactor.
    ASSERT_EQ(seq->Count(), 6);
    // Only version 1 is valid; the refusal cases below reject 0 and 2.
    EXPECT_TRUE(TDerInteger::GetInstance(seq->GetItem(0))->HasValue(TBigInteger::One()));
    std::shared_ptr<IAsn1Sequence> curve = TAsn1Sequence::GetInstance(seq->GetItem(2));
    // A seed would appear as a third item of the curve sequence.
    ASSERT_EQ(curve->Count(), 2) << "secp256k1 has no seed";
    // Tag 04 with length 0x20 is a 32-byte octet string; for secp256k1 a is zero and b is 7.
    EXPECT_EQ(Hex(curve->GetItem(0)->GetDerEncoded()), "0420" + std::string(64, '0'));
    EXPECT_EQ(Hex(curve->GetItem(1)->GetDerEncoded()), "0420" + std::string(62, '0') + "07");
    // 65 bytes is the 0x04 prefix plus 32 bytes each of x and y.
    EXPECT_EQ(Secp256k1()->BaseEntry()->GetPointEncoding().size(), 65u);
    EXPECT_FALSE(Secp256k1()->BaseEntry()->IsPointCompressed());
    EXPECT_TRUE(Secp256k1()->GetSeed().empty());
    // This OID is the prime-field type that X9.62 uses.
    EXPECT_EQ(Secp256k1()->FieldIDEntry()->Identifier()->Id(), "1.2.840.10045.1.1");
}

TEST(X9ECParameters, RoundTripGivesTheSameCurveAndBasePoint) {
    const IX9ECParameters& original = Secp256k1();
    IX9ECParameters parsed = TX9ECParameters::GetInstance(ParseSequence(original->GetDerEncoded()));
    ASSERT_NE(parsed, nullptr);
    // This compares pointers: parsing builds new objects rather than returning the registry entry.
    EXPECT_NE(parsed, original);
    EXPECT_TRUE(parsed->Curve()->Equals(original->Curve()));
    EXPECT_TRUE(parsed->G()->Equals(original->G()));
    EXPECT_TRUE(parsed->N().Equals(original->N()));
    EXPECT_TRUE(parsed->H().Equals(TBigInteger::One()));
    // Re-encoding the parsed parameters must give byte-identical DER, so no field is lost or
    // normalised.
    EXPECT_EQ(Hex(parsed->GetDerEncoded()), Hex(original->GetDerEncoded()));
    // The parsed curve computes: n*G is the point at infinity.
    EXPECT_TRUE(parsed->G()->Multiply(parsed->N())->IsInfinity());
    // An object that already is parameters comes back as itself.
    EXPECT_EQ(TX9ECParameters::GetInstance(std::const_pointer_cast<TX9ECParameters>(original)),
              original);
    // A null input yields null rather than an exception.
    EXPECT_EQ(TX9ECParameters::GetInstance(nullptr), nullptr);
}

TEST(X9ECParameters, SeedAndMissingCofactorSurviveTheRoundTrip) {
    const IX9ECParameters& k1 = Secp256k1();
    TBytes seed = FromHex("c49d360886e704936a6678e1139d26b7819f7e90");
    // A default-constructed TBigInteger stands for "no cofactor", and the seed is attached to the
    // curve.
    TX9ECParameters withSeed(k1->Curve(), k1->G(), k1->N(), TBigInteger(), seed);
    std::shared_ptr<IAsn1Sequence> seq = ParseSequence(withSeed.GetDerEncoded());
    // Five items instead of six shows that the cofactor is dropped from the encoding rather than
    // written as zero.
    EXPECT_EQ(seq->Count(), 5) << "an uninitialised cofactor is not encoded";
    IX9ECParameters parsed = TX9ECParameters::GetInstance(seq);
    EXPECT_EQ(Hex(parsed->GetSeed()), Hex(seed));
    EXPECT_FALSE(parsed->H().GetIsInitialized());
}

// Each case pairs an OpenSSL curve with a hand-built field ID: a trinomial with k = 74, a
// pentanomial with k1 < k2 < k3, and the prime field.
TEST(X9FieldID, CharacteristicTwoIdentifiersMatchOpenSsl) {
    struct TCase {
        int Nid;
        std::shared_ptr<TX9FieldID> Field;
    } cases[] = {
        {NID_sect233k1, std::make_shared<TX9FieldID>(233, 74)},               // trinomial
        {NID_sect283k1, std::make_shared<TX9FieldID>(283, 5, 7, 12)},         // pentanomial
        {NID_secp256k1, std::make_shared<TX9FieldID>(TSecP256K1Curve::Q())},  // prime
    };
    for (const TCase& c : cases) {
        TBytes openssl = OpenSslExplicitParameters(c.Nid);
        // GTEST_SKIP returns from the whole test, so once one curve is missing, the cases after it
        // are skipped too.
        if (openssl.empty()) GTEST_SKIP() << "OpenSSL built without binary curves";
        // Item 1 of OpenSSL's explicit parameters is the field ID, which must match byte for byte.
        EXPECT_EQ(Hex(c.Field->GetDerEncoded()),
                  Hex(ParseSequence(openssl)->GetItem(1)->GetDerEncoded()))
            << c.Nid;
        std::shared_ptr<TX9FieldID> parsed =
            TX9FieldID::GetInstance(ParseSequence(c.Field->GetDerEncoded()));
        EXPECT_EQ(Hex(parsed->GetDerEncoded()), Hex(c.Field->GetDerEncoded()));
    }
}

TEST(X9Refusals, MessagesOfBadInput) {
    const IX9ECParameters& k1 = Secp256k1();
    // The lambda builds secp256k1's parameters with a chosen version and b coefficient; a is fixed
    // at zero, and every other item comes from the registry.
    auto encoded = [&](int32_t AVersion, const TBytes& AB) {
        IAsn1EncodableVector::TElements curve{MakeDerOctetString(TBytes(32, 0)),
                                              MakeDerOctetString(AB)};
        return TDerSequence::FromElements({std::make_shared<TDerInteger>(AVersion),
                                           k1->FieldIDEntry(), TDerSequence::FromElements(curve),
                                           k1->BaseEntry(), std::make_shared<TDerInteger>(k1->N()),
                                           std::make_shared<TDerInteger>(int32_t(1))});
    };
    // With b = 7 the encoding is secp256k1 itself, while b = 8 changes only the curve and must be
    // refused.
    TBytes b7(32, 0), b8(32, 0);
    b7[31] = 7;
    b8[31] = 8;
    // This control must succeed, so each failure below can only come from the one item that
    // changed.
    ASSERT_NE(TX9ECParameters::GetInstance(encoded(1, b7)), nullptr);

    struct TCase {
        std::function<void()> Action;
        std::string Class;
        std::string Message;
        const char* Why;
    } cases[] = {
        {[&] { TX9ECParameters::GetInstance(encoded(2, b7)); }, "EArgumentTesselException",
         "Bad Version in X9ECParameters", "version 2"},
        {[&] { TX9ECParameters::GetInstance(encoded(0, b7)); }, "EArgumentTesselException",
         "Bad Version in X9ECParameters", "version 0"},
        {[&] { TX9ECParameters::GetInstance(encoded(1, b8)); }, "EArgumentTesselException",
         "This Type of ECCurve is not Implemented", "a curve the program cannot build"},
        {[] { TX9FieldID(283, 7, 5, 12); }, "EArgumentTesselException", "Inconsistent K Values",
         "k2 below k1"},
        {[] { TX9FieldID(283, 5, 12, 12); }, "EArgumentTesselException", "Inconsistent K Values",
         "k3 equal to k2"},
        {[] { TX9FieldID(233, 74, 0, 3); }, "EArgumentTesselException", "Inconsistent K Values",
         "trinomial with k3"},
        {[&] { TX9Curve(nullptr, k1->N(), k1->H(), TDerSequence::FromElements({})); },
         "EArgumentNilTesselException", "FieldID", "no field identifier"},
        {[&] { TX9Curve(k1->FieldIDEntry(), k1->N(), k1->H(), nullptr); },
         "EArgumentNilTesselException", "Seq", "no sequence"},
        {[] { TX9Curve(nullptr, TBytes()); }, "EArgumentNilTesselException", "Curve", "no curve"},
        {[&] {
             // A valid pentanomial field ID is still refused here, because no characteristic-two
             // curve can be built.
             TX9Curve(std::make_shared<TX9FieldID>(283, 5, 7, 12), k1->N(), k1->H(),
                      TDerSequence::FromElements({}));
         },
         "EArgumentTesselException", "This Type of ECCurve is not Implemented",
         "characteristic-two curves do not exist here"},
        {[&] { TWTauNafMultiplier().Multiply(k1->G(), TBigInteger::One()); },
         "EArgumentTesselException", "Only AbstractF2mPoint can be used in WTauNafMultiplier",
         "a prime-field point"},
        {[&] { TWTauNafMultiplier().Multiply(k1->Curve()->Infinity(), TBigInteger::Zero()); },
         "EArgumentTesselException", "Only AbstractF2mPoint can be used in WTauNafMultiplier",
         "infinity and zero do not slip through"},
    };
    // Each action runs through RaisedBy, and both the exception class name and its exact message
    // are compared.
    for (const TCase& c : cases) {
        TRaised raised = RaisedBy(c.Action);
        EXPECT_EQ(raised.Class, c.Class) << c.Why;
        EXPECT_EQ(raised.Message, c.Message) << c.Why;
    }
}

TEST(X9ECPoint, DecodesOnceAndKeepsItsEncoding) {
    const IX9ECParameters& k1 = Secp256k1();
    TBytes compressed = k1->G()->GetEncoded(true);
    // The point is built from its 33-byte compressed encoding, not from a decoded point.
    TX9ECPoint point(k1->Curve(), compressed);
    EXPECT_TRUE(point.IsPointCompressed());
    // Two calls return the same pointer, so the point is decoded once and then reused.
    EXPECT_EQ(point.Point(), point.Point());
    EXPECT_TRUE(point.Point()->Equals(k1->G()));
    EXPECT_EQ(Hex(point.GetPointEncoding()), Hex(compressed));
    // "0421" is an octet string of 33 bytes: the one-byte prefix plus the 32-byte x.
    EXPECT_EQ(Hex(point.GetDerEncoded()), "0421" + Hex(compressed));
    EXPECT_TRUE(TX9ECPoint(k1->G(), true).IsPointCompressed());
    // An empty encoding is reported as not compressed rather than raising an error.
    EXPECT_FALSE(TX9ECPoint(k1->Curve(), TBytes()).IsPointCompressed());
    // The registry's base point is the object its pre-computation hangs on.
    EXPECT_EQ(k1->BaseEntry()->Point(), k1->G());
}

}  // namespace
