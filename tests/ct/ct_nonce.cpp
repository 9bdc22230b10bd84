// Constant-time check of the signing nonce's whole road, run under valgrind's
// memcheck (see CtSupport.h): the random source hands out its bytes marked
// secret, and a full ECDSA signature is made from them. The draw of k (range
// test and retries), the comb's k*G and s = k^-1 (e + d r) mod n must branch
// and index on nothing secret until R and s are published.
//
//   ct_nonce          the signer's road; valgrind must report nothing. The
//                     first candidates (n's own bit pattern, all ones, zero)
//                     are out of range and must be drawn again.
//   ct_nonce --leak   the same secret bytes through the big-integer draw
//                     (TBigInteger from random bits, compared with n):
//                     valgrind must report it.

#include <cstring>
#include <deque>
#include <string>

#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"
#include "Crypto/Tessel/Tessel.ECDsaSigner.h"
#include "ct/CtSupport.h"

namespace {

// Hands out the queued byte strings in order, each marked secret as it leaves. Everything else
// a signer could ask of a random source is a fault of the check.
class TSecretRandom : public ISecureRandom {
public:
    void Queue(const TBytes& ABytes) { FQueue.push_back(ABytes); }
    size_t Left() const { return FQueue.size(); }

    void NextBytes(TBytes& ABuf) override {
        if (FQueue.empty() || FQueue.front().size() != ABuf.size()) Unexpected();
        ABuf = FQueue.front();
        FQueue.pop_front();
        CtSecret(ABuf.data(), ABuf.size());
    }
    void NextBytes(TBytes&, int32_t, int32_t) override { Unexpected(); }
    double NextDouble() override { Unexpected(); }
    int32_t Next() override { Unexpected(); }
    int32_t Next(int32_t) override { Unexpected(); }
    int32_t Next(int32_t, int32_t) override { Unexpected(); }
    TBytes GenerateSeed(int32_t) override { Unexpected(); }
    void SetSeed(const TBytes&) override { Unexpected(); }
    void SetSeed(int64_t) override { Unexpected(); }
    int32_t NextInt32() override { Unexpected(); }
    int64_t NextInt64() override { Unexpected(); }

private:
    [[noreturn]] static void Unexpected() {
        std::fprintf(stderr, "FAILED: the signer asked the random source for something else\n");
        std::exit(1);
    }
    std::deque<TBytes> FQueue;
};

TBytes BytesOf(TCtRandom& ARandom, size_t ALength) {
    TBytes bytes(ALength);
    for (auto& b : bytes) b = uint8_t(ARandom.Next());
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const bool leak = argc > 1 && std::string(argv[1]) == "--leak";
    const IX9ECParameters curve = TCustomNamedCurves::GetByName("secp256k1");
    const TBigInteger& n = curve->N();
    auto domain = std::make_shared<TECDomainParameters>(curve->Curve(), curve->G(), n, curve->H());
    TCtRandom values(20261214);
    auto random = std::make_shared<TSecretRandom>();

    if (leak) {
        // The big-integer draw: the magnitude is trimmed of its leading zero bytes and compared
        // with n word by word.
        random->Queue(BytesOf(values, 32));
        TRandomDsaKCalculator calculator;
        calculator.Init(n, random);
        CtDeclassify(calculator.NextK().GetBitLength());
        std::printf("ct_nonce: leak run done\n");
        return 0;
    }

    for (int round = 0; round < 4; ++round) {
        TBytes secret = BytesOf(values, 32);
        secret[0] &= 0x7F;  // below n
        TBytes key = BytesOf(values, 32);
        key[0] &= 0x7F;
        const TBigInteger d(1, key);  // public here: the nonce is the secret checked
        const TBytes digest = BytesOf(values, 20);
        // Candidates out of range come first: n itself, all ones, zero.
        random->Queue(n.ToByteArrayUnsigned());
        random->Queue(TBytes(32, 0xFF));
        random->Queue(TBytes(32, 0x00));
        random->Queue(secret);

        TECDsaSigner signer;
        signer.Init(true, TCipherParameters(std::make_shared<TECPrivateKeyParameters>(d, domain),
                                            std::shared_ptr<ISecureRandom>(random)));
        const std::array<TBigInteger, 2> rs = signer.GenerateSignature(digest);
        CtExpect(random->Left() == 0, "the candidates out of range are drawn again");

        // The expected signature by the public road, from the nonce's bytes.
        const TBigInteger k(1, secret);
        const TBigInteger r =
            curve->G()->Multiply(k)->Normalize()->AffineXCoord()->ToBigInteger().Mod(n);
        const TBigInteger e(1, digest);
        const TBigInteger s = k.ModInverse(n).Multiply(e.Add(d.Multiply(r))).Mod(n);
        CtExpect(rs[0].Equals(r), "r = (k*G).x mod n");
        CtExpect(rs[1].Equals(s), "s = k^-1 (e + d r) mod n");
    }
    if (CtFailures() == 0)
        std::printf("ct_nonce: the nonce's road from its random bytes checked\n");
    return CtFailures() == 0 ? 0 : 1;
}
