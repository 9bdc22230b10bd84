#pragma once

// Tables of pre-computed points. Lookup answers in time independent of the
// index (every entry read, selection by masks); LookupVar reads the entry
// directly. Variable time: LookupVar is for public indices only.
//
// Tables are immutable after construction and may be shared between threads.

#include <cstdint>
#include <memory>
#include <vector>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECPrecomp.h"
#include "Crypto/Tessel/Tessel.SecureRandom.h"

class TECLookupTable {
public:
    virtual ~TECLookupTable() = default;
    virtual int32_t Size() const = 0;
    virtual IECPoint Lookup(int32_t AIndex) const = 0;
    virtual IECPoint LookupVar(int32_t AIndex) const = 0;
};
using TAbstractECLookupTable = TECLookupTable;

// Points kept as they are; no constant-time lookup.
class TSimpleLookupTable : public TECLookupTable {
public:
    TSimpleLookupTable(const std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen);
    int32_t Size() const override { return int32_t(FPoints.size()); }
    // Raises "Constant-time Lookup not Supported".
    IECPoint Lookup(int32_t AIndex) const override;
    IECPoint LookupVar(int32_t AIndex) const override { return FPoints[size_t(AIndex)]; }

private:
    std::vector<IECPoint> FPoints;
};

// Affine x and y of each entry as F-byte big-endian fields, F the field's
// byte length. The curve is held as a shared owner.
class TDefaultLookupTable : public TECLookupTable {
public:
    TDefaultLookupTable(IECCurve AOuter, TBytes ATable, int32_t ASize);
    int32_t Size() const override { return Fm_size; }
    IECPoint Lookup(int32_t AIndex) const override;
    IECPoint LookupVar(int32_t AIndex) const override;

private:
    IECPoint CreatePoint(const TBytes& AX, const TBytes& AY) const;

    IECCurve Fm_outer;
    TBytes Fm_table;
    int32_t Fm_size;
};
