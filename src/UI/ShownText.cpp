#include "UI/ShownText.h"

#include <QChar>
#include <QDateTime>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Decodes well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(const std::string& ABytes, std::vector<char32_t>& ACodePoints) {
    ACodePoints.clear();
    const size_t n = ABytes.size();
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(ABytes[k]); };
    while (i < n) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            ACodePoints.push_back(c);
            ++i;
            continue;
        }
        size_t len = 0;
        char32_t cp = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char b = byte(i + k);
            if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        ACodePoints.push_back(cp);
        i += len;
    }
    return true;
}

bool IsMark(QChar::Category ACategory) {
    return ACategory == QChar::Mark_NonSpacing || ACategory == QChar::Mark_SpacingCombining ||
           ACategory == QChar::Mark_Enclosing;
}

// Characters that draw nothing of their own, or reorder, join or break what stands around them.
bool IsHidden(QChar::Category ACategory) {
    return ACategory == QChar::Other_Format || ACategory == QChar::Other_Control ||
           ACategory == QChar::Separator_Line || ACategory == QChar::Separator_Paragraph;
}

void Append(TShownText& AShown, const QString& APart, TShownKind AKind) {
    AShown.Plain += APart;
    AShown.Kinds.insert(AShown.Kinds.end(), static_cast<size_t>(APart.size()), AKind);
}

QString EscapeOf(char32_t ACodePoint) {
    return QStringLiteral("<U+%1>")
        .arg(static_cast<uint>(ACodePoint), 4, 16, QLatin1Char('0'))
        .toUpper();
}

TShownText FromCodePoints(const std::vector<char32_t>& ACodePoints) {
    TShownText shown;
    // A combining mark stacks on the character before it: at the start of the field that is
    // whatever the window drew before, and after an escape it is the escape's ">".
    bool afterEscape = true;
    for (const char32_t cp : ACodePoints) {
        const QString character = QString::fromUcs4(&cp, 1);
        shown.Copy += character;
        const QChar::Category category = QChar::category(cp);
        const bool escape = IsHidden(category) || (afterEscape && IsMark(category));
        Append(shown, escape ? EscapeOf(cp) : character,
               escape ? TShownKind::Escape : TShownKind::Text);
        afterEscape = escape;
    }
    return shown;
}

TShownText HexForm(const std::string& ABytes) {
    TShownText shown;
    shown.Hex = true;
    QString text = QStringLiteral("<hex:");
    text += QString::fromLatin1(QByteArray(ABytes.data(), static_cast<qsizetype>(ABytes.size()))
                                    .toHex());
    text += '>';
    shown.Copy = text;
    Append(shown, text, TShownKind::Escape);
    return shown;
}

// The field's text checked against a character set: AAllowed tells whether a code point may
// stand at a position.
template <typename TAllowed>
TShownText Checked(const std::string& ABytes, TAllowed&& AAllowed) {
    std::vector<char32_t> codePoints;
    if (!DecodeUtf8(ABytes, codePoints)) {
        // Bytes that are no text hold no character of any set.
        TShownText shown = HexForm(ABytes);
        shown.Valid = false;
        return shown;
    }
    TShownText shown = FromCodePoints(codePoints);
    for (size_t i = 0; i < codePoints.size(); ++i)
        if (!AAllowed(i, codePoints[i])) shown.Valid = false;
    if (!shown.Valid)
        for (TShownKind& kind : shown.Kinds)
            if (kind == TShownKind::Text) kind = TShownKind::NotValid;
    return shown;
}

bool IsLowerHexDigit(char32_t C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'); }

}  // namespace

TShownText TShownText::Own(const QString& AText, TShownKind AKind) {
    TShownText shown;
    shown.Copy = AText;
    Append(shown, AText, AKind);
    return shown;
}

TShownText& TShownText::operator+=(const TShownText& AOther) {
    Copy += AOther.Copy;
    Plain += AOther.Plain;
    Kinds.insert(Kinds.end(), AOther.Kinds.begin(), AOther.Kinds.end());
    Hex = Hex || AOther.Hex;
    Valid = Valid && AOther.Valid;
    return *this;
}

bool TShownText::IsPlain() const {
    return std::all_of(Kinds.begin(), Kinds.end(),
                       [](TShownKind AKind) { return AKind == TShownKind::Text; });
}

bool TShownText::HasNoEscapes() const {
    return std::none_of(Kinds.begin(), Kinds.end(),
                        [](TShownKind AKind) { return AKind == TShownKind::Escape; });
}

QColor TShownText::ColorOf(TShownKind AKind, const QColor& AText) {
    switch (AKind) {
        case TShownKind::Escape:
            return EscapeColor;
        case TShownKind::NotValid:
            return NotValidColor;
        default:
            return AText;
    }
}

QString TShownText::Html() const { return Html(EscapeColor, NotValidColor); }

QString TShownText::Html(const QColor& AEscape, const QColor& ANotValid) const {
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap;\">");
    qsizetype start = 0;
    while (start < Plain.size()) {
        const TShownKind kind = Kinds[static_cast<size_t>(start)];
        qsizetype end = start;
        while (end < Plain.size() && Kinds[static_cast<size_t>(end)] == kind) ++end;
        const QString part = Plain.mid(start, end - start).toHtmlEscaped();
        if (kind == TShownKind::Text) {
            html += part;
        } else {
            html += QStringLiteral("<span style=\"color:%1;\">%2</span>")
                        .arg((kind == TShownKind::Escape ? AEscape : ANotValid).name(), part);
        }
        start = end;
    }
    html += QStringLiteral("</span>");
    return html;
}

TShownText ShownText(const std::string& ABytes) {
    std::vector<char32_t> codePoints;
    if (!DecodeUtf8(ABytes, codePoints)) return HexForm(ABytes);
    return FromCodePoints(codePoints);
}

TShownText ShownAddress(const std::string& ABytes) {
    return Checked(ABytes, [](size_t AIndex, char32_t C) {
        if (AIndex == 0) return C == '0';
        if (AIndex == 1) return C == 'x';
        return IsLowerHexDigit(C);
    });
}

TShownText ShownTicker(const std::string& ABytes) {
    return Checked(ABytes, [](size_t, char32_t C) {
        return (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
    });
}

QString TickerKey(const std::string& ABytes) {
    std::vector<char32_t> codePoints;
    if (DecodeUtf8(ABytes, codePoints))
        return QString::fromUcs4(codePoints.data(), static_cast<qsizetype>(codePoints.size()));
    return QChar(0xDC00) +
           QString::fromLatin1(
               QByteArray(ABytes.data(), static_cast<qsizetype>(ABytes.size())).toHex());
}

std::string TickerKeyBytes(const QString& AKey) {
    if (AKey.startsWith(QChar(0xDC00))) return QByteArray::fromHex(AKey.mid(1).toLatin1()).toStdString();
    return AKey.toStdString();
}

QString ExactAmountText(Int64 AUnits, int ADecimals, QChar ASeparator) {
    // The magnitude as unsigned, so the most negative amount has one too.
    const uint64_t magnitude =
        AUnits < 0 ? 0 - static_cast<uint64_t>(AUnits) : static_cast<uint64_t>(AUnits);
    QString digits = QString::number(magnitude);
    const int decimals = std::max(0, ADecimals);
    if (digits.size() <= decimals) digits.prepend(QString(decimals + 1 - digits.size(), '0'));
    if (decimals > 0) digits.insert(digits.size() - decimals, ASeparator);
    if (AUnits < 0) digits.prepend('-');
    return digits;
}

QString TrimmedAmountText(Int64 AUnits, int ADecimals, QChar ASeparator) {
    QString text = ExactAmountText(AUnits, ADecimals, ASeparator);
    if (ADecimals <= 0) return text;
    qsizetype end = text.size();
    while (text[end - 1] == '0') --end;
    if (text[end - 1] == ASeparator) --end;
    text.truncate(end);
    return text;
}

QString DoubleAmountText(double AValue, int ADecimals, QChar ASeparator) {
    if (!std::isfinite(AValue)) return QString::fromLatin1(InvalidAmountText);
    // QString::number writes "." whatever the locale and never groups digits.
    return QString::number(AValue, 'f', std::max(0, ADecimals)).replace('.', ASeparator);
}

QString PlainToolTip(const QString& AText) {
    if (!Qt::mightBeRichText(AText)) return AText;
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(AText.toHtmlEscaped());
}

QString ShownDateTimeText(TDateTime AValue) {
    // Days of 0001-01-01 and 10000-01-01 from 1899-12-30.
    constexpr double kFirstDay = -693593.0;
    constexpr double kEndDay = 2958466.0;
    constexpr double kUnixDay = 25569.0;
    constexpr double kMsPerDay = 86400000.0;
    if (!std::isfinite(AValue)) return QString::fromLatin1(InvalidDateText);
    // Rounded to the millisecond first, or 12:00:01 would come out a second short; the range is
    // checked on the rounded time, which is the one shown.
    const double ms = std::round((AValue - kUnixDay) * kMsPerDay);
    if (!(ms >= (kFirstDay - kUnixDay) * kMsPerDay && ms < (kEndDay - kUnixDay) * kMsPerDay))
        return QString::fromLatin1(InvalidDateText);
    // The stored value already is local time, so it is shown as it is, without a zone conversion.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC)
        .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}
