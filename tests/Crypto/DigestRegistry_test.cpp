// The digest registry: names, aliases and identifiers, and its refusals.

#include <gtest/gtest.h>

#include "Crypto/Tessel/Tessel.DigestUtilities.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "support/CryptoTestHelpers.h"

namespace {

// Checks the lookups in TDigestUtilities. Digest names, aliases in other cases and spellings, and
// dotted object identifiers must each give an engine with the expected size and algorithm name.
// Unknown or unsupported names must raise ESecurityUtilityTesselException with the canonical name
// in its message, and RefusalOf returns that message for one GetDigest call. Further tests map
// names to identifiers and back, and hash through CalculateDigest, DoFinal and the pass-through
// none engine.
std::string RefusalOf(const std::string& AName) {
    return MessageOf<ESecurityUtilityTesselException>([&] { TDigestUtilities::GetDigest(AName); });
}

TEST(DigestRegistry, NamesAliasesAndIdentifiersResolve) {
    // The name to look up, the expected digest size in bytes, and the expected AlgorithmName.
    const struct {
        const char* Name;
        int32_t Size;
        const char* AlgorithmName;
    } cases[] = {
        {"SHA-1", 20, "SHA1"},
        {"SHA1", 20, "SHA1"},
        {"sha1", 20, "SHA1"},
        {"Sha-1", 20, "SHA1"},
        {"sha-1", 20, "SHA1"},
        {"1.3.14.3.2.26", 20, "SHA1"},
        {"SHA_1", 20, "SHA1"},
        {"SHA-256", 32, "SHA2_256"},
        {"SHA256", 32, "SHA2_256"},
        {"sha256", 32, "SHA2_256"},
        {"2.16.840.1.101.3.4.2.1", 32, "SHA2_256"},
        {"SHA-224", 28, "SHA2_224"},
        {"2.16.840.1.101.3.4.2.4", 28, "SHA2_224"},
    };
    // Case and separators do not matter: sha1, Sha-1 and SHA_1 all resolve to the SHA1 engine, and
    // so does its dotted identifier.
    for (const auto& c : cases) {
        auto digest = TDigestUtilities::GetDigest(c.Name);
        ASSERT_TRUE(digest) << c.Name;
        EXPECT_EQ(digest->GetDigestSize(), c.Size) << c.Name;
        EXPECT_EQ(digest->AlgorithmName(), c.AlgorithmName) << c.Name;
    }
    // The two GetDigest calls return separate engine objects, so the pointers differ.
    EXPECT_NE(TDigestUtilities::GetDigest("SHA1"), TDigestUtilities::GetDigest("SHA1"));
}

TEST(DigestRegistry, UnknownNamesAndMissingEnginesRaise) {
    // The message shows the normalized name: md7 reports MD7, and an identifier reports the name
    // it maps to. MD5 has an identifier in the next test, yet GetDigest still refuses it.
    const std::pair<const char*, const char*> cases[] = {
        {"MD7", "Digest \"MD7\" not recognised."},
        {"md7", "Digest \"MD7\" not recognised."},
        {"RIPEMD-320", "Digest \"RIPEMD320\" not recognised."},
        {"md5", "Digest \"MD5\" not recognised."},
        {"sha512/256", "Digest \"SHA-512/256\" not recognised."},
        {"1.2.643.7.1.1.4.1", "Digest \"HMAC-GOST3411-2012-256\" not recognised."},
        {"1.2.643.7.1.1.4.2", "Digest \"HMAC-GOST3411-2012-512\" not recognised."},
        {"", "Digest \"\" not recognised."},
    };
    for (const auto& [name, message] : cases) EXPECT_EQ(RefusalOf(name), message) << name;
    // Nothing is cached: a good name still works afterwards.
    EXPECT_EQ(TDigestUtilities::GetDigest("SHA-1")->GetDigestSize(), 20);
}

TEST(DigestRegistry, ObjectIdentifiers) {
    const std::pair<const char*, const char*> cases[] = {
        {"sha-1", "1.3.14.3.2.26"},
        {"SHA1", "1.3.14.3.2.26"},
        {"SHA256", "2.16.840.1.101.3.4.2.1"},
        {"SHA-512/224", "2.16.840.1.101.3.4.2.5"},
        {"MD5", "1.2.840.113549.2.5"},
        {"RIPEMD-160", "1.3.36.3.2.1"},
        {"SHAKE256", "2.16.840.1.101.3.4.2.12"},
        {"BLAKE2B-512", "1.3.6.1.4.1.1722.12.2.1.16"},
        {"BLAKE2S-128", "1.3.6.1.4.1.1722.12.2.2.4"},
        {"GOST3411", "1.2.643.2.2.9"},
        {"GOST3411-2012-256", "1.2.643.7.1.1.2.2"},
        {"GOST3411-2012-512", "1.2.643.7.1.1.2.3"},
    };
    for (const auto& [name, oid] : cases) {
        auto id = TDigestUtilities::GetObjectIdentifier(name);
        ASSERT_TRUE(id) << name;
        EXPECT_EQ(id->Id(), oid);
    }
    // Unknown names and NONE give null, while an empty name throws.
    EXPECT_EQ(TDigestUtilities::GetObjectIdentifier("RIPEMD-320"), nullptr);
    EXPECT_EQ(TDigestUtilities::GetObjectIdentifier("NONE"), nullptr);
    EXPECT_EQ(
        MessageOf<EArgumentNilTesselException>([&] { TDigestUtilities::GetObjectIdentifier(""); }),
        "Mechanism Cannot be Nil");
    auto sha1 = std::make_shared<TDerObjectIdentifier>("1.3.14.3.2.26");
    // The reverse lookup returns the hyphenated name; an unknown identifier gives an empty string.
    EXPECT_EQ(TDigestUtilities::GetAlgorithmName(sha1), "SHA-1");
    EXPECT_EQ(TDigestUtilities::GetAlgorithmName(std::make_shared<TDerObjectIdentifier>("1.2.3")),
              "");
    // GetDigest also accepts an identifier object.
    EXPECT_EQ(TDigestUtilities::GetDigest(sha1)->GetDigestSize(), 20);
}

TEST(DigestRegistry, CalculateAndNullDigest) {
    const TBytes abc = {'a', 'b', 'c'};
    // CalculateDigest looks up the name and hashes in a single call.
    EXPECT_EQ(Hex(TDigestUtilities::CalculateDigest("SHA-256", abc)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto sha1 = TDigestUtilities::GetDigest("SHA-1");
    EXPECT_EQ(Hex(TDigestUtilities::DoFinal(*sha1, abc)),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The none engine returns its input unchanged and reports a size of 0.
    auto none = TDigestUtilities::GetDigest("none");
    EXPECT_EQ(TDigestUtilities::DoFinal(*none, abc), abc);
    EXPECT_EQ(none->GetDigestSize(), 0);
}

}  // namespace
