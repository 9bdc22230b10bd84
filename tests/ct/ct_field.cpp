// Constant-time check of the secp256k1 field, the word routines under it and
// the constant-time inversions (field p and group order n), run under
// valgrind's memcheck with the operands marked secret (see CtSupport.h).
//
//   ct_field          every secret-road routine on secret operands; valgrind
//                     must report nothing.
//   ct_field --leak   the variable-time inverse on a secret: valgrind must
//                     report it (shows that the check can fail).

#include <cstring>
#include <string>

#include "Crypto/Tessel/Math/EC/Tessel.Math.Mod.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Nat.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Nat256.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Field.h"
#include "ct/CtSupport.h"

namespace {

using F = TSecP256K1Field;

const uint32_t kN[8] = {0xD0364141, 0xBFD25E8C, 0xAF48A03B, 0xBAAEDCE6,
                        0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

// A random field value (the top word below p's keeps it below p).
void FieldValue(TCtRandom& ARandom, uint32_t* AX) {
    ARandom.Fill(AX, 8);
    if (AX[7] == 0xFFFFFFFF) AX[7] = 0xFFFFFFFE;
}

bool IsOneMod(const uint32_t* AX, const uint32_t* AY, const uint32_t* AMod) {
    uint32_t zz[16];
    TNat256::Mul(AX, AY, zz);
    return TNat::ToBigInteger(16, zz).Mod(TNat256::ToBigInteger(AMod)).Equals(TBigInteger::One());
}

void FieldRoutines(TCtRandom& ARandom) {
    uint32_t x[8], y[8], z[8], t[8], inv[8], xx[16], yy[16], zz[16];
    FieldValue(ARandom, x);
    FieldValue(ARandom, y);
    ARandom.Fill(xx, 16);
    ARandom.Fill(yy, 16);
    // Wide operands below p^2 (top word below p^2's).
    xx[15] &= 0x7FFFFFFF;
    yy[15] &= 0x7FFFFFFF;
    uint32_t c = (uint32_t)(ARandom.Next() & 7);
    CtSecret(x, sizeof x);
    CtSecret(y, sizeof y);
    CtSecret(xx, sizeof xx);
    CtSecret(yy, sizeof yy);
    CtSecret(&c, sizeof c);

    F::Add(x, y, z);
    F::AddOne(z, z);
    F::Subtract(z, y, z);
    F::Twice(z, z);
    F::Half(z, z);
    F::Negate(z, z);
    F::Negate(z, t);
    F::Multiply(t, y, t);
    F::Square(t, t);
    F::SquareN(t, 3, t);
    F::Reduce(xx, z);
    F::Reduce32(c, z);
    std::memcpy(zz, xx, sizeof zz);
    F::AddExt(zz, yy, zz);
    F::SubtractExt(zz, yy, zz);
    F::MultiplyAddToExt(x, y, zz);
    F::Reduce(zz, t);
    F::Inv(x, inv);

    // The value layer and the word routines the point formulas use.
    TSecP256K1FieldValue a, b;
    std::memcpy(a.X.data(), x, 32);
    std::memcpy(b.X.data(), y, 32);
    TSecP256K1FieldValue r = a.Multiply(b).Add(a.Square()).Subtract(b.Twice()).Half().Negate();
    r = r.Multiply(b.Invert());
    TSecP256K1FieldValue::CMov(r, a, c);
    const bool zero = r.IsZero(), one = r.IsOne(), same = r.Equals(a);
    uint32_t w[8];
    std::memcpy(w, x, 32);
    TNat256::Mul(x, y, zz);
    TNat256::Square(x, zz);
    TNat256::MulAddTo(x, y, zz);
    uint32_t cc = TNat256::AddBothTo(x, y, w);
    cc += TNat::ShiftUpBits(8, w, 2, 0);
    cc += TNat::AddTo(8, x, w);
    cc += TNat::Add33To(8, 977, w);
    cc += (uint32_t)TNat::Sub33From(8, 977, w);
    cc += TNat::IncAt(8, w, 3);
    cc += (uint32_t)TNat::DecAt(8, w, 2);
    cc += TNat256::Mul33WordAdd(977, c, w, 0);
    cc += TNat256::Mul33DWordAdd(977, ((uint64_t)c << 32) | c, w, 0);
    cc += (uint32_t)TNat256::Mul33Add(977, zz, 8, zz, 0, w, 0);
    cc += TNat::ShiftDownBit(8, w, c);
    cc += TNat::CAdd(8, (int32_t)c, w, x, w);
    cc += (uint32_t)TNat::CSub(8, (int32_t)c, w, y, w);
    TNat::CMov(8, (int32_t)c, x, 0, w, 0);
    const bool ge = TNat::Gte(8, w, y), eq = TNat::Eq(8, w, x), isZero = TNat::IsZero(8, w);
    bool diff = TNat256::Diff(x, 0, y, 0, w, 0);

    // Public again: only the checks below look at the values.
    CtPublic(x, sizeof x);
    CtPublic(inv, sizeof inv);
    CtDeclassify(zero);
    CtDeclassify(one);
    CtDeclassify(same);
    CtDeclassify(ge);
    CtDeclassify(eq);
    CtDeclassify(isZero);
    CtDeclassify(diff);
    CtDeclassify(cc);
    CtExpect(IsOneMod(x, inv, F::P), "x * Inv(x) = 1 mod p");
}

void ModRoutines(TCtRandom& ARandom) {
    uint32_t k[8], m[8], z[8], inv[8];
    ARandom.Fill(k, 8);
    ARandom.Fill(m, 8);
    k[7] &= 0x7FFFFFFF;  // below n
    m[7] &= 0x7FFFFFFF;
    k[0] |= 1;  // not zero
    CtSecret(k, sizeof k);
    CtSecret(m, sizeof m);
    // Invert refuses 0, a branch that tells only whether the secret is 0
    // (callers refuse 0 before). Bit 0 of k is set and left public, so that
    // memcheck sees that branch decided while every other bit stays secret.
    CtPublicBit0(k);
    TMod::Add(8, kN, k, m, z);
    TMod::Subtract(8, kN, z, m, z);
    TMod::Invert(8, kN, k, inv);
    CtPublic(k, sizeof k);
    CtPublic(z, sizeof z);
    CtPublic(inv, sizeof inv);
    CtExpect(std::memcmp(z, k, 32) == 0, "(k + m) - m = k mod n");
    CtExpect(IsOneMod(k, inv, kN), "k * Invert(k) = 1 mod n");
}

// The variable-time inverse on a secret: valgrind must object.
void Leak(TCtRandom& ARandom) {
    uint32_t x[8], z[8];
    FieldValue(ARandom, x);
    x[0] |= 1;
    CtSecret(x + 1, sizeof x - 4);  // word 0 stays public: the zero test passes
    F::InvVar(x, z);
    CtPublic(z, sizeof z);
}

}  // namespace

int main(int argc, char** argv) {
    TCtRandom random(20261214);
    if (argc > 1 && std::string(argv[1]) == "--leak") {
        Leak(random);
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        FieldRoutines(random);
        ModRoutines(random);
    }
    if (CtFailures() == 0) std::printf("ct_field: secret-road field routines checked\n");
    return CtFailures() == 0 ? 0 : 1;
}
