// Byte layout of the chain records: offsets, widths, padding kept, short strings.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <type_traits>

#include "Blockchain/Blockchain.BaseTypes.h"

namespace {

// Fills exactly TRecord::Size bytes from a Mersenne Twister seeded with ASeed, so a seed gives the
// same record on every run, and Assign copies them in. Padding bytes get random values as well,
// which lets the round-trip and padding tests notice a lost byte.
template <typename TRecord>
TRecord RandomRecord(uint32_t ASeed) {
    std::mt19937 Rng(ASeed);
    TBytes Bytes(TRecord::Size);
    // Each 32-bit draw is cut to its low byte.
    for (auto& B : Bytes) B = static_cast<uint8_t>(Rng());
    TRecord R;
    R.Assign(Bytes.data());
    return R;
}

template <typename TRecord>
void ExpectRoundTrip() {
    // Seeding with the record size gives each record type different bytes.
    const TRecord R = RandomRecord<TRecord>(TRecord::Size);
    const TBytes Bytes = R.ToBytes();
    ASSERT_EQ(Bytes.size(), static_cast<size_t>(TRecord::Size));
    // Two records back to back come out as the same records, padding included.
    TBytes Batch = Bytes;
    Batch.insert(Batch.end(), Bytes.begin(), Bytes.end());
    // RecordsFromBytes must split the batch on Size boundaries: 2 * Size bytes give 2 records.
    const auto Back = RecordsFromBytes<TRecord>(Batch);
    ASSERT_EQ(Back.size(), 2u);
    EXPECT_EQ(Back[0].ToBytes(), Bytes);
    // Joining the records again must give the batch byte for byte, which also covers the second
    // record.
    EXPECT_EQ(RecordsToBytes(Back), Batch);
}

// The sizes agree with the offsets below: Tbc2's time field fills bytes 112 to 119, its last 8,
// and TCbc4's sign part starts at 136, so 136 + 128 = 264.
TEST(BlockRecords, SizesAreTheWireSizes) {
    EXPECT_EQ(Tbc2::Size, 120);
    EXPECT_EQ(TCbc4::Size, 264);
    EXPECT_EQ(TTokenBase::Size, 104);
    EXPECT_EQ(TCTokensBase::Size, 96);
    EXPECT_EQ(TTokenICODat::Size, 360);
    EXPECT_EQ(TCSmartKey::Size, 316);
    EXPECT_EQ(TTknFromTo::Size, 24);
    EXPECT_EQ(TTknSmart::Size, 80);
    EXPECT_EQ(TCSmart::Size, 96);
    EXPECT_EQ(TCSign::Size, 128);
    // The coin and token block records share one party type, which the interchange test below
    // relies on.
    static_assert(std::is_same_v<TTknFromTo, TCTknFromTo>);
}

TEST(BlockRecords, RoundTripKeepsEveryByteOfAllSixRecords) {
    ExpectRoundTrip<Tbc2>();
    ExpectRoundTrip<TCbc4>();
    ExpectRoundTrip<TTokenBase>();
    ExpectRoundTrip<TCTokensBase>();
    ExpectRoundTrip<TTokenICODat>();
    ExpectRoundTrip<TCSmartKey>();
}

// Changing Delta through the copy that Smart returns, then SetSmart, must rewrite only bytes 56 to
// 63; every other byte, random padding included, keeps its received value.
TEST(BlockRecords, SettingAFieldLeavesPaddingAsReceived) {
    Tbc2 B = RandomRecord<Tbc2>(1);
    const TBytes Before = B.ToBytes();
    auto Smart = B.Smart();
    Smart.SetDelta(42);
    B.SetSmart(Smart);
    const TBytes After = B.ToBytes();
    for (size_t I = 0; I < After.size(); ++I) {
        // Delta lies 16 bytes into the smart part, which starts at 40.
        if (I >= 56 && I < 64) continue;  // Delta
        EXPECT_EQ(After[I], Before[I]) << "byte " << I;
    }
    EXPECT_EQ(LoadLE<int64_t>(After.data() + 56), 42);
}

// Each row: a field set through its accessor, and where its little-endian bytes
// must land in the record.
struct TOffsetCase {
    const char* Name;
    // Builds a default record, sets one field through its accessor and returns the record's bytes.
    std::function<TBytes()> Make;
    size_t Offset;
    // The bytes expected at Offset: a little-endian number, or a length byte followed by the
    // characters.
    TBytes Expected;
};

// Le32 and Le64 write the lowest byte first, so Le32(0x01020304) gives 04 03 02 01.
TBytes Le32(uint32_t V) {
    return {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
}
TBytes Le64(uint64_t V) {
    TBytes R;
    for (int I = 0; I < 8; ++I) R.push_back(uint8_t(V >> (8 * I)));
    return R;
}

TEST(BlockRecords, FieldsLieAtTheirOffsets) {
    const std::vector<TOffsetCase> Cases = {
        {"Tbc2.Status",
         [] {
             Tbc2 B;
             B.SetStatus(0xAB);
             return B.ToBytes();
         },
         32,
         {0xAB}},
        {"Tbc2.Smart.ID",
         [] {
             Tbc2 B;
             auto S = B.Smart();
             S.SetID(0x0102030405060708);
             B.SetSmart(S);
             return B.ToBytes();
         },
         40, Le64(0x0102030405060708)},
        {"Tbc2.Smart.tkn[1].Amount",
         [] {
             Tbc2 B;
             auto S = B.Smart();
             // Nested parts come back as values, so each one is changed and then written back
             // level by level, first with Settkn and then with SetSmart.
             auto P = S.tkn(1);
             P.SetAmount(0x1122334455667788);
             S.Settkn(1, P);
             B.SetSmart(S);
             return B.ToBytes();
         },
         40 + 24 + 24 + 8, Le64(0x1122334455667788)},
        {"Tbc2.Smart.tkn[0].FromBlock",
         [] {
             Tbc2 B;
             auto S = B.Smart();
             auto P = S.tkn(0);
             P.SetFromBlock(0x01020304);
             S.Settkn(0, P);
             B.SetSmart(S);
             return B.ToBytes();
         },
         40 + 24 + 16, Le32(0x01020304)},
        {"TCbc4.Smart.fee2",
         [] {
             TCbc4 B;
             auto S = B.Smart();
             S.Setfee2(5);
             B.SetSmart(S);
             return B.ToBytes();
         },
         40 + 80, Le64(5)},
        {"TCbc4.CSign.CCount",
         [] {
             TCbc4 B;
             auto S = B.CSign();
             S.SetCCount(0x0A0B0C0D);
             B.SetCSign(S);
             return B.ToBytes();
         },
         136 + 124, Le32(0x0A0B0C0D)},
        {"TTokenBase.LastBlock",
         [] {
             TTokenBase A;
             A.SetLastBlock(0x01020304);
             return A.ToBytes();
         },
         20, Le32(0x01020304)},
        {"TTokenBase.TokenDatID",
         [] {
             TTokenBase A;
             A.SetTokenDatID(1);
             return A.ToBytes();
         },
         12, Le32(1)},
        {"TTokenBase.Token",
         [] {
             TTokenBase A;
             A.SetToken("0xab");
             return A.ToBytes();
         },
         33,
         {4, '0', 'x', 'a', 'b'}},
        {"TCTokensBase.LastBlock",
         [] {
             TCTokensBase A;
             A.SetLastBlock(9);
             return A.ToBytes();
         },
         12, Le32(9)},
        {"TCTokensBase.Token",
         [] {
             TCTokensBase A;
             A.SetToken("ab");
             return A.ToBytes();
         },
         24,
         {2, 'a', 'b'}},
        {"TTokenICODat.Abreviature",
         [] {
             TTokenICODat R;
             R.SetAbreviature("QRV");
             return R.ToBytes();
         },
         298,
         {3, 'Q', 'R', 'V'}},
        {"TTokenICODat.FloatSize",
         [] {
             TTokenICODat R;
             R.SetFloatSize(8);
             return R.ToBytes();
         },
         320,
         {8}},
        {"TTokenICODat.TockenCount",
         [] {
             TTokenICODat R;
             R.SetTockenCount(77);
             return R.ToBytes();
         },
         312, Le64(77)},
        {"TTokenICODat.Valut",
         [] {
             TTokenICODat R;
             R.SetValut(3);
             return R.ToBytes();
         },
         356,
         {3}},
        {"TCSmartKey.key1",
         [] {
             TCSmartKey K;
             K.Setkey1("0x1");
             return K.ToBytes();
         },
         10,
         {3, '0', 'x', '1'}},
        {"TCSmartKey.key2",
         [] {
             TCSmartKey K;
             K.Setkey2("z");
             return K.ToBytes();
         },
         161,
         {1, 'z'}},
        {"TCSmartKey.SmartID",
         [] {
             TCSmartKey K;
             K.SetSmartID(0x00010203);
             return K.ToBytes();
         },
         312, Le32(0x00010203)},
    };
    for (const auto& C : Cases) {
        const TBytes Bytes = C.Make();
        ASSERT_GE(Bytes.size(), C.Offset + C.Expected.size()) << C.Name;
        EXPECT_EQ(TBytes(Bytes.begin() + C.Offset, Bytes.begin() + C.Offset + C.Expected.size()),
                  C.Expected)
            << C.Name;
    }
}

TEST(BlockRecords, DoublesAreLittleEndianIEEE) {
    Tbc2 B;
    auto S = B.Smart();
    S.SetTimeEvent(1.5);
    B.SetSmart(S);
    // 1.5 as an IEEE 754 double is 0x3FF8000000000000; it must lie in bytes 112 to 119, lowest
    // byte first.
    EXPECT_EQ(TBytes(B.Data() + 112, B.Data() + 120), Le64(0x3FF8000000000000ULL));
}

// A length byte larger than the field's span gives the text cut at the span's end.
TEST(BlockRecords, ShortStringsAreClampedToTheirSpan) {
    struct TCase {
        const char* Name;
        std::function<std::string()> Read;
        size_t Expected;
    };
    // Each expected length is the field's span minus its length byte. For example,
    // TTokenBase.Token has its length byte at 33 in a 104-byte record, so 104 - 34 = 70 characters
    // are left. The spans join up: key1 ends at 10 + 1 + 150 = 161, where key2's length byte lies.
    const std::vector<TCase> Cases = {
        {"TTokenBase.Token",
         [] {
             TTokenBase A = RandomRecord<TTokenBase>(3);
             A.Data()[33] = 255;
             return A.Token();
         },
         70},
        {"TCTokensBase.Token",
         [] {
             TCTokensBase A = RandomRecord<TCTokensBase>(3);
             A.Data()[24] = 200;
             return A.Token();
         },
         71},
        {"TTokenICODat.Abreviature",
         [] {
             TTokenICODat R = RandomRecord<TTokenICODat>(3);
             R.Data()[298] = 100;
             return R.Abreviature();
         },
         13},
        {"TTokenICODat.ShortName",
         [] {
             TTokenICODat R = RandomRecord<TTokenICODat>(3);
             R.Data()[265] = 40;
             return R.ShortName();
         },
         32},
        {"TCSmartKey.Abreviature",
         [] {
             TCSmartKey K = RandomRecord<TCSmartKey>(3);
             K.Data()[1] = 9;
             return K.Abreviature();
         },
         8},
        {"TCSmartKey.key1",
         [] {
             TCSmartKey K = RandomRecord<TCSmartKey>(3);
             // A length just one past the span (151) is already cut to 150.
             K.Data()[10] = 151;
             return K.key1();
         },
         150},
        {"TCSmartKey.key2",
         [] {
             TCSmartKey K = RandomRecord<TCSmartKey>(3);
             K.Data()[161] = 255;
             return K.key2();
         },
         150},
        {"TCSign.SignLine",
         [] {
             TCbc4 B = RandomRecord<TCbc4>(3);
             B.Data()[136] = 250;
             return B.CSign().SignLine();
         },
         123},
    };
    for (const auto& C : Cases) EXPECT_EQ(C.Read().size(), C.Expected) << C.Name;

    TCSmartKey K;
    // Setting text longer than the span keeps its first 8 bytes and stores 8 as the length byte.
    K.SetAbreviature("ABCDEFGHIJ");
    EXPECT_EQ(K.Abreviature(), "ABCDEFGH");
    EXPECT_EQ(K.Data()[1], 8);
}

// A party read from a TCSmart goes into a TTknSmart with its bytes unchanged, because both use the
// one party type.
TEST(BlockRecords, PartiesOfCoinAndTokenBlocksAreInterchangeable) {
    TTknFromTo P = RandomRecord<TTknFromTo>(9);
    TCSmart S;
    S.Settkn(0, P);
    TTknSmart Q;
    Q.Settkn(1, S.tkn(0));
    EXPECT_EQ(Q.tkn(1).ToBytes(), P.ToBytes());
}

TEST(ResultRows, TextsAreCutToTheirCapacity) {
    const std::string Hash(64, 'a');
    // A 64-character hex hash fits HashCapacity whole; the 8-byte ticker capacity cuts 9 letters
    // to 8.
    EXPECT_EQ(CutToCapacity(Hash, TExplorerTransactionInfo::HashCapacity), Hash);
    EXPECT_EQ(CutToCapacity("ABCDEFGHI", TExplorerTransactionInfo::TickerCapacity), "ABCDEFGH");
}

TEST(ResultRows, ACutNeverSplitsAUtf8Character) {
    struct TCase {
        std::string Text;
        size_t Capacity;
        std::string Cut;
        const char* Why;
    };
    // A cut backs up to the start of a UTF-8 character that would not fit in the capacity, but
    // only behind a proper lead byte; stray continuation bytes and bytes that start no sequence
    // are cut at the capacity like plain bytes. For example, in "ABCDEFG" plus a 2-byte character
    // with capacity 8, the lead byte is byte 8 and its second byte would be byte 9, so the cut
    // keeps 7 bytes.
    const TCase cases[] = {
        {"ABCDEFG\xC3\x89", 8, "ABCDEFG", "a 2-byte character at bytes 8 and 9 goes whole"},
        {"ABCDEF\xC3\x89Z", 8, "ABCDEF\xC3\x89", "one that ends at the capacity stays"},
        {"ABCDE\xE2\x80\xAEZ", 7, "ABCDE", "a 3-byte override cut after its second byte"},
        {"ABCDE\xE2\x80\xAEZ", 6, "ABCDE", "... and after its first"},
        {"ABCD\xF0\x9F\x98\x80Z", 7, "ABCD", "a 4-byte character cut after its third byte"},
        {"ABCD\xF0\x9F\x98\x80Z", 8, "ABCD\xF0\x9F\x98\x80", "and whole when it fits"},
        {"ABCDEFG\x80\x80\x80\x80", 8, "ABCDEFG\x80", "stray continuation bytes: cut at the capacity"},
        {"ABCDEFG\xFF\x41", 8, "ABCDEFG\xFF", "a byte that begins nothing: cut at the capacity"},
        {"\xC3\x89", 1, "", "a capacity inside the first character leaves nothing"},
    };
    for (const TCase& c : cases) EXPECT_EQ(CutToCapacity(c.Text, c.Capacity), c.Cut) << c.Why;
    // A record's short string is cut the same way: the ticker field of a smart-contract key holds
    // 8 bytes.
    TCSmartKey Key;
    // The ticker setter makes the same UTF-8-aware cut to its 8-byte span.
    Key.SetAbreviature("ABCDEFG\xC3\x89");
    EXPECT_EQ(Key.Abreviature(), "ABCDEFG");
}

TEST(ResultRows, HashTextIsLowerCaseHexInByteOrder) {
    THash H{};
    H[0] = 0xAB;
    H[31] = 0x01;
    // Two lower-case hex digits per byte from H[0] to H[31], so H[0] = 0xAB comes first as "ab"
    // and H[31] = 0x01 comes last as "01".
    const std::string Text = HashToHex(H);
    EXPECT_EQ(Text.size(), 64u);
    EXPECT_EQ(Text.substr(0, 2), "ab");
    EXPECT_EQ(Text.substr(62), "01");
}

}  // namespace
