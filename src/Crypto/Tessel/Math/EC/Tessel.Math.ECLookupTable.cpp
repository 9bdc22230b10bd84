/*
 * Turns pre-computed table entries back into curve points. TSimpleLookupTable keeps ready-made
 * points and offers only variable-time access. TDefaultLookupTable keeps one byte buffer holding
 * each entry's x then y, each fe bytes long, so entry i starts at byte i * 2 * fe. Both of its
 * lookups rebuild the entry as a raw point of the outer curve.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECLookupTable.h"

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

// AOff and AOff + ALen must lie within APoints; that slice is copied.
TSimpleLookupTable::TSimpleLookupTable(const std::vector<IECPoint>& APoints, int32_t AOff,
                                       int32_t ALen)
    : FPoints(APoints.begin() + AOff, APoints.begin() + AOff + ALen) {}

IECPoint TSimpleLookupTable::Lookup(int32_t) const {
    throw EInvalidOperationTesselException(TesselMessages::SConstantTimeLookupNotSupported);
}

TDefaultLookupTable::TDefaultLookupTable(IECCurve AOuter, TBytes ATable, int32_t ASize)
    : Fm_outer(std::move(AOuter)), Fm_table(std::move(ATable)), Fm_size(ASize) {}

IECPoint TDefaultLookupTable::Lookup(int32_t AIndex) const {
    // Bytes per coordinate, rounded up: a FieldSize of 256 gives 32, and so does 255.
    const size_t fe = size_t((Fm_outer->FieldSize() + 7) / 8);
    TBytes x(fe, 0), y(fe, 0);
    size_t pos = 0;
    for (int32_t i = 0; i < Fm_size; ++i) {
        // All ones exactly when i = index, from the sign of ((i xor index) - 1).
        const uint8_t mask = uint8_t(int32_t((uint32_t(i ^ AIndex) - 1u)) >> 31);
        for (size_t j = 0; j < fe; ++j) {
            // x and y start at zero, so only the entry whose mask is 0xFF survives the XOR. Every
            // entry is read whatever AIndex is.
            x[j] ^= uint8_t(Fm_table[pos + j] & mask);
            y[j] ^= uint8_t(Fm_table[pos + fe + j] & mask);
        }
        pos += fe * 2;
    }
    return CreatePoint(x, y);
}

IECPoint TDefaultLookupTable::LookupVar(int32_t AIndex) const {
    const size_t fe = size_t((Fm_outer->FieldSize() + 7) / 8);
    // With fe = 32 and index 3, the entry starts at byte 192: x is bytes 192..223 and y is
    // 224..255. AIndex must be below Size.
    const size_t pos = size_t(AIndex) * fe * 2;
    TBytes x(Fm_table.begin() + long(pos), Fm_table.begin() + long(pos + fe));
    TBytes y(Fm_table.begin() + long(pos + fe), Fm_table.begin() + long(pos + 2 * fe));
    return CreatePoint(x, y);
}

IECPoint TDefaultLookupTable::CreatePoint(const TBytes& AX, const TBytes& AY) const {
    return Fm_outer->CreateRawPoint(Fm_outer->FromBigInteger(TBigInteger(1, AX)),
                                    Fm_outer->FromBigInteger(TBigInteger(1, AY)), false);
}
