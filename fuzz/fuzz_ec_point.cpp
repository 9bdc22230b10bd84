// Fuzz target of point decoding on secp256k1: any input either decodes into a
// point or is refused the way decoding names its refusals (an argument error,
// or a format error for an unknown type byte); any other exception (a null
// reference, an index out of range, an invalid cast) escapes and ends the run
// as a crash. A decoded point lies on
// the curve, re-encodes to what was read (hybrid encodings come back as
// uncompressed ones), and decodes again to an equal point; its double and its
// sum with itself agree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const IX9ECParameters params = TCustomNamedCurves::GetByName("secp256k1");
    const IECCurve& curve = params->Curve();
    const TBytes input(AData, AData + ASize);
    IECPoint p;
    try {
        p = curve->DecodePoint(input);
    } catch (const EArgumentTesselException&) {
        return 0;
    } catch (const EFormatTesselException&) {
        return 0;
    }
    if (p == nullptr) std::abort();
    if (p->IsInfinity()) {
        if (input != TBytes{0}) std::abort();
        return 0;
    }
    if (!p->IsValid()) std::abort();
    TBytes again = p->GetEncoded(input.size() == 33);
    TBytes expected = input;
    if (expected[0] == 0x06 || expected[0] == 0x07) expected[0] = 0x04;
    if (again != expected) std::abort();
    if (!curve->DecodePoint(again)->Equals(p)) std::abort();
    if (!p->Twice()->Equals(p->Add(p->Normalize()))) std::abort();
    return 0;
}
