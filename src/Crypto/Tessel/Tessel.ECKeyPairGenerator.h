#pragma once

// TECKeyPairGenerator: elliptic-curve key pairs on a domain, from random
// candidates or from a seed phrase, and the public key of a private key.
//
// The phrase road is what accounts rest on: the same phrase text gives the
// same key pair on every machine and in every implementation, so the
// derivation below is fixed byte for byte:
//   text := the phrase, unchanged (no trimming, no case change);
//   repeat: d := SHA-256 of the UTF-8 bytes of text, read as a signed
//   big-endian integer; if d < 1, d >= n, or the weight popcount((3d) xor d)
//   is below (bit length of n) / 4, text := the decimal text of d (with "-"
//   when negative) and again; Q := d*G.
// Every accepted d satisfies 1 <= d < 2^255.
//
// Private scalars are multiplied only by the fixed-point comb (constant time).
// A generator belongs to one call on one thread.

#include <memory>
#include <string>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECDomainParameters.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Multipliers.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"

namespace TesselMessages {
inline constexpr const char* SAlgorithmCannotBeEmpty = "Algorithm Cannot be Empty";
inline constexpr const char* SUnknownKeySize = "Unknown Key Size \"%d\"";
}  // namespace TesselMessages

class IAsymmetricCipherKeyPairGenerator {
public:
    virtual ~IAsymmetricCipherKeyPairGenerator() = default;
    virtual void Init(const std::shared_ptr<TKeyGenerationParameters>& AParameters) = 0;
    virtual IAsymmetricCipherKeyPair GenerateKeyPair() = 0;
    virtual IAsymmetricCipherKeyPair GeneratePhraseKeyPair(const std::string& APhrase) = 0;
};

class IECKeyPairGenerator : public virtual IAsymmetricCipherKeyPairGenerator {};

class TECKeyPairGenerator : public IECKeyPairGenerator {
public:
    // Algorithm "EC".
    TECKeyPairGenerator();
    // An empty name raises EArgumentNilTesselException "Algorithm Cannot be
    // Empty"; names outside the accepted set are refused by
    // TECKeyParameters::VerifyAlgorithmName.
    explicit TECKeyPairGenerator(const std::string& AAlgorithm);

    // EC generation parameters give the domain; other parameters pick a named
    // curve by their strength (192, 224, 239, 256, 384, 521; any other raises
    // `Unknown Key Size "%d"`). The random source is the parameters' own, or a
    // new TSecureRandom.
    void Init(const std::shared_ptr<TKeyGenerationParameters>& AParameters) override;
    // From random candidates of n's bit length, under the same tests as the phrase road.
    IAsymmetricCipherKeyPair GenerateKeyPair() override;
    // The key pair of a seed phrase (see the top of this header). Draws nothing
    // from the random source.
    IAsymmetricCipherKeyPair GeneratePhraseKeyPair(const std::string& APhrase) override;

    // The custom named curve of the identifier, or nullptr (no general table here).
    static IX9ECParameters FindECCurveByOid(const std::shared_ptr<IDerObjectIdentifier>& AOid);
    // Q = d*G on the private key's domain, with its algorithm name.
    static IECPublicKeyParameters GetCorrespondingPublicKey(const IECPrivateKeyParameters& AKey);

protected:
    virtual IECMultiplier CreateBasePointMultiplier() const;

private:
    // Whether d is accepted as a private scalar: 1 <= d < n and NAF weight at least the minimum.
    bool IsAcceptable(const TBigInteger& AD) const;
    IAsymmetricCipherKeyPair MakePair(const TBigInteger& AD) const;

    std::string FAlgorithm;
    IECDomainParameters FParameters;
    std::shared_ptr<ISecureRandom> FRandom;
};
