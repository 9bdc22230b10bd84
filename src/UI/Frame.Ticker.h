// One button of the explorer's ticker strip: the coin ("Varnel"), a token, or "Search results".
// Its Tag is the token ID (-1 for the coin and for "Search results"). One widget that draws
// itself (no child widgets, no style sheet of its own), so a strip of thousands of tokens stays
// cheap to build and to lay out. Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <string>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "UI/ShownText.h"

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
    static constexpr int Height = 32;

    // The window's own button (ATokenID -1, AName its name), or a token's: ATicker its ticker's
    // stored bytes. Starts unselected; "Search results" starts hidden, as it shows only while
    // selected.
    TTickerFrame(QWidget* AOwner, const std::string& ATicker, Integer ATokenID);

    Integer Tag() const { return FTag; }
    // The button's name: a token's ticker as shown (with its escapes, without the mark).
    QString GetTickerText() const { return FName; }
    // The ticker's stored bytes (the name's UTF-8 for the window's own buttons).
    const std::string& TickerBytes() const { return FTicker; }
    // What the button shows: the ticker, and the token's ID mark while it is Marked.
    const TShownText& Shown() const { return FShown; }
    // Another token (or the coin) has the same ticker: the button shows the token's ID after it.
    void SetMarked(bool AMarked);
    bool Marked() const { return FMarked; }
    bool IsSelected() const { return FIsSelected; }
    // Selected: blue with white text; unselected: grey. "Search results" is visible exactly while
    // it is selected.
    void SetSelected(bool AIsSelected);
    // The window's own two buttons carry no token ID: a token whose ticker reads "Varnel" is
    // still a token.
    bool IsSearchResults() const { return FTag < 0 && FName == SearchResultsName; }
    bool IsVarnel() const { return FTag < 0 && FName == VarnelName; }
    // "Search results" and "Varnel" stand at the far left, before every token.
    bool IsAlignedLeft() const { return IsSearchResults() || IsVarnel(); }

    QColor Fill() const { return FFill; }
    QColor TextColor() const { return FText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void MouseDown(TTickerFrame* AFrame);

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    void enterEvent(QEnterEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;

private:
    void SetColors(const QColor& AFill, const QColor& AText);
    void UpdateShown();

    Integer FTag;
    std::string FTicker;
    QString FName;
    TShownText FBase;   // the ticker (or name) without the mark
    TShownText FShown;  // what the button shows
    bool FMarked = false;
    bool FIsSelected = false;
    mutable int FWidth = -1;  // the width the text needs, measured on first use
    QColor FFill, FText;
};

// The strip's order among tokens: ordinal comparison of the tickers' bytes, then the token IDs
// (answers whether ALeft goes before ARight). The far-left buttons are kept in front by the strip.
bool CompareTickerFrames(const TTickerFrame* ALeft, const TTickerFrame* ARight);
