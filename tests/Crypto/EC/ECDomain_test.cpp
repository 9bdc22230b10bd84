// The named-curve registry and the domain and key parameters built on it.

#include <gtest/gtest.h>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECDomainParameters.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.GLV.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"
#include "ECTestSupport.h"

namespace {

// Tests the named-curve registry, looked up by name, by OID and as a list, and the domain,
// private-key, public-key, key-pair and key-generation parameter classes built from its secp256k1
// entry. Most checks cover argument validation and the exact message each refusal raises, compared
// through MessageOf. Domain() builds new domain parameters from the shared registry curve,
// generator, order and cofactor on every call. Two calls therefore give distinct objects, which
// the equality tests compare by value. Expected points come from the TSecpOracle reference.
IECDomainParameters Domain() {
    const IX9ECParameters& x9 = Secp256k1();
    return std::make_shared<TECDomainParameters>(x9->Curve(), x9->G(), x9->N(), x9->H());
}

TEST(NamedCurves, Secp256k1ByNameAndIdentifier) {
    IX9ECParameters params = TCustomNamedCurves::GetByName("secp256k1");
    ASSERT_NE(params, nullptr);
    // Name lookup ignores case and returns the same cached parameters object each time.
    EXPECT_EQ(TCustomNamedCurves::GetByName("secp256k1"), params);
    EXPECT_EQ(TCustomNamedCurves::GetByName("SECP256K1"), params);
    EXPECT_EQ(TCustomNamedCurves::GetByName("Secp256k1"), params);
    // An unknown name gives nullptr rather than throwing; an unknown OID likewise gives an empty
    // name.
    EXPECT_EQ(TCustomNamedCurves::GetByName("secp256k2"), nullptr);
    auto oid = std::make_shared<TDerObjectIdentifier>("1.3.132.0.10");
    EXPECT_EQ(TCustomNamedCurves::GetByOid(oid), params);
    EXPECT_EQ(TCustomNamedCurves::GetName(oid), "secp256k1");
    EXPECT_EQ(TCustomNamedCurves::GetName(std::make_shared<TDerObjectIdentifier>("1.2.3")), "");
    // GetOid knows the P-256 name even though GetByName cannot build that curve.
    EXPECT_EQ(TCustomNamedCurves::GetOid("P-256")->Id(), "1.2.840.10045.3.1.7");
    EXPECT_EQ(TCustomNamedCurves::GetOid("nope"), nullptr);
    // The list is all registered names in lowercase and sorted, including curves that cannot be
    // built.
    EXPECT_EQ(TCustomNamedCurves::GetNames(),
              (std::vector<std::string>{"curve25519", "secp256k1", "secp256r1", "secp384r1",
                                        "secp521r1", "sect283k1"}));

    EXPECT_TRUE(params->N().Equals(TSecP256K1Curve::N()));
    EXPECT_TRUE(params->H().Equals(TBigInteger::One()));
    EXPECT_TRUE(params->GetSeed().empty());
    EXPECT_EQ(Hex(params->G()->GetEncoded(false)), Hex(TSecpOracle::MulG(TBigInteger::One())));
    EXPECT_NE(std::dynamic_pointer_cast<TGlvTypeBEndomorphism>(params->Curve()->GetEndomorphism()),
              nullptr);
    // The generator refers by raw pointer to the same curve object the parameters hold.
    EXPECT_EQ(params->G()->Curve(), params->Curve().get());
}

TEST(NamedCurves, OtherRegisteredCurvesAreNotBuilt) {
    // Asking for a registered but unbuilt curve throws ENotSupportedTesselException instead of
    // returning nullptr.
    EXPECT_EQ(RaisedBy([] { TCustomNamedCurves::GetByName("P-256"); }).Class,
              "ENotSupportedTesselException");
}

TEST(ECDomainParameters, PrivateScalarRange) {
    IECDomainParameters domain = Domain();
    const TBigInteger& n = domain->N();
    // The accepted range is 1 to n-1 inclusive, and the value is returned unchanged.
    for (const TBigInteger& d : {TBigInteger::One(), n.Subtract(TBigInteger::One())}) {
        EXPECT_TRUE(domain->ValidatePrivateScalar(d).Equals(d));
    }
    for (const TBigInteger& d :
         {TBigInteger::Zero(), n, n.Add(TBigInteger::One()), TBigInteger::One().Negate()}) {
        EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { domain->ValidatePrivateScalar(d); }),
                  TesselMessages::SScalarInvalidRange)
            << d.ToString(16);
        EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { TECPrivateKeyParameters(d, domain); }),
                  TesselMessages::SScalarInvalidRange);
    }
    // A default TBigInteger is uninitialised. The validator reports SScalarNil, while the
    // constructor reports the uninitialised argument by the name "d".
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>(
                  [&] { domain->ValidatePrivateScalar(TBigInteger()); }),
              TesselMessages::SScalarNil);
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>(
                  [&] { TECPrivateKeyParameters(TBigInteger(), domain); }),
              TesselFormat(TesselMessages::SBigIntegerNotInitialized, "d"));
}

TEST(ECDomainParameters, PublicPointChecks) {
    IECDomainParameters domain = Domain();
    const IECPoint& g = Secp256k1()->G();
    IECPoint v = domain->ValidatePublicPoint(g->Twice());
    // ValidatePublicPoint returns a normalised point.
    EXPECT_TRUE(v->IsNormalized());
    EXPECT_TRUE(v->Equals(g->Twice()));
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [&] { domain->ValidatePublicPoint(domain->Curve()->Infinity()); }),
              TesselMessages::SQInfinity);
    IECPoint off = domain->Curve()->CreatePoint(TBigInteger::One(), TBigInteger::Two());
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { domain->ValidatePublicPoint(off); }),
              TesselMessages::SQPointNotOnCurve);
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>([&] { domain->ValidatePublicPoint(nullptr); }),
              TesselMessages::SQNil);
    EXPECT_EQ(
        MessageOf<EArgumentNilTesselException>([&] { TECPublicKeyParameters(nullptr, domain); }),
        TesselMessages::SQNil);
    // A point of an equal curve object is imported.
    IECCurve clone = std::make_shared<TSecP256K1Curve>();
    // A point whose curve is a separate but equal object is moved onto the domain's own curve.
    IECPoint imported = domain->ValidatePublicPoint(clone->DecodePoint(g->GetEncoded(true)));
    EXPECT_EQ(imported->Curve(), domain->Curve().get());
}

TEST(ECDomainParameters, ConstructionChecksAndEquality) {
    const IX9ECParameters& x9 = Secp256k1();
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>(
                  [&] { TECDomainParameters(nullptr, x9->G(), x9->N()); }),
              TesselMessages::SCurveNil);
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>(
                  [&] { TECDomainParameters(x9->Curve(), nullptr, x9->N()); }),
              TesselMessages::SGNil);
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>(
                  [&] { TECDomainParameters(x9->Curve(), x9->G(), TBigInteger()); }),
              TesselFormat(TesselMessages::SBigIntegerNotInitialized, "n"));
    IECDomainParameters a = Domain(), b = Domain();
    EXPECT_TRUE(a->Equals(b.get()));
    EXPECT_EQ(a->GetHashCode(), b->GetHashCode());
    // With cofactor 1 the inverse cofactor is also 1.
    EXPECT_TRUE(a->HInv().Equals(TBigInteger::One()));
    EXPECT_TRUE(a->HInv().Equals(a->HInv()));
}

TEST(ECKeyParameters, AlgorithmNamesAndKeyPairs) {
    IECDomainParameters domain = Domain();
    uint64_t state = 1234;
    TBigInteger d = RandomScalar(state);
    auto priv = std::make_shared<TECPrivateKeyParameters>("ECDSA", d, domain);
    EXPECT_EQ(priv->AlgorithmName(), "ECDSA");
    // Algorithm names are matched case-sensitively, and the refused name appears in the message.
    EXPECT_EQ(
        MessageOf<EArgumentTesselException>([&] { TECPrivateKeyParameters("ecdsa", d, domain); }),
        TesselFormat(TesselMessages::SUnrecognisedAlgorithm, "ecdsa"));
    EXPECT_EQ(
        MessageOf<EArgumentNilTesselException>([&] { TECPrivateKeyParameters("", d, domain); }),
        TesselMessages::SAlgorithmEmpty);
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>([&] { TECPrivateKeyParameters(d, nullptr); }),
              TesselMessages::SParameterNil);

    // The public point of a key pair is d*G (the comb), as the reference has it.
    TFixedPointCombMultiplier comb;
    IECPoint q = comb.Multiply(domain->G(), d);
    auto pub = std::make_shared<TECPublicKeyParameters>(q, domain);
    EXPECT_EQ(Hex(pub->Q()->GetEncoded(false)), Hex(TSecpOracle::MulG(d)));
    // The pair takes the public key first and the private key second; each position refuses the
    // other kind of key.
    TAsymmetricCipherKeyPair pair(pub, priv);
    EXPECT_EQ(pair.Public(), pub);
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { TAsymmetricCipherKeyPair(priv, priv); }),
              TesselMessages::SExpectedPublicKey);
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { TAsymmetricCipherKeyPair(pub, pub); }),
              TesselMessages::SExpectedPrivateKey);
    // The qualified call uses the base-class Equals, which does not treat a public and a private
    // key as equal.
    EXPECT_FALSE(pub->TECKeyParameters::Equals(priv.get()));
    // The point comes from generic Multiply and the domain is a new object. Both keys compare
    // equal by value and hash alike.
    auto pub2 = std::make_shared<TECPublicKeyParameters>(domain->G()->Multiply(d), Domain());
    EXPECT_TRUE(pub->Equals(pub2.get()));
    EXPECT_EQ(pub->GetHashCode(), pub2->GetHashCode());

    TECKeyGenerationParameters gen(domain, std::make_shared<TSecureRandom>());
    EXPECT_EQ(gen.Strength(), 256);
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>(
                  [&] { TECKeyGenerationParameters(domain, nullptr); }),
              TesselMessages::SRandomNil);
    // A strength of 0 is refused, and the value is formatted into the message.
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [&] { TKeyGenerationParameters(std::make_shared<TSecureRandom>(), 0); }),
              TesselFormat(TesselMessages::SStrengthNotPositive, 0));
}

}  // namespace
