// The character filters of the input fields. A typed or pasted text keeps the characters its
// field allows and loses only the others: an address pasted with a blank or a line break around
// it keeps the address. (A plain validator judges a paste as one string and refuses it whole for
// a single character it does not allow.)
// Main thread only, like the fields it is attached to.
#pragma once

#include <QString>
#include <QValidator>

#include <functional>

class QLineEdit;

class TCharFilter : public QValidator {
    Q_OBJECT
public:
    // The character the field takes for AChar (itself, or its upper case), or a null QChar
    // when the field does not take it.
    using TMap = std::function<QChar(QChar)>;

    TCharFilter(TMap AMap, int AMaxLength, QObject* AParent = nullptr);

    // Filters AEdit and limits it to AMaxLength characters. The field's own length limit is
    // lifted: it would cut a paste before the filter has dropped the characters around it.
    static TCharFilter* Attach(QLineEdit* AEdit, TMap AMap, int AMaxLength = kNoLimit);

    // Keeps the characters of AAllowed.
    static TMap OneOf(const QString& AAllowed);
    // Keeps the Latin letters and the digits; with AUpperCase, letters are taken upper-cased.
    static TMap LettersAndDigits(bool AUpperCase = false);
    // Keeps every character but blanks (line breaks included) and control characters.
    static TMap NoBlanks();

    int MaxLength() const { return FMaxLength; }

    // Rewrites AInput to the characters the field takes, at most MaxLength of them (a longer
    // text loses what was inserted last: the characters just before the cursor), and moves
    // APos with it. Every text is acceptable once filtered.
    State validate(QString& AInput, int& APos) const override;

    static constexpr int kNoLimit = 32767;  // QLineEdit's own default

private:
    TMap FMap;
    int FMaxLength;
};
