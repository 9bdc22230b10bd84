/*
 * Reads and writes the X9.62 ASN.1 forms of elliptic-curve domain parameters: field identifier,
 * field element, curve, base point and the whole parameter sequence. Decoding goes from
 * TX9ECParameters::GetInstance through TX9FieldID::GetInstance and the TX9Curve constructor, which
 * rebuilds a live curve through MakePrimeCurve, and then to TX9ECPoint. Encoding goes the other
 * way, with each class's ToAsn1Object building DER sequences from its parts. Only the secp256k1
 * prime curve can be decoded, while characteristic-two curves can only be described by their field
 * identifier. Octet and bit strings are built and read directly as raw DER objects through
 * ContentsOf and the two Make helpers.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.X9.h"

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Curve.h"
#include "Crypto/Tessel/Tessel.DerInteger.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

namespace {

constexpr int32_t KTagBitString = 3;
constexpr int32_t KTagOctetString = 4;

std::shared_ptr<IDerObjectIdentifier> Oid(const char* AId) {
    return std::make_shared<TDerObjectIdentifier>(AId);
}

// The contents of a universal primitive object with tag ATagNo.
const TBytes& ContentsOf(const std::shared_ptr<IAsn1Encodable>& AObject, int32_t ATagNo) {
    // A null object and any object that is not a raw DER object both fail the cast. A missing
    // item, a tagged or constructed object, or a wrong tag number therefore all raise
    // SX9UnexpectedObject.
    auto raw = std::dynamic_pointer_cast<TDerRawObject>(
        AObject == nullptr ? nullptr : AObject->ToAsn1Object());
    if (raw == nullptr || raw->TagFlags() != 0 || raw->TagNo() != ATagNo) {
        throw EArgumentTesselException(TesselMessages::SX9UnexpectedObject);
    }
    return raw->Contents();
}

TBigInteger IntegerOf(const std::shared_ptr<IAsn1Encodable>& AObject) {
    return TDerInteger::GetInstance(AObject)->Value();
}

// The one prime-field curve this program has. Parameters that describe any
// other curve are refused rather than silently mapped onto it.
IECCurve MakePrimeCurve(const TBigInteger& AP, const TBigInteger& AA, const TBigInteger& AB,
                        const TBigInteger& AN, const TBigInteger& AH) {
    // A fresh secp256k1 curve is built only to compare against. p, a and b must match it exactly.
    // n and h are checked only when they were given, so a default-constructed TBigInteger skips
    // the check.
    IECCurve curve = std::make_shared<TSecP256K1Curve>();
    bool same = AP.Equals(TSecP256K1Curve::Q()) && AA.Equals(curve->A()->ToBigInteger()) &&
                AB.Equals(curve->B()->ToBigInteger()) &&
                (!AN.GetIsInitialized() || AN.Equals(curve->Order())) &&
                (!AH.GetIsInitialized() || AH.Equals(curve->Cofactor()));
    if (!same) throw EArgumentTesselException(TesselMessages::SX9CurveNotImplemented);
    return curve;
}

std::string StructuredText(const IAsn1Encodable& AObject) {
    return AObject.ToAsn1Object()->ToString();
}

}  // namespace

// ---- Integer conversion ----

int32_t TX9IntegerConverter::GetByteLength(const IECFieldElementPtr& AFe) {
    // Rounds the bit size up to whole bytes. For example, 256 bits gives 32 bytes and 255 bits
    // also gives 32.
    return (AFe->GetFieldSize() + 7) / 8;
}

int32_t TX9IntegerConverter::GetByteLength(const TECCurve& ACurve) {
    return (ACurve.FieldSize() + 7) / 8;
}

TBytes TX9IntegerConverter::IntegerToBytes(const TBigInteger& AS, int32_t AQLength) {
    TBytes bytes = AS.ToByteArrayUnsigned();
    // A negative length is treated as 0.
    size_t length = size_t(AQLength < 0 ? 0 : AQLength);
    // When the unsigned magnitude is longer than the target, only its last, least significant
    // bytes are kept. Otherwise the value is left-padded with zeros, so 0x01FF at length 4 becomes
    // 00 00 01 FF.
    if (bytes.size() > length) return TBytes(bytes.end() - long(length), bytes.end());
    TBytes out(length, 0);
    std::copy(bytes.begin(), bytes.end(), out.end() - long(bytes.size()));
    return out;
}

const char* const TX9ObjectIdentifiers::PrimeField = "1.2.840.10045.1.1";
const char* const TX9ObjectIdentifiers::CharacteristicTwoField = "1.2.840.10045.1.2";
const char* const TX9ObjectIdentifiers::TPBasis = "1.2.840.10045.1.2.3.2";
const char* const TX9ObjectIdentifiers::PPBasis = "1.2.840.10045.1.2.3.3";

std::shared_ptr<IAsn1Object> MakeDerOctetString(const TBytes& AOctets) {
    return std::make_shared<TDerRawObject>(0, KTagOctetString, AOctets);
}

// The first content byte of a bit string counts its unused bits. TX9Curve drops that byte again
// when it decodes a seed.
std::shared_ptr<IAsn1Object> MakeDerBitString(const TBytes& AData) {
    TBytes contents(AData.size() + 1, 0);  // first byte: no unused bits
    std::copy(AData.begin(), AData.end(), contents.begin() + 1);
    return std::make_shared<TDerRawObject>(0, KTagBitString, contents);
}

// ---- Field identifier ----

TX9FieldID::TX9FieldID(const TBigInteger& AP)
    : FIdentifier(Oid(TX9ObjectIdentifiers::PrimeField)),
      FParameters(std::make_shared<TDerInteger>(AP)) {}

// The two-argument form is a trinomial: k2 = k3 = 0 selects the trinomial branch below.
TX9FieldID::TX9FieldID(int32_t AM, int32_t AK1) : TX9FieldID(AM, AK1, 0, 0) {}

TX9FieldID::TX9FieldID(int32_t AM, int32_t AK1, int32_t AK2, int32_t AK3)
    : FIdentifier(Oid(TX9ObjectIdentifiers::CharacteristicTwoField)) {
    auto fieldIdParams = std::make_shared<TAsn1EncodableVector>();
    fieldIdParams->Add(std::make_shared<TDerInteger>(AM));
    // k2 = 0 means a trinomial, so k3 must then be 0 as well. Its parameters are m, the TPBasis
    // identifier and k1.
    if (AK2 == 0) {
        if (AK3 != 0) throw EArgumentTesselException(TesselMessages::SInconsistentKValues);
        fieldIdParams->Add(Oid(TX9ObjectIdentifiers::TPBasis));
        fieldIdParams->Add(std::make_shared<TDerInteger>(AK1));
    } else {
        // A pentanomial needs k1 < k2 < k3. For example, m = 163 with 3, 6, 7 is accepted, but 3,
        // 7, 6 raises SInconsistentKValues.
        if (AK2 <= AK1 || AK3 <= AK2) {
            throw EArgumentTesselException(TesselMessages::SInconsistentKValues);
        }
        fieldIdParams->Add(Oid(TX9ObjectIdentifiers::PPBasis));
        auto pentanomial = std::make_shared<TAsn1EncodableVector>();
        pentanomial->Add(std::make_shared<TDerInteger>(AK1));
        pentanomial->Add(std::make_shared<TDerInteger>(AK2));
        pentanomial->Add(std::make_shared<TDerInteger>(AK3));
        fieldIdParams->Add(TDerSequence::FromVector(pentanomial));
    }
    FParameters = TDerSequence::FromVector(fieldIdParams);
}

TX9FieldID::TX9FieldID(std::shared_ptr<IDerObjectIdentifier> AIdentifier,
                       std::shared_ptr<IAsn1Object> AParameters)
    : FIdentifier(std::move(AIdentifier)), FParameters(std::move(AParameters)) {}

std::shared_ptr<TX9FieldID> TX9FieldID::GetInstance(
    const std::shared_ptr<IAsn1Encodable>& AObject) {
    // An object that already is a TX9FieldID is returned as it stands. Null maps to null, and
    // anything else is read as a sequence.
    if (auto same = std::dynamic_pointer_cast<TX9FieldID>(AObject)) return same;
    if (AObject == nullptr) return nullptr;
    std::shared_ptr<IAsn1Sequence> seq = TAsn1Sequence::GetInstance(AObject);
    // Item 0 must be an object identifier. Item 1 is kept as a plain ASN.1 object without being
    // checked here, because TX9Curve interprets it later.
    return std::shared_ptr<TX9FieldID>(new TX9FieldID(
        TDerObjectIdentifier::GetInstance(seq->GetItem(0)), seq->GetItem(1)->ToAsn1Object()));
}

std::shared_ptr<IAsn1Object> TX9FieldID::ToAsn1Object() const {
    return TDerSequence::FromElements({FIdentifier, FParameters});
}

std::string TX9FieldID::ToString() const { return StructuredText(*this); }

// ---- Field element ----

TX9FieldElement::TX9FieldElement(IECFieldElementPtr AField) : FField(std::move(AField)) {}

TX9FieldElement::TX9FieldElement(const TBigInteger& AP,
                                 const std::shared_ptr<IAsn1Object>& AOctetString) {
    // Decoding is limited to the secp256k1 field. The octet string is read as an unsigned
    // big-endian integer and turned into an element of a fresh secp256k1 curve.
    if (!AP.Equals(TSecP256K1Curve::Q())) {
        throw EArgumentTesselException(TesselMessages::SX9CurveNotImplemented);
    }
    FField = std::make_shared<TSecP256K1Curve>()->FromBigInteger(
        TBigInteger(1, ContentsOf(AOctetString, KTagOctetString)));
}

TX9FieldElement::TX9FieldElement(int32_t /*AM*/, int32_t /*AK1*/, int32_t /*AK2*/, int32_t /*AK3*/,
                                 const std::shared_ptr<IAsn1Object>& /*AOctetString*/) {
    // Characteristic-two elements are refused whatever arguments are passed.
    throw EArgumentTesselException(TesselMessages::SX9CurveNotImplemented);
}

std::shared_ptr<IAsn1Object> TX9FieldElement::ToAsn1Object() const {
    // Writes a fixed-width octet string of the field's byte length, which is 32 for secp256k1.
    // Small values therefore keep their leading zero bytes.
    return MakeDerOctetString(TX9IntegerConverter::IntegerToBytes(
        FField->ToBigInteger(), TX9IntegerConverter::GetByteLength(FField)));
}

std::string TX9FieldElement::ToString() const { return StructuredText(*this); }

// ---- Curve ----

TX9Curve::TX9Curve(IECCurve ACurve) : TX9Curve(std::move(ACurve), TBytes()) {}

TX9Curve::TX9Curve(IECCurve ACurve, const TBytes& ASeed) : FCurve(std::move(ACurve)) {
    // A null curve is rejected before Init, because Init needs the curve to choose the field
    // identifier.
    if (FCurve == nullptr) throw EArgumentNilTesselException(TesselMessages::SX9CurveNil);
    Init(ASeed);
}

TX9Curve::TX9Curve(const std::shared_ptr<TX9FieldID>& AFieldID, const TBigInteger& AOrder,
                   const TBigInteger& ACofactor, const std::shared_ptr<IAsn1Sequence>& ASeq) {
    if (AFieldID == nullptr) throw EArgumentNilTesselException(TesselMessages::SX9FieldIDNil);
    if (ASeq == nullptr) throw EArgumentNilTesselException(TesselMessages::SX9SeqNil);
    FFieldIdentifier = AFieldID->Identifier();
    // Only the prime-field identifier passes. The field parameters are then read as the integer p.
    if (FFieldIdentifier->Id() != TX9ObjectIdentifiers::PrimeField) {
        // No characteristic-two curve exists in this program.
        throw EArgumentTesselException(TesselMessages::SX9CurveNotImplemented);
    }
    TBigInteger p = IntegerOf(AFieldID->Parameters());
    // a and b are read from octet strings as unsigned big-endian integers and must equal the
    // secp256k1 coefficients.
    TBigInteger a(1, ContentsOf(ASeq->GetItem(0), KTagOctetString));
    TBigInteger b(1, ContentsOf(ASeq->GetItem(1), KTagOctetString));
    FCurve = MakePrimeCurve(p, a, b, AOrder, ACofactor);
    // The optional third item is the seed. The leading unused-bits byte is stripped, so contents
    // of just that one byte give an empty seed.
    if (ASeq->Count() == 3) {
        const TBytes& bits = ContentsOf(ASeq->GetItem(2), KTagBitString);
        if (!bits.empty()) FSeed.assign(bits.begin() + 1, bits.end());
    }
}

void TX9Curve::Init(const TBytes& ASeed) {
    FSeed = ASeed;
    // A characteristic-two curve is accepted here and gets its identifier. ToAsn1Object will then
    // raise for it, because only prime curves are encoded.
    if (TECAlgorithms::IsFpCurve(*FCurve)) {
        FFieldIdentifier = Oid(TX9ObjectIdentifiers::PrimeField);
    } else if (TECAlgorithms::IsF2mCurve(*FCurve)) {
        FFieldIdentifier = Oid(TX9ObjectIdentifiers::CharacteristicTwoField);
    } else {
        throw EArgumentTesselException(TesselMessages::SX9CurveNotImplemented);
    }
}

std::shared_ptr<IAsn1Object> TX9Curve::ToAsn1Object() const {
    IAsn1EncodableVector::TElements items;
    // The coefficients are written as fixed-width octet strings through TX9FieldElement.
    if (FFieldIdentifier->Id() == TX9ObjectIdentifiers::PrimeField) {
        items.push_back(TX9FieldElement(FCurve->A()).ToAsn1Object());
        items.push_back(TX9FieldElement(FCurve->B()).ToAsn1Object());
    } else {
        throw EArgumentTesselException(TesselMessages::SX9CurveNotImplemented);
    }
    // The seed is optional and is written only when it is non-empty, matching the three-item
    // sequence the decoder reads.
    if (!FSeed.empty()) items.push_back(MakeDerBitString(FSeed));
    return TDerSequence::FromElements(std::move(items));
}

std::string TX9Curve::ToString() const { return StructuredText(*this); }

// ---- Point ----

TX9ECPoint::TX9ECPoint(IECCurve ACurve, const TBytes& AEncoding)
    : FCurve(std::move(ACurve)), FEncoding(AEncoding) {}

TX9ECPoint::TX9ECPoint(IECCurve ACurve, const std::shared_ptr<IAsn1Object>& AOctetString)
    : TX9ECPoint(std::move(ACurve), ContentsOf(AOctetString, KTagOctetString)) {}

// The point is normalized before encoding. Its curve is taken through shared_from_this, or set to
// null when the point has none.
TX9ECPoint::TX9ECPoint(const IECPoint& APoint, bool ACompressed) : FPoint(APoint->Normalize()) {
    FCurve = FPoint->Curve() == nullptr ? nullptr : FPoint->Curve()->shared_from_this();
    FEncoding = FPoint->GetEncoded(ACompressed);
}

IECPoint TX9ECPoint::Point() const {
    std::lock_guard<std::mutex> lock(FLock);
    // The encoding is decoded on first use and cached under the lock, so concurrent callers decode
    // it once and then share the result.
    if (FPoint == nullptr) FPoint = FCurve->DecodePoint(FEncoding)->Normalize();
    return FPoint;
}

bool TX9ECPoint::IsPointCompressed() const {
    // Leading bytes 2 and 3 are the compressed forms. An empty encoding counts as uncompressed.
    return !FEncoding.empty() && (FEncoding[0] == 2 || FEncoding[0] == 3);
}

std::shared_ptr<IAsn1Object> TX9ECPoint::ToAsn1Object() const {
    return MakeDerOctetString(FEncoding);
}

std::string TX9ECPoint::ToString() const { return StructuredText(*this); }

// ---- Parameters ----

TX9ECParameters::TX9ECParameters(IECCurve ACurve, std::shared_ptr<TX9ECPoint> AG,
                                 const TBigInteger& AN, const TBigInteger& AH, const TBytes& ASeed)
    : FCurve(std::move(ACurve)), FG(std::move(AG)), FN(AN), FH(AH), FSeed(ASeed) {
    // The field identifier is derived from the curve: a prime curve gives its characteristic, and
    // a characteristic-two curve gives its minimal polynomial.
    if (TECAlgorithms::IsFpCurve(*FCurve)) {
        FFieldID = std::make_shared<TX9FieldID>(FCurve->Field()->GetCharacteristic());
    } else if (TECAlgorithms::IsF2mCurve(*FCurve)) {
        auto field = std::dynamic_pointer_cast<IPolynomialExtensionField>(FCurve->Field());
        // The last exponent is used as m and the middle ones as the k values. With the exponents
        // in ascending order, {0, 74, 233} gives m = 233 and k1 = 74.
        std::vector<int32_t> exponents = field->GetMinimalPolynomial()->GetExponentsPresent();
        if (exponents.size() == 3) {
            FFieldID = std::make_shared<TX9FieldID>(exponents[2], exponents[1]);
        } else if (exponents.size() == 5) {
            FFieldID = std::make_shared<TX9FieldID>(exponents[4], exponents[1], exponents[2],
                                                    exponents[3]);
        } else {
            throw EArgumentTesselException(TesselMessages::SX9OnlyTriAndPentanomial);
        }
    } else {
        throw EArgumentTesselException(TesselMessages::SX9CurveUnsupportedType);
    }
    // Forces the base point to be decoded now, so a bad encoding raises during construction rather
    // than later.
    FGPoint = FG->Point();
}

TX9ECParameters::TX9ECParameters(IECCurve ACurve, const IECPoint& AG, const TBigInteger& AN,
                                 const TBigInteger& AH, const TBytes& ASeed)
    : TX9ECParameters(std::move(ACurve), std::make_shared<TX9ECPoint>(AG, false), AN, AH, ASeed) {}

IX9ECParameters TX9ECParameters::GetInstance(const std::shared_ptr<IAsn1Encodable>& AObject) {
    if (auto same = std::dynamic_pointer_cast<const TX9ECParameters>(AObject)) return same;
    if (AObject == nullptr) return nullptr;
    std::shared_ptr<IAsn1Sequence> seq = TAsn1Sequence::GetInstance(AObject);
    // Item 0, the version, must be 1. The other items are the field identifier, the curve, the
    // base point, the order n and an optional cofactor h.
    if (!IntegerOf(seq->GetItem(0)).Equals(TBigInteger::One())) {
        throw EArgumentTesselException(TesselMessages::SX9BadVersion);
    }
    TBigInteger n = IntegerOf(seq->GetItem(4));
    TBigInteger h;
    // Without a sixth item, h stays uninitialized. In that case MakePrimeCurve skips the cofactor
    // check and ToAsn1Object omits h.
    if (seq->Count() == 6) h = IntegerOf(seq->GetItem(5));
    TX9Curve x9c(TX9FieldID::GetInstance(seq->GetItem(1)), n, h,
                 TAsn1Sequence::GetInstance(seq->GetItem(2)));
    IECCurve curve = x9c.Curve();
    std::shared_ptr<IAsn1Encodable> p = seq->GetItem(3);
    auto g = std::dynamic_pointer_cast<TX9ECPoint>(p);
    // A base point that is not already a TX9ECPoint is read as an octet string holding the point
    // encoding for the decoded curve.
    if (g == nullptr) g = std::make_shared<TX9ECPoint>(curve, p->ToAsn1Object());
    return std::make_shared<const TX9ECParameters>(curve, g, n, h, x9c.GetSeed());
}

std::shared_ptr<TX9Curve> TX9ECParameters::CurveEntry() const {
    return std::make_shared<TX9Curve>(FCurve, FSeed);
}

std::shared_ptr<IAsn1Object> TX9ECParameters::ToAsn1Object() const {
    // The order of items matches what GetInstance reads: version 1, field identifier, curve with
    // seed, base point and order. The cofactor is appended only when it was set.
    IAsn1EncodableVector::TElements items{std::make_shared<TDerInteger>(int32_t(1)), FFieldID,
                                          CurveEntry(), FG, std::make_shared<TDerInteger>(FN)};
    if (FH.GetIsInitialized()) items.push_back(std::make_shared<TDerInteger>(FH));
    return TDerSequence::FromElements(std::move(items));
}

std::string TX9ECParameters::ToString() const { return StructuredText(*this); }
