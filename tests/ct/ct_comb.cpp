// Constant-time check of the comb that computes d*G and k*G on secp256k1, run
// under valgrind's memcheck with the scalar marked secret (see CtSupport.h):
// the table lookup by a secret index, the comb loop with its complete
// branch-free formulas, the constant-time inversion of Z and the affine
// result.
//
//   ct_comb          the secret road; valgrind must report nothing.
//   ct_comb --leak   the secret through the variable-time inverse of the public
//                    road: valgrind must report it.

#include <cstring>
#include <string>

#include "Crypto/Tessel/Math/EC/Tessel.Math.Multipliers.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Curve.h"
#include "ct/CtSupport.h"

namespace {

using TValue = TSecP256K1FieldValue;

// The scalar of the words AK (8 words, least significant first).
TBigInteger ScalarOf(const uint32_t* AK) {
    TBytes bytes(32);
    for (int i = 0; i < 32; ++i) bytes[size_t(31 - i)] = uint8_t(AK[i / 4] >> (8 * (i % 4)));
    return TBigInteger(1, bytes);
}

void CheckLookup(const TSecP256K1Curve::TSecP256K1LookupTable& ATable, TCtRandom& ARandom) {
    for (int round = 0; round < 8; ++round) {
        int32_t index = int32_t(ARandom.Next() % uint64_t(ATable.Size()));
        int32_t secret = index;
        CtSecret(&secret, sizeof secret);
        TValue x, y;
        ATable.LookupWords(secret, x, y);
        CtPublic(&x, sizeof x);
        CtPublic(&y, sizeof y);
        IECPoint direct = ATable.LookupVar(index);
        auto* p = static_cast<TSecP256K1Point*>(direct.get());
        CtExpect(x == p->X() && y == p->Y(), "constant-time lookup gives the entry");
    }
}

void CheckComb(const IECPoint& AG, const TFixedPointPreCompInfo& AInfo, TCtRandom& ARandom,
               bool ALeak) {
    auto& table = static_cast<const TSecP256K1Curve::TSecP256K1LookupTable&>(*AInfo.LookupTable());
    auto* offset = static_cast<const TSecP256K1Point*>(AInfo.Offset().get());
    const int32_t bits = 258, d = 43;
    for (int round = 0; round < 4; ++round) {
        uint32_t k[9] = {};
        ARandom.Fill(k, 8);
        k[7] &= 0x7FFFFFFF;  // below n
        const TBigInteger expectedScalar = ScalarOf(k);
        CtSecret(k, sizeof k);
        if (ALeak) {
            // The variable-time road on the secret: memcheck must object.
            TValue x = TValue::FromWord(k[0] | 1).InvertVar();
            CtPublic(&x, sizeof x);
            CtExpect(!x.IsZero(), "inverse of a non-zero value");
            return;
        }
        TValue x, y;
        uint32_t infinity =
            TSecP256K1Curve::CombCore(table, offset->X(), offset->Y(), k, bits, d, x, y);
        CtPublic(&infinity, sizeof infinity);
        CtPublic(&x, sizeof x);
        CtPublic(&y, sizeof y);
        IECPoint expected = AG->Multiply(expectedScalar)->Normalize();
        auto* e = static_cast<TSecP256K1Point*>(expected.get());
        CtExpect(infinity == 0 && x == e->X() && y == e->Y(), "comb core gives k*G");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool leak = argc > 1 && std::string(argv[1]) == "--leak";
    IX9ECParameters params = TCustomNamedCurves::GetByName("secp256k1");
    const IECPoint& g = params->G();
    IFixedPointPreCompInfo info = TFixedPointUtilities::Precompute(g);
    TCtRandom random(20261214);
    if (!leak) {
        CheckLookup(
            static_cast<const TSecP256K1Curve::TSecP256K1LookupTable&>(*info->LookupTable()),
            random);
    }
    CheckComb(g, *info, random, leak);
    if (CtFailures() == 0) std::printf("ct_comb: %s\n", leak ? "leak run done" : "ok");
    return CtFailures() == 0 ? 0 : 1;
}
