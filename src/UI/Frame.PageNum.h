// One entry of the explorer's page strip: a page number, or a "..." gap. Its Tag is the number
// (-1 for a gap). Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

class TPageNumFrame : public QWidget {
    Q_OBJECT
public:
    inline static const QColor SelectedColor{0x42, 0x85, 0xF4, 0xFF};  // #FF4285F4
    inline static const QColor IdleColor{0x5A, 0x67, 0x73, 0xFF};      // #FF5A6773
    inline static const QColor HoverColor{0x32, 0x32, 0x32, 0xFF};     // #FF323232

    // ANumber below 1 makes a gap: not clickable, no hover. The frame's name counts the owner's
    // children, so every gap has a name of its own.
    TPageNumFrame(QWidget* AOwner, int ANumber, bool AIsSelected);

    int Tag() const { return FTag; }
    bool IsGap() const { return FTag < 1; }
    // The current page's colour, or the idle grey.
    void SetSelected(bool AIsSelected);
    QColor TextColor() const { return FColor; }

    QLabel* PageNumText;

signals:
    void Clicked(int ANumber);

protected:
    void enterEvent(QEnterEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;

private:
    void SetColor(const QColor& AColor);

    int FTag;
    QColor FColor;
};
