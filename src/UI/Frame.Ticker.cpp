#include "UI/Frame.Ticker.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

TTickerFrame::TTickerFrame(QWidget* AOwner, const std::string& ATicker, const Integer ATokenID)
    : QWidget(AOwner), FTag(ATokenID), FTicker(ATicker) {
    // A token's button shows its ticker with escapes, marked when it is not valid; the window's
    // own two buttons show their names.
    FBase = ATokenID >= 0 ? ShownTicker(ATicker) : TShownText::Own(QString::fromStdString(ATicker));
    FName = FBase.Plain;
    setObjectName("TickerItem" + QString(FName).remove(' '));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!FBase.Valid) setToolTip(QStringLiteral("Not a valid ticker"));
    UpdateShown();
    SetColors(IdleFill, IdleText);
    if (IsSearchResults()) setVisible(false);
}

void TTickerFrame::UpdateShown() {
    FShown = FBase;
    if (FMarked) FShown += IDMark(FTag);
    FWidth = -1;
    updateGeometry();
    update();
}

void TTickerFrame::SetMarked(bool AMarked) {
    if (AMarked == FMarked || FTag < 0) return;
    FMarked = AMarked;
    UpdateShown();
}

QSize TTickerFrame::sizeHint() const {
    if (FWidth < 0) FWidth = fontMetrics().horizontalAdvance(FShown.Plain) + 20;
    return {FWidth, Height};
}

void TTickerFrame::changeEvent(QEvent* AEvent) {
    // A style sheet's font arrives when the button is polished: it is measured again.
    if (AEvent->type() == QEvent::FontChange) {
        FWidth = -1;
        updateGeometry();
    }
    QWidget::changeEvent(AEvent);
}

void TTickerFrame::SetColors(const QColor& AFill, const QColor& AText) {
    FFill = AFill;
    FText = AText;
    update();
}

void TTickerFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, FFill);
    painter.setPen(QPen(Stroke, 1));
    painter.drawPath(path);
    painter.setFont(font());
    // Escapes and what is not valid keep colours of their own that read on the fill.
    const bool dark = FText == LightText;
    DrawShownText(painter, rect().adjusted(10, 0, -10, 0), FShown, FText, Qt::ElideRight,
                  Qt::AlignHCenter, dark ? EscapeOnDarkColor : EscapeColor,
                  dark ? NotValidOnDarkColor : NotValidColor);
}

void TTickerFrame::SetSelected(const bool AIsSelected) {
    FIsSelected = AIsSelected;
    if (AIsSelected)
        SetColors(SelectedFill, LightText);
    else
        SetColors(IdleFill, IdleText);
    if (IsSearchResults()) setVisible(AIsSelected);
}

void TTickerFrame::enterEvent(QEnterEvent* AEvent) {
    if (!FIsSelected) SetColors(HoverFill, LightText);
    QWidget::enterEvent(AEvent);
}

void TTickerFrame::leaveEvent(QEvent* AEvent) {
    if (!FIsSelected) SetColors(IdleFill, IdleText);
    QWidget::leaveEvent(AEvent);
}

void TTickerFrame::mousePressEvent(QMouseEvent* AEvent) {
    if (AEvent->button() == Qt::LeftButton) {
        emit MouseDown(this);
        return;
    }
    QWidget::mousePressEvent(AEvent);
}

bool CompareTickerFrames(const TTickerFrame* ALeft, const TTickerFrame* ARight) {
    // Ordinal: the bytes compared as numbers, whatever the locale; one ticker's tokens by ID.
    if (ALeft->TickerBytes() != ARight->TickerBytes())
        return ALeft->TickerBytes() < ARight->TickerBytes();
    return ALeft->Tag() < ARight->Tag();
}
