#pragma once

// The parameter objects of the key and signature code: the elliptic-curve
// domain (curve, base point, order, cofactor) with the validation of private
// scalars and public points, the key-generation parameters, the public and
// private key parameters and the key pair. Their checks are the program's
// only guard against an out-of-range private key or a public point off the
// curve.
//
// Immutable after construction (the domain's inverse of the cofactor is
// computed once, under the domain's lock); safe to share between threads.

#include <memory>
#include <mutex>
#include <string>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"
#include "Crypto/Tessel/Tessel.SecureRandom.h"

class TECDomainParameters;
using IECDomainParameters = std::shared_ptr<TECDomainParameters>;

class TECDomainParameters {
public:
    TECDomainParameters(const IECCurve& ACurve, const IECPoint& AG, const TBigInteger& AN);
    TECDomainParameters(const IECCurve& ACurve, const IECPoint& AG, const TBigInteger& AN,
                        const TBigInteger& AH);
    TECDomainParameters(const IECCurve& ACurve, const IECPoint& AG, const TBigInteger& AN,
                        const TBigInteger& AH, const TBytes& ASeed);

    const IECCurve& Curve() const { return Fcurve; }
    const IECPoint& G() const { return Fg; }
    const TBigInteger& N() const { return Fn; }
    const TBigInteger& H() const { return Fh; }
    // h^-1 mod n, computed on first request.
    TBigInteger HInv();
    TBytes Seed() const { return Fseed; }

    bool Equals(const TECDomainParameters* AOther) const;
    int32_t GetHashCode() const;

    // AD when 1 <= AD <= n - 1; raises otherwise.
    TBigInteger ValidatePrivateScalar(const TBigInteger& AD) const;
    // AQ imported into this domain's curve and normalised; raises for the
    // point at infinity and a point that fails the validity test.
    IECPoint ValidatePublicPoint(const IECPoint& AQ) const;
    static IECPoint ValidatePublicPoint(const IECCurve& ACurve, const IECPoint& AQ);

private:
    std::mutex FLock;
    IECCurve Fcurve;
    IECPoint Fg;
    TBigInteger Fn;
    TBigInteger Fh;
    TBigInteger FhInv;
    TBytes Fseed;
};

class TAsymmetricKeyParameter {
public:
    explicit TAsymmetricKeyParameter(bool AIsPrivate) : FprivateKey(AIsPrivate) {}
    virtual ~TAsymmetricKeyParameter() = default;
    bool IsPrivate() const { return FprivateKey; }
    bool Equals(const TAsymmetricKeyParameter* AOther) const;
    virtual int32_t GetHashCode() const { return FprivateKey ? 1 : 0; }

private:
    bool FprivateKey;
};
using IAsymmetricKeyParameter = std::shared_ptr<TAsymmetricKeyParameter>;

class TECKeyParameters : public TAsymmetricKeyParameter {
public:
    static constexpr const char* Algorithms[] = {"EC",         "ECDSA", "ECDH",     "ECDHC",
                                                 "ECGOST3410", "ECMQV", "ECSCHNORR"};

    const std::string& AlgorithmName() const { return FalgorithmName; }
    const IECDomainParameters& Parameters() const { return Fparameters; }
    bool Equals(const TECKeyParameters* AOther) const;
    int32_t GetHashCode() const override;
    // The accepted name (case-sensitive) in ASCII upper case; raises otherwise.
    static std::string VerifyAlgorithmName(const std::string& AAlgorithm);

protected:
    TECKeyParameters(const std::string& AAlgorithm, bool AIsPrivate,
                     IECDomainParameters AParameters);

private:
    std::string FalgorithmName;
    IECDomainParameters Fparameters;
};

class TECPublicKeyParameters : public TECKeyParameters {
public:
    TECPublicKeyParameters(const IECPoint& AQ, IECDomainParameters AParameters);
    TECPublicKeyParameters(const std::string& AAlgorithm, const IECPoint& AQ,
                           IECDomainParameters AParameters);
    const IECPoint& Q() const { return Fq; }
    bool Equals(const TECPublicKeyParameters* AOther) const;
    int32_t GetHashCode() const override;

private:
    IECPoint Fq;
};
using IECPublicKeyParameters = std::shared_ptr<TECPublicKeyParameters>;

class TECPrivateKeyParameters : public TECKeyParameters {
public:
    TECPrivateKeyParameters(const TBigInteger& AD, IECDomainParameters AParameters);
    TECPrivateKeyParameters(const std::string& AAlgorithm, const TBigInteger& AD,
                            IECDomainParameters AParameters);
    const TBigInteger& D() const { return Fd; }
    bool Equals(const TECPrivateKeyParameters* AOther) const;
    int32_t GetHashCode() const override;

private:
    TBigInteger Fd;
};
using IECPrivateKeyParameters = std::shared_ptr<TECPrivateKeyParameters>;

class TKeyGenerationParameters {
public:
    TKeyGenerationParameters(std::shared_ptr<ISecureRandom> ARandom, int32_t AStrength);
    virtual ~TKeyGenerationParameters() = default;
    const std::shared_ptr<ISecureRandom>& Random() const { return Frandom; }
    int32_t Strength() const { return Fstrength; }

private:
    std::shared_ptr<ISecureRandom> Frandom;
    int32_t Fstrength;
};

class TECKeyGenerationParameters : public TKeyGenerationParameters {
public:
    TECKeyGenerationParameters(IECDomainParameters ADomainParameters,
                               std::shared_ptr<ISecureRandom> ARandom);
    const IECDomainParameters& DomainParameters() const { return FdomainParams; }

private:
    IECDomainParameters FdomainParams;
};

class TAsymmetricCipherKeyPair {
public:
    TAsymmetricCipherKeyPair(IAsymmetricKeyParameter APublicParameter,
                             IAsymmetricKeyParameter APrivateParameter);
    const IAsymmetricKeyParameter& Public() const { return FpublicParameter; }
    const IAsymmetricKeyParameter& Private() const { return FprivateParameter; }

private:
    IAsymmetricKeyParameter FpublicParameter;
    IAsymmetricKeyParameter FprivateParameter;
};
using IAsymmetricCipherKeyPair = std::shared_ptr<TAsymmetricCipherKeyPair>;
