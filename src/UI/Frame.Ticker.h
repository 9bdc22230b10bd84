// The explorer's ticker strip: a button for the coin ("Varnel"), one per token, and one for
// "Search results". A button (TTickerFrame) is a small object of the strip (TTickerStrip), which
// lays the buttons out in a row and draws only those in view: a strip of ten thousand tokens
// costs a few hundred bytes a token, and adding one costs one insertion. Main thread only.
#pragma once

#include <QColor>
#include <QObject>
#include <QWidget>

#include <string>
#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "UI/ShownText.h"

class TTickerStrip;

// One button. Its Tag is the token ID (-1 for the coin and for "Search results").
class TTickerFrame : public QObject {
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

    // The window's own button (ATokenID -1, ATicker its name), or a token's (ATicker its ticker's
    // stored bytes), on AStrip, named "TickerItem" and its name without blanks. Starts unselected;
    // "Search results" starts hidden, as it shows only while selected. The strip lays it out once
    // it is inserted there.
    // ADisagrees: the token's registry record names another ticker than its registration's
    // (ATicker): the ticker is shown not valid.
    TTickerFrame(TTickerStrip* AStrip, const std::string& ATicker, Integer ATokenID,
                 bool ADisagrees = false);
    bool Disagrees() const { return FDisagrees; }
    // A token's ticker changed (its registration arrived): the button shows the new one, with its
    // mark as it is; the strip lays it out again. Nothing for the window's own buttons.
    void SetTicker(const std::string& ATicker, bool ADisagrees);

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
    // Selected: blue with white text; unselected: grey. "Search results" is shown exactly while
    // it is selected.
    void SetSelected(bool AIsSelected);
    // The window's own two buttons carry no token ID: a token whose ticker reads "Varnel" is
    // still a token.
    bool IsSearchResults() const { return FTag < 0 && FName == SearchResultsName; }
    bool IsVarnel() const { return FTag < 0 && FName == VarnelName; }
    // "Search results" and "Varnel" stand at the far left, before every token.
    bool IsAlignedLeft() const { return IsSearchResults() || IsVarnel(); }
    bool isHidden() const { return FHidden; }
    // "Not a valid ticker" for a ticker outside its character set.
    QString toolTip() const;

    QColor Fill() const { return FFill; }
    QColor TextColor() const { return FText; }
    // Where the button lies in its strip (empty while hidden or not laid out).
    QRect Rect() const;
    int x() const { return Rect().x(); }
    // Its width for the strip's font: the text and 10 pixels either side.
    int Width(const QFontMetrics& AMetrics) const;
    void Paint(QPainter& APainter, const QRect& ARect) const;
    // A press of the left button on it: MouseDown, and its strip's Pressed.
    void Press();

signals:
    void MouseDown(TTickerFrame* AFrame);

protected:
    // Hover: the strip sends Enter and Leave as the pointer moves over the buttons.
    bool event(QEvent* AEvent) override;

private:
    friend class TTickerStrip;  // measures the buttons again when its font changes
    void SetColors(const QColor& AFill, const QColor& AText);
    void Changed(bool AGeometry);
    // The ticker, what the button shows and its name.
    void Name(const std::string& ATicker, bool ADisagrees);

    TTickerStrip* FStrip;
    Integer FTag;
    bool FDisagrees = false;
    std::string FTicker;
    QString FName;
    TShownText FBase;   // the ticker (or name) without the mark
    TShownText FShown;  // what the button shows
    bool FMarked = false;
    bool FIsSelected = false;
    bool FHidden = false;
    mutable int FWidth = -1;  // measured on first use, again when the text changes
    QColor FFill, FText;
};

// The buttons in a row, 8 pixels apart, in the order they were inserted; hidden ones take no
// room. Only the buttons in view are drawn. A press on a button presses it; the pointer over one
// hovers it and shows its tooltip.
class TTickerStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int Spacing = 8;
    explicit TTickerStrip(QWidget* AParent = nullptr);

    void Insert(int AIndex, TTickerFrame* AFrame);
    // Takes a button out of the row (it stays the strip's child, for Insert to put back).
    void Remove(TTickerFrame* AFrame);
    // A button's place in the row, or -1.
    int IndexOf(const TTickerFrame* AFrame) const;
    int Count() const { return static_cast<int>(FFrames.size()); }
    // The button at APoint, or nullptr.
    TTickerFrame* FrameAt(const QPoint& APoint) const;
    QRect RectOf(const TTickerFrame* AFrame) const;
    // A button's looks or width changed.
    void FrameChanged(bool AGeometry);

signals:
    // One of the buttons was pressed (one connection for every button of the strip).
    void Pressed(TTickerFrame* AFrame);

public:
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    bool event(QEvent* AEvent) override;

private:
    // The left edge of every button, worked out again after a change.
    void Layout() const;
    void Hover(TTickerFrame* AFrame);

    std::vector<TTickerFrame*> FFrames;
    mutable std::vector<int> FLeft;  // FLeft[i]: button i's left edge; FLeft.back(): the width
    mutable bool FLaidOut = false;
    TTickerFrame* FHovered = nullptr;
};

// The strip's order among tokens: ordinal comparison of the tickers' bytes, then the token IDs
// (answers whether ALeft goes before ARight). The far-left buttons are kept in front by the strip.
bool CompareTickerFrames(const TTickerFrame* ALeft, const TTickerFrame* ARight);
