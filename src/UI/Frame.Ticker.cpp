#include "UI/Frame.Ticker.h"

#include <QLabel>
#include <QMouseEvent>

#include "UI/ShownText.h"

TTickerFrame::TTickerFrame(QWidget* AOwner, const QString& AName, const Integer ATokenID)
    : QWidget(AOwner), FTag(ATokenID) {
    setObjectName("TickerItem" + QString(AName).remove(' '));
    RoundRect = new QWidget(this);
    RoundRect->setObjectName("RoundRect");
    RoundRect->setAttribute(Qt::WA_StyledBackground);
    RoundRect->setCursor(Qt::PointingHandCursor);
    // A token's button shows its ticker with escapes, marked when it is not valid; the window's
    // own two buttons show their names.
    const TShownText shown =
        ATokenID >= 0 ? ShownTicker(TickerKeyBytes(AName)) : TShownText::Own(AName);
    FName = AName;
    FShown = shown;
    TickerText = new QLabel(RoundRect);
    TickerText->setTextFormat(shown.IsPlain() ? Qt::PlainText : Qt::RichText);
    TickerText->setText(shown.IsPlain() ? shown.Plain : shown.Html());
    if (!shown.Valid) setToolTip(QStringLiteral("Not a valid ticker"));
    TickerText->setObjectName("TickerText");
    TickerText->setAlignment(Qt::AlignCenter);
    // Mouse presses reach the frame, not the label.
    TickerText->setAttribute(Qt::WA_TransparentForMouseEvents);
    const int width = TickerText->fontMetrics().horizontalAdvance(shown.Plain) + 20;
    setFixedSize(width, 32);
    RoundRect->setGeometry(0, 0, width, 32);
    TickerText->setGeometry(0, 0, width, 32);
    SetColors(IdleFill, IdleText);
    if (IsSearchResults()) setVisible(false);
}

QString TTickerFrame::GetTickerText() const { return FName; }

void TTickerFrame::SetColors(const QColor& AFill, const QColor& AText) {
    FFill = AFill;
    FText = AText;
    // Escapes and what is not valid keep colours of their own that read on the fill.
    if (!FShown.IsPlain())
        TickerText->setText(AText == LightText
                                ? FShown.Html(EscapeOnDarkColor, NotValidOnDarkColor)
                                : FShown.Html());
    RoundRect->setStyleSheet(QString("QWidget#RoundRect { background: %1; border: 1px solid %2; "
                                     "border-radius: 8px; } QLabel { color: %3; }")
                                 .arg(AFill.name(QColor::HexArgb), Stroke.name(QColor::HexArgb),
                                      AText.name(QColor::HexArgb)));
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
    // Ordinal: UTF-16 code units compared as numbers, whatever the locale.
    return QString::compare(ALeft->GetTickerText(), ARight->GetTickerText(), Qt::CaseSensitive) < 0;
}
