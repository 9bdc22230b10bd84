/*
 * Holds a curve's state: the field, coefficients a and b, coordinate system, endomorphism and
 * multiplier, with FLock guarding the settings and each point's precomputation records. Configure
 * snapshots the settings into a TConfig, and CreateCurve applies the edited copy to a fresh clone
 * under that clone's lock. Points enter through CreatePoint, ValidatePoint, ImportPoint or
 * DecodePoint, and NormalizeAll batches their Z inversions through TECAlgorithms::MontgomeryTrick.
 * Precompute hands a point's named record to a callback under the lock and stores what it returns.
 * The prime-field subclass adds square-root decompression and the field-element range check.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"

#include <algorithm>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Multipliers.h"
#include "Crypto/Tessel/Tessel.BigIntegers.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

namespace {
int32_t RotateLeft32(int32_t AValue, int32_t ADistance) {
    uint32_t v = uint32_t(AValue);
    return int32_t((v << ADistance) | (v >> (32 - ADistance)));
}
}  // namespace

std::vector<int32_t> TECCurve::GetAllCoordinateSystems() {
    return {
        CoordAffine,           CoordHomogeneous,  CoordJacobian,         CoordJacobianChudnovsky,
        CoordJacobianModified, CoordLambdaAffine, CoordLambdaProjective, CoordSkewed};
}

// ---- Configuration ----

TECCurve::TConfig::TConfig(IECCurve AOuter, int32_t ACoord,
                           std::shared_ptr<IECEndomorphism> AEndomorphism,
                           IECMultiplier AMultiplier)
    : Fouter(std::move(AOuter)),
      Fcoord(ACoord),
      Fendomorphism(std::move(AEndomorphism)),
      Fmultiplier(std::move(AMultiplier)) {}

TECCurve::TConfig& TECCurve::TConfig::SetCoordinateSystem(int32_t ACoord) {
    Fcoord = ACoord;
    return *this;
}

TECCurve::TConfig& TECCurve::TConfig::SetEndomorphism(
    std::shared_ptr<IECEndomorphism> AEndomorphism) {
    Fendomorphism = std::move(AEndomorphism);
    return *this;
}

TECCurve::TConfig& TECCurve::TConfig::SetMultiplier(IECMultiplier AMultiplier) {
    Fmultiplier = std::move(AMultiplier);
    return *this;
}

IECCurve TECCurve::TConfig::CreateCurve() {
    // The source curve is left untouched: its settings go to a clone, which must be a distinct
    // object, and are written under the clone's lock.
    if (!Fouter->SupportsCoordinateSystem(Fcoord)) {
        throw EInvalidOperationTesselException(TesselMessages::SUnSupportedCoordinateSystem);
    }
    IECCurve c = Fouter->CloneCurve();
    if (c == Fouter) throw EInvalidOperationTesselException(TesselMessages::SCurrentCurve);
    {
        std::lock_guard<std::mutex> lock(c->FLock);
        c->Fm_coord = Fcoord;
        c->Fm_endomorphism = Fendomorphism;
        c->Fm_multiplier = Fmultiplier;
    }
    return c;
}

// ---- Curve ----

TECCurve::TECCurve(std::shared_ptr<IFiniteField> AField) : Fm_field(std::move(AField)) {}

TECCurve::~TECCurve() = default;

IECPoint TECCurve::Infinity() { return IECPoint(shared_from_this(), Fm_infinity.get()); }

IECMultiplier TECCurve::MakeDefaultMultiplier() {
    auto glv = std::dynamic_pointer_cast<IGlvEndomorphism>(Fm_endomorphism);
    // A GLV endomorphism gets the GLV multiplier; anything else, including no endomorphism, gets
    // left-to-right window-NAF.
    if (glv != nullptr) return std::make_shared<TGlvMultiplier>(this, glv);
    return std::make_shared<TWNafL2RMultiplier>();
}

IECMultiplier TECCurve::GetMultiplier() {
    std::lock_guard<std::mutex> lock(FLock);
    // Created lazily under FLock, so concurrent first callers share one multiplier.
    if (Fm_multiplier == nullptr) Fm_multiplier = MakeDefaultMultiplier();
    return Fm_multiplier;
}

std::shared_ptr<TECCurve::TConfig> TECCurve::Configure() {
    // Snapshots the current settings; the multiplier here is null if GetMultiplier has never run.
    return std::make_shared<TConfig>(shared_from_this(), Fm_coord, Fm_endomorphism, Fm_multiplier);
}

bool TECCurve::SupportsCoordinateSystem(int32_t ACoord) const { return ACoord == CoordAffine; }

void TECCurve::RequirePointOnCurve(const IECPoint& APoint) const {
    // Membership is by identity: a point on an Equal but distinct curve is refused.
    if (APoint == nullptr || APoint->Curve() != this) {
        throw EArgumentTesselException(TesselMessages::SPointOnCurve);
    }
}

void TECCurve::RequirePointsOnCurve(const std::vector<IECPoint>& APoints) const {
    RequirePointsOnCurve(APoints, 0, int32_t(APoints.size()));
}

void TECCurve::RequirePointsOnCurve(const std::vector<IECPoint>& APoints, int32_t AOff,
                                    int32_t ALen) const {
    // Written as AOff > size - ALen so that AOff + ALen cannot overflow. With 4 points, AOff 3 and
    // ALen 2 fails, since 3 > 2. Null entries inside the range pass.
    if (AOff < 0 || ALen < 0 || AOff > int32_t(APoints.size()) - ALen) {
        throw EArgumentTesselException(TesselMessages::SInvalidRangeSpecified);
    }
    for (int32_t i = 0; i < ALen; ++i) {
        const IECPoint& point = APoints[size_t(AOff + i)];
        if (point != nullptr && point->Curve() != this) {
            throw EArgumentTesselException(TesselMessages::SEntriesOnCurve);
        }
    }
}

IECPoint TECCurve::CreatePoint(const TBigInteger& AX, const TBigInteger& AY) {
    return CreatePoint(AX, AY, false);
}

IECPoint TECCurve::CreatePoint(const TBigInteger& AX, const TBigInteger& AY, bool ACompressed) {
    return CreateRawPoint(FromBigInteger(AX), FromBigInteger(AY), ACompressed);
}

IECPoint TECCurve::ValidatePoint(const TBigInteger& AX, const TBigInteger& AY) {
    return ValidatePoint(AX, AY, false);
}

IECPoint TECCurve::ValidatePoint(const TBigInteger& AX, const TBigInteger& AY, bool ACompressed) {
    IECPoint p = CreatePoint(AX, AY, ACompressed);
    if (!p->IsValid()) throw EArgumentTesselException(TesselMessages::SInvalidPointCoordinates);
    return p;
}

IECPoint TECCurve::ImportPoint(const IECPoint& AP) {
    // The same instance returns the point unchanged, and infinity maps to this curve's infinity.
    // Anything else is rebuilt from its affine coordinates through CreatePoint, keeping its
    // compression flag.
    if (AP->Curve() == this) return AP;
    if (AP->IsInfinity()) return Infinity();
    IECPoint p = AP->Normalize();
    return CreatePoint(p->XCoord()->ToBigInteger(), p->YCoord()->ToBigInteger(), p->IsCompressed());
}

void TECCurve::NormalizeAll(std::vector<IECPoint>& APoints) {
    NormalizeAll(APoints, 0, int32_t(APoints.size()), nullptr);
}

void TECCurve::NormalizeAll(std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen,
                            const IECFieldElementPtr& AIso) {
    RequirePointsOnCurve(APoints, AOff, ALen);
    // Affine systems are already normalized, so nothing is done, and a scale factor is refused
    // there.
    if (Fm_coord == CoordAffine || Fm_coord == CoordLambdaAffine) {
        if (AIso != nullptr) throw EArgumentTesselException(TesselMessages::SNotValidForAffine);
        return;
    }
    std::vector<IECFieldElementPtr> zs;
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < ALen; ++i) {
        const IECPoint& p = APoints[size_t(AOff + i)];
        // With AIso every point is rescaled, so even normalized points join; without it only
        // unnormalized points do. Nulls are skipped, and indices records where each Z came from.
        if (p != nullptr && (AIso != nullptr || !p->IsNormalized())) {
            zs.push_back(p->GetZCoord(0));
            indices.push_back(AOff + i);
        }
    }
    if (zs.empty()) return;
    // One inversion serves the whole batch; with AIso each entry becomes 1/(Z*AIso).
    TECAlgorithms::MontgomeryTrick(zs, 0, int32_t(zs.size()), AIso);
    for (size_t j = 0; j < indices.size(); ++j) {
        IECPoint& p = APoints[size_t(indices[j])];
        p = p->Normalize(zs[j]);
    }
}

IECLookupTable TECCurve::CreateCacheSafeLookupTable(const std::vector<IECPoint>& APoints,
                                                    int32_t AOff, int32_t ALen) {
    // Each coordinate takes ceil(FieldSize/8) bytes, 32 for a 256-bit field and 66 for 521 bits;
    // each point's entry holds x, then y.
    const size_t fe = size_t((FieldSize() + 7) / 8);
    TBytes table(size_t(ALen) * fe * 2, 0);
    size_t pos = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        const IECPoint& p = APoints[size_t(AOff + i)];
        for (const IECFieldElementPtr& coord : {p->RawX(), p->RawY()}) {
            TBytes bytes = coord->ToBigInteger().ToByteArray();
            // Big-endian bytes are right-aligned in their slot: a shorter array leaves leading
            // zeros, and a longer one keeps only its last fe bytes.
            size_t len = std::min(bytes.size(), fe);
            std::copy(bytes.end() - long(len), bytes.end(), table.begin() + long(pos + fe - len));
            pos += fe;
        }
    }
    return std::make_shared<TDefaultLookupTable>(shared_from_this(), std::move(table), ALen);
}

IPreCompInfoPtr TECCurve::GetPreCompInfo(const IECPoint& APoint, const std::string& AName) {
    RequirePointOnCurve(APoint);
    std::lock_guard<std::mutex> lock(FLock);
    // A point with no table yet has no record.
    TECPoint::TPreCompTable* table = APoint->PreCompTableLocked();
    if (table == nullptr) return nullptr;
    auto it = table->find(AName);
    return it == table->end() ? nullptr : it->second;
}

IPreCompInfoPtr TECCurve::Precompute(const IECPoint& APoint, const std::string& AName,
                                     const TPreCompCallback& ACallback) {
    RequirePointOnCurve(APoint);
    // The curve's own point at infinity keeps no records: they would hold the
    // curve that owns them.
    if (APoint.get() == Fm_infinity.get()) return ACallback(nullptr);
    std::lock_guard<std::mutex> lock(FLock);
    TECPoint::TPreCompTable& table = APoint->EnsurePreCompTableLocked();
    auto it = table.find(AName);
    IPreCompInfoPtr existing = it == table.end() ? nullptr : it->second;
    // The callback runs while FLock is held, so it must not call anything that takes FLock,
    // because std::mutex is not recursive. A returned record replaces the stored one only when it
    // differs by pointer.
    IPreCompInfoPtr result = ACallback(existing);
    if (result != existing) table[AName] = result;
    return result;
}

IECPoint TECCurve::DecodePoint(const TBytes& AEncoded) {
    if (AEncoded.empty()) throw EArgumentTesselException(TesselMessages::SEmptyPointEncoding);
    const size_t expectedLength = size_t((FieldSize() + 7) / 8);
    const uint8_t type = AEncoded[0];
    IECPoint p;
    // Lengths use the field's byte size: for 256 bits, infinity is 1 byte, compressed is 33, and
    // uncompressed or hybrid is 65.
    switch (type) {
        case 0x00:
            if (AEncoded.size() != 1) {
                throw EArgumentTesselException(TesselMessages::SIncorrectLengthInfinity);
            }
            p = Infinity();
            break;
        case 0x02:
        case 0x03: {
            if (AEncoded.size() != expectedLength + 1) {
                throw EArgumentTesselException(TesselMessages::SIncorrectLengthCompressed);
            }
            TBigInteger x1(1, AEncoded, 1, int32_t(expectedLength));
            // The low bit of the type byte is the y parity, 0 for 0x02 and 1 for 0x03. The
            // decompressed point is built raw, so it is checked here.
            p = DecompressPoint(type & 1, x1);
            if (!p->ImplIsValid(true, true)) {
                throw EArgumentTesselException(TesselMessages::SInvalidPoint);
            }
            break;
        }
        case 0x04: {
            if (AEncoded.size() != 2 * expectedLength + 1) {
                throw EArgumentTesselException(TesselMessages::SIncorrectLengthUnCompressed);
            }
            TBigInteger x1(1, AEncoded, 1, int32_t(expectedLength));
            TBigInteger y1(1, AEncoded, 1 + int32_t(expectedLength), int32_t(expectedLength));
            p = ValidatePoint(x1, y1);
            break;
        }
        case 0x06:
        case 0x07: {
            if (AEncoded.size() != 2 * expectedLength + 1) {
                throw EArgumentTesselException(TesselMessages::SIncorrectLengthHybrid);
            }
            TBigInteger x1(1, AEncoded, 1, int32_t(expectedLength));
            TBigInteger y1(1, AEncoded, 1 + int32_t(expectedLength), int32_t(expectedLength));
            // Hybrid encodings carry both coordinates and the parity: type 0x07 requires an odd y,
            // and 0x06 an even one.
            if (y1.TestBit(0) != (type == 0x07)) {
                throw EArgumentTesselException(TesselMessages::SInconsistentYCoord);
            }
            p = ValidatePoint(x1, y1);
            break;
        }
        default:
            throw EFormatTesselException(
                TesselFormat(TesselMessages::SInvalidPointEncoding, unsigned(type)));
    }
    // Only the one-byte 0x00 form may yield infinity.
    if (type != 0x00 && p->IsInfinity()) {
        throw EArgumentTesselException(TesselMessages::SInvalidInfinityEncoding);
    }
    return p;
}

bool TECCurve::Equals(const TECCurve* AOther) const {
    if (AOther == this) return true;
    if (AOther == nullptr) return false;
    // Equality looks only at the field and the values of a and b; coordinate system, endomorphism
    // and multiplier are ignored. GetHashCode hashes the same three, so equal curves hash alike.
    return Fm_field->Equals(AOther->Fm_field) &&
           Fm_a->ToBigInteger().Equals(AOther->Fm_a->ToBigInteger()) &&
           Fm_b->ToBigInteger().Equals(AOther->Fm_b->ToBigInteger());
}

int32_t TECCurve::GetHashCode() const {
    // Rotating a's hash by 8 and b's by 16 keeps swapped coefficients from cancelling.
    return Fm_field->GetHashCode() ^ RotateLeft32(Fm_a->ToBigInteger().GetHashCode(), 8) ^
           RotateLeft32(Fm_b->ToBigInteger().GetHashCode(), 16);
}

// ---- Prime-field curves ----

TAbstractFpCurve::TAbstractFpCurve(const TBigInteger& AQ)
    : TECCurve(TFiniteFields::GetPrimeField(AQ)) {}

IECPoint TAbstractFpCurve::DecompressPoint(int32_t AYTilde, const TBigInteger& AX1) {
    IECFieldElementPtr x = FromBigInteger(AX1);
    // Right-hand side x^3 + a*x + b, computed as (x^2 + a)*x + b.
    IECFieldElementPtr rhs = x->Square()->Add(Fm_a)->Multiply(x)->Add(Fm_b);
    IECFieldElementPtr y = rhs->Sqrt();
    // No square root means x is not on the curve.
    if (y == nullptr) throw EArgumentTesselException(TesselMessages::SInvalidPointCompression);
    // Of the two roots, the one whose low bit matches the requested parity is kept.
    if (y->TestBitZero() != (AYTilde == 1)) y = y->Negate();
    return CreateRawPoint(x, y, true);
}

bool TAbstractFpCurve::IsValidFieldElement(const TBigInteger& AX) {
    // Accepts exactly the integers 0 to p-1, where p is the field's characteristic.
    return AX.GetIsInitialized() && AX.GetSignValue() >= 0 &&
           AX.CompareTo(Fm_field->GetCharacteristic()) < 0;
}
