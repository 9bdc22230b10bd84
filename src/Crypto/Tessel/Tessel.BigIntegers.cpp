/*
 * Converts TBigInteger values to fixed-length big-endian byte arrays and draws random values in a
 * closed range. The fixed-length encoders pad on the left with zeros and raise
 * EArgumentTesselException when the value needs more bytes than asked for. The random draw rejects
 * out-of-range candidates and draws again.
 */
#include "Crypto/Tessel/Tessel.BigIntegers.h"

#include <algorithm>

#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

TBytes TBigIntegers::AsUnsignedByteArray(const TBigInteger& AN) { return AN.ToByteArrayUnsigned(); }

// Example: unsigned bytes 01 FF with ALength 4 give 00 00 01 FF, while ALength 1 raises.
TBytes TBigIntegers::AsUnsignedByteArray(int32_t ALength, const TBigInteger& AN) {
    TBytes b = AN.ToByteArrayUnsigned();
    const int32_t count = (int32_t)b.size();
    if (count > ALength) throw EArgumentTesselException(TesselMessages::SStandardLengthExceeded);
    if (count == ALength) return b;
    TBytes r(ALength, 0);
    std::copy(b.begin(), b.end(), r.begin() + (ALength - count));
    return r;
}

TBigInteger TBigIntegers::CreateRandomInRange(const TBigInteger& AMin, const TBigInteger& AMax,
                                              const std::shared_ptr<IRandom>& ARandom) {
    const int32_t c = AMin.CompareTo(AMax);
    if (c >= 0) {
        if (c > 0) throw EArgumentTesselException(TesselMessages::SMinGreaterThanMax);
        return AMin;
    }
    // When AMin uses more than half of AMax's bits, the draw is taken from [0, AMax - AMin] and
    // shifted by AMin instead; e.g. AMin 200 and AMax 255 (8 bits each) draw in [0, 55] and add
    // 200.
    if (AMin.GetBitLength() > AMax.GetBitLength() / 2) {
        return CreateRandomInRange(TBigInteger::Zero(), AMax.Subtract(AMin), ARandom).Add(AMin);
    }
    for (int32_t i = 0; i < 1000; ++i) {
        TBigInteger x(AMax.GetBitLength(), ARandom);
        if (x.CompareTo(AMin) >= 0 && x.CompareTo(AMax) <= 0) return x;
    }
    // Fall back to a cheaper draw.
    return TBigInteger(AMax.Subtract(AMin).GetBitLength() - 1, ARandom).Add(AMin);
}

TBytes TBigIntegers::BigIntegerToBytes(const TBigInteger& AB, int32_t ANumBytes) {
    const TBytes s = AB.ToByteArray();
    const int32_t len = (int32_t)s.size();
    // When ToByteArray is one byte longer than ANumBytes, its first byte is skipped and must then
    // be 00; e.g. bytes 00 80 give 80 with ANumBytes 1 and 00 00 80 with ANumBytes 3, while bytes
    // 01 00 with ANumBytes 1 raise.
    const int32_t start = len == ANumBytes + 1 ? 1 : 0;
    // A value that does not fit is refused rather than cut to its first bytes.
    if (len - start > ANumBytes || (start == 1 && s[0] != 0)) {
        throw EArgumentTesselException(TesselMessages::SStandardLengthExceeded);
    }
    TBytes r(std::max(ANumBytes, 0), 0);
    const int32_t count = len - start;
    std::copy(s.begin() + start, s.end(), r.begin() + (ANumBytes - count));
    return r;
}

int32_t TBigIntegers::GetUnsignedByteLength(const TBigInteger& AN) {
    return (AN.GetBitLength() + 7) >> 3;
}
