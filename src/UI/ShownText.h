// How the window writes text and numbers that come from the chain, a node, the central node or
// the user: so that what the user sees is what is stored.
// - A text is never read as markup. Where the window mixes it with its own markup it is escaped.
// - Characters that draw nothing or change how their neighbours are drawn (format characters such
//   as bidirectional overrides and isolates or zero-width spaces, control characters, line and
//   paragraph separators, and combining marks at the start of a field, where they would stack on
//   whatever stands before the field) are written as visible escapes, "<U+202E>".
// - A text that is not well-formed UTF-8 is written whole in hex, "<hex:5180...>".
// - Addresses and tickers outside their character sets are marked as not valid.
// - Amounts are written from their smallest units with integer arithmetic, every digit kept.
// Pure functions of their arguments: safe to call from any thread.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"

// What a date or an amount that cannot be shown shows instead.
inline constexpr char InvalidDateText[] = "invalid date";
inline constexpr char InvalidAmountText[] = "invalid amount";
// The colour of the escapes and the hex form, apart from the text around them.
inline const QColor EscapeColor{0x80, 0x3F, 0xC4, 0xFF};  // #FF803FC4
// The colour of an address or a ticker that is not valid.
inline const QColor NotValidColor{0xFC, 0x49, 0x49, 0xFF};  // #FFFC4949
// The two on a dark background (a selected ticker button).
inline const QColor EscapeOnDarkColor{0xFF, 0xE0, 0x8A, 0xFF};    // #FFFFE08A
inline const QColor NotValidOnDarkColor{0xFF, 0xC2, 0xC2, 0xFF};  // #FFFFC2C2

// What one character of a shown text is.
enum class TShownKind : uint8_t {
    Text,      // a character of the text, shown as it is
    Escape,    // part of an escape or of the hex form
    NotValid,  // a character of an address or a ticker that is not valid
};

struct TShownText {
    // The stored text, for the copy buttons: the text itself when it is UTF-8, otherwise the hex
    // form shown (the only lossless text of those bytes).
    QString Copy;
    // What the screen shows: the text with its escapes, or the hex form.
    QString Plain;
    // The kind of each UTF-16 unit of Plain.
    std::vector<TShownKind> Kinds;
    bool Hex = false;   // not UTF-8: Plain is the hex form
    bool Valid = true;  // within its character set (checked for addresses and tickers only)

    // The window's own text, shown as it is (or as AKind).
    static TShownText Own(const QString& AText, TShownKind AKind = TShownKind::Text);

    // Appends another text: Plain, Copy and Kinds follow each other.
    TShownText& operator+=(const TShownText& AOther);
    // True when Plain can be shown as it is, in the label's own colour.
    bool IsPlain() const;
    // True when Plain has no escape: a label can show it as plain text in one colour.
    bool HasNoEscapes() const;
    // Plain as rich text: every character escaped for HTML, the escapes in EscapeColor, the
    // characters of what is not valid in NotValidColor, blanks kept as they are.
    QString Html() const;
    // The same with other colours for escapes and for what is not valid (on a dark background).
    QString Html(const QColor& AEscape, const QColor& ANotValid) const;
    // The colour a character of that kind is drawn in (AText: the label's own colour).
    static QColor ColorOf(TShownKind AKind, const QColor& AText);
};

// A free text: names and descriptions.
TShownText ShownText(const std::string& ABytes);
// An address: "0x" and lower-case hex digits.
TShownText ShownAddress(const std::string& ABytes);
// A ticker: upper-case letters "A" to "Z" and digits.
TShownText ShownTicker(const std::string& ABytes);

// A ticker's bytes as a key of the window's lists and maps, and back: two different byte strings
// never share a key. UTF-8 is decoded; other bytes become their hex digits behind a lone
// surrogate, which no decoded text holds.
QString TickerKey(const std::string& ABytes);
std::string TickerKeyBytes(const QString& AKey);

// AUnits smallest units with exactly ADecimals fraction digits and ASeparator as decimal mark
// ("-" before a negative amount); every digit comes from the integer.
QString ExactAmountText(Int64 AUnits, int ADecimals, QChar ASeparator);
// The same without trailing fraction zeros, and without the mark when no fraction is left.
QString TrimmedAmountText(Int64 AUnits, int ADecimals, QChar ASeparator);
// A value the record holds as a double: ADecimals fraction digits, or "invalid amount" when it is
// not finite.
QString DoubleAmountText(double AValue, int ADecimals, QChar ASeparator);

// A tooltip that shows AText as it is: a text Qt would take for rich text is escaped.
QString PlainToolTip(const QString& AText);

// A stored time (days since 1899-12-30) as "dd.mm.yyyy hh:mm:ss", rounded to the millisecond; a
// time that is not finite or whose year is below 1 or above 9999 gives "invalid date".
QString ShownDateTimeText(TDateTime AValue);
