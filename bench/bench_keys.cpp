// Keys and signatures side by side with libsecp256k1 and OpenSSL: signing and
// verifying a 64-byte text under SHA-1withECDSA, the key pair of a seed phrase
// and the public key of a private key text. Prints the time ratios at the end.
// Targets: sign and verify each at most 4x libsecp256k1's time.
// Every result is checked against an independent source: the key pair of the
// phrase comes from the model's table (tests/data/phrase_keys.tsv), our
// signatures are verified by libsecp256k1 and OpenSSL, and ours verifies
// OpenSSL's; a failed check or call fails the program.

#define OPENSSL_SUPPRESS_DEPRECATED  // EC_KEY: the plainest signing over a ready digest

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <cstdio>
#include <string>

#include "support/PhraseKeys.h"
#include "BenchMain.h"
#include "BenchRatioReporter.h"
#include "Crypto/Crypto.h"

namespace {

const std::string KText(64, 'm');

// The model's row whose phrase is signed with (its digest reads negative, so the key comes from
// a second digest): its keys are the expected ones.
const TPhraseRow& Row() {
    static const TPhraseRow row = [] {
        for (const TPhraseRow& r : PhraseTable(ZORVIK_SOURCE_DIR "/tests/data/phrase_keys.tsv"))
            if (r.Name == "negative_digest_retry") return r;
        std::fprintf(stderr, "phrase_keys.tsv: the row negative_digest_retry is missing\n");
        std::exit(1);
    }();
    return row;
}

struct TKeys {
    std::string PrivateText;
    std::string PublicText;
    TBytes Private;
    TBytes Public;
    TBytes Private32;  // left-padded to 32 bytes for the references
};

const TKeys& Keys() {
    static const TKeys keys = [] {
        TKeys k;
        k.PrivateText = Row().Private;
        k.PublicText = Row().Public;
        k.Private = FromHex(k.PrivateText);
        k.Public = FromHex(k.PublicText);
        k.Private32.assign(32 - k.Private.size(), 0);
        k.Private32.insert(k.Private32.end(), k.Private.begin(), k.Private.end());
        return k;
    }();
    return keys;
}

TBytes Sha1Padded32() {
    TBytes digest(32, 0);
    SHA1(reinterpret_cast<const uint8_t*>(KText.data()), KText.size(), digest.data() + 12);
    return digest;
}

secp256k1_context* Secp() {
    static secp256k1_context* context =
        secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    return context;
}

// ---- ours ----

// Whether libsecp256k1 accepts the DER signature ADer of KText under the expected public key
// (it takes low s only, so s is normalised first).
bool SecpVerifies(const TBytes& ADer) {
    secp256k1_pubkey key;
    secp256k1_ecdsa_signature parsed;
    if (secp256k1_ec_pubkey_parse(Secp(), &key, Keys().Public.data(), Keys().Public.size()) != 1 ||
        secp256k1_ecdsa_signature_parse_der(Secp(), &parsed, ADer.data(), ADer.size()) != 1)
        return false;
    secp256k1_ecdsa_signature_normalize(Secp(), &parsed, &parsed);
    return secp256k1_ecdsa_verify(Secp(), &parsed, Sha1Padded32().data(), &key) == 1;
}

// An OpenSSL signature of KText under the expected key, as hex DER.
std::string OpenSslSignature();

void SignOurs(benchmark::State& AState) {
    std::string signature;
    for (auto _ : AState) {
        SignMessage(KText, Keys().Private, signature);
        benchmark::DoNotOptimize(signature.data());
    }
    BenchCheck(AState, SecpVerifies(HexToBytes(signature)),
               "libsecp256k1 does not verify our signature");
}

void VerifyOurs(benchmark::State& AState) {
    const std::string signature = OpenSslSignature();
    bool ok = !signature.empty();
    for (auto _ : AState) ok &= VerifyMessage(KText, signature, Keys().Public);
    BenchCheck(AState, ok, "OpenSSL's signature does not verify here");
}

void KeyPairOurs(benchmark::State& AState) {
    IAsymmetricCipherKeyPair pair;
    for (auto _ : AState) {
        pair = KeyPairFromPhrase(Row().Phrase);
        benchmark::DoNotOptimize(pair.get());
    }
    BenchCheck(
        AState,
        std::static_pointer_cast<TECPublicKeyParameters>(pair->Public())->Q()->GetEncoded() ==
            Keys().Public,
        "the phrase gave another key pair");
}

void PublicKeyOurs(benchmark::State& AState) {
    std::string publicText;
    bool ok = true;
    for (auto _ : AState) ok &= TryGetPublicKey(Keys().PrivateText, publicText);
    BenchCheck(AState, ok && publicText == Keys().PublicText, "wrong public key");
}

// ---- libsecp256k1 (low s, deterministic nonce) ----

void SignSecp(benchmark::State& AState) {
    const TBytes message = Sha1Padded32();
    secp256k1_ecdsa_signature signature;
    uint8_t der[72];
    size_t length = 0;
    bool ok = true;
    for (auto _ : AState) {
        ok &= secp256k1_ecdsa_sign(Secp(), &signature, message.data(), Keys().Private32.data(),
                                   nullptr, nullptr) == 1;
        length = sizeof der;
        ok &= secp256k1_ecdsa_signature_serialize_der(Secp(), der, &length, &signature) == 1;
        benchmark::DoNotOptimize(der);
    }
    BenchCheck(AState,
               ok && VerifyMessage(KText, BytesToHex(TBytes(der, der + length)), Keys().Public),
               "libsecp256k1's signature does not verify here");
}

void VerifySecp(benchmark::State& AState) {
    const TBytes message = Sha1Padded32();
    secp256k1_ecdsa_signature signature;
    secp256k1_ecdsa_sign(Secp(), &signature, message.data(), Keys().Private32.data(), nullptr,
                         nullptr);
    uint8_t der[72];
    size_t length = sizeof der;
    secp256k1_ecdsa_signature_serialize_der(Secp(), der, &length, &signature);
    bool ok = true;
    for (auto _ : AState) {
        // Parsing the key and the DER form is part of the work, as in VerifyMessage.
        secp256k1_pubkey key;
        secp256k1_ecdsa_signature parsed;
        ok &= secp256k1_ec_pubkey_parse(Secp(), &key, Keys().Public.data(), Keys().Public.size()) ==
              1;
        ok &= secp256k1_ecdsa_signature_parse_der(Secp(), &parsed, der, length) == 1;
        ok &= secp256k1_ecdsa_verify(Secp(), &parsed, message.data(), &key) == 1;
    }
    BenchCheck(AState, ok, "libsecp256k1 verification failed");
}

void PublicKeySecp(benchmark::State& AState) {
    secp256k1_pubkey key;
    uint8_t out[65];
    size_t length = 0;
    bool ok = true;
    for (auto _ : AState) {
        ok &= secp256k1_ec_pubkey_create(Secp(), &key, Keys().Private32.data()) == 1;
        length = sizeof out;
        secp256k1_ec_pubkey_serialize(Secp(), out, &length, &key, SECP256K1_EC_UNCOMPRESSED);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(AState, ok && TBytes(out, out + length) == Keys().Public,
               "libsecp256k1 gave another public key");
}

// ---- OpenSSL ----

struct TOpenSslKey {
    EC_KEY* Key;
    TOpenSslKey() : Key(EC_KEY_new_by_curve_name(NID_secp256k1)) {
        const uint8_t* p = Keys().Public.data();
        o2i_ECPublicKey(&Key, &p, long(Keys().Public.size()));
        BIGNUM* d = BN_bin2bn(Keys().Private.data(), int(Keys().Private.size()), nullptr);
        EC_KEY_set_private_key(Key, d);
        BN_free(d);
    }
    ~TOpenSslKey() { EC_KEY_free(Key); }
};

void SignOpenSsl(benchmark::State& AState) {
    TOpenSslKey key;
    uint8_t digest[SHA_DIGEST_LENGTH];
    uint8_t der[80];
    unsigned int length = 0;
    bool ok = true;
    for (auto _ : AState) {
        SHA1(reinterpret_cast<const uint8_t*>(KText.data()), KText.size(), digest);
        ok &= ECDSA_sign(0, digest, sizeof digest, der, &length, key.Key) == 1;
        benchmark::DoNotOptimize(der);
    }
    BenchCheck(AState,
               ok && VerifyMessage(KText, BytesToHex(TBytes(der, der + length)), Keys().Public),
               "OpenSSL's signature does not verify here");
}

std::string OpenSslSignature() {
    TOpenSslKey key;
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(KText.data()), KText.size(), digest);
    uint8_t der[80];
    unsigned int length = 0;
    if (ECDSA_sign(0, digest, sizeof digest, der, &length, key.Key) != 1) return "";
    return BytesToHex(TBytes(der, der + length));
}

void VerifyOpenSsl(benchmark::State& AState) {
    TOpenSslKey key;
    std::string signature;
    SignMessage(KText, Keys().Private, signature);
    const TBytes der = HexToBytes(signature);
    uint8_t digest[SHA_DIGEST_LENGTH];
    bool ok = true;
    for (auto _ : AState) {
        SHA1(reinterpret_cast<const uint8_t*>(KText.data()), KText.size(), digest);
        ok &= ECDSA_verify(0, digest, sizeof digest, der.data(), int(der.size()), key.Key) == 1;
    }
    BenchCheck(AState, ok, "OpenSSL does not verify our signature");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Sign/Tessel", SignOurs);
    benchmark::RegisterBenchmark("Sign/libsecp256k1", SignSecp);
    benchmark::RegisterBenchmark("Sign/OpenSSL", SignOpenSsl);
    benchmark::RegisterBenchmark("Verify/Tessel", VerifyOurs);
    benchmark::RegisterBenchmark("Verify/libsecp256k1", VerifySecp);
    benchmark::RegisterBenchmark("Verify/OpenSSL", VerifyOpenSsl);
    benchmark::RegisterBenchmark("KeyPairFromPhrase/Tessel", KeyPairOurs);
    benchmark::RegisterBenchmark("PublicKey/Tessel", PublicKeyOurs);
    benchmark::RegisterBenchmark("PublicKey/libsecp256k1", PublicKeySecp);
    benchmark::Initialize(&argc, argv);
    // One-time costs (the comb table on G, the reference's context) stay out of the timings.
    Keys();
    KeyPairFromPhrase(Row().Phrase);
    Secp();
    TRatioReporter reporter;
    const int failures = RunBenchmarksCounted(&reporter);

    std::printf("\nTime ratios (Tessel / reference; lower is faster):\n");
    for (const char* what : {"Sign", "Verify", "PublicKey"}) {
        const double ours = reporter.Time(std::string(what) + "/Tessel");
        for (const char* reference : {"libsecp256k1", "OpenSSL"}) {
            const double theirs = reporter.Time(std::string(what) + "/" + reference);
            if (ours > 0 && theirs > 0) {
                std::printf("  %-10s vs %-13s %6.2fx\n", what, reference, ours / theirs);
            }
        }
    }
    std::printf("Targets: sign and verify at most 4x libsecp256k1's time.\n");
    benchmark::Shutdown();
    return BenchExitCode(failures);
}
