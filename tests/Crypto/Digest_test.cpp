// SHA-1 and SHA-256 engines and the digest adapter: FIPS 180-4 known answers
// (whole and in pieces, on both compression paths), OpenSSL on random input,
// and the adapter's edge cases.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "Crypto/Tessel/Tessel.Digest.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.SHA.h"
#include "support/CryptoTestHelpers.h"

namespace {

// Tests the SHA-1 and SHA-256 engines, wrapped in the TDigest adapter, against known answers,
// against OpenSSL's EVP digests on seeded random input, and on the adapter's buffer, range and
// stream rules. DigestInPieces feeds a message through BlockUpdate in cycled piece sizes and then
// calls DoFinal, so block boundaries fall at many offsets. The DigestPath tests run twice, first
// with TSHACompression hardware use off and then on. That switch is process-wide, so TearDown
// turns it back on.
TBytes Bytes(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

std::shared_ptr<TDigest> Sha1() { return std::make_shared<TDigest>(std::make_shared<TSHA1>()); }
std::shared_ptr<TDigest> Sha256() {
    return std::make_shared<TDigest>(std::make_shared<TSHA2_256>());
}

// Feeds AData in pieces whose sizes come from APieces (cycled), then finishes.
std::string DigestInPieces(IDigest& ADigest, const TBytes& AData, const std::vector<int>& APieces) {
    size_t offset = 0;
    size_t k = 0;
    while (offset < AData.size()) {
        // The last piece is clipped to what remains, so a size such as 1 << 30 sends the whole
        // message in one call.
        const size_t piece =
            std::min<size_t>(size_t(APieces[k++ % APieces.size()]), AData.size() - offset);
        ADigest.BlockUpdate(AData, int32_t(offset), int32_t(piece));
        offset += piece;
    }
    TBytes out(size_t(ADigest.GetDigestSize()));
    ADigest.DoFinal(out, 0);
    return Hex(out);
}

std::string OpenSslDigest(const char* AName, const TBytes& AData) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // The fetched digest is freed right after the single EVP_Digest call.
    EVP_MD* md = EVP_MD_fetch(nullptr, AName, nullptr);
    EVP_Digest(AData.data(), AData.size(), out, &len, md, nullptr);
    EVP_MD_free(md);
    return Hex(out, len);
}

// One message with its expected SHA-1 and SHA-256 in lower-case hex.
struct TKnownAnswer {
    const char* Name;
    TBytes Message;
    const char* Sha1;
    const char* Sha256;
};

// Lengths 55 to 65 sit on the padding boundary. 55 bytes leave room for the 0x80 byte and the
// 8-byte length in one 64-byte block, and 56 forces a second block. 64 fills a block exactly, and
// 65 spills one byte into the next.
std::vector<TKnownAnswer> KnownAnswers() {
    return {
        {"empty",
         {},
         "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", Bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two-block", Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million a", TBytes(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"55 a", TBytes(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 a", TBytes(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699",
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"63 a", TBytes(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
         "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"64 a", TBytes(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"65 a", TBytes(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b",
         "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
}

// Runs each test once on the portable code and once on the SHA extensions.
class DigestPath : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Hardware runs are skipped where the processor has no SHA extensions; otherwise the
        // switch is set and read back.
        if (GetParam() && !TSHACompression::HardwareAvailable()) {
            GTEST_SKIP() << "no SHA extensions on this processor";
        }
        TSHACompression::SetHardwareEnabled(GetParam());
        ASSERT_EQ(TSHACompression::HardwareEnabled(), GetParam());
    }
    void TearDown() override { TSHACompression::SetHardwareEnabled(true); }
};

TEST_P(DigestPath, KnownAnswersWholeAndInPieces) {
    std::vector<std::vector<int>> feeds = {
        {1 << 30}, {1}, {63}, {64}, {65}, {130}, {1, 63, 64, 65, 130, 7}, {3, 200, 5000}};
    // And random piece sizes.
    std::mt19937 rng(180);
    for (int i = 0; i < 4; ++i) {
        std::vector<int> pieces;
        // Every third piece may be up to 300 bytes long, and the rest up to 70.
        for (int k = 0; k < 9; ++k) pieces.push_back(1 + int(rng() % (k % 3 == 0 ? 300 : 70)));
        feeds.push_back(pieces);
    }
    for (const auto& ka : KnownAnswers()) {
        for (const auto& pieces : feeds) {
            // The million-byte message is not fed one byte at a time, which keeps the run short.
            if (ka.Message.size() > 100000 && pieces[0] == 1 && pieces.size() == 1) continue;
            SCOPED_TRACE(std::string(ka.Name) + " piece " + std::to_string(pieces[0]));
            auto sha1 = Sha1();
            auto sha256 = Sha256();
            EXPECT_EQ(DigestInPieces(*sha1, ka.Message, pieces), ka.Sha1);
            EXPECT_EQ(DigestInPieces(*sha256, ka.Message, pieces), ka.Sha256);
        }
    }
}

TEST_P(DigestPath, RandomInputMatchesOpenSsl) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 300; ++round) {
        // The first 200 rounds use each length from 0 to 199, so the final block ends at every
        // offset; the remaining rounds use random lengths below 20000.
        const size_t length = round < 200 ? size_t(round) : size_t(rng() % 20000);
        TBytes data(length);
        for (auto& b : data) b = uint8_t(rng());
        std::vector<int> pieces;
        for (int i = 0; i < 5; ++i) pieces.push_back(1 + int(rng() % 150));
        auto sha1 = Sha1();
        auto sha256 = Sha256();
        ASSERT_EQ(DigestInPieces(*sha1, data, pieces), OpenSslDigest("SHA1", data)) << length;
        ASSERT_EQ(DigestInPieces(*sha256, data, pieces), OpenSslDigest("SHA256", data)) << length;
    }
}

TEST_P(DigestPath, CloneContinuesFromTheSameState) {
    const TBytes head(100, 'x'), tail = Bytes("the rest of the message");
    for (auto digest : {Sha1(), Sha256()}) {
        digest->BlockUpdate(head, 0, int32_t(head.size()));
        // Clone copies the state after 100 bytes. Both objects then take the same tail, must
        // agree, and must equal OpenSSL on the whole message.
        auto copy = digest->Clone();
        TBytes a(size_t(digest->GetDigestSize())), b(a.size());
        digest->BlockUpdate(tail, 0, int32_t(tail.size()));
        copy->BlockUpdate(tail, 0, int32_t(tail.size()));
        digest->DoFinal(a, 0);
        copy->DoFinal(b, 0);
        TBytes whole = head;
        whole.insert(whole.end(), tail.begin(), tail.end());
        EXPECT_EQ(a, b);
        // The digest size picks the OpenSSL name: 20 bytes means SHA1, otherwise SHA256.
        EXPECT_EQ(Hex(a), OpenSslDigest(a.size() == 20 ? "SHA1" : "SHA256", whole));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DigestPath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST(Digest, ShaZeroDiffersFromShaOne) {
    auto sha0 = std::make_shared<TSHA0>();
    auto sha1 = std::make_shared<TSHA1>();
    EXPECT_EQ(Hex(sha0->ComputeBytes(Bytes("abc"))->GetBytes()),
              "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880");
    EXPECT_EQ(Hex(sha1->ComputeBytes(Bytes("abc"))->GetBytes()),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digest, NamesAndSizes) {
    EXPECT_EQ(Sha1()->AlgorithmName(), "SHA1");
    EXPECT_EQ(Sha256()->AlgorithmName(), "SHA2_256");
    EXPECT_EQ(Sha1()->GetDigestSize(), 20);
    EXPECT_EQ(Sha256()->GetDigestSize(), 32);
    // 64 is the block length in bytes, and 65536 is the underlying hash's default read buffer
    // size.
    EXPECT_EQ(Sha1()->GetByteLength(), 64);
    EXPECT_EQ(Sha256()->GetUnderlyingIHash()->GetName(), "TSHA2_256");
    EXPECT_EQ(Sha256()->GetUnderlyingIHash()->GetBufferSize(), 65536);
}

TEST(Digest, ShortOutputBufferKeepsTheState) {
    auto digest = Sha256();
    const TBytes abc = Bytes("abc");
    digest->BlockUpdate(abc, 0, 3);
    TBytes small(40);
    // Offset 9 in a 40-byte buffer leaves 31 bytes for a 32-byte digest, so it is refused; offset
    // 8 leaves exactly 32.
    EXPECT_EQ(MessageOf<EDataLengthTesselException>([&] { digest->DoFinal(small, 9); }),
              "Output Buffer Too Short");
    EXPECT_THROW(digest->DoFinal(small, -1), EDataLengthTesselException);
    // A refused DoFinal writes nothing and keeps the absorbed abc, so the next call still finishes
    // it.
    EXPECT_EQ(small, TBytes(40));
    EXPECT_EQ(digest->DoFinal(small, 8), 32);
    EXPECT_EQ(Hex(small.data() + 8, 32),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Finishing again at once gives the empty-message digest.
    EXPECT_EQ(Hex(digest->DoFinal()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digest, SingleByteUpdatesAndReset) {
    auto digest = Sha1();
    digest->Update('z');
    // Reset drops the z, so only abc is hashed.
    digest->Reset();
    for (char c : std::string("abc")) digest->Update(uint8_t(c));
    EXPECT_EQ(Hex(digest->DoFinal()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digest, RangesOutsideTheArrayAreRefused) {
    auto digest = Sha1();
    const TBytes data(10);
    // An offset and length must stay inside the 10-byte array: -1 and a negative length are
    // refused, and 5 + 6 = 11 runs past the end.
    EXPECT_THROW(digest->BlockUpdate(data, -1, 2), EIndexOutOfRangeMirelException);
    EXPECT_THROW(digest->BlockUpdate(data, 5, 6), EIndexOutOfRangeMirelException);
    EXPECT_THROW(digest->BlockUpdate(data, 0, -1), EIndexOutOfRangeMirelException);
    EXPECT_THROW(digest->BlockUpdate(data, 11, 0), EIndexOutOfRangeMirelException);
    // Offset 10 with length 0 is allowed and adds nothing, which leaves the empty-message digest.
    digest->BlockUpdate(data, 10, 0);
    EXPECT_EQ(Hex(digest->DoFinal()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Digest, BufferSizeMustBePositive) {
    auto hash = std::make_shared<TSHA1>();
    for (int bad : {0, -1}) {
        EXPECT_EQ(MessageOf<EArgumentMirelException>([&] { hash->SetBufferSize(bad); }),
                  "BufferSize must be greater than zero");
    }
    // Any positive size is kept, and Clone carries it over.
    hash->SetBufferSize(7);
    EXPECT_EQ(hash->GetBufferSize(), 7);
    EXPECT_EQ(hash->Clone()->GetBufferSize(), 7);
}

TEST(Digest, StreamInput) {
    auto hash = std::make_shared<TSHA2_256>();
    std::istringstream stream(std::string(1000, 'a') + "abc");
    // Hashing starts at the stream's current position, so only the abc after the 1000 a bytes is
    // read.
    stream.seekg(1000);
    EXPECT_EQ(Hex(hash->ComputeStream(&stream)->GetBytes()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The first read reached the end of the stream; clear resets its state flags so seekg works
    // again.
    stream.clear();
    stream.seekg(1000);
    // Asking for 4 bytes when 3 remain throws.
    EXPECT_EQ(MessageOf<EIndexOutOfRangeMirelException>([&] { hash->TransformStream(&stream, 4); }),
              "Cannot read beyond stream end");
    EXPECT_THROW(hash->TransformStream(nullptr), EArgumentNilMirelException);
    stream.seekg(1000);
    // Initialize starts a fresh hash before the partial read of ab.
    hash->Initialize();
    hash->TransformStream(&stream, 2);
    EXPECT_EQ(Hex(hash->TransformFinal()->GetBytes()), OpenSslDigest("SHA256", Bytes("ab")));
    EXPECT_EQ(
        MessageOf<EArgumentMirelException>([&] { hash->ComputeFile("/nonexistent/zorvik-file"); }),
        "File \"/nonexistent/zorvik-file\" not found");
}

TEST(Digest, HashResult) {
    auto result = std::make_shared<TSHA1>()->ComputeString("abc");
    // A 20-byte SHA-1 result cannot be read as a 4-byte integer.
    EXPECT_EQ(MessageOf<EInvalidOperationMirelException>([&] { result->GetUInt32(); }),
              "The size of the byte array (20) and integer type (4) have to match.");
    EXPECT_EQ(result->ToString(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // Integers are stored most significant byte first, so 0x0102A0FF prints as 01-02-A0-FF when
    // separators are requested.
    EXPECT_EQ(THashResult(uint32_t(0x0102A0FF)).ToString(true), "01-02-A0-FF");
    EXPECT_EQ(THashResult(uint16_t(0xBEEF)).GetUInt16(), 0xBEEF);
    EXPECT_EQ(THashResult(int32_t(-2)).GetInt32(), -2);
    EXPECT_EQ(THashResult(uint64_t(0x0102030405060708)).GetUInt64(), 0x0102030405060708u);
    EXPECT_EQ(THashResult(uint8_t(7)).GetUInt8(), 7);
    auto same = std::make_shared<THashResult>(result->GetBytes());
    TBytes shorter = result->GetBytes();
    shorter.pop_back();
    // Equality compares the bytes: the same content matches, one byte fewer does not, and null is
    // unequal.
    EXPECT_TRUE(result->Equals(same));
    EXPECT_FALSE(result->Equals(std::make_shared<THashResult>(shorter)));
    EXPECT_FALSE(result->Equals(nullptr));
    EXPECT_EQ(result->GetHashCode(), same->GetHashCode());
    // Base64 "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", upper-cased, folded by rotate-left-5 and xor.
    EXPECT_EQ(result->GetHashCode(), 233707109);
}

TEST(Digest, HashBufferText) {
    THashBuffer buffer(64);
    EXPECT_EQ(buffer.ToString(), "HashBuffer, Length: 64, Position: 0, IsEmpty: True");
    const uint8_t data[3] = {1, 2, 3};
    // Feeding 3 bytes moves the position to 3 and clears IsEmpty.
    buffer.Feed(data, 3, 3);
    EXPECT_EQ(buffer.ToString(), "HashBuffer, Length: 64, Position: 3, IsEmpty: False");
}

}  // namespace
