// Big integers: the edge cases of representation, byte and text forms,
// arithmetic, bit operations, modular arithmetic and primality.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BigIntegerTestSupport.h"
#include "Crypto/Tessel/Tessel.BigInteger.h"
#include "Crypto/Tessel/Tessel.BigIntegers.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "support/ExceptionMessage.h"

namespace {

// Builds a value from decimal text through the one-argument string constructor. Its results are
// compared with ToString() without a radix, which prints base 10.
TBigInteger BI(const std::string& ADecimal) { return TBigInteger(ADecimal); }

// Narrows each int to uint8_t, so the tables can list byte literals such as 0xFF without casts. A
// value outside 0..255 would keep only its low 8 bits.
TBytes Bytes(std::initializer_list<int> AList) {
    TBytes b;
    for (int v : AList) b.push_back((uint8_t)v);
    return b;
}

// Each call makes a fresh splitmix source, so two calls with the same seed repeat the same draws.
// Tests that must not share draws pass different seeds.
std::shared_ptr<IRandom> TestRandom(uint64_t ASeed = 1) {
    return std::make_shared<TTestRandom>(ASeed);
}

}  // namespace

// ---- Byte forms ----

TEST(BigIntegerBytes, SignedBytesDecode) {
    // Each row is a byte array, read big-endian as two's complement with the top bit of the first
    // byte as the sign, and its expected decimal value.
    struct Case {
        TBytes bytes;
        const char* value;
    } cases[] = {
        {Bytes({0, 0, 0}), "0"},
        {Bytes({0x00, 0x80}), "128"},
        {Bytes({0x80}), "-128"},
        {Bytes({0xFF}), "-1"},
        {Bytes({0xFF, 0xFF, 0xFF}), "-1"},
        {Bytes({0xFF, 0x7F}), "-129"},
        {Bytes({0xFF, 0x00}), "-256"},
        {Bytes({0xFF, 0x00, 0x00}), "-65536"},
        {Bytes({0x7F}), "127"},
        {Bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0}), "-2361183241434822606848"},
        {Bytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0}), "18446744073709551616"},
    };
    // Worked example: {0xFF, 0x7F} is 0xFF7F = 65407, and 65407 - 65536 = -129. A leading 0x00
    // keeps 0x80 positive (128). Redundant sign bytes change nothing, so {0xFF, 0xFF, 0xFF} is
    // still -1. 0x80 followed by eight zero bytes is -2^71.
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, TBigInteger(c.bytes).ToString()) << ::testing::PrintToString(c.bytes);
    }
}

// ToByteArray must give the shortest two's complement form, adding a 0x00 byte only when a
// positive value's top bit is set. ToByteArrayUnsigned drops that sign byte for non-negative
// values. For the negative rows here it equals the signed form, and zero gives an empty array.
TEST(BigIntegerBytes, EncodeMinimalTwosComplement) {
    struct Case {
        const char* value;
        TBytes signedForm;
        TBytes unsignedForm;
    } cases[] = {
        {"0", Bytes({0x00}), Bytes({})},
        {"127", Bytes({0x7F}), Bytes({0x7F})},
        {"128", Bytes({0x00, 0x80}), Bytes({0x80})},
        {"255", Bytes({0x00, 0xFF}), Bytes({0xFF})},
        {"-1", Bytes({0xFF}), Bytes({0xFF})},
        {"-128", Bytes({0x80}), Bytes({0x80})},
        {"-129", Bytes({0xFF, 0x7F}), Bytes({0xFF, 0x7F})},
        {"-256", Bytes({0xFF, 0x00}), Bytes({0xFF, 0x00})},
        {"18446744073709551615", Bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"-18446744073709551616", Bytes({0xFF, 0, 0, 0, 0, 0, 0, 0, 0}),
         Bytes({0xFF, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.signedForm, BI(c.value).ToByteArray()) << c.value;
        EXPECT_EQ(c.unsignedForm, BI(c.value).ToByteArrayUnsigned()) << c.value;
        // The signed form must also decode back to the same value, so encoding and the byte
        // constructor round-trip.
        EXPECT_TRUE(TBigInteger(c.signedForm).Equals(BI(c.value))) << c.value;
    }
}

// The sign/magnitude constructor reads the bytes as an unsigned big-endian magnitude and takes the
// sign from a separate -1, 0 or 1. It normalises, so an all-zero or empty magnitude gives zero,
// and a sign of 0 discards the magnitude.
TEST(BigIntegerBytes, SignAndMagnitude) {
    // The leading zero byte of the magnitude is dropped: 0x00FF is 255, negated gives -255.
    EXPECT_EQ("-255", TBigInteger(-1, Bytes({0, 0xFF})).ToString());
    EXPECT_EQ("0", TBigInteger(0, Bytes({1, 2, 3})).ToString());
    // A negative sign with an all-zero magnitude still yields sign 0, so there is no negative
    // zero.
    EXPECT_EQ(0, TBigInteger(-1, Bytes({0, 0})).GetSignValue());
    EXPECT_EQ("0", TBigInteger(1, Bytes({})).ToString());
    // Offset 1, length 2 selects {2, 3}, which is 2 * 256 + 3 = 515. The bytes outside the range
    // (the 9s) are ignored.
    EXPECT_EQ("515", TBigInteger(1, Bytes({9, 2, 3, 9}), 1, 2).ToString());
    // Offset 1, length 1 selects {0xFF} alone, read as two's complement, so -1.
    EXPECT_EQ("-1", TBigInteger(Bytes({9, 0xFF, 9}), 1, 1).ToString());
    // Only -1, 0 and 1 are valid signs; 2 and -2 raise.
    EXPECT_EQ(MessageOf<EFormatTesselException>([] { TBigInteger(2, Bytes({1})); }),
              "Invalid Sign Value");
    EXPECT_EQ(MessageOf<EFormatTesselException>([] { TBigInteger(-2, Bytes({1})); }),
              "Invalid Sign Value");
    EXPECT_EQ(MessageOf<EFormatTesselException>([] { TBigInteger(Bytes({})); }),
              "Zero length BigInteger");
    // A zero-length sub-range inside the array raises the same error as an empty array.
    EXPECT_EQ(MessageOf<EFormatTesselException>([] {
                  TBigInteger(Bytes({1, 2}), 1, 0);
              }),
              "Zero length BigInteger");
}

// Each (offset, length) pair falls outside the 3-byte array. {2,2} ends at 4, {-1,1} and {1,-1}
// are negative, and {0,4} is one byte too long. {4,0} starts past the end, and for it the bounds
// error is what is raised. Both sub-range constructors must report the same message.
TEST(BigIntegerBytes, SubRangeOutsideArrayRaises) {
    const TBytes b = Bytes({1, 2, 3});
    for (auto range : std::vector<std::pair<int, int>>{{2, 2}, {-1, 1}, {0, 4}, {1, -1}, {4, 0}}) {
        EXPECT_EQ(MessageOf<EIndexOutOfRangeTesselException>(
                      [&] { TBigInteger(b, range.first, range.second); }),
                  "Offset or Length Out of Array Bounds");
        EXPECT_EQ(MessageOf<EIndexOutOfRangeTesselException>(
                      [&] { TBigInteger(1, b, range.first, range.second); }),
                  "Offset or Length Out of Array Bounds");
    }
}

// ---- Text forms ----

TEST(BigIntegerText, ParseTable) {
    // Each row gives text, radix and expected decimal. Leading zeros and a minus sign on zero are
    // accepted, and hex digits may be either case. Worked: octal 10000000000 is 8^10 = 2^30 =
    // 1073741824, and hex 10000000000000000 is 16^16 = 2^64.
    struct Case {
        const char* text;
        int radix;
        const char* decimal;
    } cases[] = {
        {"-0", 10, "0"},
        {"000", 10, "0"},
        {"-000", 16, "0"},
        {"12345678901234567890123", 10, "12345678901234567890123"},
        {"1234567890123456789", 10, "1234567890123456789"},
        {"9999999999999999999", 10, "9999999999999999999"},
        {"00000000000000000000000000018446744073709551616", 10, "18446744073709551616"},
        {"ff", 16, "255"},
        {"FF", 16, "255"},
        {"-Ab", 16, "-171"},
        {"10000000000000000", 16, "18446744073709551616"},
        {"ffffffffffffffffffffffffffffffff", 16, "340282366920938463463374607431768211455"},
        {"101", 2, "5"},
        {"-0000101", 2, "-5"},
        {"777", 8, "511"},
        {"10000000000", 8, "1073741824"},
    };
    for (const auto& c : cases) {
        TBigInteger v(c.text, c.radix);
        EXPECT_EQ(c.decimal, v.ToString()) << c.text << " radix " << c.radix;
        EXPECT_TRUE(v.GetIsInitialized());
    }
    // "-0" parses to sign 0, not to a negative zero.
    EXPECT_EQ(0, TBigInteger("-0").GetSignValue());
}

// Empty text, or a lone minus, raises "Zero length". A radix other than 2, 8, 10 or 16 is
// rejected. In radix 2 or 8 a decimal digit out of range gives the "Bad Character" message. Any
// other bad character gives the "not a valid integer value" message. Its quoted text is only the
// piece of input that was rejected, not the whole string: "12345678901234567890x" reports '0x'.
// Hex pieces carry a '$' prefix.
TEST(BigIntegerText, ParseErrors) {
    struct Case {
        const char* text;
        int radix;
        const char* message;
    } cases[] = {
        {"", 10, "Zero length BigInteger"},
        {"-", 10, "Zero length BigInteger"},
        {"-", 16, "Zero length BigInteger"},
        {"12", 3, "Only bases 2, 8, 10, or 16 allowed"},
        {"12", 36, "Only bases 2, 8, 10, or 16 allowed"},
        {"102", 2, "Bad Character in radix 2 string: 2"},
        {"1019", 2, "Bad Character in radix 2 string: 9"},
        {"78", 8, "Bad Character in radix 8 string: 8"},
        {"12x", 10, "'12x' is not a valid integer value"},
        {"1 2", 10, "'1 2' is not a valid integer value"},
        {"+5", 10, "'+' is not a valid integer value"},
        {"--5", 10, "'-' is not a valid integer value"},
        {"0x10", 16, "'$x' is not a valid integer value"},
        {"fg", 16, "'$fg' is not a valid integer value"},
        {"1a", 2, "'a' is not a valid integer value"},
        {"00 1", 10, "' ' is not a valid integer value"},
        {"-0z", 8, "'z' is not a valid integer value"},
        {"12345678901234567z", 16, "'$7z' is not a valid integer value"},
        {"0123456789abcdef0x1", 16, "'$x1' is not a valid integer value"},
        {"12345678901234567890x", 10, "'0x' is not a valid integer value"},
    };
    // Each row must raise EFormatTesselException whose message matches exactly, so any rewording
    // of the parser's errors breaks these rows.
    for (const auto& c : cases) {
        EXPECT_EQ(MessageOf<EFormatTesselException>([&] { TBigInteger(c.text, c.radix); }),
                  c.message);
    }
}

// In this table hex output always has an even number of digits, so 5 prints as "05" and 2^32 as
// "0100000000". Binary and octal are not padded. Zero prints as "0" in every radix, and negatives
// get a leading minus before the padded digits.
TEST(BigIntegerText, ToStringTable) {
    struct Case {
        const char* decimal;
        int radix;
        const char* text;
    } cases[] = {
        {"255", 16, "ff"},
        {"5", 16, "05"},
        {"-4096", 16, "-1000"},
        {"11259375", 16, "abcdef"},
        {"4294967296", 16, "0100000000"},
        {"4294967295", 16, "ffffffff"},
        {"68719476735", 16, "0fffffffff"},
        {"5", 2, "101"},
        {"-5", 2, "-101"},
        {"1073741824", 8, "10000000000"},
        {"100000000000000000000", 10, "100000000000000000000"},
        {"-9223372036854775808", 10, "-9223372036854775808"},
        {"0", 16, "0"},
        {"0", 2, "0"},
        {"0", 8, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, BI(c.decimal).ToString(c.radix)) << c.decimal << " radix " << c.radix;
    }
    // A default-constructed value has no magnitude; it prints "Nil" rather than "0".
    EXPECT_EQ("Nil", TBigInteger().ToString());
    EXPECT_FALSE(TBigInteger().GetIsInitialized());
    // ToString's radix error wording ("are allowed") differs from the parser's, so each needs its
    // own expected text.
    EXPECT_EQ(MessageOf<EFormatTesselException>([] { (void)BI("5").ToString(3); }),
              "Only bases 2, 8, 10, 16 are allowed");
}

// ---- Queries ----

TEST(BigIntegerQueries, BitLengthAndCount) {
    // Bit length and bit count ignore the sign bit. For negative x both are taken from ~x = -x -
    // 1. So -1 gives 0 and 0, -256 counts 255 (8 and 8), and -257 counts 256 (9 and 1). -2^64
    // counts 2^64 - 1, which is 64 one bits.
    struct Case {
        const char* value;
        int bitLength;
        int bitCount;
    } cases[] = {
        {"0", 0, 0},
        {"-1", 0, 0},
        {"1", 1, 1},
        {"255", 8, 8},
        {"-256", 8, 8},
        {"-257", 9, 1},
        {"256", 9, 1},
        {"-2", 1, 1},
        {"18446744073709551616", 65, 1},
        {"-18446744073709551616", 64, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bitLength, BI(c.value).GetBitLength()) << c.value;
        EXPECT_EQ(c.bitCount, BI(c.value).GetBitCount()) << c.value;
    }
}

// BitCnt is the population count of one 32-bit word, and BitLen is the position of its top set bit
// plus one. CalcBitLength's examples fit words read most significant first from the start index.
// Worked: {0,1,0} is 2^32, giving 33 bits. With sign -1, {1,0} is -2^32, whose length counts 2^32
// - 1, so 32. With start index 1, {5,1} reads only the word 1.
TEST(BigIntegerQueries, StaticWordHelpers) {
    EXPECT_EQ(0, TBigInteger::BitCnt(0));
    EXPECT_EQ(32, TBigInteger::BitCnt(0xFFFFFFFFu));
    EXPECT_EQ(16, TBigInteger::BitCnt(0xAAAAAAAAu));
    EXPECT_EQ(0, TBigInteger::BitLen(0));
    EXPECT_EQ(32, TBigInteger::BitLen(0x80000000u));
    EXPECT_EQ(9, TBigInteger::BitLen(256));
    EXPECT_EQ(0, TBigInteger::CalcBitLength(1, 0, {0, 0}));
    EXPECT_EQ(33, TBigInteger::CalcBitLength(1, 0, {0, 1, 0}));
    EXPECT_EQ(32, TBigInteger::CalcBitLength(-1, 0, {1, 0}));
    EXPECT_EQ(33, TBigInteger::CalcBitLength(-1, 0, {1, 1}));
    EXPECT_EQ(1, TBigInteger::CalcBitLength(1, 1, {5, 1}));
}

TEST(BigIntegerQueries, HashEqualsAndValueOf) {
    for (const char* v : {"1", "4294967296", "123456789012345678901234567890", "77"}) {
        const TBigInteger x = BI(v);
        // Negating a value flips every bit of its hash, so x and -x never share a hash unless the
        // hash is -1 or 0.
        EXPECT_EQ(~x.GetHashCode(), x.Negate().GetHashCode()) << v;
        EXPECT_EQ(x.GetHashCode(), BI(v).GetHashCode()) << v;
        EXPECT_TRUE(x.Equals(x.Clone()));
    }
    // Zero has no words, so its hash is 0.
    EXPECT_EQ(0, TBigInteger::Zero().GetHashCode());
    // One 32-bit word 5: words xor first word.
    EXPECT_EQ(1 ^ 5, BI("5").GetHashCode());
    // Two words (1, 2): 2 xor 1 xor 2.
    EXPECT_EQ(2 ^ 1 ^ 2, BI("4294967298").GetHashCode());
    EXPECT_EQ("16", TBigInteger::ValueOf(16).ToString());
    EXPECT_EQ("17", TBigInteger::ValueOf(17).ToString());
    // INT64_MIN must round-trip even though its magnitude, 2^63, does not fit int64.
    EXPECT_EQ("-9223372036854775808", TBigInteger::ValueOf(INT64_MIN).ToString());
    // GetInt32Value returns the low 32 bits of the two's complement form. 2^32 + 1 gives 1. -(2^32
    // + 1) has low word 0xFFFFFFFF, which reads as -1.
    EXPECT_EQ(-1, BI("-1").GetInt32Value());
    EXPECT_EQ(1, BI("4294967297").GetInt32Value());
    EXPECT_EQ(-1, BI("-4294967297").GetInt32Value());
    // An uninitialized value compares equal to zero.
    EXPECT_EQ(0, TBigInteger().CompareTo(TBigInteger::Zero()));
    // CompareTo returns exactly -1 or 1 here, not just any negative or positive number.
    EXPECT_EQ(-1, BI("-5").CompareTo(BI("3")));
    EXPECT_EQ(1, BI("-3").CompareTo(BI("-5")));
}

// The size-only constructor draws a non-negative value below 2^bits. For 8 bits, that means 200
// draws all below 256.
TEST(BigIntegerQueries, RandomOfGivenSize) {
    auto random = std::make_shared<TTestRandom>(7);
    for (int i = 0; i < 200; ++i) {
        TBigInteger v(8, random);
        EXPECT_LT(v.CompareTo(TBigInteger::ValueOf(256)), 0);
        EXPECT_GE(v.GetSignValue(), 0);
    }
    // A zero-bit request must return zero without calling NextBytes; the call counter proves no
    // bytes were drawn.
    const int calls = random->FBytesCalls;
    EXPECT_EQ(0, TBigInteger(0, random).GetSignValue());
    EXPECT_EQ(calls, random->FBytesCalls);
    // The top bits are random too, so the length may be below the request but never above it.
    for (int bits : {1, 7, 9, 63, 64, 65, 255}) {
        EXPECT_LE(TBigInteger(bits, random).GetBitLength(), bits);
    }
    // A negative size is an argument error, not an arithmetic one.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { TBigInteger(-1, random); }),
              "sizeInBits must be non-negative");
}

// ---- Arithmetic ----

TEST(BigIntegerArithmetic, AddSubtractEdges) {
    const TBigInteger x = BI("12345");
    EXPECT_TRUE(x.Add(TBigInteger::Zero()).Equals(x));
    EXPECT_TRUE(TBigInteger::Zero().Add(x).Equals(x));
    // Subtracting from zero must equal negation, the path where the receiver has no words.
    EXPECT_TRUE(TBigInteger::Zero().Subtract(x).Equals(x.Negate()));
    EXPECT_TRUE(x.Subtract(x).Equals(TBigInteger::Zero()));
    // A result of zero must come back with sign 0, so equal operands cancel fully.
    EXPECT_EQ(0, x.Subtract(x).GetSignValue());
    EXPECT_EQ("4294967296", BI("4294967295").Add(TBigInteger::One()).ToString());
    // The hash shows the 32-bit word layout: (1, 0) after the carry, and one
    // stripped word after the borrow.
    EXPECT_EQ(2 ^ 1 ^ 0, BI("4294967295").Add(TBigInteger::One()).GetHashCode());
    EXPECT_EQ((int32_t)(1u ^ 0xFFFFFFFFu), BI("4294967296").Subtract(BI("1")).GetHashCode());
    // Inc must carry across two full 32-bit words: 2^64 - 1 becomes 2^64.
    EXPECT_EQ("18446744073709551616", BI("18446744073709551615").Inc().ToString());
    EXPECT_EQ("4294967295", BI("4294967296").Subtract(TBigInteger::One()).ToString());
    EXPECT_EQ("18446744073709551615", BI("18446744073709551616").Subtract(BI("1")).ToString());
    // Inc of negatives moves toward zero, and -1 + 1 must land on a true zero.
    EXPECT_EQ("-1", BI("-2").Inc().ToString());
    EXPECT_EQ("0", BI("-1").Inc().ToString());
    EXPECT_EQ("-3", BI("2").Subtract(BI("5")).ToString());
    EXPECT_EQ("7", BI("2").Subtract(BI("-5")).ToString());
}

TEST(BigIntegerArithmetic, DivisionSignRules) {
    struct Case {
        const char *a, *b, *q, *r;
    } cases[] = {
        {"-7", "2", "-3", "-1"},
        {"7", "-2", "-3", "1"},
        {"-7", "-2", "3", "-1"},
        {"6", "3", "2", "0"},
        {"3", "7", "0", "3"},
        {"-3", "7", "0", "-3"},
        {"7", "7", "1", "0"},
        {"-7", "7", "-1", "0"},
        {"18446744073709551622", "7", "2635249153387078803", "1"},   // 2^64 + 6
        {"18446744073709551621", "7", "2635249153387078803", "0"},   // 2^64 + 5
        {"18446744073709551622", "2147483649", "8589934588", "10"},  // 2^31 + 1
    };
    // Worked row: (2^64 + 6) / (2^31 + 1). 8589934588 is 2^33 - 4, and (2^33 - 4)(2^31 + 1) = 2^64
    // - 4, leaving remainder 10.
    for (const auto& c : cases) {
        const TBigInteger a = BI(c.a), b = BI(c.b);
        EXPECT_EQ(c.q, a.Divide(b).ToString()) << c.a << " / " << c.b;
        EXPECT_EQ(c.r, a.Remainder(b).ToString()) << c.a << " % " << c.b;
        // DivideAndRemainder must agree with the separate calls; index 0 holds the quotient and
        // index 1 the remainder.
        const auto qr = a.DivideAndRemainder(b);
        EXPECT_EQ(c.q, qr[0].ToString());
        EXPECT_EQ(c.r, qr[1].ToString());
    }
    // An exact division leaves a remainder with sign 0.
    EXPECT_EQ(0, BI("18446744073709551621").Remainder(BI("7")).GetSignValue());
    // Every division entry point raises on a zero divisor, even 0 / 0.
    for (auto fn : std::vector<std::function<void()>>{
             [] { (void)BI("5").Divide(TBigInteger::Zero()); },
             [] { (void)BI("5").Remainder(TBigInteger::Zero()); },
             [] { (void)BI("0").DivideAndRemainder(TBigInteger::Zero()); },
         }) {
        EXPECT_EQ(MessageOf<EArithmeticTesselException>(fn), "Division by Zero Error");
    }
    EXPECT_EQ("0", BI("0").Divide(BI("5")).ToString());
}

TEST(BigIntegerArithmetic, PowAndMultiply) {
    // 0^0 is defined as 1.
    EXPECT_EQ("1", BI("0").Pow(0).ToString());
    EXPECT_EQ("1", BI("7").Pow(0).ToString());
    EXPECT_EQ("0", BI("0").Pow(5).ToString());
    EXPECT_EQ("1024", TBigInteger::Two().Pow(10).ToString());
    EXPECT_EQ("-27", BI("-3").Pow(3).ToString());
    EXPECT_EQ("81", BI("-3").Pow(4).ToString());
    EXPECT_EQ("10000000000000000000", TBigInteger::Ten().Pow(19).ToString());
    // An odd exponent of 2^31 - 1 on -1 keeps the minus sign, so negating the result gives 1.
    EXPECT_EQ("1", BI("-1").Pow(2147483647).Negate().ToString());
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([] { (void)BI("3").Pow(-1); }),
              "Negative Exponent");
    // 4^(2^30) = 2^(2^31) would need 2^31 + 1 bits, past what an int32 bit length holds. It raises
    // before any work.
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([] { (void)TBigInteger::Four().Pow(1 << 30); }),
              "Result too Large");
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([] { (void)BI("5").Pow(INT32_MAX); }),
              "Result too Large");
    EXPECT_EQ("0", BI("0").Multiply(BI("-5")).ToString());
    EXPECT_EQ("-10", BI("2").Multiply(BI("-5")).ToString());
    // x = -(2^128 + 1). Square must match Multiply, and x^2 = 2^256 + 2^129 + 1.
    const TBigInteger x = BI("-340282366920938463463374607431768211457");
    EXPECT_TRUE(x.Multiply(x).Equals(x.Square()));
    EXPECT_EQ("115792089237316195423570985008687907853950549399482440966384333222776666062849",
              x.Square().ToString());
}

// ---- Shifts and bits ----

TEST(BigIntegerBits, LogicTable) {
    // Bit operations act on infinite two's complement. Worked: -6 | 3 is ...11010 | 00011 =
    // ...11011 = -5. -8 & -12 is ...11000 & ...10100 = ...10000 = -16. AndNot is a & ~b, so 5 &~ 4
    // = 1.
    struct Case {
        const char* a;
        const char* op;
        const char* b;
        const char* result;
    } cases[] = {
        {"-1", "and", "5", "5"},
        {"-6", "or", "3", "-5"},
        {"-1", "xor", "0", "-1"},
        {"5", "andnot", "4", "1"},
        {"0", "and", "-1", "0"},
        {"0", "or", "-7", "-7"},
        {"-8", "and", "-12", "-16"},
        {"-8", "xor", "-12", "12"},
        {"12", "xor", "12", "0"},
        {"-18446744073709551616", "and", "18446744073709551615", "0"},
        {"-18446744073709551616", "or", "18446744073709551615", "-1"},
    };
    for (const auto& c : cases) {
        const TBigInteger a = BI(c.a), b = BI(c.b);
        const std::string op = c.op;
        // Any op name other than and, or and xor falls through to AndNot.
        const TBigInteger r = op == "and"   ? a.And(b)
                              : op == "or"  ? a.Or(b)
                              : op == "xor" ? a.Xor(b)
                                            : a.AndNot(b);
        EXPECT_EQ(c.result, r.ToString()) << c.a << " " << c.op << " " << c.b;
    }
    // Not is -x - 1, so 0 becomes -1 and -5 becomes 4.
    EXPECT_EQ("-1", TBigInteger::Zero().Not().ToString());
    EXPECT_EQ("4", BI("-5").Not().ToString());
}

TEST(BigIntegerBits, SingleBits) {
    // TestBit on a negative value reads the sign extension. -1 has every bit set, even far past
    // its stored words.
    EXPECT_TRUE(BI("-1").TestBit(100));
    EXPECT_FALSE(BI("1").TestBit(100));
    // -8 is ...11000: bit 2 is clear, bit 3 is set, and every bit above it, such as bit 64, is
    // set.
    EXPECT_FALSE(BI("-8").TestBit(2));
    EXPECT_TRUE(BI("-8").TestBit(3));
    EXPECT_TRUE(BI("-8").TestBit(64));
    EXPECT_EQ("5", BI("4").SetBit(0).ToString());
    EXPECT_EQ("0", BI("4").ClearBit(2).ToString());
    EXPECT_EQ("12", BI("4").FlipBit(3).ToString());
    // Bit 3 of -1 is already set, so SetBit leaves it unchanged. ClearBit removes 8, giving -9.
    EXPECT_EQ("-1", BI("-1").SetBit(3).ToString());
    EXPECT_EQ("-9", BI("-1").ClearBit(3).ToString());
    // Setting a bit past the stored words grows the value: 4 + 2^64.
    EXPECT_EQ("18446744073709551620", BI("4").SetBit(64).ToString());
    EXPECT_TRUE(BI("6").IsEven());
    EXPECT_FALSE(BI("-7").IsEven());
    // TestBit's negative-position message differs from the one SetBit, ClearBit and FlipBit share.
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([] { (void)BI("1").TestBit(-1); }),
              "Bit Position must not be Negative");
    for (auto fn : std::vector<std::function<void()>>{[] { (void)BI("1").SetBit(-1); },
                                                      [] { (void)BI("1").ClearBit(-1); },
                                                      [] { (void)BI("1").FlipBit(-1); }}) {
        EXPECT_EQ(MessageOf<EArithmeticTesselException>(fn), "Bit Address less than Zero");
    }
    struct {
        const char* v;
        int lowest;
    } lows[] = {
        {"0", -1}, {"1", 0}, {"-8", 3}, {"1099511627776", 40}, {"-18446744073709551616", 64}};
    // The lowest set bit of zero is -1. For negatives it matches the magnitude's lowest set bit:
    // -8 gives 3 and -2^64 gives 64.
    for (const auto& c : lows) EXPECT_EQ(c.lowest, BI(c.v).GetLowestSetBit()) << c.v;
}

// A negative shift count reverses the direction: 4 shl -1 = 2, and 5 shr -2 = 20.
TEST(BigIntegerBits, Shifts) {
    EXPECT_EQ("8589934592", BI("1").ShiftLeft(33).ToString());
    EXPECT_EQ("2", BI("5").ShiftRight(1).ToString());
    EXPECT_EQ("0", BI("5").ShiftRight(3).ToString());
    EXPECT_EQ("2", BI("4").ShiftLeft(-1).ToString());
    EXPECT_EQ("20", BI("5").ShiftRight(-2).ToString());
    EXPECT_EQ("-2", BI("-5").ShiftRight(1).ToString());
    EXPECT_EQ("-1", BI("-5").ShiftRight(3).ToString());
    EXPECT_EQ("-1", BI("-5").ShiftRight(300).ToString());
    EXPECT_EQ("0", BI("0").ShiftLeft(300).ToString());
    // 2^65 shifted right by 65 leaves exactly 1, a shift that crosses two whole 32-bit words.
    EXPECT_EQ("1", BI("36893488147419103232").ShiftRight(65).ToString());
    // 255 has 8 bits, so shifting left by 121 gives 129 bits.
    EXPECT_EQ(129, BI("255").ShiftLeft(121).GetBitLength());
    // Shift counts at the ends of the 32-bit range: a result whose bit length
    // does not fit 32 bits raises; everything else is an ordinary shift.
    struct Extreme {
        const char* value;
        bool left;
        int32_t n;
        // Left by INT32_MIN turns into a right shift, giving 0 or -1. Right by INT32_MIN, or by
        // -INT32_MAX, turns into a huge left shift. Zero stays zero in every direction.
        const char* result;  // nullptr: raises "Result too Large"
    } extremes[] = {
        {"5", true, INT32_MIN, "0"},       {"-5", true, INT32_MIN, "-1"},
        {"0", true, INT32_MIN, "0"},       {"0", false, INT32_MIN, "0"},
        {"0", true, INT32_MAX, "0"},       {"5", false, INT32_MAX, "0"},
        {"-5", false, INT32_MAX, "-1"},    {"5", false, INT32_MIN, nullptr},
        {"-5", false, INT32_MIN, nullptr}, {"1", true, INT32_MAX, nullptr},
        {"-1", true, INT32_MAX, nullptr},  {"2", true, INT32_MAX - 1, nullptr},
        {"1", false, -INT32_MAX, nullptr},
    };
    for (const auto& c : extremes) {
        const TBigInteger v = BI(c.value);
        auto shift = [&] { return c.left ? v.ShiftLeft(c.n) : v.ShiftRight(c.n); };
        if (c.result) {
            EXPECT_EQ(c.result, shift().ToString())
                << c.value << (c.left ? " shl " : " shr ") << c.n;
        } else {
            EXPECT_EQ(MessageOf<EArithmeticTesselException>([&] { (void)shift(); }),
                      "Result too Large");
        }
    }
    // Setting bit INT32_MAX needs a bit length of 2^31, so it raises.
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([] { (void)BI("1").SetBit(INT32_MAX); }),
              "Result too Large");
    // Clearing a bit that is already clear, and testing one past the length, never grow the value.
    // The tested bit is read from the sign.
    EXPECT_EQ("1", BI("1").ClearBit(INT32_MAX).ToString());
    EXPECT_FALSE(BI("1").TestBit(INT32_MAX));
    EXPECT_TRUE(BI("-1").TestBit(INT32_MAX));
    // With equal inputs, Max and Min must both return the shared value.
    const TBigInteger a = BI("7"), b = BI("7");
    EXPECT_TRUE(a.Max(b).Equals(b));
    EXPECT_TRUE(a.Min(b).Equals(b));
    EXPECT_EQ("9", BI("9").Max(BI("-10")).ToString());
    EXPECT_EQ("-10", BI("9").Min(BI("-10")).ToString());
}

// ---- Modular arithmetic ----

TEST(BigIntegerModular, ModAndInverse) {
    // Mod always returns a result in [0, m), unlike Remainder.
    EXPECT_EQ("4", BI("-1").Mod(BI("5")).ToString());
    // A zero or negative modulus raises the same error from Mod, ModInverse and ModPow.
    for (auto m : {"0", "-5"}) {
        EXPECT_EQ(MessageOf<EArithmeticTesselException>([&] { (void)BI("3").Mod(BI(m)); }),
                  "Modulus must be Positive");
        EXPECT_EQ(MessageOf<EArithmeticTesselException>([&] { (void)BI("3").ModInverse(BI(m)); }),
                  "Modulus must be Positive");
        EXPECT_EQ(
            MessageOf<EArithmeticTesselException>([&] { (void)BI("3").ModPow(BI("2"), BI(m)); }),
            "Modulus must be Positive");
    }
    // The inverse is returned in [0, m). Worked: 3 * 5 = 15 ≡ 1 mod 7. -3 ≡ 7 mod 10, and 7 * 3 =
    // 21 ≡ 1. Modulus 1 gives 0. For m = 2^128, 3 * inverse = 2^129 + 1 ≡ 1. Operands sharing a
    // factor with m raise, as does 0.
    struct Case {
        const char *a, *m, *inverse;
    } cases[] = {
        {"3", "7", "5"},
        {"3", "8", "3"},
        {"-3", "8", "5"},
        {"-3", "7", "2"},
        {"10", "12345", nullptr},
        {"2", "8", nullptr},
        {"14", "7", nullptr},
        {"0", "7", nullptr},
        {"3", "10", "7"},
        {"-3", "10", "3"},
        {"4", "10", nullptr},
        {"5", "1", "0"},
        {"4", "1", "0"},
        {"3", "340282366920938463463374607431768211456", "226854911280625642308916404954512140971"},
    };
    for (const auto& c : cases) {
        if (c.inverse) {
            EXPECT_EQ(c.inverse, BI(c.a).ModInverse(BI(c.m)).ToString()) << c.a << " mod " << c.m;
        } else {
            EXPECT_EQ(
                MessageOf<EArithmeticTesselException>([&] { (void)BI(c.a).ModInverse(BI(c.m)); }),
                "Numbers not Relatively Prime.");
        }
    }
    // The power-of-two path of a cached constant agrees with the general one.
    EXPECT_EQ("3", BI("3").ModInverse(TBigInteger::ValueOf(8)).ToString());
    // A modulus of One yields 0 without a relatively-prime check.
    EXPECT_EQ("0", BI("4").ModInverse(TBigInteger::One()).ToString());
}

// A negative exponent inverts the base first. 3^-1 mod 7 = 5. 2^3 = 8 ≡ -1 mod 9, so 2^-3 ≡ 8. A
// negative base is reduced: (-2)^3 = -8 ≡ 6 mod 7. Modulus 1 gives 0 even for 0^-1.
TEST(BigIntegerModular, ModPowTable) {
    struct Case {
        const char *b, *e, *m, *result;
    } cases[] = {
        {"2", "10", "1000", "24"}, {"3", "200", "7", "2"}, {"3", "-1", "7", "5"},
        {"0", "0", "5", "1"},      {"7", "0", "5", "1"},   {"123", "456", "1", "0"},
        {"0", "5", "7", "0"},      {"-2", "3", "7", "6"},  {"14", "5", "7", "0"},
        {"2", "-3", "9", "8"},     {"5", "1", "3", "2"},   {"0", "-1", "1", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, BI(c.b).ModPow(BI(c.e), BI(c.m)).ToString())
            << c.b << "^" << c.e << " mod " << c.m;
    }
    // 0 has no inverse, so 0 to a negative power raises.
    EXPECT_EQ(
        MessageOf<EArithmeticTesselException>([] { (void)BI("0").ModPow(BI("-1"), BI("7")); }),
        "Numbers not Relatively Prime.");
    // 7 ≡ 0 mod 7, so it has no inverse, just like a literal 0.
    EXPECT_EQ(
        MessageOf<EArithmeticTesselException>([] { (void)BI("7").ModPow(BI("-2"), BI("7")); }),
        "Numbers not Relatively Prime.");
}

TEST(BigIntegerModular, GcdAndJacobi) {
    // The GCD is non-negative. With a zero operand it is the absolute value of the other, in
    // either order.
    EXPECT_EQ("6", BI("12").Gcd(BI("18")).ToString());
    EXPECT_EQ("4", BI("0").Gcd(BI("-4")).ToString());
    EXPECT_EQ("4", BI("-4").Gcd(BI("0")).ToString());
    EXPECT_EQ("6", BI("-12").Gcd(BI("18")).ToString());
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([] { (void)BI("12").Gcd(BI("-18")); }),
              "Modulus must be Positive");
    // 2 is a square mod 7 (3^2 = 9 ≡ 2), so the symbol is 1. 3 is not, so it is -1. A value
    // sharing a factor with the modulus gives 0, for 0 mod 7 and for 3 mod 9.
    EXPECT_EQ(1, TBigInteger::Jacobi(BI("2"), BI("7")));
    EXPECT_EQ(-1, TBigInteger::Jacobi(BI("3"), BI("7")));
    EXPECT_EQ(0, TBigInteger::Jacobi(BI("0"), BI("7")));
    EXPECT_EQ(0, TBigInteger::Jacobi(BI("3"), BI("9")));
    // Outside the symbol's domain: an argument error, never a read of a missing word.
    for (auto [a, b] : {std::pair{"3", "0"}, {"3", "8"}, {"3", "-7"}, {"-3", "7"}}) {
        EXPECT_EQ(
            MessageOf<EArgumentTesselException>([&] { (void)TBigInteger::Jacobi(BI(a), BI(b)); }),
            "Jacobi Symbol needs an Odd Positive Modulus and "
            "a Non-Negative Value");
    }
}

// ---- Primality ----

TEST(BigIntegerPrimes, IsProbablePrimeTable) {
    // Negative values are judged by their magnitude, so -2 and -7 count as prime. 561 is a
    // Carmichael number. 2^127 + 1 is divisible by 3.
    struct Case {
        const char* v;
        bool prime;
    } cases[] = {
        {"2", true},
        {"-2", true},
        {"1", false},
        {"0", false},
        {"4", false},
        {"7", true},
        {"1289", true},
        {"561", false},
        {"-7", true},
        {"1291", true},
        {"1681", false},  // 41^2
        {"2147483647", true},
        {"170141183460469231731687303715884105727", true},   // 2^127 - 1
        {"170141183460469231731687303715884105729", false},  // 2^127 + 1
        {"3825123056546413051", false},                      // strong pseudoprime to bases 2..23
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.prime, BI(c.v).IsProbablePrime(100)) << c.v;
        // A certainty of 0 returns true for every value, 0, 1 and 4 included.
        EXPECT_TRUE(BI(c.v).IsProbablePrime(0)) << c.v;
    }
    EXPECT_TRUE(BI("1289").RabinMillerTest(50, TestRandom()));
    EXPECT_TRUE(BI("3").RabinMillerTest(50, TestRandom()));
    EXPECT_FALSE(BI("1").RabinMillerTest(50, TestRandom()));
}

// Witnesses are drawn as Montgomery residues modulo R = 2^(32 w), w the number
// of 32-bit words of n: a drawn a stands for the base a R^-1 mod n, and R mod n
// and n - (R mod n) are drawn again. The scripts pick draws whose answer tells
// a residue from a plain base: 121 = 11^2 has 3 as a strong liar (3 R mod 121 =
// 56, R mod 121 = 59); 302231454928946061115921 = 549755813911^2 (79 bits,
// three words, R = 2^96) has 0x140c...35ac as a strong liar.
TEST(BigIntegerPrimes, RabinMillerWitnessesAreMontgomeryResidues) {
    struct Case {
        const char* n;
        std::vector<const char*> draws;  // hexadecimal values, one draw each
        bool result;
    } cases[] = {
        {"121", {"3"}, false},
        {"121", {"38"}, true},
        {"121", {"3b", "38"}, true},
        {"121", {"3e", "0", "79", "3"}, false},
        {"127", {"10", "6f", "1"}, true},
        {"302231454928946061115921", {"2ed443ceb76e3019ffd4"}, true},
        {"302231454928946061115921", {"140c83da08eb7ff035ac"}, false},
        {"302231454928946061115921",
         {"3fffa40016fff7bc0211", "5c00000008440000", "2ed443ceb76e3019ffd4"},
         true},
    };
    for (const auto& c : cases) {
        const TBigInteger n = BI(c.n);
        // Each draw is one NextBytes call of n's byte length. 121 has 7 bits, so 1 byte. The
        // 79-bit value needs 10 bytes.
        const int32_t nBytes = (n.GetBitLength() + 7) / 8;
        std::vector<uint8_t> script;
        for (const char* d : c.draws) {
            // Each draw is padded to exactly nBytes, so one script entry feeds exactly one call.
            const TBytes b = TBigIntegers::AsUnsignedByteArray(nBytes, TBigInteger(d, 16));
            script.insert(script.end(), b.begin(), b.end());
        }
        auto random = std::make_shared<TScriptedRandom>(script);
        // With one round, the last draw is the deciding witness. The draws before it are ones the
        // test redraws. The four-draw 121 row shows 0 and n itself (0x79) being drawn again as
        // well as n - (R mod n) = 62 = 0x3e.
        EXPECT_EQ(c.result, n.RabinMillerTest(1, random)) << c.n << " " << c.draws[0];
        // The number of NextBytes calls must equal the number of scripted draws, so each rejected
        // draw costs exactly one call.
        EXPECT_EQ((int32_t)c.draws.size(), random->FBytesCalls) << c.n << " " << c.draws[0];
    }
    // Below 5, and for even values, the answer comes without a draw.
    struct Small {
        const char* n;
        bool result;
    } small[] = {{"-3", false}, {"0", false}, {"1", false}, {"2", true},
                 {"3", true},   {"4", false}, {"6", false}, {"18446744073709551616", false}};
    // An empty script throws on any draw, so a zero call count proves each answer came without
    // randomness. -3 is rejected here, while IsProbablePrime accepted -7.
    for (const auto& c : small) {
        auto random = std::make_shared<TScriptedRandom>(std::vector<uint8_t>{});
        EXPECT_EQ(c.result, BI(c.n).RabinMillerTest(100, random)) << c.n;
        EXPECT_EQ(0, random->FBytesCalls) << c.n;
    }
}

TEST(BigIntegerPrimes, NextAndCreate) {
    struct Case {
        const char *v, *next;
    } cases[] = {{"0", "2"},   {"1", "2"},       {"2", "3"},
                 {"13", "17"}, {"1288", "1289"}, {"18446744073709551557", "18446744073709551629"}};
    // NextProbablePrime returns the smallest prime strictly above the value: 2 gives 3, and 0 and
    // 1 give 2. 2^64 - 59 jumps to 2^64 + 13.
    for (const auto& c : cases) EXPECT_EQ(c.next, BI(c.v).NextProbablePrime().ToString()) << c.v;
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([] { (void)BI("-1").NextProbablePrime(); }),
              "Cannot be Called on Value < 0");

    auto random = TestRandom(11);
    for (int i = 0; i < 10; ++i) {
        // With a 2-bit length the only primes are 2 and 3.
        const std::string two = TBigInteger(2, 100, random).ToString();
        EXPECT_TRUE(two == "2" || two == "3") << two;
    }
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([&] { TBigInteger(1, 100, random); }),
              "bitLength < 2");
    // Generated primes must have exactly the requested length and be odd, and GMP must not reject
    // them. mpz_probab_prime_p returns 0 only for definite composites.
    for (int bits : {3, 17, 64, 100, 130}) {
        const TBigInteger p(bits, 100, random);
        EXPECT_EQ(bits, p.GetBitLength());
        EXPECT_EQ(bits, p.Clone().GetBitLength());
        EXPECT_FALSE(p.IsEven());
        TMpz m = ToMpz(p);
        EXPECT_NE(0, mpz_probab_prime_p(m.v, 30)) << p.ToString();
    }
    EXPECT_EQ(100, TBigInteger::ProbablePrime(100, random).GetBitLength());
}

// ---- TBigIntegers ----

TEST(BigIntegersHelpers, FixedLengthAndRange) {
    // AsUnsignedByteArray left-pads with zeros to the requested length. 255 fits 1 byte because no
    // sign byte is kept, but 256 needs 2 and raises.
    EXPECT_EQ(Bytes({0, 0, 0, 0xFF}), TBigIntegers::AsUnsignedByteArray(4, BI("255")));
    EXPECT_EQ(Bytes({0xFF}), TBigIntegers::AsUnsignedByteArray(1, BI("255")));
    EXPECT_EQ(Bytes({0x01, 0x00}), TBigIntegers::AsUnsignedByteArray(BI("256")));
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [] { (void)TBigIntegers::AsUnsignedByteArray(1, BI("256")); }),
              "Standard Length Exceeded, \"n\"");

    auto random = std::make_shared<TTestRandom>(3);
    // When min equals max, min is returned without drawing.
    EXPECT_EQ("5", TBigIntegers::CreateRandomInRange(BI("5"), BI("5"), random).ToString());
    EXPECT_EQ(0, random->FBytesCalls);
    // The expected message, stray trailing quote included, must match exactly.
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [&] { (void)TBigIntegers::CreateRandomInRange(BI("6"), BI("5"), random); }),
              "\"min\" may not be greater than \"max\"\"");
    for (auto range : std::vector<std::pair<const char*, const char*>>{
             {"0", "1"},
             {"10", "20"},
             {"1000", "1001"},
             {"-5", "5"},
             {"1",
              "115792089237316195423570985008687907852837564279074904382605163141518161494337"}}) {
        // Each of the 50 draws must fall within the inclusive bounds, including for a negative
        // lower bound and a very wide range.
        const TBigInteger lo = BI(range.first), hi = BI(range.second);
        for (int i = 0; i < 50; ++i) {
            const TBigInteger x = TBigIntegers::CreateRandomInRange(lo, hi, random);
            EXPECT_GE(x.CompareTo(lo), 0);
            EXPECT_LE(x.CompareTo(hi), 0);
        }
    }
    // 65536 is 0x010000, so 3 bytes.
    EXPECT_EQ(3, TBigIntegers::GetUnsignedByteLength(BI("65536")));
    // BigIntegerToBytes pads to the given length; 128 fits 1 byte as 0x80. 65536 into 2 bytes and
    // -129 into 1 byte both raise.
    EXPECT_EQ(Bytes({0, 0, 0x80}), TBigIntegers::BigIntegerToBytes(BI("128"), 3));
    EXPECT_EQ(Bytes({0x80}), TBigIntegers::BigIntegerToBytes(BI("128"), 1));
    EXPECT_THROW((void)TBigIntegers::BigIntegerToBytes(BI("65536"), 2), EArgumentTesselException);
    EXPECT_THROW((void)TBigIntegers::BigIntegerToBytes(BI("-129"), 1), EArgumentTesselException);
}
