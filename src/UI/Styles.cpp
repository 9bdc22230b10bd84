#include "UI/Styles.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

QPointer<TStylesForm> StylesForm;

// ---- TPathIcon ---------------------------------------------------------------

TPathIcon::TPathIcon(const QPainterPath& APath, QWidget* AParent) : QWidget(AParent), FPath(APath) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(24, 24);
}

void TPathIcon::SetColor(const QColor& AColor) {
    if (FColor == AColor) return;
    FColor = AColor;
    update();
}

void TPathIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal scale = qMin(width(), height()) / 24.0;
    p.scale(scale, scale);
    p.setPen(QPen(FColor, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(FPath);
}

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
    FTimer->setInterval(40);
    connect(FTimer, &QTimer::timeout, this, [this] {
        FAngle = (FAngle + 30) % 360;
        update();
    });
    setFixedSize(sizeHint());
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
    const int side = qMin(width(), height()) - 6;
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    p.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), 3));
    p.drawEllipse(box);
    p.setPen(QPen(ZorvikColors::IconPressed, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, -FAngle * 16, 100 * 16);
}

// ---- TCopyLayoutHandlers -------------------------------------------------------------

namespace {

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

const char* kAttachedEvents = "zorvikCopyLayoutEvents";

}  // namespace

void TCopyLayoutHandlers::Attach(QWidget* ALayout, int AEvents) {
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
void TCopyLayoutHandlers::OnCopyLayoutMouseUp(QObject* ASender) {
    ColourFirstIcon(ASender, ZorvikColors::IconHover);
}

bool TCopyLayoutHandlers::eventFilter(QObject* AWatched, QEvent* AEvent) {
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
    return false;
}

// ---- TTokenItemHandlers ------------------------------------------------------------------

namespace {

void ColourItemRectangle(QObject* ASender, const QColor& AColor) {
    auto* item = qobject_cast<QWidget*>(ASender);
    QWidget* rectangle = item ? item->findChild<QWidget*>("RectangleStyle") : nullptr;
    if (!rectangle) return;
    rectangle->setAttribute(Qt::WA_StyledBackground);
    rectangle->setStyleSheet(
        "QWidget#RectangleStyle { background: " + AColor.name(QColor::HexArgb) + "; }");
}

}  // namespace

void TTokenItemHandlers::Attach(QWidget* AItem) {
    AItem->setAttribute(Qt::WA_Hover);
    AItem->installEventFilter(this);
}

void TTokenItemHandlers::OnTokenItemMouseEnter(QObject* ASender) {
    ColourItemRectangle(ASender, ZorvikColors::ItemHover);
}
void TTokenItemHandlers::OnTokenItemMouseLeave(QObject* ASender) {
    ColourItemRectangle(ASender, ZorvikColors::ItemIdle);
}
void TTokenItemHandlers::OnTokenItemMouseDown(QObject* ASender) {
    ColourItemRectangle(ASender, ZorvikColors::ItemPressed);
}
void TTokenItemHandlers::OnTokenItemMouseUp(QObject* ASender) {
    ColourItemRectangle(ASender, ZorvikColors::ItemHover);
}

bool TTokenItemHandlers::eventFilter(QObject* AWatched, QEvent* AEvent) {
    switch (AEvent->type()) {
        case QEvent::Enter:
            OnTokenItemMouseEnter(AWatched);
            break;
        case QEvent::Leave:
            OnTokenItemMouseLeave(AWatched);
            break;
        case QEvent::MouseButtonPress:
            OnTokenItemMouseDown(AWatched);
            break;
        case QEvent::MouseButtonRelease:
            OnTokenItemMouseUp(AWatched);
            break;
        default:
            break;
    }
    return false;
}

// ---- the style sheet ----------------------------------------------------------------

void TStylesForm::SetTextQuiet(QLabel* AText, const QString& AValue) {
    if (!AText) return;
    const bool updates = AText->updatesEnabled();
    AText->setUpdatesEnabled(false);
    AText->setText(AValue);
    AText->setUpdatesEnabled(updates);
    AText->updateGeometry();
}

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
