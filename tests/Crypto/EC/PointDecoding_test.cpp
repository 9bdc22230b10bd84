// Decoding of SEC 1 point encodings on secp256k1: accept/reject agrees with
// libsecp256k1 (which, like the curve here, reads hybrid 06/07 encodings),
// refusals carry their exact messages, and an accepted point re-encodes to
// what was given.

#include <gtest/gtest.h>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"
#include "ECTestSupport.h"

namespace {

// The coordinates of the point the rows call G, as 64 hex digits each. "02" + Gx decodes to G, so
// Gy is even.
const std::string Gx = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string Gy = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// The field prime as 64 hex digits. A coordinate equal to it is not below p, so every row built
// with P must be refused.
const std::string P = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";
// x = 5: x^3 + 7 = 132 is not a square modulo p.
const std::string NoRootX = "0000000000000000000000000000000000000000000000000000000000000005";

// One row of the table. Why labels the failure trace. Hex is the whole encoding, prefix byte
// included. Message is the exact what() text expected from DecodePoint.
struct TDecodeCase {
    const char* Why;
    std::string Hex;
    std::string Message;  // "" when the encoding is accepted
};

// Concatenates ACount copies of AText. A count of zero or less gives an empty string.
std::string Repeat(const std::string& AText, int ACount) {
    std::string out;
    for (int i = 0; i < ACount; ++i) out += AText;
    return out;
}

// Builds the table afresh on each call. Some expected messages are formatted with the rejected
// type byte as an unsigned number; others are formatted with a coordinate name.
std::vector<TDecodeCase> Cases() {
    using namespace TesselMessages;
    // Copied into a std::string once so that two rows can share it as their expected message.
    const std::string invalidCoords = SInvalidPointCoordinates;
    // Odd y of -G: the hybrid and compressed forms with prefix 3.
    return {
        {"uncompressed G", "04" + Gx + Gy, ""},
        {"compressed G (even y)", "02" + Gx, ""},
        {"hybrid G (even y)", "06" + Gx + Gy, ""},
        {"hybrid with the wrong parity", "07" + Gx + Gy, SInconsistentYCoord},
        {"infinity", "00", ""},
        {"infinity with a trailing byte", "0000", SIncorrectLengthInfinity},
        {"uncompressed 33 bytes", "04" + Gx, SIncorrectLengthUnCompressed},
        {"uncompressed one byte short", "04" + Gx + Gy.substr(2), SIncorrectLengthUnCompressed},
        {"compressed 65 bytes", "02" + Gx + Gy, SIncorrectLengthCompressed},
        {"compressed one byte short", "03" + Gx.substr(2), SIncorrectLengthCompressed},
        {"hybrid 33 bytes", "06" + Gx, SIncorrectLengthHybrid},
        {"unknown type 5", "05" + Gx, TesselFormat(SInvalidPointEncoding, 5u)},
        {"unknown type 0xff", "ff", TesselFormat(SInvalidPointEncoding, 255u)},
        {"off the curve", "04" + Gx + Gx, invalidCoords},
        {"y not below p", "04" + Gx + P, TesselFormat(SValueInvalidSecP256K1, "x")},
        {"x not below p (uncompressed)", "04" + P + Gy, TesselFormat(SValueInvalidSecP256K1, "x")},
        {"x not below p (compressed)", "02" + P, TesselFormat(SValueInvalidSecP256K1, "x")},
        {"x of all ones", "03" + Repeat("ff", 32), TesselFormat(SValueInvalidSecP256K1, "x")},
        {"x without a square root", "02" + NoRootX, SInvalidPointCompression},
        {"uncompressed zeros", "04" + Repeat("00", 64), invalidCoords},
        {"empty", "", SEmptyPointEncoding},
    };
}

// Each row must raise exactly its expected message or nothing. Its acceptance must match
// libsecp256k1, and an accepted finite point must re-encode to its input bytes.
TEST(PointDecoding, TableAgreesWithReferenceAndMessages) {
    const IECCurve& curve = Secp256k1()->Curve();
    for (const TDecodeCase& c : Cases()) {
        SCOPED_TRACE(c.Why);
        TBytes bytes = FromHex(c.Hex);
        // Starts as the sentinel, so an accepted row compares the sentinel against the empty
        // Message mapped to the same sentinel.
        std::string raised = kNoException;
        // Stays null when DecodePoint throws, so the re-encoding checks below run only for
        // accepted rows.
        IECPoint p;
        try {
            p = curve->DecodePoint(bytes);
        } catch (const ETesselException& e) {
            raised = e.what();
        }
        EXPECT_EQ(raised, c.Message.empty() ? kNoException : c.Message);
        // libsecp256k1 has no encoding of infinity; everything else agrees.
        if (c.Hex != "00") {
            // The oracle says whether libsecp256k1 parses the same bytes, and that must equal
            // acceptance here.
            EXPECT_EQ(TSecpOracle::Parses(bytes), c.Message.empty());
        }
        // Length 33 selects the compressed re-encoding. A hybrid input (prefix 6 or 7) is expected
        // back in uncompressed form with the same coordinates. For example, "06" + Gx + Gy must
        // re-encode as "04" + Gx + Gy.
        if (p != nullptr && !p->IsInfinity()) {
            EXPECT_EQ(Hex(p->GetEncoded(bytes.size() == 33)),
                      bytes[0] >= 6 ? "04" + c.Hex.substr(2) : c.Hex);
            EXPECT_EQ(p->IsCompressed(), bytes.size() == 33);
        }
    }
}

// Unknown prefix bytes raise the format exception class. Wrong lengths and the empty input raise
// the argument exception class.
TEST(PointDecoding, ExceptionClasses) {
    const IECCurve& curve = Secp256k1()->Curve();
    EXPECT_EQ(RaisedBy([&] { curve->DecodePoint(FromHex("05" + Gx)); }).Class,
              "EFormatTesselException");
    EXPECT_EQ(RaisedBy([&] { curve->DecodePoint(FromHex("0000")); }).Class,
              "EArgumentTesselException");
    EXPECT_EQ(RaisedBy([&] { curve->DecodePoint({}); }).Class, "EArgumentTesselException");
}

// Takes 50 random points from the oracle and builds both compressed forms from each x. The two
// forms must decode to points of opposite y parity that sum to infinity, i.e. negatives of each
// other. The one matching the oracle's y parity must reproduce the oracle's uncompressed bytes.
TEST(PointDecoding, BothParitiesOfRandomPoints) {
    const IECCurve& curve = Secp256k1()->Curve();
    // A fixed seed, so RandomScalar yields the same 50 scalars on every run.
    uint64_t state = 77;
    for (int i = 0; i < 50; ++i) {
        TBytes full = TSecpOracle::MulG(RandomScalar(state));
        // full is 04 || x || y (65 bytes), so bytes 1 to 32 are x.
        TBytes x(full.begin() + 1, full.begin() + 33);
        TBytes even{0x02}, odd{0x03};
        even.insert(even.end(), x.begin(), x.end());
        odd.insert(odd.end(), x.begin(), x.end());
        IECPoint pe = curve->DecodePoint(even), po = curve->DecodePoint(odd);
        EXPECT_NE(pe->Normalize()->AffineYCoord()->TestBitZero(),
                  po->Normalize()->AffineYCoord()->TestBitZero());
        EXPECT_TRUE(pe->Add(po)->IsInfinity());
        // The default GetEncoded must give the 33-byte form, since it is compared with the
        // prefixed x.
        EXPECT_EQ(Hex(pe->GetEncoded()), Hex(even));
        EXPECT_EQ(Hex(po->GetEncoded()), Hex(odd));
        // full[64] is the last byte of y, and its low bit is y's parity.
        bool oddY = (full[64] & 1) != 0;
        EXPECT_EQ(Hex((oddY ? po : pe)->GetEncoded(false)), Hex(full));
    }
}

}  // namespace
