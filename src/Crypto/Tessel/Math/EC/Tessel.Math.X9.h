#pragma once

// The ANSI X9.62 / SEC 1 ASN.1 forms of curve parameters: the field
// identifier, field elements, the curve (a, b, seed), the base point and the
// whole ECParameters sequence, plus the fixed-length integer conversion they
// share. The program itself encodes and parses no parameters; these forms let
// the parameters be written and read back exactly.
//
// The only curve this program can build is secp256k1, so parsing succeeds for
// prime-field parameters that describe it; any other prime field, and every
// characteristic-two field, raises "This Type of ECCurve is not Implemented".
// Characteristic-two field identifiers themselves are plain data and are built
// and checked in full.
//
// Objects are immutable after construction (TX9ECPoint decodes its point once,
// under a lock) and may be shared between threads.

#include <cstdint>
#include <memory>
#include <mutex>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"
#include "Crypto/Tessel/Tessel.Asn1Objects.h"
#include "Crypto/Tessel/Tessel.DerSequence.h"

class TX9IntegerConverter {
public:
    TX9IntegerConverter() = delete;
    // (field size + 7) div 8.
    static int32_t GetByteLength(const IECFieldElementPtr& AFe);
    static int32_t GetByteLength(const TECCurve& ACurve);
    // The unsigned big-endian bytes of AS: its last AQLength bytes when longer,
    // left-padded with zero bytes when shorter.
    static TBytes IntegerToBytes(const TBigInteger& AS, int32_t AQLength);
};

// The object identifiers of the X9.62 field types and bases.
class TX9ObjectIdentifiers {
public:
    TX9ObjectIdentifiers() = delete;
    static const char* const PrimeField;              // 1.2.840.10045.1.1
    static const char* const CharacteristicTwoField;  // 1.2.840.10045.1.2
    static const char* const TPBasis;                 // trinomial basis
    static const char* const PPBasis;                 // pentanomial basis
};

// OCTET STRING and BIT STRING (no unused bits) as the reader keeps them.
std::shared_ptr<IAsn1Object> MakeDerOctetString(const TBytes& AOctets);
std::shared_ptr<IAsn1Object> MakeDerBitString(const TBytes& AData);

class TX9FieldID : public TAsn1Encodable {
public:
    // Prime field of AP.
    explicit TX9FieldID(const TBigInteger& AP);
    // Characteristic-two field x^m + x^k1 + 1 (trinomial).
    TX9FieldID(int32_t AM, int32_t AK1);
    // Trinomial when AK2 = 0 (then AK3 must be 0), pentanomial
    // x^m + x^k3 + x^k2 + x^k1 + 1 otherwise (k1 < k2 < k3); anything else
    // raises EArgumentTesselException "Inconsistent K Values".
    TX9FieldID(int32_t AM, int32_t AK1, int32_t AK2, int32_t AK3);

    // AObject itself when a TX9FieldID, parsed from a sequence otherwise;
    // nullptr for nullptr.
    static std::shared_ptr<TX9FieldID> GetInstance(const std::shared_ptr<IAsn1Encodable>& AObject);

    const std::shared_ptr<IDerObjectIdentifier>& Identifier() const { return FIdentifier; }
    const std::shared_ptr<IAsn1Object>& Parameters() const { return FParameters; }

    std::shared_ptr<IAsn1Object> ToAsn1Object() const override;
    std::string ToString() const override;

private:
    TX9FieldID(std::shared_ptr<IDerObjectIdentifier> AIdentifier,
               std::shared_ptr<IAsn1Object> AParameters);

    std::shared_ptr<IDerObjectIdentifier> FIdentifier;
    std::shared_ptr<IAsn1Object> FParameters;
};

class TX9FieldElement : public TAsn1Encodable {
public:
    explicit TX9FieldElement(IECFieldElementPtr AField);
    // The element of the prime field AP whose value is the octets read as a
    // positive magnitude.
    TX9FieldElement(const TBigInteger& AP, const std::shared_ptr<IAsn1Object>& AOctetString);
    // Characteristic-two fields: no such field exists in this program, so
    // this raises "This Type of ECCurve is not Implemented".
    TX9FieldElement(int32_t AM, int32_t AK1, int32_t AK2, int32_t AK3,
                    const std::shared_ptr<IAsn1Object>& AOctetString);

    const IECFieldElementPtr& Value() const { return FField; }

    // OCTET STRING of exactly (field size + 7) div 8 bytes.
    std::shared_ptr<IAsn1Object> ToAsn1Object() const override;
    std::string ToString() const override;

private:
    IECFieldElementPtr FField;
};

class TX9Curve : public TAsn1Encodable {
public:
    explicit TX9Curve(IECCurve ACurve);
    // A null curve raises EArgumentNilTesselException "Curve"; a curve over
    // neither a prime nor a characteristic-two field raises
    // EArgumentTesselException "This Type of ECCurve is not Implemented".
    TX9Curve(IECCurve ACurve, const TBytes& ASeed);
    // Parses SEQUENCE { a, b, seed BIT STRING OPTIONAL } over AFieldID; a
    // null AFieldID or ASeq raises EArgumentNilTesselException "FieldID" or
    // "Seq".
    TX9Curve(const std::shared_ptr<TX9FieldID>& AFieldID, const TBigInteger& AOrder,
             const TBigInteger& ACofactor, const std::shared_ptr<IAsn1Sequence>& ASeq);

    const IECCurve& Curve() const { return FCurve; }
    // A copy of the seed; empty when there is none.
    TBytes GetSeed() const { return FSeed; }

    std::shared_ptr<IAsn1Object> ToAsn1Object() const override;
    std::string ToString() const override;

private:
    void Init(const TBytes& ASeed);

    IECCurve FCurve;
    std::shared_ptr<IDerObjectIdentifier> FFieldIdentifier;
    TBytes FSeed;
};

class TX9ECPoint : public TAsn1Encodable {
public:
    // Keeps the curve and a copy of the encoding; the point is decoded on
    // first use.
    TX9ECPoint(IECCurve ACurve, const TBytes& AEncoding);
    TX9ECPoint(IECCurve ACurve, const std::shared_ptr<IAsn1Object>& AOctetString);
    // Keeps the normalised point and its encoding.
    explicit TX9ECPoint(const IECPoint& APoint, bool ACompressed = false);

    // The curve's decoding of the octets, normalised; the same object on
    // every call.
    IECPoint Point() const;
    bool IsPointCompressed() const;
    TBytes GetPointEncoding() const { return FEncoding; }

    std::shared_ptr<IAsn1Object> ToAsn1Object() const override;
    std::string ToString() const override;

private:
    IECCurve FCurve;
    TBytes FEncoding;
    mutable std::mutex FLock;
    mutable IECPoint FPoint;
};

class TX9ECParameters;
using IX9ECParameters = std::shared_ptr<const TX9ECParameters>;

class TX9ECParameters : public TAsn1Encodable {
public:
    // AH may be uninitialised (then not encoded), ASeed empty. A curve over
    // neither a prime nor a characteristic-two field raises
    // EArgumentTesselException "\"curve\" is of an unsupported type".
    TX9ECParameters(IECCurve ACurve, std::shared_ptr<TX9ECPoint> AG, const TBigInteger& AN,
                    const TBigInteger& AH = TBigInteger(), const TBytes& ASeed = TBytes());
    // AG is wrapped uncompressed and kept normalised.
    TX9ECParameters(IECCurve ACurve, const IECPoint& AG, const TBigInteger& AN,
                    const TBigInteger& AH = TBigInteger(), const TBytes& ASeed = TBytes());

    // AObject itself when it is a TX9ECParameters; parsed from AObject as a
    // sequence otherwise (a version other than 1 raises
    // EArgumentTesselException "Bad Version in X9ECParameters"); nullptr for
    // nullptr.
    static IX9ECParameters GetInstance(const std::shared_ptr<IAsn1Encodable>& AObject);

    const IECCurve& Curve() const { return FCurve; }
    // The base point, normalised.
    const IECPoint& G() const { return FGPoint; }
    const TBigInteger& N() const { return FN; }
    const TBigInteger& H() const { return FH; }
    const std::shared_ptr<TX9ECPoint>& BaseEntry() const { return FG; }
    std::shared_ptr<TX9Curve> CurveEntry() const;
    const std::shared_ptr<TX9FieldID>& FieldIDEntry() const { return FFieldID; }
    TBytes GetSeed() const { return FSeed; }

    // SEQUENCE { 1, field identifier, curve, base point, n, h when initialised }.
    std::shared_ptr<IAsn1Object> ToAsn1Object() const override;
    std::string ToString() const override;

private:
    std::shared_ptr<TX9FieldID> FFieldID;
    IECCurve FCurve;
    std::shared_ptr<TX9ECPoint> FG;
    IECPoint FGPoint;
    TBigInteger FN;
    TBigInteger FH;
    TBytes FSeed;
};
