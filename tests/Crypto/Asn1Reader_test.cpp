// The ASN.1 reader: what it accepts, what it refuses and with which error,
// the strictness a signature decoder builds on, and the nesting and size
// limits.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "Crypto/Tessel/Tessel.Asn1Streams.h"
#include "Crypto/Tessel/Tessel.DerInteger.h"
#include "Crypto/Tessel/Tessel.DerSequence.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "support/CryptoTestHelpers.h"

namespace {

enum class TKind { Accepted, IO, EndOfStream, Asn1 };

// The outcome of FromByteArray: "ok:" and the DER re-encoding, or the class
// family and the message.
std::string Outcome(const TBytes& AInput) {
    try {
        auto object = TAsn1Object::FromByteArray(AInput);
        return object ? "ok:" + HexUpper(object->GetDerEncoded()) : "nil";
    } catch (const EEndOfStreamTesselException& e) {
        return std::string("eos:") + e.what();
    } catch (const EIOTesselException& e) {
        return std::string("io:") + e.what();
    } catch (const EAsn1TesselException& e) {
        return std::string("asn1:") + e.what();
    }
}

TEST(Asn1Reader, AcceptsAndRefusesAsStated) {
    const std::pair<const char*, std::string> cases[] = {
        {"3006020101020102", "ok:3006020101020102"},
        {"300602010102010200", "io:Extra Data Found After Object"},
        {"3007020101020102", "eos:DEF Length  7 \" TObject truncated by \" 1"},
        {"020501", "eos:DEF Length  5 \" TObject truncated by \" 4"},
        {"308106020101020102", "ok:3006020101020102"},
        {"30820006020101020102", "ok:3006020101020102"},
        {"30800201010201020000", "ok:3006020101020102"},
        {"0280020101", "io:Indefinite Length Primitive Encoding Encountered"},
        {"30850000000006", "io:DER Length More Than 4 Bytes: 5"},
        {"170D3236313231343039303030305A", "io:Unknown Tag \" 23 \" Encountered"},
        {"180F32303236313231343039303030305A", "io:Unknown Tag \" 24 \" Encountered"},
        {"", "nil"},
        {"0202007F", "asn1:Corrupted Stream Detected: Malformed Integer"},
        {"0200", "asn1:Corrupted Stream Detected: Malformed Integer"},
        {"0202FF80", "asn1:Corrupted Stream Detected: Malformed Integer"},
        {"300402020001", "asn1:Corrupted Stream Detected: Malformed Integer"},
        {"02020080", "ok:02020080"},
        {"0201FF", "ok:0201FF"},
        {"0000", "io:Unexpected End-of-Contents Marker"},
        {"1F0000", "io:Corrupted Stream - Invalid High Tag Number Found"},
        {"1F8001", "io:Corrupted Stream - Invalid High Tag Number Found"},
        {"1F", "eos:EOF Found Inside Tag Value"},
        {"1F81", "eos:EOF Found Inside Tag Value"},
        {"30", "eos:EOF Found When Length Expected"},
        {"308201", "eos:EOF Found Reading Length"},
        {"308480000000", "io:Corrupted Stream - Negative Length Found"},
        {"3084000000FF0201", "io:Corrupted stream - Out of Bounds Length Found"},
        {"30800201010001", "io:Malformed End-of-Contents Marker"},
        {"3080020101", "eos:EOF Found Inside Indefinite Length Object"},
        {"22800000", "io:Unknown BER Object Encountered"},
        {"2203020101", "io:Unknown Tag \" 2 \" Encountered"},
        {"3F2000", "io:Unknown Tag \" 32 \" Encountered"},
        {"04040102030400", "io:Extra Data Found After Object"},
        {"040401020304", "ok:040401020304"},
        {"2480040201020401030000", "ok:0403010203"},
        {"2408040201020402030400", "io:Extra Data Found After Object"},
        {"2403020101", "io:Cannot Recognise Object in ByteArray"},
        {"06032A8648", "ok:06032A8648"},
        {"06022A80", "asn1:Corrupted Stream Detected: Invalid OID Contents"},
        {"0602802A", "asn1:Corrupted Stream Detected: Invalid OID Contents"},
        {"0500", "ok:0500"},
        {"0101FF", "ok:0101FF"},
        {"3106020102020101", "ok:3106020101020102"},
        {"A003020101", "ok:A003020101"},
        {"8001FF", "ok:8001FF"},
        {"6103020101", "ok:6103020101"},
        {"30023001", "eos:DEF Length  1 \" TObject truncated by \" 1"},
        // Input that ends inside an object: a constructed object's tag number
        // is checked first and the elements that are there are read before
        // the truncation is reported, by the outermost object cut off.
        {"30080202007F020102", "asn1:Corrupted Stream Detected: Malformed Integer"},
        {"A0050202007F", "asn1:Corrupted Stream Detected: Malformed Integer"},
        {"300800000201010201", "io:Unexpected End-of-Contents Marker"},
        {"2205", "io:Unknown Tag \" 2 \" Encountered"},
        {"170501", "eos:DEF Length  5 \" TObject truncated by \" 4"},
        {"30063004020101", "eos:DEF Length  6 \" TObject truncated by \" 1"},
        {"300A3080020101", "eos:DEF Length  10 \" TObject truncated by \" 5"},
        // The inner sequence lies wholly in the input; its integer runs past its end.
        {"300630020201", "eos:DEF Length  1 \" TObject truncated by \" 1"},
        {"6105020101", "eos:DEF Length  5 \" TObject truncated by \" 2"},
        // Indefinite-length contents are read with one byte of look-ahead,
        // taken at once: without a byte after it, the last byte is never
        // handed on, so a missing end-of-contents marker is found first.
        {"30800202007F", "eos:EOF Found Inside Indefinite Length Object"},
        {"2280", "eos:EOF Found Inside Indefinite Length Object"},
        {"308002010100", "eos:EOF Found Inside Indefinite Length Object"},
        {"30800000", "ok:3000"},
        {"3080308002010100000000", "ok:30053003020101"},
        {"300630800201", "eos:DEF Length  6 \" TObject truncated by \" 2"},
        // BOOLEAN: 00 is false, anything else true, written FF.
        {"010100", "ok:010100"},
        {"010101", "ok:0101FF"},
    };
    for (const auto& [hex, expected] : cases) {
        EXPECT_EQ(Outcome(FromHex(hex)), expected) << hex;
    }
}

TEST(Asn1Reader, SignatureStrictnessTable) {
    // Forms a signature decoder must tell apart from canonical DER: either
    // the reader refuses them, or their re-encoding differs from the input,
    // or the parsed values show the fault (count, sign).
    const struct {
        const char* Name;
        const char* Hex;
        bool Parses;
        bool Canonical;
        int32_t Count;
        bool Negative;
    } cases[] = {
        {"canonical", "3006020101020102", true, true, 2, false},
        {"non-minimal r", "300702020001020102", false, false, 0, false},
        {"non-minimal negative r", "30070202FFFF020102", false, false, 0, false},
        {"long-form sequence length", "308106020101020102", true, false, 2, false},
        {"long-form integer length", "300702810101020102", true, false, 2, false},
        {"trailing byte", "300602010102010200", false, false, 0, false},
        {"indefinite length", "30800201010201020000", true, false, 2, false},
        {"three elements", "3009020101020102020103", true, true, 3, false},
        {"negative r", "30060201FF020102", true, true, 2, true},
        {"empty integer", "30050200020101", false, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes input = FromHex(c.Hex);
        std::shared_ptr<IAsn1Object> object;
        try {
            object = TAsn1Object::FromByteArray(input);
        } catch (const ETesselException&) {
        }
        ASSERT_EQ(object != nullptr, c.Parses);
        if (!object) continue;
        EXPECT_EQ(object->GetDerEncoded() == input, c.Canonical);
        auto sequence = TAsn1Sequence::GetInstance(object);
        ASSERT_TRUE(sequence);
        EXPECT_EQ(sequence->Count(), c.Count);
        auto r = TDerInteger::GetInstance(sequence->GetItem(0));
        EXPECT_EQ(r->Value().GetSignValue() < 0, c.Negative);
    }
}

TBytes Nested(int ADepth, bool AIndefinite) {
    TBytes out = FromHex("020101");
    for (int i = 0; i < ADepth; ++i) {
        TBytes wrapped;
        if (AIndefinite) {
            wrapped = {0x30, 0x80};
            wrapped.insert(wrapped.end(), out.begin(), out.end());
            wrapped.push_back(0);
            wrapped.push_back(0);
        } else {
            TDerOutputStream stream;
            stream.WriteEncoded(0x30, out);
            wrapped = stream.TakeBytes();
        }
        out = wrapped;
    }
    return out;
}

TEST(Asn1Reader, NestingIsLimited) {
    for (bool indefinite : {false, true}) {
        EXPECT_EQ(Outcome(Nested(TAsn1InputStream::MaxDepth, indefinite)).substr(0, 3), "ok:");
        EXPECT_EQ(Outcome(Nested(TAsn1InputStream::MaxDepth + 1, indefinite)),
                  "io:Corrupted Stream - Nesting Too Deep");
    }
}

TEST(Asn1Reader, DepthBombFixture) {
    // 30 80 repeated: each level opens another indefinite-length sequence. A
    // reader without a depth limit recurses once per two bytes.
    TBytes bomb;
    for (int i = 0; i < 30000; ++i) {
        bomb.push_back(0x30);
        bomb.push_back(0x80);
    }
    EXPECT_EQ(Outcome(bomb), "io:Corrupted Stream - Nesting Too Deep");
    TBytes fixture(bomb.begin(), bomb.begin() + 200);
    EXPECT_EQ(Outcome(fixture), "io:Corrupted Stream - Nesting Too Deep");
}

TEST(Asn1Reader, OversizedInputIsRefused) {
    TBytes big(size_t(TAsn1InputStream::MaxInputLength) + 1, 0x05);
    EXPECT_EQ(Outcome(big), "io:Corrupted Stream - Input Too Large");
    // The largest accepted input still parses.
    TDerOutputStream stream;
    stream.WriteEncoded(0x04, TBytes(size_t(TAsn1InputStream::MaxInputLength) - 4, 0xAA));
    const TBytes largest = stream.TakeBytes();
    ASSERT_EQ(largest.size(), size_t(TAsn1InputStream::MaxInputLength));
    EXPECT_EQ(Outcome(largest).substr(0, 3), "ok:");
}

TEST(Asn1Reader, ValuesOfParsedIntegers) {
    auto value = [](const char* AHex) {
        return TDerInteger::GetInstance(TAsn1Object::FromByteArray(FromHex(AHex)));
    };
    EXPECT_EQ(value("02020080")->Value().ToString(), "128");
    EXPECT_EQ(value("0201FF")->Value().ToString(), "-1");
    EXPECT_EQ(value("0201FF")->PositiveValue().ToString(), "255");
    EXPECT_EQ(value("020100")->Value().ToString(), "0");
}

TEST(Asn1Reader, StreamReadsOneObject) {
    std::istringstream stream(std::string("\x02\x01\x05\x02\x01\x06", 6));
    auto first = TDerInteger::GetInstance(TAsn1Object::FromStream(stream));
    EXPECT_EQ(first->IntValueExact(), 5);
    auto second = TDerInteger::GetInstance(TAsn1Object::FromStream(stream));
    EXPECT_EQ(second->IntValueExact(), 6);
    EXPECT_EQ(TAsn1Object::FromStream(stream), nullptr);
    // A length beyond the bytes left is refused as for an array.
    std::istringstream claimsTooMuch(std::string("\x04\x81\x05\xAA", 4));
    EXPECT_EQ(MessageOf<EIOTesselException>([&] { TAsn1Object::FromStream(claimsTooMuch); }),
              "Corrupted stream - Out of Bounds Length Found");
    EXPECT_EQ(Outcome(FromHex("048105AA")), "io:Corrupted stream - Out of Bounds Length Found");
}

TEST(Asn1Reader, InputStreamReadsSeveralObjects) {
    const TBytes data = FromHex("020101 0500 3000");
    TAsn1InputStream input(data);
    int count = 0;
    while (input.ReadObject()) ++count;
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(input.AtEnd());
}

}  // namespace
