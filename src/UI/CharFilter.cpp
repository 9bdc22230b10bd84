/*
 * A QValidator that passes each character through FMap, drops those mapped to a null QChar and
 * enforces the length cap itself. Attach lifts the edit's own limit so that only this cap applies.
 * validate always answers Acceptable after rewriting the text and the cursor.
 */
#include "UI/CharFilter.h"

#include <QLineEdit>

#include <algorithm>

TCharFilter::TCharFilter(TMap AMap, int AMaxLength, QObject* AParent)
    : QValidator(AParent), FMap(std::move(AMap)), FMaxLength(std::max(0, AMaxLength)) {}

TCharFilter* TCharFilter::Attach(QLineEdit* AEdit, TMap AMap, int AMaxLength) {
    auto* filter = new TCharFilter(std::move(AMap), AMaxLength, AEdit);
    AEdit->setMaxLength(kNoLimit);
    AEdit->setValidator(filter);
    return filter;
}

TCharFilter::TMap TCharFilter::OneOf(const QString& AAllowed) {
    return [AAllowed](QChar AChar) { return AAllowed.contains(AChar) ? AChar : QChar(); };
}

TCharFilter::TMap TCharFilter::LettersAndDigits(bool AUpperCase) {
    return [AUpperCase](QChar AChar) {
        const QChar c = AUpperCase ? AChar.toUpper() : AChar;
        const bool kept =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        return kept ? c : QChar();
    };
}

TCharFilter::TMap TCharFilter::NoBlanks() {
    return [](QChar AChar) {
        return AChar.isSpace() || AChar.category() == QChar::Other_Control ? QChar() : AChar;
    };
}

QValidator::State TCharFilter::validate(QString& AInput, int& APos) const {
    QString kept;
    kept.reserve(AInput.size());
    // Counts only the kept characters before the cursor, so the cursor stays after the same
    // characters.
    int pos = 0;
    for (qsizetype i = 0; i < AInput.size(); ++i) {
        const QChar c = FMap(AInput[i]);
        if (c.isNull()) continue;
        kept += c;
        if (i < APos) ++pos;
    }
    if (kept.size() > FMaxLength) {
        // What was just typed or pasted ends at the cursor: its tail goes first, as the field's
        // own limit would cut it; then, should that not do, the end of the text.
        qsizetype excess = kept.size() - FMaxLength;
        // For example, with a limit of 5, "abcdefg" and pos 4, excess is 2, "cd" goes and pos
        // becomes 2. With pos 1, only "a" goes before the cursor, and then chop drops "g", which
        // gives "bcdef".
        const qsizetype beforeCursor = std::min<qsizetype>(excess, pos);
        kept.remove(pos - beforeCursor, beforeCursor);
        pos -= static_cast<int>(beforeCursor);
        excess -= beforeCursor;
        kept.chop(excess);
        pos = std::min(pos, static_cast<int>(kept.size()));
    }
    AInput = kept;
    APos = pos;
    return Acceptable;
}
