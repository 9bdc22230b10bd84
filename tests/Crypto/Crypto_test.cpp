// The key and signature text operations: hex conversion.

#include <gtest/gtest.h>

#include <string>

#include "Crypto/Crypto.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "support/CryptoTestHelpers.h"

namespace {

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
        EXPECT_EQ(MessageOf<EFormatTesselException>([&] { HexToBytes(text); }), message) << text;
    }
    // An odd, non-ASCII last character is ignored like any other.
    EXPECT_EQ(Hex(HexToBytes("ab\xc3\xa9")), "ab");
}

TEST(CryptoHex, BytesToHexIsUpperCase) {
    EXPECT_EQ(BytesToHex({}), "");
    EXPECT_EQ(BytesToHex({0x0A, 0xFF}), "0AFF");
    TBytes all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    EXPECT_EQ(BytesToHex(all), HexUpper(all));
    EXPECT_EQ(HexToBytes(BytesToHex(all)), all);
}

}  // namespace
