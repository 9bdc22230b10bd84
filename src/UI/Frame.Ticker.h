// One button of the explorer's ticker strip: the coin ("Varnel"), a token, or "Search results".
// Its Tag is the token ID (-1 for the coin and for "Search results"). Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include "UI/ShownText.h"

#include "Blockchain/Blockchain.BaseTypes.h"

class QLabel;

class TTickerFrame : public QWidget {
    Q_OBJECT
public:
    inline static const QString SearchResultsName = "Search results";
    inline static const QString VarnelName = "Varnel";

    inline static const QColor IdleFill{0xF3, 0xF3, 0xF3, 0xFF};      // #FFF3F3F3
    inline static const QColor Stroke{0x00, 0x00, 0x00, 0x2F};        // #2F000000
    inline static const QColor IdleText{0x00, 0x00, 0x00, 0xFD};      // #FD000000
    inline static const QColor SelectedFill{0x00, 0x72, 0xD5, 0xFF};  // #FF0072D5
    inline static const QColor HoverFill{0x48, 0x9F, 0xE5, 0xFF};     // #FF489FE5
    inline static const QColor LightText{0xFF, 0xFF, 0xFF, 0xFF};

    // Starts unselected; "Search results" starts hidden, as it shows only while selected.
    TTickerFrame(QWidget* AOwner, const QString& AName, Integer ATokenID);

    Integer Tag() const { return FTag; }
    QString GetTickerText() const;
    bool IsSelected() const { return FIsSelected; }
    // Selected: blue with white text; unselected: grey. "Search results" is visible exactly while
    // it is selected.
    void SetSelected(bool AIsSelected);
    // The window's own two buttons carry no token ID: a token whose ticker reads "Varnel" is
    // still a token.
    bool IsSearchResults() const { return FTag < 0 && GetTickerText() == SearchResultsName; }
    bool IsVarnel() const { return FTag < 0 && GetTickerText() == VarnelName; }
    // "Search results" and "Varnel" stand at the far left, before every token.
    bool IsAlignedLeft() const { return IsSearchResults() || IsVarnel(); }

    QColor Fill() const { return FFill; }
    QColor TextColor() const { return FText; }

    QWidget* RoundRect;
    QLabel* TickerText;

signals:
    void MouseDown(TTickerFrame* AFrame);

protected:
    void enterEvent(QEnterEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;

private:
    void SetColors(const QColor& AFill, const QColor& AText);

    Integer FTag;
    QString FName;  // the name given: a token's ticker key
    TShownText FShown;  // what the button shows
    bool FIsSelected = false;
    QColor FFill, FText;
};

// The strip's order among tokens: ordinal, case-sensitive comparison of the ticker texts
// (answers whether ALeft goes before ARight). The far-left buttons are kept in front by the strip.
bool CompareTickerFrames(const TTickerFrame* ALeft, const TTickerFrame* ARight);
