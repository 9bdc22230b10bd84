// The key and signature text operations: hex conversion, key pairs from
// phrases against the independent model's table
// (tests/Crypto/models/phrase_keys_model.py), the edge cases of key and
// signature texts, and signatures cross-checked with OpenSSL and libsecp256k1.

// The EC_KEY calls are the plainest oracle for signatures over a ready digest.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "Crypto/Crypto.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"
#include "Crypto/Tessel/Tessel.ECKeyPairGenerator.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/WordsPool.h"
#include "support/CryptoTestHelpers.h"
#include "support/PhraseKeys.h"

namespace {

// Input is read in pairs of characters, and results are compared through Hex, which prints lower
// case. Upper- and lower-case input therefore map to the same bytes. In "12g" the g is an odd last
// character and is dropped before any conversion, so only "12" is converted.
TEST(CryptoHex, HexToBytes) {
    const struct {
        const char* Text;
        const char* Bytes;  // lower-case hex of the result
    } cases[] = {
        {"", ""},
        {"abc", "ab"},  // a last, odd character is ignored
        {"FF", "ff"},
        {"ff", "ff"},
        {"0aFf", "0aff"},
        {"00", "00"},
        {"7", ""},
        {"12g", "12"},  // never converted, so never refused
        {"0102030405060708090a0B0c0D0e0F10", "0102030405060708090a0b0c0d0e0f10"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(HexToBytes(c.Text)), c.Bytes) << c.Text;
}

TEST(CryptoHex, HexToBytesRaisesTheConversionErrorOfThePair) {
    // Each expected message quotes the first pair that fails, after a '$'. For "abzz", "ab"
    // converts and "zz" is quoted. For "0x12" the pair "0x" fails first. The "-1" and "+1" rows
    // show that a sign character is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"0g", "'$0g' is not a valid integer value"},
        {"abzz", "'$zz' is not a valid integer value"},
        {"a b", "'$a ' is not a valid integer value"},
        {"-1", "'$-1' is not a valid integer value"},
        {"+1", "'$+1' is not a valid integer value"},
        {"0x12", "'$0x' is not a valid integer value"},
        // A non-ASCII character is one character of the pair.
        {"\xc3\xa9"
         "a",
         "'$\xc3\xa9"
         "a' is not a valid integer value"},
    };
    for (const auto& [text, message] : cases) {
        // The message is compared whole, so a change in the wording, or in which pair gets quoted,
        // fails the row.
        EXPECT_EQ(MessageOf<EFormatTesselException>([&] { HexToBytes(text); }), message) << text;
    }
    // An odd, non-ASCII last character is ignored like any other.
    EXPECT_EQ(Hex(HexToBytes("ab\xc3\xa9")), "ab");
}

// BytesToHex prints upper case, the opposite of Hex. The 256-byte run covers every byte value, and
// the round trip back through HexToBytes shows the two functions undo each other on even-length
// text.
TEST(CryptoHex, BytesToHexIsUpperCase) {
    EXPECT_EQ(BytesToHex({}), "");
    EXPECT_EQ(BytesToHex({0x0A, 0xFF}), "0AFF");
    TBytes all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    EXPECT_EQ(BytesToHex(all), HexUpper(all));
    EXPECT_EQ(HexToBytes(BytesToHex(all)), all);
}

}  // namespace

// ---- Keys and signatures --------------------------------------------------------------------

namespace {

// The group order n, in hex. It is used to build the boundary keys n - 1, n and n + 1, and to form
// the n - s twin of a signature.
const char* const KOrderHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// Casts each char to unsigned char before std::tolower, because passing a negative char value to
// tolower is undefined. The text is taken by value, so the caller's string is left as it was.
std::string Lower(std::string AText) {
    for (char& c : AText) c = char(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

// The text is whatever D().ToByteArray() yields, so its length varies. The table rows
// key_62_digits and key_text_begins_00 pin a short key and a key whose first byte is zero.
std::string PrivateText(const IAsymmetricCipherKeyPair& APair) {
    return Hex(
        std::static_pointer_cast<TECPrivateKeyParameters>(APair->Private())->D().ToByteArray());
}

// The default encoding of Q. The key cases below expect it to be 130 digits starting with "04".
std::string PublicText(const IAsymmetricCipherKeyPair& APair) {
    return Hex(
        std::static_pointer_cast<TECPublicKeyParameters>(APair->Public())->Q()->GetEncoded());
}

// Each table row gives a phrase, its expected private and public texts, and a pass count. Every
// row is checked twice: once through the pair built from the phrase, and once through
// TryGetPublicKey working from the private text alone.
TEST(KeyPairFromPhrase, MatchesTheIndependentModel) {
    const auto rows = PhraseTable(std::string(ZORVIK_TEST_DATA_DIR) + "/phrase_keys.tsv");
    // Requiring at least 14 rows means a truncated or empty table fails here instead of passing
    // with nothing checked.
    ASSERT_GE(rows.size(), 14u);
    std::set<std::string> privates;
    for (const auto& row : rows) {
        const auto pair = KeyPairFromPhrase(row.Phrase);
        EXPECT_EQ(PrivateText(pair), row.Private) << row.Name;
        EXPECT_EQ(PublicText(pair), row.Public) << row.Name;
        std::string publicText;
        EXPECT_TRUE(TryGetPublicKey(row.Private, publicText)) << row.Name;
        EXPECT_EQ(publicText, row.Public) << row.Name;
        EXPECT_LE(row.Private.size(), 64u);
        privates.insert(row.Private);
    }
    // Case, spacing and a trailing space each give another key.
    EXPECT_EQ(privates.size(), rows.size());
    // The cases the loop must get right are all in the table.
    std::map<std::string, TPhraseRow> byName;
    // Indexing the rows by name lets the named cases below be checked for the property they are
    // meant to cover.
    for (const auto& row : rows) byName[row.Name] = row;
    EXPECT_EQ(byName["passes_at_once"].Passes, 1);
    // Rows with a pass count of 2 or more make the table exercise the repeat paths, not only a key
    // found on the first pass.
    EXPECT_GE(byName["negative_digest_retry"].Passes, 2);
    EXPECT_EQ(byName["key_62_digits"].Private.size(), 62u);
    EXPECT_EQ(byName["key_text_begins_00"].Private.substr(0, 2), "00");
    EXPECT_GE(byName["weight_retry"].Passes, 2);
}

// The phrase is random, so determinism is shown for an arbitrary phrase rather than a fixed one.
TEST(KeyPairFromPhrase, SamePhraseSameKeysAndAlgorithmEcdsa) {
    const std::string phrase = GenerateSeedPhrase();
    const auto first = KeyPairFromPhrase(phrase);
    const auto second = KeyPairFromPhrase(phrase);
    EXPECT_EQ(PrivateText(first), PrivateText(second));
    EXPECT_EQ(PublicText(first), PublicText(second));
    const auto key = std::static_pointer_cast<TECPrivateKeyParameters>(first->Private());
    EXPECT_EQ(key->AlgorithmName(), "ECDSA");
    // The public key is derived again from the private key alone and must be the same point that
    // KeyPairFromPhrase returned.
    const auto derived = TECKeyPairGenerator::GetCorrespondingPublicKey(key);
    EXPECT_TRUE(derived->Q()->Equals(
        std::static_pointer_cast<TECPublicKeyParameters>(first->Public())->Q()));
}

TEST(KeyPairGenerator, ConstructionAndInitFailures) {
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>([] { TECKeyPairGenerator(""); }),
              "Algorithm Cannot be Empty");
    // The algorithm name is matched case-sensitively, so "ecdsa" is refused.
    EXPECT_THROW(TECKeyPairGenerator("ecdsa"), EArgumentTesselException);
    TECKeyPairGenerator generator("ECDSA");
    const auto byStrength =
        std::make_shared<TKeyGenerationParameters>(std::make_shared<TSecureRandom>(), 200);
    // Strength 200 is not a known key size, and the message quotes the number back.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { generator.Init(byStrength); }),
              "Unknown Key Size \"200\"");
    // A known strength names a curve the program does not build: refused, never a crash.
    EXPECT_THROW(generator.Init(std::make_shared<TKeyGenerationParameters>(
                     std::make_shared<TSecureRandom>(), 256)),
                 ETesselException);
}

// The generator is initialised with explicit secp256k1 domain parameters, which avoids the
// strength lookup that fails above.
TEST(KeyPairGenerator, RandomPairsAreValidAndDistinct) {
    const IX9ECParameters curve = TCustomNamedCurves::GetByName("secp256k1");
    const auto domain =
        std::make_shared<TECDomainParameters>(curve->Curve(), curve->G(), curve->N(), curve->H());
    TECKeyPairGenerator generator("ECDSA");
    generator.Init(
        std::make_shared<TECKeyGenerationParameters>(domain, std::make_shared<TSecureRandom>()));
    const auto first = generator.GenerateKeyPair();
    const auto second = generator.GenerateKeyPair();
    EXPECT_NE(PrivateText(first), PrivateText(second));
    std::string publicText;
    // The private text of a random pair must pass TryGetPublicKey and give back the pair's own
    // public text.
    ASSERT_TRUE(TryGetPublicKey(PrivateText(first), publicText));
    EXPECT_EQ(publicText, PublicText(first));
}

// The edge cases of the key and signature texts, each with why it matters.
TEST(CryptoKeys, PrivateKeyTexts) {
    // The hex texts of n - 1, n and n + 1 each begin with f. Each one is therefore given a leading
    // "00" so it is read as positive; without it, these rows would fall into the negative cases.
    const TBigInteger n(KOrderHex, 16);
    const struct {
        const char* Why;
        std::string Key;
        bool Valid;
    } cases[] = {
        {"one", "01", true},
        {"n - 1", "00" + n.Subtract(TBigInteger::One()).ToString(16), true},
        {"empty key", "", false},
        {"zero", "00", false},
        {"n", "00" + n.ToString(16), false},
        {"n + 1", "00" + n.Add(TBigInteger::One()).ToString(16), false},
        {"first byte 0x80: negative", "80" + std::string(62, '1'), false},
        {"first digit f: negative", "f" + std::string(63, '1'), false},
        {"not hex", "0g", false},
    };
    for (const auto& c : cases) {
        // Starting from "stale" shows that a refusal clears the output to "" rather than leaving
        // the old text in place.
        std::string publicText = "stale";
        EXPECT_EQ(TryGetPublicKey(c.Key, publicText), c.Valid) << c.Why;
        if (!c.Valid) {
            EXPECT_EQ(publicText, "") << c.Why;
        } else {
            // 130 digits is 65 bytes: the "04" prefix followed by x and y, in lower case.
            EXPECT_EQ(publicText.size(), 130u);
            EXPECT_EQ(publicText.substr(0, 2), "04");
            EXPECT_EQ(publicText, Lower(publicText));
        }
        if (c.Key == "0g") continue;  // HexToBytes itself raises for the caller
        // An empty signature is how SignMessage reports a refused key. Starting from "stale"
        // proves the output was actually cleared.
        std::string signature = "stale";
        SignMessage("test text", HexToBytes(c.Key), signature);
        EXPECT_EQ(signature.empty(), !c.Valid) << c.Why;
        if (c.Valid) {
            // The check uses the public text just derived, which ties signing and key derivation
            // to the same point.
            EXPECT_TRUE(VerifyMessage("test text", signature, HexToBytes(publicText)));
        }
    }
}

TEST(CryptoSignatures, VerifyEdgeCases) {
    const auto pair = KeyPairFromPhrase("edge cases of the signature texts");
    const TBytes publicKey = HexToBytes(PublicText(pair));
    const std::string message = "0x1234 0x5678 0x9abc 100.5";
    std::string signature;
    SignMessage(message, HexToBytes(PrivateText(pair)), signature);
    ASSERT_FALSE(signature.empty());
    // A round trip through bytes and BytesToHex leaves the text unchanged, which shows the
    // signature is upper-case hex.
    EXPECT_EQ(signature, BytesToHex(HexToBytes(signature)));  // upper case as made

    std::string again;
    SignMessage(message, HexToBytes(PrivateText(pair)), again);
    EXPECT_NE(signature, again);  // a fresh nonce every time

    auto changed = publicKey;
    // Flipping the lowest bit of the last byte alters only y, leaving x the same.
    changed.back() ^= 1;
    const auto compressed =
        std::static_pointer_cast<TECPublicKeyParameters>(pair->Public())->Q()->GetEncoded(true);
    const auto otherKey = HexToBytes(PublicText(KeyPairFromPhrase("another phrase")));
    std::string flipped = signature;
    // Digit 20 is toggled between '0' and '1', so the character always changes and lands inside
    // the DER body.
    flipped[20] = flipped[20] == '0' ? '1' : '0';
    const struct {
        const char* Why;
        std::string Message;
        std::string Signature;
        TBytes Key;
        bool Valid;
    } cases[] = {
        {"as made", message, signature, publicKey, true},
        {"second signature", message, again, publicKey, true},
        {"lower case", message, Lower(signature), publicKey, true},
        {"odd last character ignored", message, signature + "z", publicKey, true},
        {"compressed public key", message, signature, compressed, true},
        {"changed message", message + " ", signature, publicKey, false},
        {"other public key", message, signature, otherKey, false},
        {"changed signature digit", message, flipped, publicKey, false},
        {"non-hex pair", message, "zz" + signature.substr(2), publicKey, false},
        {"trailing byte", message, signature + "00", publicKey, false},
        {"empty signature", message, "", publicKey, false},
        {"key not on the curve", message, signature, changed, false},
        {"key of zeros", message, signature, TBytes(65, 0), false},
        {"empty key", message, signature, TBytes(), false},
        {"infinity encoding", message, signature, TBytes{0}, false},
        {"over-long signature text", message, signature + std::string(160, '0'), publicKey, false},
    };
    for (const auto& c : cases) {
        // These rows mirror the hex rules. An odd trailing "z" is ignored, but a non-hex pair, an
        // extra "00" byte, or 160 extra zeros after the DER all make verification fail.
        EXPECT_EQ(VerifyMessage(c.Message, c.Signature, c.Key), c.Valid) << c.Why;
    }
}

// ---- Cross-checks with OpenSSL and libsecp256k1 (test-only references) ----------------------

struct TOpenSslKey {
    // Owned by this struct and released in the destructor.
    EC_KEY* Key = nullptr;
    explicit TOpenSslKey(const TBytes& APublic) {
        Key = EC_KEY_new_by_curve_name(NID_secp256k1);
        const uint8_t* p = APublic.data();
        // Parses the octet-encoded point into the key, whose curve has already been set by
        // EC_KEY_new_by_curve_name.
        o2i_ECPublicKey(&Key, &p, long(APublic.size()));
    }
    TOpenSslKey(const TBytes& APrivate, const TBytes& APublic) : TOpenSslKey(APublic) {
        // BN_bin2bn reads the bytes as an unsigned big-endian number. EC_KEY_set_private_key keeps
        // its own copy, so d can be freed straight away.
        BIGNUM* d = BN_bin2bn(APrivate.data(), int(APrivate.size()), nullptr);
        EC_KEY_set_private_key(Key, d);
        BN_free(d);
    }
    ~TOpenSslKey() { EC_KEY_free(Key); }
};

// Both reference libraries are handed the SHA-1 of the message as the signed hash. The
// cross-checks therefore pass only if SignMessage and VerifyMessage work over that same digest.
TBytes Sha1(const std::string& AMessage) {
    TBytes digest(SHA_DIGEST_LENGTH);
    SHA1(reinterpret_cast<const uint8_t*>(AMessage.data()), AMessage.size(), digest.data());
    return digest;
}

bool HighS(const TBytes& ADer) {
    // The DER is parsed and s is compared with the value named half; an s above it counts as high.
    const uint8_t* p = ADer.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(ADer.size()));
    BIGNUM* half = nullptr;
    BN_hex2bn(&half, "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
    const bool high = BN_cmp(ECDSA_SIG_get0_s(sig), half) > 0;
    BN_free(half);
    ECDSA_SIG_free(sig);
    return high;
}

secp256k1_context* Secp() {
    // Created once, on first call, and never destroyed. Initialisation of a function-local static
    // happens only once, even under threads.
    static secp256k1_context* context =
        secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    return context;
}

// libsecp256k1 takes 32-byte messages: the SHA-1 digest left-padded with zeros.
TBytes Padded(const TBytes& ADigest) {
    // For a 20-byte SHA-1 digest this gives 12 zero bytes followed by the digest. Read as a
    // big-endian number the value is unchanged, so the digest stays the same integer.
    TBytes out(32 - ADigest.size(), 0);
    out.insert(out.end(), ADigest.begin(), ADigest.end());
    return out;
}

// Our signatures are checked by OpenSSL, which accepts either s, and by libsecp256k1 after
// normalising s.
TEST(CryptoCrossCheck, OursVerifiedByOpenSslAndLibsecp256k1) {
    int high = 0;
    const int count = 60;
    for (int i = 0; i < count; ++i) {
        const auto pair = KeyPairFromPhrase("cross check " + std::to_string(i));
        const TBytes privateKey = HexToBytes(PrivateText(pair));
        const TBytes publicKey = HexToBytes(PublicText(pair));
        // Each message is 64 copies of one letter followed by the index, so the message changes
        // with i.
        const std::string message = std::string(64, char('a' + i % 26)) + std::to_string(i);
        std::string signature;
        SignMessage(message, privateKey, signature);
        const TBytes der = HexToBytes(signature);
        if (HighS(der)) ++high;

        TOpenSslKey openssl(publicKey);
        const TBytes digest = Sha1(message);
        EXPECT_EQ(ECDSA_verify(0, digest.data(), int(digest.size()), der.data(), int(der.size()),
                               openssl.Key),
                  1)
            << signature;

        // Their public key of our private key.
        secp256k1_pubkey theirs;
        TBytes padded(32, 0);
        // Because the private text can be shorter than 64 digits, the key is right-aligned into
        // the 32 bytes that libsecp256k1 expects.
        std::copy(privateKey.begin(), privateKey.end(), padded.end() - privateKey.size());
        ASSERT_TRUE(secp256k1_ec_pubkey_create(Secp(), &theirs, padded.data()));
        uint8_t serialized[65];
        size_t length = sizeof serialized;
        secp256k1_ec_pubkey_serialize(Secp(), serialized, &length, &theirs,
                                      SECP256K1_EC_UNCOMPRESSED);
        // Their uncompressed serialisation must equal our public text once lower-cased.
        EXPECT_EQ(Hex(serialized, length), Lower(PublicText(pair)));

        secp256k1_ecdsa_signature parsed;
        ASSERT_TRUE(secp256k1_ecdsa_signature_parse_der(Secp(), &parsed, der.data(), der.size()));
        secp256k1_ecdsa_signature_normalize(Secp(), &parsed, &parsed);  // it takes low s only
        EXPECT_TRUE(secp256k1_ecdsa_verify(Secp(), &parsed, Padded(digest).data(), &theirs));
    }
    // About half carry a high s: s is never normalised.
    EXPECT_GT(high, count / 6);
    EXPECT_LT(high, count - count / 6);
}

// The reverse direction: signatures made by OpenSSL and by libsecp256k1 must be accepted by
// VerifyMessage.
TEST(CryptoCrossCheck, TheirsVerifiedByOurs) {
    int high = 0;
    for (int i = 0; i < 40; ++i) {
        const auto pair = KeyPairFromPhrase("their signatures " + std::to_string(i));
        const TBytes privateKey = HexToBytes(PrivateText(pair));
        const TBytes publicKey = HexToBytes(PublicText(pair));
        const std::string message = "message number " + std::to_string(i);
        const TBytes digest = Sha1(message);

        // OpenSSL: random k, s as computed (high or low).
        TOpenSslKey openssl(privateKey, publicKey);
        // ECDSA_size gives the largest possible DER length; the buffer is then trimmed to the
        // length actually written.
        TBytes der(size_t(ECDSA_size(openssl.Key)));
        unsigned int length = 0;
        ASSERT_EQ(
            ECDSA_sign(0, digest.data(), int(digest.size()), der.data(), &length, openssl.Key), 1);
        der.resize(length);
        if (HighS(der)) ++high;
        EXPECT_TRUE(VerifyMessage(message, BytesToHex(der), publicKey));
        EXPECT_TRUE(VerifyMessage(message, Lower(BytesToHex(der)), publicKey));
        EXPECT_FALSE(VerifyMessage(message + "!", BytesToHex(der), publicKey));

        // libsecp256k1: low s; its high-s twin (n - s) must verify too.
        TBytes padded(32, 0);
        std::copy(privateKey.begin(), privateKey.end(), padded.end() - privateKey.size());
        secp256k1_ecdsa_signature signature;
        // Null nonce arguments select libsecp256k1's default nonce function.
        ASSERT_TRUE(secp256k1_ecdsa_sign(Secp(), &signature, Padded(digest).data(), padded.data(),
                                         nullptr, nullptr));
        // 72 bytes is the buffer size given to the DER serialiser.
        uint8_t out[72];
        size_t outLength = sizeof out;
        secp256k1_ecdsa_signature_serialize_der(Secp(), out, &outLength, &signature);
        const TBytes low(out, out + outLength);
        EXPECT_TRUE(VerifyMessage(message, BytesToHex(low), publicKey));

        const uint8_t* p = low.data();
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(low.size()));
        BIGNUM* n = nullptr;
        BN_hex2bn(&n, KOrderHex);
        BIGNUM* r = BN_dup(ECDSA_SIG_get0_r(sig));
        BIGNUM* s = BN_new();
        BN_sub(s, n, ECDSA_SIG_get0_s(sig));
        ECDSA_SIG* twin = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes ownership of r and s, so they are freed together with twin.
        ECDSA_SIG_set0(twin, r, s);
        unsigned char* twinDer = nullptr;
        // i2d_ECDSA_SIG allocates twinDer, which is later released with OPENSSL_free.
        const int twinLength = i2d_ECDSA_SIG(twin, &twinDer);
        const TBytes highTwin(twinDer, twinDer + twinLength);
        EXPECT_TRUE(HighS(highTwin));
        EXPECT_TRUE(VerifyMessage(message, BytesToHex(highTwin), publicKey));
        OPENSSL_free(twinDer);
        ECDSA_SIG_free(twin);
        ECDSA_SIG_free(sig);
        BN_free(n);
    }
    // At least one OpenSSL signature must have had a high s, so a real signer exercised the high-s
    // path.
    EXPECT_GT(high, 0);
}

// Peer threads verify while HTTP and window threads sign: the operations share
// only the curve registry, the signer registry and the random master.
TEST(CryptoConcurrency, SignAndVerifyFromSeveralThreads) {
    // A thread counts a message only when it verifies and its altered copy does not. Four threads
    // times ten messages must give exactly 40.
    std::atomic<int> verified{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, so each thread keeps its own index and its own key pair.
        threads.emplace_back([t, &verified] {
            const auto pair = KeyPairFromPhrase("thread " + std::to_string(t));
            const TBytes privateKey = HexToBytes(PrivateText(pair));
            const TBytes publicKey = HexToBytes(PublicText(pair));
            for (int i = 0; i < 10; ++i) {
                const std::string message = std::to_string(t) + ":" + std::to_string(i);
                std::string signature;
                SignMessage(message, privateKey, signature);
                if (VerifyMessage(message, signature, publicKey) &&
                    !VerifyMessage(message + ".", signature, publicKey)) {
                    ++verified;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(verified.load(), 40);
}

}  // namespace
