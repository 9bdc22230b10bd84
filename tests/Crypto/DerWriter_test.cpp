// The DER writer, sequences and integers: the signature form (against
// OpenSSL's encoder on random values), integer forms and access, object
// identifiers, the element vector and the type checks.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <functional>
#include <random>

#include "Crypto/Tessel/Tessel.Asn1Streams.h"
#include "Crypto/Tessel/Tessel.DerInteger.h"
#include "Crypto/Tessel/Tessel.DerSequence.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "support/CryptoTestHelpers.h"

namespace {

// Checks the DER writer and reader in the Tessel ASN.1 classes by comparing encoded bytes, as
// upper-case hex, with fixed expected strings, and by decoding those bytes back through
// GetInstance and FromByteArray. Signature builds the two-integer SEQUENCE that an ECDSA_SIG
// encodes to. One test compares it with OpenSSL's i2d_ECDSA_SIG on 500 seeded random pairs. Other
// tests cover integer, length and tag forms, sequences, tagged objects, object identifiers and the
// element vector. Error cases are checked by the exact exception type and message text that
// MessageOf captures.
TBytes Signature(const TBigInteger& AR, const TBigInteger& AS) {
    IAsn1Sequence::TElements elements = {std::make_shared<TDerInteger>(AR),
                                         std::make_shared<TDerInteger>(AS)};
    return std::make_shared<TDerSequence>(elements)->GetEncoded();
}

TEST(DerWriter, IntegerForms) {
    // Each pair is a value and its full DER: tag 02, one length byte, then the shortest
    // two's-complement big-endian body. 0x80 needs a leading 00 so it does not read as negative
    // (02 02 00 80). -128 fits in the single byte 80, while -129 needs FF 7F.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "020100"},
        {1, "020101"},
        {0x7F, "02017F"},
        {0x80, "02020080"},
        {-1, "0201FF"},
        {-128, "020180"},
        {-129, "0202FF7F"},
        {255, "020200FF"},
        {256, "02020100"},
        {0x7FFFFFFF, "02047FFFFFFF"},
        {INT64_MIN, "02088000000000000000"},
    };
    // The int64 constructor and the TBigInteger constructor must give the same bytes for every
    // value in the table.
    for (const auto& [value, hex] : cases) {
        EXPECT_EQ(HexUpper(std::make_shared<TDerInteger>(value)->GetEncoded()), hex) << value;
        EXPECT_EQ(
            HexUpper(std::make_shared<TDerInteger>(TBigInteger::ValueOf(value))->GetEncoded()),
            hex);
    }
    // The int32_t overload is checked on its own; -2 is the single byte FE.
    EXPECT_EQ(HexUpper(std::make_shared<TDerInteger>(int32_t(-2))->GetEncoded()), "0201FE");
}

TEST(DerWriter, SignatureForm) {
    EXPECT_EQ(HexUpper(Signature(TBigInteger::ValueOf(1), TBigInteger::ValueOf(2))),
              "3006020101020102");
    // A 32-byte value with its top bit set needs a 00 pad, so its integer is 02 21 00 followed by
    // the 32 bytes, 35 bytes in all.
    TBytes high(32, 0x11);
    high[0] = 0x80;
    const TBigInteger r(1, high);
    EXPECT_EQ(HexUpper(std::make_shared<TDerInteger>(r)->GetEncoded()), "022100" + HexUpper(high));
    // Two such integers give a 70-byte body, still under 128, so the sequence keeps a one-byte
    // length (30 46) and is 72 bytes in all; the test requires KMaxDerSignatureLength to equal
    // that size.
    const TBytes signature = Signature(r, r);
    EXPECT_EQ(signature.size(), size_t(KMaxDerSignatureLength));
    EXPECT_EQ(signature[1], 70);
}

TEST(DerWriter, SignaturesMatchOpenSsl) {
    // The fixed seed makes every run check the same 500 pairs, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        TBytes rb(1 + rng() % 32), sb(1 + rng() % 32);
        for (auto& b : rb) b = uint8_t(rng());
        for (auto& b : sb) b = uint8_t(rng());
        // Every fifth round sets the top bit of r, so the encoder must add a 00 pad byte.
        if (round % 5 == 0) rb[0] |= 0x80;
        // Every seventh round gives s a leading zero byte, which the minimal encoding must drop;
        // when s is one byte long it is then zero and encodes as 02 01 00.
        if (round % 7 == 0) sb[0] = 0;
        const TBigInteger r(1, rb), s(1, sb);
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes ownership of both BIGNUMs, so only the ECDSA_SIG itself is freed.
        ECDSA_SIG_set0(sig, BN_bin2bn(rb.data(), int(rb.size()), nullptr),
                       BN_bin2bn(sb.data(), int(sb.size()), nullptr));
        unsigned char* der = nullptr;
        // Given a pointer to null, i2d_ECDSA_SIG allocates the output, which is copied and then
        // released with OPENSSL_free.
        const int length = i2d_ECDSA_SIG(sig, &der);
        const TBytes expected(der, der + length);
        OPENSSL_free(der);
        ECDSA_SIG_free(sig);
        const TBytes ours = Signature(r, s);
        ASSERT_EQ(HexUpper(ours), HexUpper(expected));
        // And back.
        auto sequence = TAsn1Sequence::GetInstance(ours);
        ASSERT_EQ(sequence->Count(), 2);
        EXPECT_TRUE(TDerInteger::GetInstance(sequence->GetItem(0))->Value() == r);
        EXPECT_TRUE(TDerInteger::GetInstance(sequence->GetItem(1))->Value() == s);
    }
}

// Byte-built integers must already be minimal: 00 7F has a redundant leading zero and is refused,
// and an empty body is refused as well.
TEST(DerWriter, ByteConstructedIntegers) {
    EXPECT_EQ(MessageOf<EArgumentTesselException>([] {
                  TDerInteger(TBytes{0x00, 0x7F});
              }),
              "Malformed Integer");
    EXPECT_EQ(MessageOf<EArgumentTesselException>([] { TDerInteger(TBytes{}); }),
              "Malformed Integer");
    // A default-constructed TBigInteger counts as nil, not as zero.
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>([] { TDerInteger{TBigInteger()}; }),
              " \"value\" Can't be Nil");
    // 00 FF FF FF FF is 4294967295, positive but above INT32_MAX, so both exact accessors throw.
    TDerInteger big(TBytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([&] { big.IntValueExact(); }),
              "ASN.1 Integer out of int range");
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([&] { big.IntPositiveValueExact(); }),
              "ASN.1 Integer out of positive int range");
    // 80 00 00 00 is INT32_MIN, which is accepted as a signed int but not as a positive one.
    TDerInteger top(TBytes{0x80, 0x00, 0x00, 0x00});
    EXPECT_EQ(top.IntValueExact(), INT32_MIN);
    EXPECT_EQ(MessageOf<EArithmeticTesselException>([&] { top.IntPositiveValueExact(); }),
              "ASN.1 Integer out of positive int range");
    EXPECT_EQ(TDerInteger(TBytes{0x7F, 0xFF, 0xFF, 0xFF}).IntPositiveValueExact(), INT32_MAX);
    // The single byte FF reads as -1 when signed, while the positive accessor is expected to give
    // 255 for it.
    EXPECT_EQ(TDerInteger(TBytes{0xFF}).IntValueExact(), -1);
    EXPECT_EQ(TDerInteger(TBytes{0xFF}).IntPositiveValueExact(), 255);
    EXPECT_TRUE(TDerInteger(TBytes{0x01, 0x00}).HasValue(TBigInteger::ValueOf(256)));
    EXPECT_FALSE(TDerInteger(TBytes{0x01, 0x00}).HasValue(TBigInteger::ValueOf(257)));
    // HasValue with a nil TBigInteger returns false instead of throwing.
    EXPECT_FALSE(TDerInteger(TBytes{0x01, 0x00}).HasValue(TBigInteger()));
    EXPECT_EQ(TDerInteger(TBytes{0xFF, 0x7F}).ToString(), "-129");
}

TEST(DerWriter, Lengths) {
    // Lengths from 0 to 127 are written as a single byte. From 128 on, the first byte is 0x80 plus
    // the count of big-endian length bytes that follow, so 200 is 81 C8, 256 is 82 01 00 and
    // 0x7FFFFFFF takes four bytes.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00"},         {127, "7F"},         {128, "8180"},
        {200, "81C8"},     {255, "81FF"},       {256, "820100"},
        {65535, "82FFFF"}, {65536, "83010000"}, {0x7FFFFFFF, "847FFFFFFF"},
    };
    for (const auto& [length, hex] : cases) {
        TDerOutputStream stream;
        stream.WriteLength(length);
        EXPECT_EQ(HexUpper(stream.GetBytes()), hex) << length;
    }
    // A raw element with tag 4 and 197 body bytes takes 04 81 C5 plus the 197 bytes, 200 in total,
    // so the enclosing sequence switches to the long length 81 C8.
    auto sequence = std::make_shared<TDerSequence>(
        IAsn1Sequence::TElements{std::make_shared<TDerRawObject>(0, 4, TBytes(197, 0))});
    EXPECT_EQ(HexUpper(sequence->GetEncoded()).substr(0, 6), "3081C8");
}

TEST(DerWriter, TagsAndNull) {
    // Tag numbers below 31 go into the low five bits (0x80 | 30 = 9E). From 31 on, the first byte
    // is 9F and the number follows in base 128, with the high bit marking continuation; so 128 is
    // 81 00, and 200 = 1*128 + 72 is 81 48.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "80"}, {30, "9E"}, {31, "9F1F"}, {127, "9F7F"}, {128, "9F8100"}, {200, "9F8148"}};
    for (const auto& [tagNo, hex] : cases) {
        TDerOutputStream stream;
        stream.WriteTag(0x80, tagNo);
        EXPECT_EQ(HexUpper(stream.GetBytes()), hex) << tagNo;
    }
    TDerOutputStream stream;
    // Writing an empty pointer emits a DER NULL, 05 00.
    stream.WriteObject(std::shared_ptr<IAsn1Encodable>());
    EXPECT_EQ(HexUpper(stream.GetBytes()), "0500");
    // A raw element with tag 5 and no body gives the same NULL bytes inside a sequence.
    auto withNull = std::make_shared<TDerSequence>(
        IAsn1Sequence::TElements{std::make_shared<TDerInteger>(int32_t(1)),
                                 std::make_shared<TDerRawObject>(0, 5, TBytes{})});
    EXPECT_EQ(HexUpper(withNull->GetEncoded()), "30050201010500");
    EXPECT_EQ(HexUpper(withNull->GetDerEncoded()), "30050201010500");
    // All three encodings are expected to match byte for byte for this sequence.
    EXPECT_EQ(HexUpper(withNull->GetEncoded("BER")), "30050201010500");
}

TEST(DerWriter, SequenceConstruction) {
    // An empty vector and the default constructor both give the empty sequence 30 00.
    EXPECT_EQ(
        HexUpper(TDerSequence::FromVector(std::make_shared<TAsn1EncodableVector>())->GetEncoded()),
        "3000");
    EXPECT_EQ(HexUpper(std::make_shared<TDerSequence>()->GetEncoded()), "3000");
    auto vector = std::make_shared<TAsn1EncodableVector>();
    vector->Add(std::make_shared<TDerInteger>(int32_t(2)));
    vector->Add(std::make_shared<TDerInteger>(int32_t(1)));
    auto sequence = TDerSequence::FromVector(vector);
    EXPECT_EQ(HexUpper(sequence->GetEncoded()), "3006020102020101");
    // Elements keep their insertion order, both in the bytes and in ToString.
    EXPECT_EQ(sequence->ToString(), "[2, 1]");
    // Each construction path has its own nil check: a nil single element, a list holding a null,
    // and a nil vector each raise their own exception type and message.
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>(
                  [] { TDerSequence(std::shared_ptr<IAsn1Encodable>()); }),
              "element cannot be Nil");
    EXPECT_EQ(MessageOf<ENullReferenceTesselException>(
                  [] { TDerSequence(IAsn1Sequence::TElements{nullptr}); }),
              "\"elements\" cannot be null, or contain null");
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>(
                  [] { TDerSequence(std::shared_ptr<IAsn1EncodableVector>()); }),
              "elementVector cannot be Nil");
    // Only indexes 0 and 1 are valid here.
    EXPECT_THROW(sequence->GetItem(2), EIndexOutOfRangeTesselException);
    EXPECT_THROW(sequence->GetItem(-1), EIndexOutOfRangeTesselException);
    // The cast to IAsn1Encodable selects the single-element constructor, which wraps the integer
    // in a one-item sequence.
    auto single = std::make_shared<TDerSequence>(
        std::shared_ptr<IAsn1Encodable>(std::make_shared<TDerInteger>(int32_t(9))));
    EXPECT_EQ(HexUpper(single->GetEncoded()), "3003020109");
}

TEST(DerWriter, EqualityAndHash) {
    auto a = TAsn1Object::FromByteArray({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02});
    // b spells the same sequence with the non-minimal long length 81 06. It still parses, and
    // equality and hash follow the decoded content rather than the input bytes.
    auto b = TAsn1Object::FromByteArray({0x30, 0x81, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02});
    auto c = TAsn1Object::FromByteArray({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x03});
    EXPECT_TRUE(a->Equals(b));
    EXPECT_EQ(a->GetHashCode(), b->GetHashCode());
    EXPECT_FALSE(a->Equals(c));
    EXPECT_FALSE(a->Equals(nullptr));
    EXPECT_TRUE(a->Equals(a));
}

TEST(DerWriter, TypeChecks) {
    // GetInstance refuses an object of the wrong class with a message naming that class.
    auto sequence = TAsn1Object::FromByteArray({0x30, 0x00});
    auto integer = TAsn1Object::FromByteArray({0x02, 0x01, 0x01});
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { TDerInteger::GetInstance(sequence); }),
              "Illegal Object in GetInstance:  TDerSequence, \"obj\"");
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { TAsn1Sequence::GetInstance(integer); }),
              "Unknown object in GetInstance:  TDerInteger, \"obj\"");
    // A trailing byte after a complete sequence is refused when parsing from bytes.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([] {
                  TAsn1Sequence::GetInstance(TBytes{0x30, 0x00, 0x00});
              }),
              "Failed to Construct Sequence from byte array: \"Extra Data Found After Object\"");
    // A null input returns null instead of throwing.
    EXPECT_EQ(TDerInteger::GetInstance(nullptr), nullptr);
    EXPECT_EQ(TAsn1Sequence::GetInstance(std::shared_ptr<IAsn1Encodable>()), nullptr);
}

TEST(DerWriter, TaggedObjectsAndParser) {
    auto parse = [](std::initializer_list<uint8_t> ABytes) {
        return TAsn1Object::FromByteArray(TBytes(ABytes));
    };
    // A0 is constructed context tag 0; under explicit tagging its content is a whole sequence, 30
    // 06 ...
    auto explicitSeq = parse({0xA0, 0x08, 0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02});
    EXPECT_EQ(TAsn1Sequence::GetInstance(explicitSeq, true)->Count(), 2);
    // Here the tag holds the two integers directly. Asking for explicit tagging fails, while
    // implicit tagging reads the content as the sequence's elements.
    auto implicitSeq = parse({0xA0, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02});
    EXPECT_EQ(
        MessageOf<EArgumentTesselException>([&] { TAsn1Sequence::GetInstance(implicitSeq, true); }),
        "Object Implicit - Explicit Expected.");
    EXPECT_EQ(TAsn1Sequence::GetInstance(implicitSeq, false)->Count(), 2);
    auto explicitInt = parse({0xA0, 0x03, 0x02, 0x01, 0x05});
    // Read implicitly, the tag's one integer becomes a one-element sequence, 30 03 02 01 05; read
    // explicitly, the content is an integer, not a sequence, and is refused.
    EXPECT_EQ(HexUpper(TAsn1Sequence::GetInstance(explicitInt, false)->GetEncoded()), "3003020105");
    EXPECT_EQ(
        MessageOf<EArgumentTesselException>([&] { TAsn1Sequence::GetInstance(explicitInt, true); }),
        "Unknown object in GetInstance:  TDerInteger, \"obj\"");
    EXPECT_EQ(TDerInteger::GetInstance(explicitInt, true)->IntValueExact(), 5);
    EXPECT_EQ(TDerInteger::GetInstance(explicitInt, false)->IntValueExact(), 5);
    // 80 01 07 is a primitive context tag whose body 07 is read implicitly as the integer 7.
    EXPECT_EQ(TDerInteger::GetInstance(parse({0x80, 0x01, 0x07}), false)->IntValueExact(), 7);
    // The tagged overload throws on a nil object, unlike the plain GetInstance(nullptr), which
    // returns null.
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>(
                  [] { TDerInteger::GetInstance(std::shared_ptr<IAsn1Object>(), true); }),
              " \"obj\" Can't be Nil");

    auto nested = TAsn1Sequence::GetInstance(
        parse({0x30, 0x08, 0x30, 0x03, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}));
    // The parser yields elements in order: the inner sequence as a sequence parser, then the
    // integer, then null at the end.
    auto parser = nested->Parser();
    auto first = parser->ReadObject();
    ASSERT_TRUE(std::dynamic_pointer_cast<IAsn1SequenceParser>(first));
    EXPECT_EQ(TAsn1Sequence::GetInstance(first)->Count(), 1);
    EXPECT_EQ(TDerInteger::GetInstance(parser->ReadObject())->IntValueExact(), 2);
    EXPECT_EQ(parser->ReadObject(), nullptr);
    // Even after being read to the end, the parser still encodes the whole outer sequence.
    EXPECT_EQ(HexUpper(parser->GetEncoded()),
              "3008300302010102010"
              "2");
}

TEST(DerWriter, ObjectIdentifiers) {
    // The first two arcs share one subidentifier, 40 * first + second: 1.3 is 43 = 2B, 2.999 is
    // 1079 = 8*128 + 55, written 88 37, and 2.47 is 127, a lone 7F. Later arcs are in base 128,
    // with the high bit set on every byte but the last. 2^64 is 2 * 128^9, giving 82, eight 80
    // bytes and 00. Under arc 2 it gains 80 (0x50) in the last byte, so the combined first
    // subidentifier also goes past 64 bits.
    const std::pair<const char*, const char*> cases[] = {
        {"1.3.14.3.2.26", "06052B0E03021A"},
        {"2.16.840.1.101.3.4.2.1", "0609608648016503040201"},
        {"1.2.840.113549.2.5", "06082A864886F70D0205"},
        {"0.0", "060100"},
        {"2.999.3", "0603883703"},
        {"1.2.18446744073709551616", "060B2A82808080808080808000"},
        {"1.2.9223372036854775807", "060A2AFFFFFFFFFFFFFFFF7F"},
        {"1.2.9223372036854775808", "060B2A81808080808080808000"},
        {"2.18446744073709551616", "060A82808080808080808050"},
        {"2.47", "06017F"},
    };
    // Each identifier must encode as listed, parse back to the same text and compare equal to the
    // original.
    for (const auto& [text, hex] : cases) {
        auto oid = std::make_shared<TDerObjectIdentifier>(text);
        EXPECT_EQ(HexUpper(oid->GetEncoded()), hex) << text;
        auto back =
            TDerObjectIdentifier::GetInstance(TAsn1Object::FromByteArray(oid->GetEncoded()));
        EXPECT_EQ(back->Id(), text);
        EXPECT_TRUE(back->Equals(oid));
    }
    // An arc of 7701 bits: 1101 base-128 bytes, 81 80 ... 80 00.
    const std::string huge = TBigInteger::ValueOf(1).ShiftLeft(7700).ToString();
    // 2^7700 has 7701 bits, and 7700 = 1100 * 7, so in base 128 it is a 1 followed by 1100 zero
    // digits, after the 2A for 1.2.
    TBytes body = {0x2A, 0x81};
    body.insert(body.end(), 1099, 0x80);
    body.push_back(0x00);
    auto hugeOid = std::make_shared<TDerObjectIdentifier>("1.2." + huge);
    EXPECT_EQ(hugeOid->GetBody(), body);
    TDerOutputStream hugeStream;
    // The body is also written directly under tag 06 and parsed, so the decoder is checked on the
    // huge arc separately from the encoder.
    hugeStream.WriteEncoded(0x06, body);
    EXPECT_EQ(
        TDerObjectIdentifier::GetInstance(TAsn1Object::FromByteArray(hugeStream.GetBytes()))->Id(),
        "1.2." + huge);
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>([] { TDerObjectIdentifier(""); }),
              "Identifier Cannot be Empty");
    // Refused forms: a first arc above 2, a single arc, a trailing or empty arc, a leading zero,
    // non-digits, and 12 as a first arc.
    for (const char* bad : {"3.1", "1", "1.", "1..2", "1.02", "a.b", "1.2.", "12.3"}) {
        EXPECT_EQ(MessageOf<EFormatTesselException>([&] { TDerObjectIdentifier{bad}; }),
                  std::string("\"String \" ") + bad + " is \" not an OID\"");
    }
    auto stem = std::make_shared<TDerObjectIdentifier>("2.16.840.1.101.3.4");
    auto branch = stem->Branch("2.1");
    EXPECT_EQ(branch->Id(), "2.16.840.1.101.3.4.2.1");
    // On tests for a strict prefix by whole arcs: the branch is on the stem, the stem is not on
    // itself, and ...3.45 is not on ...3.4 even though the text starts the same way.
    EXPECT_TRUE(branch->On(stem));
    EXPECT_FALSE(stem->On(stem));
    EXPECT_FALSE(std::make_shared<TDerObjectIdentifier>("2.16.840.1.101.3.45")->On(stem));
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { stem->Branch("x"); }),
              "\"String \" x \" not a valid OID branch\", \"branchID\"");
    auto integer = TAsn1Object::FromByteArray({0x02, 0x01, 0x01});
    EXPECT_EQ(
        MessageOf<EArgumentTesselException>([&] { TDerObjectIdentifier::GetInstance(integer); }),
        "Illegal Object in GetInstance:  TDerInteger, \"obj\"");
}

TEST(DerWriter, EncodableVector) {
    EXPECT_EQ(MessageOf<EArgumentTesselException>([] { TAsn1EncodableVector(-1); }),
              "InitialCapacity must not be Negative");
    // With capacity 2, the two adds below fill the vector exactly.
    TAsn1EncodableVector vector(2);
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>([&] { vector.Add(nullptr); }),
              "element cannot be Nil");
    vector.Add(std::make_shared<TDerInteger>(int32_t(1)));
    vector.Add(std::make_shared<TDerInteger>(int32_t(2)));
    EXPECT_EQ(MessageOf<EIndexOutOfRangeTesselException>([&] { vector.GetItem(5); }), "5 >= 2");
    EXPECT_THROW(vector.GetItem(-1), EIndexOutOfRangeTesselException);
    // Exactly full: the internal array is handed out and copied before the next change.
    auto taken = vector.TakeElements();
    // Adding after TakeElements must leave the handed-out array alone: taken keeps 2 elements
    // while the capacity grows to 4.
    vector.Add(std::make_shared<TDerInteger>(int32_t(3)));
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(vector.Count(), 3);
    EXPECT_EQ(vector.Capacity(), 4);
    EXPECT_EQ(vector.TakeElements().size(), 3u);
    auto other = std::make_shared<TAsn1EncodableVector>();
    EXPECT_EQ(MessageOf<EArgumentNilTesselException>([&] { other->AddAll(nullptr); }),
              "other cannot be Nil");
    other->AddAll(std::make_shared<TAsn1EncodableVector>(vector.CopyElements()));
    EXPECT_EQ(other->Count(), 3);
    // AddOptional skips null entries, so only the 4 is added.
    other->AddOptional({nullptr, std::make_shared<TDerInteger>(int32_t(4)), nullptr});
    EXPECT_EQ(other->Count(), 4);
    // Explicit tagging wraps the integer as A1 03 02 01 05; implicit tagging replaces its tag with
    // primitive context tag 2, giving 82 01 06; a null object adds nothing.
    other->AddOptionalTagged(true, 1, std::make_shared<TDerInteger>(int32_t(5)));
    other->AddOptionalTagged(false, 2, std::make_shared<TDerInteger>(int32_t(6)));
    other->AddOptionalTagged(false, 3, nullptr);
    // The body is four 3-byte integers plus 5 and 3 bytes, 20 = 0x14.
    EXPECT_EQ(HexUpper(TDerSequence::FromVector(other)->GetEncoded()),
              "3014020101020102020103020104A1030201058201"
              "06");
}

}  // namespace
