/*
 * Builds and checks the elliptic-curve domain and the key objects that carry it. Each constructor
 * raises on a null or uninitialised input. The base point and every public point go through
 * ValidatePublicPoint, so they are stored as affine points of the domain's curve. Private scalars
 * go through ValidatePrivateScalar. Key names must appear in the Algorithms list. Equals and
 * GetHashCode in each class compare and hash their own fields, then call the base class, down to
 * the private flag in TAsymmetricKeyParameter.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECDomainParameters.h"

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

namespace {

// Raises with the parameter's name when a TBigInteger was never given a value; used for n and d
// before any comparison or arithmetic touches them.
void RequireInitialized(const TBigInteger& AValue, const char* AName) {
    if (!AValue.GetIsInitialized()) {
        throw EArgumentNilTesselException(
            TesselFormat(TesselMessages::SBigIntegerNotInitialized, AName));
    }
}

}  // namespace

// ---- Domain ----

TECDomainParameters::TECDomainParameters(const IECCurve& ACurve, const IECPoint& AG,
                                         const TBigInteger& AN)
    : TECDomainParameters(ACurve, AG, AN, TBigInteger::One(), TBytes()) {}

TECDomainParameters::TECDomainParameters(const IECCurve& ACurve, const IECPoint& AG,
                                         const TBigInteger& AN, const TBigInteger& AH)
    : TECDomainParameters(ACurve, AG, AN, AH, TBytes()) {}

// Only n is checked for initialisation here, so h may be left uninitialised; Equals and
// GetHashCode then skip it.
TECDomainParameters::TECDomainParameters(const IECCurve& ACurve, const IECPoint& AG,
                                         const TBigInteger& AN, const TBigInteger& AH,
                                         const TBytes& ASeed) {
    if (ACurve == nullptr) throw EArgumentNilTesselException(TesselMessages::SCurveNil);
    if (AG == nullptr) throw EArgumentNilTesselException(TesselMessages::SGNil);
    RequireInitialized(AN, "n");
    Fcurve = ACurve;
    // Goes through the static validator with ACurve because Fcurve is only assigned just above, so
    // G ends up normalised on the same curve the domain stores.
    Fg = ValidatePublicPoint(ACurve, AG);
    Fn = AN;
    Fh = AH;
    Fseed = ASeed;
}

// Computed at most once under FLock; later calls return the stored value. For example, with h = 1
// the result is 1.
TBigInteger TECDomainParameters::HInv() {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FhInv.GetIsInitialized()) FhInv = Fh.ModInverse(Fn);
    return FhInv;
}

// The cofactor is compared only when this object's h is initialised; otherwise the other side's
// cofactor is ignored. The seed takes no part in equality.
bool TECDomainParameters::Equals(const TECDomainParameters* AOther) const {
    if (AOther == this) return true;
    if (AOther == nullptr) return false;
    return Fcurve->Equals(AOther->Fcurve) && Fg->Equals(AOther->Fg) && Fn.Equals(AOther->Fn) &&
           (!Fh.GetIsInitialized() || Fh.Equals(AOther->Fh));
}

// Mixes the hashes with hc = hc*257 ^ next, starting from 1028, in uint32_t so overflow wraps. h
// is mixed in only when initialised, matching Equals.
int32_t TECDomainParameters::GetHashCode() const {
    uint32_t hc = 4 * 257;
    hc ^= uint32_t(Fcurve->GetHashCode());
    hc = hc * 257 ^ uint32_t(Fg->GetHashCode());
    hc = hc * 257 ^ uint32_t(Fn.GetHashCode());
    if (Fh.GetIsInitialized()) hc = hc * 257 ^ uint32_t(Fh.GetHashCode());
    return int32_t(hc);
}

TBigInteger TECDomainParameters::ValidatePrivateScalar(const TBigInteger& AD) const {
    if (!AD.GetIsInitialized()) throw EArgumentNilTesselException(TesselMessages::SScalarNil);
    // Accepts exactly 1..n-1. For n = 7, the values 1 to 6 pass, while 0, 7 and any negative value
    // raise.
    if (AD.CompareTo(TBigInteger::One()) < 0 || AD.CompareTo(Fn) >= 0) {
        throw EArgumentTesselException(TesselMessages::SScalarInvalidRange);
    }
    return AD;
}

IECPoint TECDomainParameters::ValidatePublicPoint(const IECPoint& AQ) const {
    return ValidatePublicPoint(Fcurve, AQ);
}

IECPoint TECDomainParameters::ValidatePublicPoint(const IECCurve& ACurve, const IECPoint& AQ) {
    if (AQ == nullptr) throw EArgumentNilTesselException(TesselMessages::SQNil);
    // The point is moved onto ACurve before anything else, then normalised, so the infinity and
    // validity tests and the returned point all use ACurve's affine form.
    IECPoint q = TECAlgorithms::ImportPoint(*ACurve, AQ)->Normalize();
    if (q->IsInfinity()) throw EArgumentTesselException(TesselMessages::SQInfinity);
    if (!q->IsValid()) throw EArgumentTesselException(TesselMessages::SQPointNotOnCurve);
    return q;
}

// ---- Keys ----

bool TAsymmetricKeyParameter::Equals(const TAsymmetricKeyParameter* AOther) const {
    // The base level compares only the private flag; subclasses add the key material and the
    // domain.
    return AOther != nullptr && AOther->FprivateKey == FprivateKey;
}

TECKeyParameters::TECKeyParameters(const std::string& AAlgorithm, bool AIsPrivate,
                                   IECDomainParameters AParameters)
    : TAsymmetricKeyParameter(AIsPrivate) {
    if (AAlgorithm.empty()) throw EArgumentNilTesselException(TesselMessages::SAlgorithmEmpty);
    if (AParameters == nullptr) throw EArgumentNilTesselException(TesselMessages::SParameterNil);
    FalgorithmName = VerifyAlgorithmName(AAlgorithm);
    Fparameters = std::move(AParameters);
}

// The match is exact and case-sensitive, so "ecdsa" raises. Since every listed name is already
// upper case, the returned string equals the one matched.
std::string TECKeyParameters::VerifyAlgorithmName(const std::string& AAlgorithm) {
    for (const char* name : Algorithms) {
        if (AAlgorithm == name) {
            std::string upper = AAlgorithm;
            for (char& c : upper) {
                if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            }
            return upper;
        }
    }
    throw EArgumentTesselException(
        TesselFormat(TesselMessages::SUnrecognisedAlgorithm, AAlgorithm.c_str()));
}

bool TECKeyParameters::Equals(const TECKeyParameters* AOther) const {
    if (AOther == this) return true;
    if (AOther == nullptr) return false;
    // Domains are compared by value through TECDomainParameters::Equals, not by pointer identity.
    return Fparameters->Equals(AOther->Fparameters.get()) &&
           TAsymmetricKeyParameter::Equals(AOther);
}

int32_t TECKeyParameters::GetHashCode() const {
    return Fparameters->GetHashCode() ^ TAsymmetricKeyParameter::GetHashCode();
}

TECPublicKeyParameters::TECPublicKeyParameters(const IECPoint& AQ, IECDomainParameters AParameters)
    : TECPublicKeyParameters("EC", AQ, std::move(AParameters)) {}

TECPublicKeyParameters::TECPublicKeyParameters(const std::string& AAlgorithm, const IECPoint& AQ,
                                               IECDomainParameters AParameters)
    : TECKeyParameters(AAlgorithm, false, std::move(AParameters)) {
    if (AQ == nullptr) throw EArgumentNilTesselException(TesselMessages::SQNil);
    // Parameters() is already set by the base constructor, so Q is validated against, and
    // normalised onto, the domain's curve.
    Fq = Parameters()->ValidatePublicPoint(AQ);
}

bool TECPublicKeyParameters::Equals(const TECPublicKeyParameters* AOther) const {
    if (AOther == this) return true;
    if (AOther == nullptr) return false;
    return Fq->Equals(AOther->Fq) && TECKeyParameters::Equals(AOther);
}

int32_t TECPublicKeyParameters::GetHashCode() const {
    return Fq->GetHashCode() ^ TECKeyParameters::GetHashCode();
}

TECPrivateKeyParameters::TECPrivateKeyParameters(const TBigInteger& AD,
                                                 IECDomainParameters AParameters)
    : TECPrivateKeyParameters("EC", AD, std::move(AParameters)) {}

TECPrivateKeyParameters::TECPrivateKeyParameters(const std::string& AAlgorithm,
                                                 const TBigInteger& AD,
                                                 IECDomainParameters AParameters)
    : TECKeyParameters(AAlgorithm, true, std::move(AParameters)) {
    RequireInitialized(AD, "d");
    // The "d"-named initialisation error comes first; the range check then rejects 0 and anything
    // at or above n.
    Fd = Parameters()->ValidatePrivateScalar(AD);
}

bool TECPrivateKeyParameters::Equals(const TECPrivateKeyParameters* AOther) const {
    if (AOther == this) return true;
    if (AOther == nullptr) return false;
    return Fd.Equals(AOther->Fd) && TECKeyParameters::Equals(AOther);
}

int32_t TECPrivateKeyParameters::GetHashCode() const {
    return Fd.GetHashCode() ^ TECKeyParameters::GetHashCode();
}

// ---- Generation parameters and key pairs ----

TKeyGenerationParameters::TKeyGenerationParameters(std::shared_ptr<ISecureRandom> ARandom,
                                                   int32_t AStrength)
    : Frandom(std::move(ARandom)), Fstrength(AStrength) {
    if (Frandom == nullptr) throw EArgumentNilTesselException(TesselMessages::SRandomNil);
    // Zero and negative strengths both raise.
    if (AStrength <= 0) {
        throw EArgumentTesselException(
            TesselFormat(TesselMessages::SStrengthNotPositive, AStrength));
    }
}

// The strength is the bit length of n; a 256-bit order gives 256. The base is initialised before
// FdomainParams takes the pointer, so N() is read from the intact argument.
TECKeyGenerationParameters::TECKeyGenerationParameters(IECDomainParameters ADomainParameters,
                                                       std::shared_ptr<ISecureRandom> ARandom)
    : TKeyGenerationParameters(std::move(ARandom), ADomainParameters->N().GetBitLength()),
      FdomainParams(std::move(ADomainParameters)) {}

TAsymmetricCipherKeyPair::TAsymmetricCipherKeyPair(IAsymmetricKeyParameter APublicParameter,
                                                   IAsymmetricKeyParameter APrivateParameter) {
    // The public slot must hold a non-private key and the private slot a private one; swapped
    // arguments raise before anything is stored.
    if (APublicParameter->IsPrivate()) {
        throw EArgumentTesselException(TesselMessages::SExpectedPublicKey);
    }
    if (!APrivateParameter->IsPrivate()) {
        throw EArgumentTesselException(TesselMessages::SExpectedPrivateKey);
    }
    FpublicParameter = std::move(APublicParameter);
    FprivateParameter = std::move(APrivateParameter);
}
