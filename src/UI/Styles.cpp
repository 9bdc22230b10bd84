/*
 * Holds the small painted widgets and event filters the windows share, and the common style sheet.
 * TPathIcon strokes a path drawn in a 24-unit box, scaled to its size. TBusyIndicator turns an arc
 * on a 40 ms timer. TCopyLayoutHandlers and TTokenItemHandlers are event filters that only track
 * hover and press. The first recolours the first TPathIcon child of a watched widget. The second
 * stores the hot and pressed rows as dynamic properties on the list, which ItemColour reads while
 * painting. Both filters return false, so the watched widgets still receive every event.
 */
#include "UI/Styles.h"

#include <QAbstractItemView>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

// QPointer sets itself to null when the form it points at is destroyed, so callers must check it
// before use.
QPointer<TStylesForm> StylesForm;

// ---- TPathIcon ---------------------------------------------------------------

TPathIcon::TPathIcon(const QPainterPath& APath, QWidget* AParent) : QWidget(AParent), FPath(APath) {
    // Mouse events pass through to the widget underneath, so a copy layout beneath the icon still
    // gets its hover and press events.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The path coordinates use the same 24 by 24 box, so the icon draws at scale 1.
    setFixedSize(24, 24);
}

void TPathIcon::SetColor(const QColor& AColor) {
    // The filters call this on every enter, press and release, so an unchanged colour skips the
    // repaint.
    if (FColor == AColor) return;
    FColor = AColor;
    update();
}

void TPathIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling by the smaller side keeps the icon square: a 36 by 48 widget gives a scale of 1.5.
    const qreal scale = qMin(width(), height()) / 24.0;
    p.scale(scale, scale);
    // The 1.6 pen width is in path units and scales with the path.
    p.setPen(QPen(FColor, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(FPath);
}

// Four cubic curves trace the eye outline from the left point (2,12) over the top to (22,12) and
// back along the bottom. A circle of radius 3.2 at the centre is the pupil.
QPainterPath TPathIcon::EyePath() {
    QPainterPath path;
    path.moveTo(2, 12);
    path.cubicTo(5, 6, 9, 5, 12, 5);
    path.cubicTo(15, 5, 19, 6, 22, 12);
    path.cubicTo(19, 18, 15, 19, 12, 19);
    path.cubicTo(9, 19, 5, 18, 2, 12);
    path.closeSubpath();
    path.addEllipse(QPointF(12, 12), 3.2, 3.2);
    return path;
}

// The front sheet is a rounded 12 by 13 rectangle at (8,8). The back sheet is an open line from
// (16,5) round the upper-left corner to (6,17), so it reads as lying behind the front one.
QPainterPath TPathIcon::CopyPath() {
    QPainterPath path;
    path.addRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
    path.moveTo(16, 5);
    path.lineTo(16, 4.5);
    path.cubicTo(16, 3.6, 15.4, 3, 14.5, 3);
    path.lineTo(5.5, 3);
    path.cubicTo(4.6, 3, 4, 3.6, 4, 4.5);
    path.lineTo(4, 15.5);
    path.cubicTo(4, 16.4, 4.6, 17, 5.5, 17);
    path.lineTo(6, 17);
    return path;
}

// ---- TBusyIndicator ------------------------------------------------------------

TBusyIndicator::TBusyIndicator(QWidget* AParent) : QWidget(AParent), FTimer(new QTimer(this)) {
    // At 40 ms per tick and 30 degrees per step, the arc takes 12 ticks for a full turn, one turn
    // every 480 ms.
    FTimer->setInterval(40);
    connect(FTimer, &QTimer::timeout, this, [this] {
        // The modulo keeps the angle in 0 to 330.
        FAngle = (FAngle + 30) % 360;
        update();
    });
    setFixedSize(sizeHint());
    // Starts hidden; Start shows it and Stop hides it again.
    hide();
}

void TBusyIndicator::Start() {
    show();
    FTimer->start();
}

void TBusyIndicator::Stop() {
    FTimer->stop();
    hide();
}

bool TBusyIndicator::IsAnimating() const { return FTimer->isActive(); }

void TBusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Subtracting 6 leaves 3 px on each side, so the 3 px pen stays inside the widget.
    const int side = qMin(width(), height()) - 6;
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    p.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), 3));
    // A full light grey ring is the track the coloured arc moves along.
    p.drawEllipse(box);
    p.setPen(QPen(ZorvikColors::IconPressed, 3, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in sixteenths of a degree and run counter-clockwise, so negating FAngle turns
    // the 100-degree arc clockwise as FAngle grows.
    p.drawArc(box, -FAngle * 16, 100 * 16);
}

// ---- TCopyLayoutHandlers -------------------------------------------------------------

namespace {

// Only direct children are searched, and only the first TPathIcon among them is coloured; a widget
// with none is left as it is.
void ColourFirstIcon(QObject* ASender, const QColor& AColor) {
    auto* layout = qobject_cast<QWidget*>(ASender);
    if (!layout) return;
    for (QObject* child : layout->children()) {
        if (auto* icon = qobject_cast<TPathIcon*>(child)) {
            icon->SetColor(AColor);
            return;
        }
    }
}

// Names the per-widget property that holds the event mask Attach was given. A widget never
// attached reads 0 here, so the filter ignores all of its events.
const char* kAttachedEvents = "zorvikCopyLayoutEvents";

}  // namespace

void TCopyLayoutHandlers::Attach(QWidget* ALayout, int AEvents) {
    // The mask is stored on each widget, so one filter object can serve many layouts with
    // different masks.
    ALayout->setProperty(kAttachedEvents, AEvents);
    ALayout->setAttribute(Qt::WA_Hover);
    ALayout->installEventFilter(this);
}

void TCopyLayoutHandlers::OnCopyLayoutMouseEnter(QObject* ASender) {
    ColourFirstIcon(ASender, ZorvikColors::IconHover);
}
void TCopyLayoutHandlers::OnCopyLayoutMouseLeave(QObject* ASender) {
    ColourFirstIcon(ASender, ZorvikColors::IconIdle);
}
void TCopyLayoutHandlers::OnCopyLayoutMouseDown(QObject* ASender) {
    ColourFirstIcon(ASender, ZorvikColors::IconPressed);
}
// The pointer is still over the layout after a release, so the icon goes back to the hover colour;
// a later Leave sets it to idle.
void TCopyLayoutHandlers::OnCopyLayoutMouseUp(QObject* ASender) {
    ColourFirstIcon(ASender, ZorvikColors::IconHover);
}

bool TCopyLayoutHandlers::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // A missing property converts to 0, which matches no mask bit.
    const int events = AWatched->property(kAttachedEvents).toInt();
    switch (AEvent->type()) {
        case QEvent::Enter:
            if (events & EnterLeave) OnCopyLayoutMouseEnter(AWatched);
            break;
        case QEvent::Leave:
            if (events & EnterLeave) OnCopyLayoutMouseLeave(AWatched);
            break;
        case QEvent::MouseButtonPress:
            if (events & PressRelease) OnCopyLayoutMouseDown(AWatched);
            break;
        case QEvent::MouseButtonRelease:
            if (events & PressRelease) OnCopyLayoutMouseUp(AWatched);
            break;
        default:
            break;
    }
    // Returning false lets the layout handle the event as usual, so its clicks still work.
    return false;
}

// ---- TTokenItemHandlers ------------------------------------------------------------------

namespace {

// The hot and pressed rows are stored on the list itself; -1 means no row.
const char* kHotItem = "zorvikHotItem";
const char* kPressedItem = "zorvikPressedItem";

int ItemProperty(const QAbstractItemView* AList, const char* AName) {
    const QVariant value = AList ? AList->property(AName) : QVariant();
    // An unset property reads as -1, the same as no row.
    return value.isValid() ? value.toInt() : -1;
}

void SetItems(QAbstractItemView* AList, int AHot, int APressed) {
    if (!AList) return;
    AList->setProperty(kHotItem, AHot);
    AList->setProperty(kPressedItem, APressed);
    // Repainting the viewport lets the item painting pick up the new colours through ItemColour.
    AList->viewport()->update();
}

}  // namespace

void TTokenItemHandlers::Attach(QAbstractItemView* AList) {
    // Mouse tracking makes MouseMove arrive without a button held, which hover tracking needs.
    AList->setMouseTracking(true);
    // Item views receive their mouse events on the viewport, so the filter watches the viewport
    // rather than the view.
    AList->viewport()->installEventFilter(this);
}

QColor TTokenItemHandlers::ItemColour(const QAbstractItemView* AList, int ARow) {
    if (ARow < 0) return ZorvikColors::ItemIdle;
    // The pressed colour wins over the hover colour when both name the same row.
    if (ItemProperty(AList, kPressedItem) == ARow) return ZorvikColors::ItemPressed;
    if (ItemProperty(AList, kHotItem) == ARow) return ZorvikColors::ItemHover;
    return ZorvikColors::ItemIdle;
}

void TTokenItemHandlers::OnTokenItemMouseEnter(QAbstractItemView* AList, int ARow) {
    // The pressed row is kept, so pressing, leaving and re-entering keeps that item pressed.
    SetItems(AList, ARow, ItemProperty(AList, kPressedItem));
}
void TTokenItemHandlers::OnTokenItemMouseLeave(QAbstractItemView* AList, int ARow) {
    const int hot = ItemProperty(AList, kHotItem);
    const int pressed = ItemProperty(AList, kPressedItem);
    // With hot 3 and pressed 3, leaving row 3 clears both. With hot 3 and pressed 5, it gives hot
    // -1 and pressed 5.
    SetItems(AList, hot == ARow ? -1 : hot, pressed == ARow ? -1 : pressed);
}
void TTokenItemHandlers::OnTokenItemMouseDown(QAbstractItemView* AList, int ARow) {
    SetItems(AList, ItemProperty(AList, kHotItem), ARow);
}
void TTokenItemHandlers::OnTokenItemMouseUp(QAbstractItemView* AList, int ARow) {
    // The released row becomes hot and nothing stays pressed.
    SetItems(AList, ARow, -1);
}

bool TTokenItemHandlers::eventFilter(QObject* AWatched, QEvent* AEvent) {
    auto* viewport = qobject_cast<QWidget*>(AWatched);
    // Events from anything other than a view's viewport are ignored.
    auto* list = viewport ? qobject_cast<QAbstractItemView*>(viewport->parentWidget()) : nullptr;
    if (!list) return false;
    // Over empty space indexAt gives an invalid index, whose row is -1.
    auto rowAt = [list](const QPointF& APos) { return list->indexAt(APos.toPoint()).row(); };
    const int hot = ItemProperty(list, kHotItem);
    switch (AEvent->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove: {
            const QPointF pos = AEvent->type() == QEvent::Enter
                                    ? static_cast<QEnterEvent*>(AEvent)->position()
                                    : static_cast<QMouseEvent*>(AEvent)->position();
            const int row = rowAt(pos);
            // A move within the same row changes nothing, which avoids a repaint on every mouse
            // move.
            if (row == hot) break;
            // Moving from one item to the next leaves the one and enters the other.
            if (hot >= 0) OnTokenItemMouseLeave(list, hot);
            if (row >= 0) OnTokenItemMouseEnter(list, row);
            break;
        }
        case QEvent::Leave:
            if (hot >= 0) OnTokenItemMouseLeave(list, hot);
            // Leaving the viewport also clears the pressed row, so releasing the button outside it
            // leaves no item pressed.
            SetItems(list, -1, -1);
            break;
        case QEvent::MouseButtonPress: {
            const int row = rowAt(static_cast<QMouseEvent*>(AEvent)->position());
            if (row >= 0) OnTokenItemMouseDown(list, row);
            break;
        }
        case QEvent::MouseButtonRelease: {
            const int pressed = ItemProperty(list, kPressedItem);
            // The release goes to the pressed row, not the row under the pointer. Pressing one
            // item and releasing over another leaves the pressed item hot until the next move.
            if (pressed >= 0) OnTokenItemMouseUp(list, pressed);
            break;
        }
        case QEvent::Hide:
            // A list shown again starts with no item pressed.
            SetItems(list, -1, -1);
            break;
        default:
            break;
    }
    // The view still processes every event, so selection and clicks work as usual.
    return false;
}

// ---- the style sheet ----------------------------------------------------------------

void TStylesForm::SetTextQuiet(QLabel* AText, const QString& AValue) {
    // A null label is ignored.
    if (!AText) return;
    // The earlier setting is saved and restored, so a label whose updates were already off stays
    // that way.
    const bool updates = AText->updatesEnabled();
    AText->setUpdatesEnabled(false);
    AText->setText(AValue);
    AText->setUpdatesEnabled(updates);
    // With updates switched off during setText, the layout is told here to re-read the label's
    // size for the new text.
    AText->updateGeometry();
}

// Behaves exactly like SetTextQuiet.
void TStylesForm::SetTextQuiet2(QLabel* ALabel, const QString& AValue) { SetTextQuiet(ALabel, AValue); }

QString TStylesForm::StyleSheet() {
    // Selectors name widgets by object name or by the style names the windows set as their
    // "zorvikStyle" property, so one sheet serves every window.
    return QStringLiteral(R"(
QWidget { font-family: "Inter", "DejaVu Sans"; font-size: 14px; color: #FF1E1E1E; }
QWidget#TStartForm, QWidget#TMainForm { background: #FFF4F6F8; }
QLabel#LightNodeHaderLabel { font-size: 22px; font-weight: bold; color: #FF4285F4; }
QWidget#LogInLayout, QWidget#WordsLayout, QWidget#SuccessRegLayout {
    background: #FFFFFFFF; border-radius: 12px;
}
QTabWidget#AuthTabControl::pane { border: none; }
QTabWidget#AuthTabControl QTabBar::tab {
    height: 64px; min-width: 180px; font-size: 18px; color: #FF5A6773;
    background: transparent; border: none; border-bottom: 3px solid transparent;
}
QTabWidget#AuthTabControl QTabBar::tab:selected { color: #FF1E1E1E; border-bottom: 3px solid #FF4285F4; }
QTabWidget#AuthTabControl QTabBar::tab:disabled { color: #FFB0B8C0; }
QLineEdit {
    min-height: 36px; padding: 0 10px; border: 1px solid #FFC8CED4; border-radius: 6px;
    background: #FFFFFFFF;
}
QLineEdit:focus { border: 1px solid #FF4285F4; }
QLineEdit#PrKeyMemo { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 13px; }
QLineEdit[zorvikStyle="SeedWordEditStyle"] { background: #FFF4F6F8; min-width: 120px; }
QPushButton {
    min-height: 40px; padding: 0 24px; border: none; border-radius: 6px;
    background: #FF4285F4; color: #FFFFFFFF; font-weight: bold;
}
QPushButton:hover { background: #FF3A76DA; }
QPushButton:pressed { background: #FF2F63BA; }
QPushButton:disabled { background: #FFB9CDEE; color: #FFF4F6F8; }
QPushButton#CancelButton { background: #FFFFFFFF; color: #FF4285F4; border: 1px solid #FF4285F4; }
QLabel#ErrorLoginLabel, QLabel#ErrorSignUpLabel, QLabel#ErrorLabel { color: #FFFC4949; }
QLabel#AttentionLabel { color: #FFFC4949; font-weight: bold; }
QLabel#PrivateKeyLabel, QLabel#EnterLoginLabel { font-size: 20px; font-weight: bold; }
QLabel#LinkLabel { color: #FF4285F4; }
QLabel#ProgressLabel, QLabel#PleaseWaitLabel { color: #FF5A6773; }
QProgressBar[zorvikStyle="DownloadProgressBarStyle"] {
    min-height: 8px; max-height: 8px; border: none; border-radius: 4px; background: #FFE0E4E8;
}
QProgressBar[zorvikStyle="DownloadProgressBarStyle"]::chunk { border-radius: 4px; background: #FF4285F4; }
QPlainTextEdit#PathMemo { border: 1px solid #FFC8CED4; border-radius: 6px; background: #FFF4F6F8; }
QWidget#MainRectangle { background: #FFFFFFFF; border: 1px solid #FFC8CED4; border-radius: 12px; }
)");
}
