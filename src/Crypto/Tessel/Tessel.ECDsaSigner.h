#pragma once

// ECDSA (ANSI X9.62, SEC 1) over a digest with an elliptic-curve key, and the
// random nonce source.
//
// - k is drawn afresh from a secure random source for every signature (no
//   deterministic derivation); s is returned as computed, never replaced by
//   n - s, so about half of all signatures carry a "high" s, and both halves
//   verify.
// - The secret values (d, k and k^-1) go through constant-time code only:
//   k*G through the fixed-point comb, the inverse of its Z by the field's
//   Fermat inversion, and s = k^-1 (e + d r) mod n by Montgomery arithmetic of
//   fixed length whose inverse is Fermat's k^(n-2) (for orders of at most 256
//   bits, as on secp256k1). With the random nonce source, k never becomes a
//   TBigInteger: its random bytes are read into limbs, tested against n and
//   handed to the comb and to s in constant time; only R and s are published.
// - Verification compares in projective coordinates where the curve allows it,
//   so it needs no field inversion.
//
// A signer and its nonce source serve one operation on one thread.

#include <array>
#include <memory>
#include <string>

#include "Crypto/Tessel/Math/EC/Tessel.Math.Multipliers.h"
#include "Crypto/Tessel/Tessel.DsaDigestSigner.h"
#include "Crypto/Tessel/Tessel.ScalarModN.h"

namespace TesselMessages {
inline constexpr const char* SECPrivateKeyRequired = "EC Private Key Required for Signing";
inline constexpr const char* SECPublicKeyRequired = "EC Public Key Required for Verification";
inline constexpr const char* SOperationNotSupported = "Operation not Supported";
}  // namespace TesselMessages

class IDsaKCalculator {
public:
    virtual ~IDsaKCalculator() = default;
    virtual bool IsDeterministic() const = 0;
    virtual void Init(const TBigInteger& AN, const std::shared_ptr<ISecureRandom>& ARandom) = 0;
    virtual void Init(const TBigInteger& AN, const TBigInteger& AD, const TBytes& AMessage) = 0;
    virtual TBigInteger NextK() = 0;
};

class IRandomDsaKCalculator : public virtual IDsaKCalculator {};

// Final: the signer takes the constant-time road (NextKLimbs) for this class only, which a
// subclass overriding NextK would not see.
class TRandomDsaKCalculator final : public IRandomDsaKCalculator {
public:
    bool IsDeterministic() const override { return false; }
    void Init(const TBigInteger& AN, const std::shared_ptr<ISecureRandom>& ARandom) override;
    // Raises EInvalidOperationTesselException "Operation not Supported".
    void Init(const TBigInteger& AN, const TBigInteger& AD, const TBytes& AMessage) override;
    // Uniform in 1 .. n - 1: random values of n's bit length, drawn until in range.
    TBigInteger NextK() override;
    // The same draw (the same random bytes give the same k) for the constant-time road: the
    // bytes are read into limbs and tested against n without a branch on them. AField is the
    // arithmetic modulo the n of Init.
    TScalarModN::TLimbs NextKLimbs(const TScalarModN& AField);

private:
    TBigInteger FN;
    std::shared_ptr<ISecureRandom> FRandom;
};

class IECDsaSigner : public virtual IDsaExt {};

class TECDsaSigner : public IECDsaSigner {
public:
    // The nonce source is a new TRandomDsaKCalculator.
    TECDsaSigner();
    explicit TECDsaSigner(std::shared_ptr<IDsaKCalculator> AKCalculator);

    // n of the key's domain; an uninitialised integer before Init.
    TBigInteger GetOrder() const override;
    std::string GetAlgorithmName() const override { return "ECDSA"; }
    // Signing needs an EC private key ("EC Private Key Required for Signing");
    // verification an EC public key ("EC Public Key Required for Verification").
    void Init(bool AForSigning, const TCipherParameters& AParameters) override;
    // (r, s), both in 1 .. n - 1. Raises "EC Private Key Required for Signing" unless
    // initialised for signing.
    std::array<TBigInteger, 2> GenerateSignature(const TBytes& AMessage) override;
    // False for r or s outside 1 .. n - 1 and for a sum at infinity. Raises "EC Public Key
    // Required for Verification" unless initialised for verification.
    bool VerifySignature(const TBytes& AMessage, const TBigInteger& AR,
                         const TBigInteger& AS) override;

    // The message read as an unsigned integer, shifted right to n's bit length.
    virtual TBigInteger CalculateE(const TBigInteger& AN, const TBytes& AMessage) const;
    virtual IECMultiplier CreateBasePointMultiplier() const;
    // Z for homogeneous, lambda-projective and skewed points, Z^2 for the
    // Jacobian systems, nullptr otherwise.
    virtual IECFieldElementPtr GetDenominator(int32_t ACoordinateSystem, const IECPoint& AP) const;
    // The provided random, or a new TSecureRandom, when needed; else nullptr.
    virtual std::shared_ptr<ISecureRandom> InitSecureRandom(
        bool ANeeded, const std::shared_ptr<ISecureRandom>& AProvided) const;

    static const TBigInteger& Eight();

private:
    std::shared_ptr<IDsaKCalculator> FKCalculator;
    std::shared_ptr<TECKeyParameters> FKey;
    std::shared_ptr<ISecureRandom> FRandom;
};
