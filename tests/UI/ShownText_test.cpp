// How texts, amounts and dates from the chain are written for the screen, case by case: every
// expected text is written out here.
#include <gtest/gtest.h>

#include <QTextDocument>

#include <climits>
#include <limits>
#include <string>

#include "UI/ShownText.h"
#include "UITestSupport.h"

namespace {

// Each stored byte string goes through ShownText and is checked five ways: its shown plain form,
// whether it fell back to hex, that the copy is still the stored bytes, that there is one kind per
// shown UTF-16 unit, and that its rich form reads back unchanged.
TEST(ShownText, HiddenCharactersBecomeEscapesAndOtherBytesHex) {
    struct TCase {
        std::string Stored;
        QString Shown;
        bool Hex;
        const char* Why;
    };
    // Hidden code points are written as <U+XXXX> with at least four upper-case hex digits (U+E0001
    // takes five). A field that is not valid UTF-8 becomes hex as a whole, good bytes included:
    // "ab\xE2\x80" gives <hex:6162e280>, where 61 and 62 are the a and b.
    const TCase cases[] = {
        {"Token 7", "Token 7", false, "an ordinary text is shown as it is"},
        {"<b>x</b>", "<b>x</b>", false, "markup is text"},
        {"\xEF\xBB\xBF" "X", "<U+FEFF>X", false, "a byte-order mark at the start is kept and shown"},
        {std::string("a\0b", 3), "a<U+0000>b", false, "a NUL"},
        {"\xC2\x85" "x", "<U+0085>x", false, "a C1 control (next line)"},
        {"x\xE2\x80\xA8y", "x<U+2028>y", false, "a line separator"},
        {"x\xC2\xAD" "y", "x<U+00AD>y", false, "a soft hyphen (format character)"},
        {"\xE2\x81\xA6" "ab\xE2\x81\xA9", "<U+2066>ab<U+2069>", false, "left-to-right isolate"},
        {"e\xCC\x81", QString::fromUtf8("e\xCC\x81"), false,
         "a combining mark on a letter inside the field stays"},
        {"\xE2\x80\x8B\xCC\x81", "<U+200B><U+0301>", false,
         "a mark after an escape would stack on the escape"},
        {"\xF3\xA0\x80\x81" "x", "<U+E0001>x", false, "a format character beyond the BMP"},
        {"GOLD\xEF\xB8\x8F", "GOLD<U+FE0F>", false,
         "a variation selector after a letter draws nothing of its own"},
        {"x\xF3\xA0\x84\x80", "x<U+E0100>", false, "a variation selector beyond the BMP"},
        {"GOLD\xE3\x85\xA4", "GOLD<U+3164>", false, "a Hangul filler draws as a blank"},
        {"a\xCD\x8F" "b", "a<U+034F>b", false, "the combining grapheme joiner"},
        {"\xE2\xA0\x80", "<U+2800>", false, "the blank Braille pattern, an empty cell"},
        {"\xEF\xB8\x8F\xCC\x81", "<U+FE0F><U+0301>", false,
         "a mark after an escaped selector would stack on the escape"},
        {"a b\xE3\x80\x80" "c", QString::fromUtf8("a b\xE3\x80\x80" "c"), false,
         "blanks (here an ideographic space) are drawn as blanks"},
        {"\xC0\xAF", "<hex:c0af>", true, "an overlong form"},
        {"\xED\xA0\x80", "<hex:eda080>", true, "an encoded surrogate"},
        {"\xF4\x90\x80\x80", "<hex:f4908080>", true, "beyond U+10FFFF"},
        {"ab\xE2\x80", "<hex:6162e280>", true, "a character cut short"},
    };
    for (const TCase& c : cases) {
        const TShownText shown = ShownText(c.Stored);
        EXPECT_EQ(shown.Plain, c.Shown) << c.Why;
        EXPECT_EQ(shown.Hex, c.Hex) << c.Why;
        // The copy never follows the escapes or the hex, so copying a field always hands back
        // exactly the bytes the chain holds.
        EXPECT_EQ(shown.Copy, QByteArray(c.Stored.data(), qsizetype(c.Stored.size())))
            << c.Why << ": a copy is the stored bytes";
        // QString::size counts UTF-16 units, so a character beyond the BMP needs two kinds; a
        // mismatch would colour the wrong characters.
        EXPECT_EQ(shown.Kinds.size(), size_t(shown.Plain.size())) << c.Why;
        // The rich form reads back as exactly the plain form: nothing of the text became markup.
        QTextDocument document;
        // setHtml parses the rich form; if a stored "<b>" were left unescaped it would turn into
        // bold markup, and toPlainText would no longer match the plain form.
        document.setHtml(shown.Html());
        EXPECT_EQ(document.toPlainText(), c.Shown) << c.Why;
    }
}

// Tickers that look the same when drawn share their key: the tokens are then shown with their IDs.
TEST(ShownText, TickersThatLookAlikeWhenDrawnShareTheirKey) {
    const struct {
        std::string Ticker;
        std::string Key;
        const char* Why;
    } cases[] = {
        {"GOLD", "GOLD", "the ticker itself"},
        {"GOLD ", "GOLD", "a blank after it"},
        {" GOLD", "GOLD", "a blank before it"},
        {"GOLD\xC2\xA0", "GOLD", "a no-break space"},
        {"GOLD\xEF\xB8\x8F", "GOLD", "a variation selector"},
        {"GOLD\xE3\x85\xA4", "GOLD", "a Hangul filler"},
        {"\xEF\xBB\xBFGOLD", "GOLD", "a U+FEFF before it"},
        {"GO\xE2\x80\x8BLD", "GOLD", "a zero-width space inside it"},
        {"G\xE2\xA0\x80OLD", "GOLD", "a blank Braille pattern inside it"},
        {"QRV\xE3\x85\xA4", "QRV", "the coin's ticker and a filler"},
        {"G0LD", "G0LD", "a digit for a letter is drawn otherwise"},
        {"gold", "gold", "lower case is drawn otherwise"},
        {"GOLD\xCC\x81", "GOLD\xCC\x81", "a combining mark draws an accent"},
        {"GOLD\xFF", "<hex:474f4c44ff>", "bytes that are no UTF-8 show as hex"},
        {"", "", "an empty ticker"},
    };
    // The key drops blanks, selectors, fillers and zero-width characters wherever they stand, so
    // "GO\xE2\x80\x8BLD" gives GOLD. Digits, case and combining marks stay, because they change
    // what is drawn, and bytes that are not UTF-8 give the whole field's hex form.
    for (const auto& c : cases) EXPECT_EQ(LookalikeKey(c.Ticker), c.Key) << c.Why;
}

TEST(ShownText, AddressesAndTickersKeepToTheirCharacterSets) {
    struct TCase {
        std::string Stored;
        bool Address, Valid;
    };
    // By these cases an address is valid only as lower-case "0x" followed by exactly 40 lower-case
    // hex digits, and a ticker only as upper-case letters and digits; a single extra U+FEFF,
    // zero-width space or Cyrillic letter makes the field not valid.
    const TCase cases[] = {
        {"0x" + std::string(40, 'f'), true, true},  {"0x0123456789abcdef", true, false},
        {"0x" + std::string(39, 'a'), true, false}, {"0x" + std::string(41, 'a'), true, false},
        {"0x" + std::string(62, 'a'), true, false}, {"0x" + std::string(68, 'a'), true, false},
        {"0x" + std::string(40, 'a') + "\xEF\xBB\xBF", true, false},
        {"\xEF\xBB\xBF" "0x" + std::string(40, 'a'), true, false},
        {"0X0123", true, false},                    {"0xABCDEF", true, false},
        {"1x0123", true, false},                    {"0x01 23", true, false},
        {"0x\xE2\x80\x8B" "00", true, false},        {"0x\xFF", true, false},
        {"QRV", false, true},                       {"TK9Z", false, true},
        {"qrv", false, false},                      {"TK-1", false, false},
        {"\xE2\x80\xAE" "KOT", false, false},       {"\xD0\x9A\xD0\x9E", false, false},
    };
    for (const TCase& c : cases) {
        const TShownText shown = c.Address ? ShownAddress(c.Stored) : ShownTicker(c.Stored);
        EXPECT_EQ(shown.Valid, c.Valid) << c.Stored;
        // A field that is not valid must have no character drawn in the ordinary text colour: each
        // one is either an escape or marked not valid.
        for (const TShownKind kind : shown.Kinds)
            if (!c.Valid) EXPECT_NE(kind, TShownKind::Text) << c.Stored << ": drawn as not valid";
    }
}

TEST(ShownText, EveryCodePointIsKeptAByteOrderMarkToo) {
    // The code points shown and copied, written out: U+FEFF is a format character wherever it
    // stands, never dropped as a byte-order mark.
    struct TCase {
        std::string Stored;
        QString Shown;
        bool Ticker;
        const char* Why;
    };
    // Every case here lies outside its character set, so each is checked both for the code points
    // it keeps and for being not valid; the emoji ticker is kept whole, not escaped.
    const TCase cases[] = {
        {"\xEF\xBB\xBF" "GOLD", "<U+FEFF>GOLD", true, "a leading U+FEFF"},
        {"GO\xEF\xBB\xBF" "LD", "GO<U+FEFF>LD", true, "a U+FEFF inside"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF", "<U+FEFF><U+FEFF>", true, "two of them"},
        {"0x" + std::string(40, 'a') + "\xEF\xBB\xBF",
         QString::fromStdString("0x" + std::string(40, 'a')) + "<U+FEFF>", false,
         "an address ending in U+FEFF"},
        {"\xF0\x9F\x98\x80" "X", QString::fromUtf8("\xF0\x9F\x98\x80" "X"), true,
         "a character beyond the BMP"},
    };
    for (const TCase& c : cases) {
        const TShownText shown = c.Ticker ? ShownTicker(c.Stored) : ShownAddress(c.Stored);
        EXPECT_EQ(shown.Plain, c.Shown) << c.Why;
        EXPECT_FALSE(shown.Valid) << c.Why << ": not in its character set";
        EXPECT_EQ(shown.Copy, QByteArray(c.Stored.data(), qsizetype(c.Stored.size()))) << c.Why;
    }
    // A plain text starting with U+FEFF keeps it too.
    const TShownText text = ShownText("\xEF\xBB\xBF" "Name");
    EXPECT_EQ(text.Plain, "<U+FEFF>Name");
    // Three bytes of U+FEFF plus four of "Name" make 7, so a leading mark is not stripped from the
    // copy.
    EXPECT_EQ(text.Copy.size(), 7);
}

TEST(ShownText, TheIDMarkIsInTheColourOfTheEscapes) {
    // IDMark(3) appends " #3"; the first four characters keep the Text kind while the space, '#'
    // and '3' take the Escape kind, so the mark can't be mistaken for part of the ticker.
    TShownText gold = ShownTicker("GOLD");
    gold += IDMark(3);
    EXPECT_EQ(gold.Plain, "GOLD #3");
    for (qsizetype i = 0; i < gold.Plain.size(); ++i)
        EXPECT_EQ(gold.Kinds[size_t(i)], i < 4 ? TShownKind::Text : TShownKind::Escape) << i;
    // A stored ticker that reads the same is not valid: never the mark's colour.
    const TShownText lookalike = ShownTicker("GOLD #3");
    // The same seven characters stored on the chain contain a space and '#', which are outside the
    // ticker set, so every character is NotValid and none can pass as the mark.
    EXPECT_EQ(lookalike.Plain, "GOLD #3");
    EXPECT_FALSE(lookalike.Valid);
    for (const TShownKind kind : lookalike.Kinds) EXPECT_EQ(kind, TShownKind::NotValid);
}

TEST(ShownText, AmountsAreWrittenFromTheirUnits) {
    struct TCase {
        Int64 Units;
        int Decimals;
        const char *Exact, *Trimmed;
    };
    // An amount is its integer units divided by ten to the power of Decimals, done on digits
    // rather than doubles: 150000000 with 8 decimals gives 1.50000000, trimmed to 1.5, and 0 trims
    // to plain 0. 9007199254740993 is 2^53+1, which a double cannot hold, and INT64_MIN has no
    // positive Int64 counterpart.
    const TCase cases[] = {
        {0, 8, "0.00000000", "0"},
        {1, 8, "0.00000001", "0.00000001"},
        {150000000, 8, "1.50000000", "1.5"},
        {100000000, 8, "1.00000000", "1"},
        {-5, 1, "-0.5", "-0.5"},
        {123, 0, "123", "123"},
        {9007199254740993, 0, "9007199254740993", "9007199254740993"},
        {9007199254740993, 8, "90071992.54740993", "90071992.54740993"},
        {INT64_MAX, 18, "9.223372036854775807", "9.223372036854775807"},
        {INT64_MAX, 20, "0.09223372036854775807", "0.09223372036854775807"},
        {INT64_MIN, 0, "-9223372036854775808", "-9223372036854775808"},
        {INT64_MIN, 8, "-92233720368.54775808", "-92233720368.54775808"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ExactAmountText(c.Units, c.Decimals, '.'), c.Exact) << c.Units;
        EXPECT_EQ(TrimmedAmountText(c.Units, c.Decimals, '.'), c.Trimmed) << c.Units;
    }
    // The separator passed in is used only between the whole and fractional parts.
    EXPECT_EQ(ExactAmountText(150000000, 8, ','), "1,50000000");
    EXPECT_EQ(DoubleAmountText(1.5, 2, '.'), "1.50");
    // NaN and both infinities give a fixed text instead of digits.
    EXPECT_EQ(DoubleAmountText(std::numeric_limits<double>::quiet_NaN(), 8, '.'), "invalid amount");
    EXPECT_EQ(DoubleAmountText(std::numeric_limits<double>::infinity(), 8, '.'), "invalid amount");
    EXPECT_EQ(DoubleAmountText(-std::numeric_limits<double>::infinity(), 0, '.'),
              "invalid amount");
}

TEST(ShownText, DatesOutsideTheYears1To9999AreNotShown) {
    struct TCase {
        TDateTime Stored;
        const char* Shown;
        const char* Why;
    };
    // A stored date counts whole days, with the fraction as the time of day, so 45000.5 is noon.
    // The results show seconds are rounded before the year range is checked: 86399.9996 seconds
    // into the last day of 9999 rounds into year 10000 and is rejected.
    const TCase cases[] = {
        {45000.5, "15.03.2023 12:00:00", "an ordinary date"},
        {-693593.0, "01.01.0001 00:00:00", "the first moment of year 1"},
        {2958465.0 + 86399.0 / 86400.0, "31.12.9999 23:59:59", "the last second of year 9999"},
        {-693594.0, "invalid date", "year 0"},
        {2958466.0, "invalid date", "year 10000"},
        {2958465.0 + 86399.9996 / 86400.0, "invalid date", "rounds to year 10000"},
        {-1e300, "invalid date", "far before"},
        {1e300, "invalid date", "far after"},
        {std::numeric_limits<double>::quiet_NaN(), "invalid date", "not a number"},
        {std::numeric_limits<double>::infinity(), "invalid date", "infinite"},
        {-std::numeric_limits<double>::infinity(), "invalid date", "minus infinite"},
    };
    for (const TCase& c : cases) EXPECT_EQ(ShownDateTimeText(c.Stored), c.Shown) << c.Why;
}

// PlainToolTip escapes its text, so a tooltip holding "<b>bold</b>" shows those characters rather
// than bold text, while text without markup comes back unchanged.
TEST(ShownText, TooltipsShowTheirTextAsItIs) {
    TestApp();
    EXPECT_EQ(PlainToolTip("ab12"), "ab12");
    const QString markup = "<b>bold</b>";
    QTextDocument document;
    document.setHtml(PlainToolTip(markup));
    EXPECT_EQ(document.toPlainText(), markup);
}

}  // namespace
