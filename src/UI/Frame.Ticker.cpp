/*
 * Implements ticker buttons as plain QObjects with no window of their own: each holds its texts,
 * colours and a cached width, and reports every change through Changed to its strip, which alone
 * lays them out, paints them and routes the mouse. The strip keeps the left edges in FLeft,
 * rebuilt by Layout only after FrameChanged(true) clears FLaidOut; painting, hit-testing and
 * tooltips search that array by position. Hover reaches a button as Enter and Leave events the
 * strip sends, and a press goes through Press to both the button's MouseDown and the strip's
 * Pressed.
 */
#include "UI/Frame.Ticker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

// ---- one button ----------------------------------------------------------------

TTickerFrame::TTickerFrame(TTickerStrip* AStrip, const std::string& ATicker, const Integer ATokenID,
                           bool ADisagrees)
    : QObject(AStrip), FStrip(AStrip), FTag(ATokenID) {
    Name(ATicker, ADisagrees);
    FFill = IdleFill;
    FText = IdleText;
    FHidden = IsSearchResults();
}

void TTickerFrame::Name(const std::string& ATicker, bool ADisagrees) {
    FTicker = ATicker;
    FDisagrees = ADisagrees;
    // A token's button shows its ticker with escapes, marked when it is not valid; the window's
    // own two buttons show their names.
    FBase = FTag >= 0 ? ShownTokenTicker(ATicker, ADisagrees)
                      : TShownText::Own(QString::fromStdString(ATicker));
    // FName comes from FBase, before the mark, so the object name and IsSearchResults and IsVarnel
    // never see the ID mark.
    FName = FBase.Plain;
    FShown = FBase;
    if (FMarked) FShown += IDMark(FTag);
    // A new text drops the cached width; Width measures again on its next use.
    FWidth = -1;
    setObjectName("TickerItem" + QString(FName).remove(' '));
}

void TTickerFrame::SetTicker(const std::string& ATicker, bool ADisagrees) {
    // The window's own buttons (negative tag) keep their names, and an unchanged ticker and flag
    // skip the new layout.
    if (FTag < 0 || (ATicker == FTicker && ADisagrees == FDisagrees)) return;
    Name(ATicker, ADisagrees);
    Changed(true);
}

QString TTickerFrame::toolTip() const {
    return FBase.Valid ? QString() : QStringLiteral("Not a valid ticker");
}

void TTickerFrame::SetMarked(bool AMarked) {
    if (AMarked == FMarked || FTag < 0) return;
    FMarked = AMarked;
    FShown = FBase;
    if (FMarked) FShown += IDMark(FTag);
    FWidth = -1;
    Changed(true);
}

int TTickerFrame::Width(const QFontMetrics& AMetrics) const {
    // Measured with the strip's metrics on first use: a text 40 pixels wide gives 60. The strip's
    // changeEvent resets FWidth after a font change.
    if (FWidth < 0) FWidth = AMetrics.horizontalAdvance(FShown.Plain) + 20;
    return FWidth;
}

void TTickerFrame::Press() {
    emit MouseDown(this);
    if (FStrip) emit FStrip->Pressed(this);
}

QRect TTickerFrame::Rect() const { return FStrip ? FStrip->RectOf(this) : QRect(); }

void TTickerFrame::Changed(bool AGeometry) {
    if (FStrip) FStrip->FrameChanged(AGeometry);
}

void TTickerFrame::SetColors(const QColor& AFill, const QColor& AText) {
    // Only the colours changed, so Changed(false) repaints without a new layout.
    if (AFill == FFill && AText == FText) return;
    FFill = AFill;
    FText = AText;
    Changed(false);
}

void TTickerFrame::SetSelected(const bool AIsSelected) {
    FIsSelected = AIsSelected;
    if (AIsSelected)
        SetColors(SelectedFill, LightText);
    else
        SetColors(IdleFill, IdleText);
    // FHidden equal to AIsSelected means visibility disagrees with selection; flipping it changes
    // the row's widths, hence Changed(true).
    if (IsSearchResults() && FHidden == AIsSelected) {
        FHidden = !AIsSelected;
        Changed(true);
    }
}

bool TTickerFrame::event(QEvent* AEvent) {
    if (AEvent->type() == QEvent::Enter) {
        // A selected button keeps its blue under the pointer; Enter and Leave are taken here, as
        // the strip sends them itself.
        if (!FIsSelected) SetColors(HoverFill, LightText);
        return true;
    }
    if (AEvent->type() == QEvent::Leave) {
        if (!FIsSelected) SetColors(IdleFill, IdleText);
        return true;
    }
    return QObject::event(AEvent);
}

void TTickerFrame::Paint(QPainter& APainter, const QRect& ARect) const {
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half a pixel so the antialiased 1-pixel stroke lies on whole pixels inside ARect.
    path.addRoundedRect(QRectF(ARect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    APainter.fillPath(path, FFill);
    APainter.setPen(QPen(Stroke, 1));
    APainter.drawPath(path);
    // Escapes and what is not valid keep colours of their own that read on the fill.
    const bool dark = FText == LightText;
    DrawShownText(APainter, ARect.adjusted(10, 0, -10, 0), FShown, FText, Qt::ElideRight,
                  Qt::AlignHCenter, dark ? EscapeOnDarkColor : EscapeColor,
                  dark ? NotValidOnDarkColor : NotValidColor);
    APainter.restore();
}

bool CompareTickerFrames(const TTickerFrame* ALeft, const TTickerFrame* ARight) {
    // Ordinal: the bytes compared as numbers, whatever the locale; one ticker's tokens by ID.
    if (ALeft->TickerBytes() != ARight->TickerBytes())
        return ALeft->TickerBytes() < ARight->TickerBytes();
    return ALeft->Tag() < ARight->Tag();
}

// ---- the strip -----------------------------------------------------------------

TTickerStrip::TTickerStrip(QWidget* AParent) : QWidget(AParent) {
    // Mouse tracking makes mouseMoveEvent arrive with no mouse button held, which hover needs.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void TTickerStrip::Insert(int AIndex, TTickerFrame* AFrame) {
    // An out-of-range index is clamped: -1 inserts at the front, a large value at the end.
    AIndex = std::clamp(AIndex, 0, Count());
    FFrames.insert(FFrames.begin() + AIndex, AFrame);
    FrameChanged(true);
}

void TTickerStrip::Remove(TTickerFrame* AFrame) {
    const auto at = std::find(FFrames.begin(), FFrames.end(), AFrame);
    if (at == FFrames.end()) return;
    FFrames.erase(at);
    // The hover is forgotten so no Leave is later sent to a button out of the row.
    if (FHovered == AFrame) FHovered = nullptr;
    FrameChanged(true);
}

int TTickerStrip::IndexOf(const TTickerFrame* AFrame) const {
    const auto at = std::find(FFrames.begin(), FFrames.end(), AFrame);
    return at == FFrames.end() ? -1 : static_cast<int>(at - FFrames.begin());
}

void TTickerStrip::Layout() const {
    if (FLaidOut) return;
    const QFontMetrics metrics = fontMetrics();
    // One entry more than there are buttons: the last holds the row's width.
    FLeft.resize(FFrames.size() + 1);
    int x = 0;
    for (size_t i = 0; i < FFrames.size(); ++i) {
        // A hidden button gets the same left edge as the next one and takes no room: widths 50,
        // hidden, 30 give edges 0, 58, 58 and a row width of 88.
        FLeft[i] = x;
        if (!FFrames[i]->isHidden()) x += FFrames[i]->Width(metrics) + Spacing;
    }
    // The spacing after the last visible button is dropped; no visible button gives 0.
    FLeft.back() = x > 0 ? x - Spacing : 0;
    FLaidOut = true;
}

QRect TTickerStrip::RectOf(const TTickerFrame* AFrame) const {
    if (AFrame->isHidden()) return {};
    Layout();
    // Linear: for tests and the rare look-up; the paint and the pointer search by position.
    for (size_t i = 0; i < FFrames.size(); ++i)
        if (FFrames[i] == AFrame)
            return {FLeft[i], 0, AFrame->Width(fontMetrics()), TTickerFrame::Height};
    return {};
}

TTickerFrame* TTickerStrip::FrameAt(const QPoint& APoint) const {
    // Off the strip's height, or with no buttons, nothing is hit and Layout is skipped.
    if (APoint.y() < 0 || APoint.y() >= TTickerFrame::Height || FFrames.empty()) return nullptr;
    Layout();
    // The last button whose left edge is at or before the point.
    const auto after = std::upper_bound(FLeft.begin(), FLeft.end() - 1, APoint.x());
    for (auto i = static_cast<ptrdiff_t>(after - FLeft.begin()) - 1; i >= 0; --i) {
        TTickerFrame* frame = FFrames[static_cast<size_t>(i)];
        if (frame->isHidden()) continue;
        // Only the button's own width counts: a point in the 8-pixel gap after it hits nothing.
        return APoint.x() < FLeft[static_cast<size_t>(i)] + frame->Width(fontMetrics()) ? frame
                                                                                       : nullptr;
    }
    return nullptr;
}

void TTickerStrip::FrameChanged(bool AGeometry) {
    if (AGeometry) {
        // Only a change of width or visibility drops the edges and tells the layout the size hint
        // changed; every change repaints.
        FLaidOut = false;
        updateGeometry();
    }
    update();
}

QSize TTickerStrip::sizeHint() const {
    Layout();
    return {FLeft.empty() ? 0 : FLeft.back(), TTickerFrame::Height};
}

void TTickerStrip::paintEvent(QPaintEvent* AEvent) {
    Layout();
    QPainter painter(this);
    painter.setFont(font());
    const QRect exposed = AEvent->rect();
    const QFontMetrics metrics = fontMetrics();
    // From the last button that starts left of the exposed part to the first past it.
    auto first = std::upper_bound(FLeft.begin(), FLeft.end() - 1, exposed.left());
    // One back from the first edge right of the exposed left is the button that may overlap it;
    // the loop stops at the first button starting right of the exposed part.
    size_t i = first == FLeft.begin() ? 0 : static_cast<size_t>(first - FLeft.begin()) - 1;
    for (; i < FFrames.size() && FLeft[i] <= exposed.right(); ++i) {
        const TTickerFrame* frame = FFrames[i];
        if (frame->isHidden()) continue;
        frame->Paint(painter, QRect(FLeft[i], 0, frame->Width(metrics), TTickerFrame::Height));
    }
}

void TTickerStrip::Hover(TTickerFrame* AFrame) {
    if (AFrame == FHovered) return;
    if (FHovered) {
        // Leave goes to the old button before Enter to the new, so at most one button shows the
        // hover colours.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(FHovered, &leave);
    }
    FHovered = AFrame;
    if (FHovered) {
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(FHovered, &enter);
    }
    // The strip's cursor stands in for the buttons', which have no widgets of their own.
    setCursor(FHovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TTickerStrip::mousePressEvent(QMouseEvent* AEvent) {
    if (AEvent->button() == Qt::LeftButton) {
        // A press off every button goes on to QWidget.
        if (TTickerFrame* frame = FrameAt(AEvent->position().toPoint())) {
            frame->Press();
            return;
        }
    }
    QWidget::mousePressEvent(AEvent);
}

void TTickerStrip::mouseMoveEvent(QMouseEvent* AEvent) {
    Hover(FrameAt(AEvent->position().toPoint()));
    QWidget::mouseMoveEvent(AEvent);
}

void TTickerStrip::leaveEvent(QEvent* AEvent) {
    // Leaving the strip ends any hover.
    Hover(nullptr);
    QWidget::leaveEvent(AEvent);
}

void TTickerStrip::changeEvent(QEvent* AEvent) {
    // A style sheet's font arrives when the strip is polished: every button is measured again.
    if (AEvent->type() == QEvent::FontChange) {
        // Reached through the friend declaration: every cached width is dropped before the new
        // layout.
        for (TTickerFrame* frame : FFrames) frame->FWidth = -1;
        FrameChanged(true);
    }
    QWidget::changeEvent(AEvent);
}

bool TTickerStrip::event(QEvent* AEvent) {
    if (AEvent->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(AEvent);
        const TTickerFrame* frame = FrameAt(help->pos());
        // The button's rect keeps the tip up only while the pointer stays on that button; with no
        // tooltip at the point, any tip shown is hidden.
        if (frame && !frame->toolTip().isEmpty())
            QToolTip::showText(help->globalPos(), frame->toolTip(), this, frame->Rect());
        else
            QToolTip::hideText();
        // The event is taken either way, so QWidget shows no tooltip of the strip's own.
        return true;
    }
    return QWidget::event(AEvent);
}
