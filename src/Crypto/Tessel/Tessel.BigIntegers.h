#pragma once

// TBigIntegers: static helpers over TBigInteger (fixed-length unsigned
// encodings, random values in a range). As TBigInteger, nothing here runs in
// constant time: the encodings take time after the value's length.

#include <cstdint>
#include <memory>

#include "Crypto/Tessel/Tessel.BigInteger.h"

class TBigIntegers {
public:
    TBigIntegers() = delete;

    // ToByteArrayUnsigned of AN.
    static TBytes AsUnsignedByteArray(const TBigInteger& AN);
    // ToByteArrayUnsigned of AN left-padded with 0x00 to ALength bytes; a longer
    // value raises EArgumentTesselException.
    static TBytes AsUnsignedByteArray(int32_t ALength, const TBigInteger& AN);
    // A random value in [AMin, AMax]. Variable time: public bounds only. The
    // draws are compared with the bounds (TBigInteger::CompareTo, which stops
    // at the first differing limb) and rejected ones are drawn again, so the
    // time shows the number of draws and a little of the value returned.
    static TBigInteger CreateRandomInRange(const TBigInteger& AMin, const TBigInteger& AMax,
                                           const std::shared_ptr<IRandom>& ARandom);
    // ANumBytes bytes holding ToByteArray of AB right-aligned (its sign byte
    // dropped when that makes it fit); a value that does not fit raises.
    static TBytes BigIntegerToBytes(const TBigInteger& AB, int32_t ANumBytes);
    // (bit length + 7) shr 3.
    static int32_t GetUnsignedByteLength(const TBigInteger& AN);
};
