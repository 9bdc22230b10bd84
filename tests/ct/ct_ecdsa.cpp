// Constant-time check of the secret scalar arithmetic of signing and of the
// acceptance test of phrase keys, run under valgrind's memcheck with the
// secrets marked undefined (see CtSupport.h).
//
//   ct_ecdsa          s = k^-1 (e + d r) mod n with k and d secret, the
//                     inverse of a secret k, and the range and weight test of
//                     a secret candidate key; valgrind must report nothing.
//   ct_ecdsa --leak   the big-integer inverse of a secret k: valgrind must
//                     report it (shows that the check can fail).

#include <string>

#include "Crypto/Tessel/Tessel.ScalarModN.h"
#include "ct/CtSupport.h"

namespace {

using TLimbs = TScalarModN::TLimbs;

const TBigInteger& N() {
    static const TBigInteger n("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",
                               16);
    return n;
}

// A random value below n (the top limb below n's).
TLimbs Scalar(TCtRandom& ARandom) {
    TLimbs x;
    for (auto& limb : x) limb = ARandom.Next();
    x[3] &= 0x7FFFFFFFFFFFFFFFull;
    x[0] |= 1;  // never zero
    return x;
}

void Signing(TCtRandom& ARandom) {
    const TScalarModN field(N());
    TLimbs k = Scalar(ARandom);
    TLimbs d = Scalar(ARandom);
    const TLimbs e = Scalar(ARandom);
    const TLimbs r = Scalar(ARandom);
    const TBigInteger kValue = TScalarModN::FromLimbs(k);
    const TBigInteger dValue = TScalarModN::FromLimbs(d);
    CtSecret(k.data(), sizeof k);
    CtSecret(d.data(), sizeof d);

    TLimbs s = field.SignatureS(k, d, e, r);
    TLimbs kInverse = field.FromMont(field.InverseMont(field.ToMont(k)));

    CtPublic(s.data(), sizeof s);
    CtPublic(kInverse.data(), sizeof kInverse);
    const TBigInteger expected =
        kValue.ModInverse(N())
            .Multiply(TScalarModN::FromLimbs(e).Add(dValue.Multiply(TScalarModN::FromLimbs(r))))
            .Mod(N());
    CtExpect(TScalarModN::FromLimbs(s).Equals(expected), "s = k^-1 (e + d r) mod n");
    CtExpect(TScalarModN::FromLimbs(kInverse).Equals(kValue.ModInverse(N())), "k^-1 mod n");
}

void PhraseKey(TCtRandom& ARandom) {
    const TScalarModN field(N());
    uint8_t digest[32];
    for (auto& b : digest) b = uint8_t(ARandom.Next());
    digest[0] &= 0x7F;  // a digest whose reading is not negative
    const TBigInteger value(1, TBytes(digest, digest + 32));
    CtSecret(digest, sizeof digest);
    bool accepted = field.IsAcceptableScalar(TScalarModN::FromBytes(digest), 64);
    CtPublic(&accepted, sizeof accepted);
    const bool expected = value.GetSignValue() > 0 && value.CompareTo(N()) < 0 &&
                          value.ShiftLeft(1).Add(value).Xor(value).GetBitCount() >= 64;
    CtExpect(accepted == expected, "the acceptance of a candidate key");
}

// The big-integer inverse on a secret: valgrind must object.
void Leak(TCtRandom& ARandom) {
    TLimbs k = Scalar(ARandom);
    CtSecret(k.data() + 1, sizeof k - 8);  // limb 0 stays public: the zero test passes
    const TBigInteger inverse = TScalarModN::FromLimbs(k).ModInverse(N());
    CtDeclassify(inverse.GetBitLength());
}

}  // namespace

int main(int argc, char** argv) {
    TCtRandom random(20261214);
    if (argc > 1 && std::string(argv[1]) == "--leak") {
        Leak(random);
        return 0;
    }
    for (int i = 0; i < 8; ++i) {
        Signing(random);
        PhraseKey(random);
    }
    if (CtFailures() == 0) std::printf("ct_ecdsa: secret scalar arithmetic of signing checked\n");
    return CtFailures() == 0 ? 0 : 1;
}
