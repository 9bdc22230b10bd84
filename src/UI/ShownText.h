// How the window writes text and numbers that come from the chain, a node, the central node or
// the user: so that what the user sees is what is stored.
// - A text is never read as markup. Where the window mixes it with its own markup it is escaped.
// - Characters that draw nothing or change how their neighbours are drawn (format characters such
//   as bidirectional overrides and isolates or zero-width spaces, control characters, line and
//   paragraph separators, variation selectors and the other characters drawn as nothing, and
//   combining marks at the start of a field, where they would stack on whatever stands before
//   the field) are written as visible escapes, "<U+202E>".
// - A text that is not well-formed UTF-8 is written whole in hex, "<hex:5180...>".
// - Addresses and tickers outside their character sets are marked as not valid.
// - Amounts are written from their smallest units with integer arithmetic, every digit kept.
// - Every code point given is kept: a U+FEFF is a character like any other, never a byte-order mark.
// The text functions are pure functions of their arguments, safe to call from any thread; the
// drawing and the clipboard are the main thread's.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"

class QPainter;
class QRect;

// What a date or an amount that cannot be shown shows instead.
inline constexpr char InvalidDateText[] = "invalid date";
inline constexpr char InvalidAmountText[] = "invalid amount";
// What a balance that cannot be read (a token without its registration) shows instead of 0.
inline constexpr char UnknownBalanceText[] = "unknown";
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
    // The stored bytes, for the copy buttons: exactly what the record holds, whatever is shown.
    QByteArray Copy;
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

// Whether a character draws nothing where it stands (shown as its escape): format and control
// characters, line and paragraph separators, and the characters of other kinds that are drawn as
// nothing (variation selectors, the combining grapheme joiner, Hangul fillers, the blank Braille
// pattern, tags).
bool DrawsNothing(char32_t ACodePoint);
// What a ticker looks like drawn, for telling tokens apart: its characters less those that draw
// nothing and the blanks ("GOLD", "GOLD " and "GOLD" with a variation selector give "GOLD"), or
// its hex form when it is not UTF-8. Tokens whose tickers give the same, and a token whose ticker
// gives the coin's "QRV", are shown with their IDs.
std::string LookalikeKey(const std::string& ATicker);
// The coin's ticker: a token whose ticker looks like it is shown with its ID.
inline constexpr char CoinTicker[] = "QRV";

// A free text: names and descriptions.
TShownText ShownText(const std::string& ABytes);
// An address: "0x" and 40 lower-case hex digits. Any other length is not valid, also an address a
// result row cut to its capacity.
TShownText ShownAddress(const std::string& ABytes);
inline constexpr int AddressLength = 42;
// A ticker: upper-case letters "A" to "Z" and digits. An empty ticker shows as "<empty>" in the
// colour of the escapes (its copy stays empty) and is not valid.
TShownText ShownTicker(const std::string& ABytes);
inline constexpr char EmptyTickerText[] = "<empty>";
// A token's ticker (its registration's): not valid, whatever its characters, when the token's
// registry record names another ticker, so it never passes for the token that one names.
TShownText ShownTokenTicker(const std::string& ATicker, bool ADisagrees);
// What follows a ticker another token shares, wherever the window names the token: " #" and the
// token ID, in the colour of the escapes (no stored ticker has a blank or "#" and is valid).
TShownText IDMark(Integer ATokenID);


// AUnits smallest units with exactly ADecimals fraction digits and ASeparator as decimal mark
// ("-" before a negative amount); every digit comes from the integer.
QString ExactAmountText(Int64 AUnits, int ADecimals, QChar ASeparator);
// The same without trailing fraction zeros, and without the mark when no fraction is left.
QString TrimmedAmountText(Int64 AUnits, int ADecimals, QChar ASeparator);
// A value the record holds as a double: ADecimals fraction digits, or "invalid amount" when it is
// not finite.
QString DoubleAmountText(double AValue, int ADecimals, QChar ASeparator);

// Draws APlain (whose characters are of the kinds AKinds) within ABox, each character in the colour
// of its kind (AOwn for text), elided with AElide where the box is too narrow, and nothing outside
// the box: a combining mark or a tall character never reaches a neighbouring row.
// AEscape and ANotValid: the colours of those kinds (others on a dark background).
void DrawShownText(QPainter& APainter, const QRect& ABox, const TShownText& AText,
                   const QColor& AOwn, Qt::TextElideMode AElide,
                   Qt::Alignment AAlign = Qt::AlignLeft, const QColor& AEscape = EscapeColor,
                   const QColor& ANotValid = NotValidColor);
// Draws the window's own text (an amount) whole within ABox: where it is wider than the box, in a
// font made as much smaller as it needs, never cut or elided.
void DrawWholeText(QPainter& APainter, const QRect& ABox, const QString& AText,
                   Qt::Alignment AAlign = Qt::AlignLeft);

// Puts exactly ABytes on the clipboard as its plain text (also bytes that are no UTF-8).
void CopyStoredBytes(const QByteArray& ABytes);

// A tooltip that shows AText as it is: a text Qt would take for rich text is escaped.
QString PlainToolTip(const QString& AText);

// A stored time (days since 1899-12-30) as "dd.mm.yyyy hh:mm:ss", rounded to the millisecond; a
// time that is not finite or whose year is below 1 or above 9999 gives "invalid date".
QString ShownDateTimeText(TDateTime AValue);
