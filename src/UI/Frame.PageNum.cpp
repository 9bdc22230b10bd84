/*
 * Builds one page-strip entry as a fixed-size widget around a centred plain-text label, and keeps
 * its text colour in step with selection and hover. The colour lives in FColor and the label's
 * style sheet together, and both are set only through SetColor, so the hover handlers can tell the
 * current page from an idle number by comparing FColor. A left press on a number emits Clicked
 * with its tag.
 */
#include "UI/Frame.PageNum.h"

#include <QLabel>
#include <QMouseEvent>

TPageNumFrame::TPageNumFrame(QWidget* AOwner, const int ANumber, const bool AIsSelected)
    : QWidget(nullptr), FTag(ANumber) {
    // Named before it joins the owner, so the count is that of the frames made before it.
    const int childCount = AOwner ? static_cast<int>(AOwner->children().size()) : 0;
    setParent(AOwner);
    PageNumText = new QLabel(this);
    PageNumText->setTextFormat(Qt::PlainText);
    PageNumText->setObjectName("PageNumText");
    PageNumText->setAlignment(Qt::AlignCenter);
    if (IsGap()) {
        PageNumText->setText("...");
        setObjectName(QString("Ellipsis%1").arg(childCount));
    } else {
        PageNumText->setText(QString::number(ANumber));
        setObjectName(QString("TickerItem%1").arg(ANumber));
        setCursor(Qt::PointingHandCursor);
    }
    SetColor(AIsSelected && !IsGap() ? SelectedColor : IdleColor);
    // The width is the text's advance plus 10, so "..." or a number of any length gets 5 pixels
    // either side; the height is fixed at 28.
    const int width = PageNumText->fontMetrics().horizontalAdvance(PageNumText->text()) + 10;
    setFixedSize(width, 28);
    PageNumText->setGeometry(0, 0, width, 28);
}

void TPageNumFrame::SetColor(const QColor& AColor) {
    FColor = AColor;
    PageNumText->setStyleSheet("color: " + AColor.name(QColor::HexArgb));
}

void TPageNumFrame::SetSelected(const bool AIsSelected) {
    SetColor(AIsSelected && !IsGap() ? SelectedColor : IdleColor);
}

void TPageNumFrame::enterEvent(QEnterEvent* AEvent) {
    // Only a grey number lights up; the current page keeps its colour.
    if (!IsGap() && FColor == IdleColor) SetColor(HoverColor);
    QWidget::enterEvent(AEvent);
}

void TPageNumFrame::leaveEvent(QEvent* AEvent) {
    if (!IsGap() && FColor == HoverColor) SetColor(IdleColor);
    QWidget::leaveEvent(AEvent);
}

void TPageNumFrame::mousePressEvent(QMouseEvent* AEvent) {
    // A gap, and a press of any other button, go on to QWidget.
    if (!IsGap() && AEvent->button() == Qt::LeftButton) {
        emit Clicked(FTag);
        return;
    }
    QWidget::mousePressEvent(AEvent);
}
