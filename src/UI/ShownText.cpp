#include "UI/ShownText.h"

#include <QChar>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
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

// Characters of other categories that draw nothing either: those the standard marks as ignorable
// when drawn (the combining grapheme joiner, Hangul fillers, Khmer inherent vowels, Mongolian and
// other variation selectors, which select a form of the character before them and are drawn as
// nothing of their own, and the tag and reserved ranges), and the blank Braille pattern, an empty
// cell.
bool IsIgnorable(char32_t C) {
    return C == 0x034F || C == 0x115F || C == 0x1160 || C == 0x17B4 || C == 0x17B5 ||
           (C >= 0x180B && C <= 0x180F) || C == 0x2065 || C == 0x2800 || C == 0x3164 ||
           (C >= 0xFE00 && C <= 0xFE0F) || C == 0xFFA0 || (C >= 0xFFF0 && C <= 0xFFF8) ||
           (C >= 0xE0000 && C <= 0xE0FFF);
}

// Appends a code point as UTF-16, a pair of surrogates beyond the BMP. Built by hand: a decoder
// (QString::fromUcs4 among them) would take a leading U+FEFF for a byte-order mark and drop it.
void AppendCodePoint(QString& AText, char32_t ACodePoint) {
    if (ACodePoint < 0x10000) {
        AText += QChar(static_cast<char16_t>(ACodePoint));
    } else {
        AText += QChar(QChar::highSurrogate(ACodePoint));
        AText += QChar(QChar::lowSurrogate(ACodePoint));
    }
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

TShownText FromCodePoints(const std::string& ABytes, const std::vector<char32_t>& ACodePoints) {
    TShownText shown;
    shown.Copy = QByteArray(ABytes.data(), static_cast<qsizetype>(ABytes.size()));
    // A combining mark stacks on the character before it: at the start of the field that is
    // whatever the window drew before, and after an escape it is the escape's ">".
    bool afterEscape = true;
    for (const char32_t cp : ACodePoints) {
        QString character;
        AppendCodePoint(character, cp);
        const QChar::Category category = QChar::category(cp);
        const bool escape = DrawsNothing(cp) || (afterEscape && IsMark(category));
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
    shown.Copy = QByteArray(ABytes.data(), static_cast<qsizetype>(ABytes.size()));
    Append(shown, text, TShownKind::Escape);
    return shown;
}

// The field's text checked against a character set: AAllowed tells whether a code point may
// stand at a position, ALength (when not negative) how many code points the field must hold.
template <typename TAllowed>
TShownText Checked(const std::string& ABytes, TAllowed&& AAllowed, int ALength = -1) {
    std::vector<char32_t> codePoints;
    if (!DecodeUtf8(ABytes, codePoints)) {
        // Bytes that are no text hold no character of any set.
        TShownText shown = HexForm(ABytes);
        shown.Valid = false;
        return shown;
    }
    TShownText shown = FromCodePoints(ABytes, codePoints);
    if (ALength >= 0 && codePoints.size() != static_cast<size_t>(ALength)) shown.Valid = false;
    for (size_t i = 0; i < codePoints.size(); ++i)
        if (!AAllowed(i, codePoints[i])) shown.Valid = false;
    if (!shown.Valid)
        for (TShownKind& kind : shown.Kinds)
            if (kind == TShownKind::Text) kind = TShownKind::NotValid;
    return shown;
}

bool IsLowerHexDigit(char32_t C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'); }

}  // namespace

bool DrawsNothing(char32_t ACodePoint) {
    return IsHidden(QChar::category(ACodePoint)) || IsIgnorable(ACodePoint);
}

std::string LookalikeKey(const std::string& ATicker) {
    std::vector<char32_t> codePoints;
    // Bytes that are no text are shown in their hex form, and look like it.
    if (!DecodeUtf8(ATicker, codePoints)) return HexForm(ATicker).Plain.toStdString();
    QString drawn;
    for (const char32_t cp : codePoints)
        if (!DrawsNothing(cp) && QChar::category(cp) != QChar::Separator_Space)
            AppendCodePoint(drawn, cp);
    return drawn.toStdString();
}

TShownText TShownText::Own(const QString& AText, TShownKind AKind) {
    TShownText shown;
    shown.Copy = AText.toUtf8();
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
    return FromCodePoints(ABytes, codePoints);
}

TShownText ShownAddress(const std::string& ABytes) {
    return Checked(
        ABytes,
        [](size_t AIndex, char32_t C) {
            if (AIndex == 0) return C == '0';
            if (AIndex == 1) return C == 'x';
            return IsLowerHexDigit(C);
        },
        AddressLength);
}

TShownText ShownTicker(const std::string& ABytes) {
    if (ABytes.empty()) {
        // Drawn as something, or a button or row would stand there blank and unmarked.
        TShownText shown = TShownText::Own(QString::fromLatin1(EmptyTickerText), TShownKind::Escape);
        shown.Copy.clear();
        shown.Valid = false;
        return shown;
    }
    return Checked(ABytes, [](size_t, char32_t C) {
        return (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
    });
}

TShownText ShownTokenTicker(const std::string& ATicker, bool ADisagrees) {
    TShownText shown = ShownTicker(ATicker);
    if (!ADisagrees) return shown;
    shown.Valid = false;
    for (TShownKind& kind : shown.Kinds)
        if (kind == TShownKind::Text) kind = TShownKind::NotValid;
    return shown;
}

TShownText IDMark(Integer ATokenID) {
    return TShownText::Own(QStringLiteral(" #") + QString::number(ATokenID), TShownKind::Escape);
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

void DrawShownText(QPainter& APainter, const QRect& ABox, const TShownText& AText,
                   const QColor& AOwn, Qt::TextElideMode AElide, Qt::Alignment AAlign,
                   const QColor& AEscape, const QColor& ANotValid) {
    const QString& APlain = AText.Plain;
    const std::vector<TShownKind>& AKinds = AText.Kinds;
    if (ABox.width() <= 0 || APlain.isEmpty()) return;
    auto colourOf = [&](TShownKind AKind) {
        return AKind == TShownKind::Escape     ? AEscape
               : AKind == TShownKind::NotValid ? ANotValid
                                               : AOwn;
    };
    const QFontMetrics metrics(APainter.font());
    // The elided text is a head of the shown text, the ellipsis and a tail of it: each character
    // keeps the colour of its kind.
    std::vector<std::pair<QString, QColor>> runs;
    auto add = [&](const QString& APart, const QColor& AColor) {
        if (!runs.empty() && runs.back().second == AColor)
            runs.back().first += APart;
        else
            runs.emplace_back(APart, AColor);
    };
    auto addFrom = [&](qsizetype AFrom, qsizetype ACount) {
        for (qsizetype i = AFrom; i < AFrom + ACount && i < APlain.size(); ++i) {
            const size_t at = static_cast<size_t>(i);
            add(APlain.mid(i, 1), colourOf(at < AKinds.size() ? AKinds[at] : TShownKind::Text));
        }
    };
    int width = metrics.horizontalAdvance(APlain);
    if (width <= ABox.width()) {
        addFrom(0, APlain.size());
    } else {
        const QString elided = metrics.elidedText(APlain, AElide, ABox.width());
        const qsizetype dots = elided.indexOf(QChar(0x2026));
        if (dots < 0) {
            addFrom(0, elided.size());
        } else {
            addFrom(0, dots);
            add(QString(QChar(0x2026)), AOwn);
            const qsizetype tail = elided.size() - dots - 1;
            addFrom(APlain.size() - tail, tail);
        }
        width = metrics.horizontalAdvance(elided);
    }
    APainter.save();
    APainter.setClipRect(ABox, Qt::IntersectClip);
    int x = ABox.left();
    if (AAlign & Qt::AlignRight) x = ABox.right() + 1 - width;
    if (AAlign & Qt::AlignHCenter) x = ABox.left() + (ABox.width() - width) / 2;
    const int baseline = ABox.top() + (ABox.height() - metrics.height()) / 2 + metrics.ascent();
    for (const auto& [part, colour] : runs) {
        APainter.setPen(colour);
        APainter.drawText(QPoint(x, baseline), part);
        x += metrics.horizontalAdvance(part);
    }
    APainter.restore();
}

void DrawWholeText(QPainter& APainter, const QRect& ABox, const QString& AText,
                   Qt::Alignment AAlign) {
    if (ABox.width() <= 0 || AText.isEmpty()) return;
    APainter.save();
    QFont font = APainter.font();
    const int needed = QFontMetrics(font).horizontalAdvance(AText);
    if (needed > ABox.width()) {
        // Smaller until the whole text fits: a pixel size in proportion, then a step at a time.
        const qreal size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
        qreal scaled = size * ABox.width() / needed;
        auto setSize = [&](qreal ASize) {
            if (font.pixelSize() > 0)
                font.setPixelSize(std::max(1, static_cast<int>(ASize)));
            else
                font.setPointSizeF(std::max<qreal>(1, ASize));
        };
        setSize(scaled);
        while (scaled > 1 && QFontMetrics(font).horizontalAdvance(AText) > ABox.width()) {
            scaled -= 0.5;
            setSize(scaled);
        }
        APainter.setFont(font);
    }
    APainter.setClipRect(ABox, Qt::IntersectClip);
    APainter.drawText(ABox, AAlign | Qt::AlignVCenter | Qt::TextSingleLine, AText);
    APainter.restore();
}

void CopyStoredBytes(const QByteArray& ABytes) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    // The bytes as they are, never through a decoder: text that is no UTF-8, and a U+FEFF at
    // the start, reach the clipboard unchanged.
    auto* data = new QMimeData();
    data->setData(QStringLiteral("text/plain"), ABytes);
    clipboard->setMimeData(data);
}

QString PlainToolTip(const QString& AText) {
    if (!Qt::mightBeRichText(AText)) return AText;
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(AText.toHtmlEscaped());
}

QString ShownDateTimeText(TDateTime AValue) {
    int64_t ms = 0;
    if (!TryDateTimeToUnixMs(AValue, ms)) return QString::fromLatin1(InvalidDateText);
    // The stored value already is local time, so it is shown as it is, without a zone conversion.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}
