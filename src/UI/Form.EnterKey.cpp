/*
 * Builds the frameless modal key dialog and judges the key typed into it. The constructor lays out
 * the texts, the link, the key field, the hidden error line and two buttons. Changes to the field
 * run PrKeyMemoChangeTracking, which lets Save be pressed only for a key of a fitting length. Save
 * runs SaveKeyButtonClick, which asks KeyIsAccepted and closes with Accepted only for an accepted
 * key. Two event filters, each owned by the widget it watches, handle the link and the click into
 * the field. Every reaction goes through RunGuarded, so an exception in one is logged and the
 * dialog stays open.
 */
#include "UI/Form.EnterKey.h"

#include <QEvent>
#include <QFocusEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/App.Commands.h"
#include "App/App.Intf.h"
#include "Crypto/Crypto.h"
#include "UI/Desktop.h"
#include "UI/OpenURL.h"

// The dialog that is open, if any; as a QPointer it turns null by itself once the dialog is
// deleted.
QPointer<TEnterPrivateKeyForm> EnterPrivateKeyForm;

namespace {

// Underlines the link while the mouse is over it and opens it on a press.
class TLinkLabelHandlers : public QObject {
public:
    using QObject::QObject;

protected:
    // Changes only a copy of the label's font and sets it back, so the underline follows the
    // mouse. A press opens the label's own text as the address and is consumed by returning true;
    // every other event goes on to the label.
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        auto* label = qobject_cast<QLabel*>(AWatched);
        if (!label) return false;
        QFont font = label->font();
        switch (AEvent->type()) {
            case QEvent::Enter:
                font.setUnderline(true);
                label->setFont(font);
                break;
            case QEvent::Leave:
                font.setUnderline(false);
                label->setFont(font);
                break;
            case QEvent::MouseButtonPress:
                RunGuarded("LinkLabelMouseDown", [label] { TOpenURL::Open(label->text()); });
                return true;
            default:
                break;
        }
        return false;
    }
};

// Selects the whole key when the field is entered by a click, as a Tab into it does, so a key
// pasted over it replaces the old one. A press and drag keeps the part the user selected.
class TSelectAllOnClick : public QObject {
public:
    using QObject::QObject;

protected:
    // Never consumes an event: it only watches focus and mouse events, so the field still handles
    // each click itself.
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        auto* edit = qobject_cast<QLineEdit*>(AWatched);
        if (!edit) return false;
        switch (AEvent->type()) {
            case QEvent::FocusIn:
                FEnteredByMouse =
                    static_cast<QFocusEvent*>(AEvent)->reason() == Qt::MouseFocusReason;
                break;
            case QEvent::MouseButtonRelease:
                // After the press has placed the cursor, which drops any selection.
                if (FEnteredByMouse && !edit->hasSelectedText()) edit->selectAll();
                // Cleared on every release, so only the first click after entering selects
                // everything; a later click places the cursor as usual.
                FEnteredByMouse = false;
                break;
            case QEvent::FocusOut:
                FEnteredByMouse = false;
                break;
            default:
                break;
        }
        return false;
    }

private:
    // True from a focus-in caused by the mouse until the next release or focus-out.
    bool FEnteredByMouse = false;
};

}  // namespace

TEnterPrivateKeyForm::TEnterPrivateKeyForm(QWidget* AParent) : QDialog(AParent) {
    setObjectName("TEnterPrivateKeyForm");
    // Frameless with a translucent background, so only MainRectangle and its shadow are painted;
    // the 16-pixel outer margin below leaves room around the rectangle for the shadow.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(670, 485);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* mainRectangle = new QWidget(this);
    mainRectangle->setObjectName("MainRectangle");
    mainRectangle->setAttribute(Qt::WA_StyledBackground);
    auto* shadow = new QGraphicsDropShadowEffect(mainRectangle);
    shadow->setObjectName("ShadowEffect1");
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 60));
    mainRectangle->setGraphicsEffect(shadow);
    outer->addWidget(mainRectangle);

    auto* layout = new QVBoxLayout(mainRectangle);
    layout->setContentsMargins(40, 32, 40, 32);
    layout->setSpacing(16);

    auto* title = new QLabel("Private Key", mainRectangle);
    title->setObjectName("PrivateKeyLabel");
    auto* info = new QLabel(
        "To send a transaction, it is necessary to enter a private key. You can retrieve the "
        "private key from your account:",
        mainRectangle);
    info->setObjectName("TextInfoLabel");
    info->setWordWrap(true);
    FLinkLabel = new QLabel(LinkAddress(), mainRectangle);
    FLinkLabel->setObjectName("LinkLabel");
    FLinkLabel->setCursor(Qt::PointingHandCursor);
    // The filter is parented to the label, so it is deleted together with the label.
    FLinkLabel->installEventFilter(new TLinkLabelHandlers(FLinkLabel));

    auto* keyRectangle = new QWidget(mainRectangle);
    keyRectangle->setObjectName("PrKeyRectangle");
    auto* keyLayout = new QVBoxLayout(keyRectangle);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    FPrKeyMemo = new QLineEdit(keyRectangle);
    FPrKeyMemo->setObjectName("PrKeyMemo");
    // Matches the longest length IsKeyLength allows, so a longer paste is cut at 64 characters.
    FPrKeyMemo->setMaxLength(64);
    // Its monospace font comes from the application style sheet (by this object name): the
    // sheet's font for every widget would win over a font set here.
    FPrKeyMemo->installEventFilter(new TSelectAllOnClick(FPrKeyMemo));
    keyLayout->addWidget(FPrKeyMemo);

    FErrorLabel =
        new QLabel("The private key entered is invalid. Please try again.", mainRectangle);
    FErrorLabel->setObjectName("ErrorLabel");
    FErrorLabel->hide();

    FSaveKeyButton = new QPushButton("Save", mainRectangle);
    FSaveKeyButton->setObjectName("SaveKeyButton");
    // Off until the text's length fits IsKeyLength.
    FSaveKeyButton->setEnabled(false);
    FCancelButton = new QPushButton("Cancel", mainRectangle);
    FCancelButton->setObjectName("CancelButton");
    // Neither button is a default button, so Return in the key field presses neither of them.
    FSaveKeyButton->setAutoDefault(false);
    FCancelButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(FCancelButton);
    buttons->addWidget(FSaveKeyButton);

    layout->addWidget(title);
    layout->addWidget(info);
    layout->addWidget(FLinkLabel);
    layout->addWidget(keyRectangle);
    layout->addWidget(FErrorLabel);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // Every change, typed or pasted, re-decides whether Save may be pressed.
    connect(FPrKeyMemo, &QLineEdit::textChanged, this, [this] {
        RunGuarded("PrKeyMemoChangeTracking", [this] { PrKeyMemoChangeTracking(); });
    });
    connect(FSaveKeyButton, &QPushButton::clicked, this,
            [this] { RunGuarded("SaveKeyButtonClick", [this] { SaveKeyButtonClick(); }); });
    // Cancel, like Escape, closes the dialog with Rejected, and ShowEnterPrivateKeyForm then saves
    // nothing.
    connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

const char* TEnterPrivateKeyForm::LinkAddress() { return "https://wallet.pelmark.com/login"; }

// Converted as UTF-8; no filter is attached to the field, so this may be any text, and
// KeyIsAccepted judges it.
std::string TEnterPrivateKeyForm::KeyText() const { return FPrKeyMemo->text().toStdString(); }

// Only lower-case hex digits pass, so a key containing an upper-case A is refused. An empty text
// passes here and is stopped by the later checks.
bool TEnterPrivateKeyForm::IsHexKey(const QString& AText) {
    for (QChar c : AText) {
        if (!QStringLiteral("0123456789abcdef").contains(c)) return false;
    }
    return true;
}

bool TEnterPrivateKeyForm::IsKeyLength(qsizetype ALength) { return ALength == 64 || ALength == 62; }

// Each showing starts with an empty field, no error line, and the focus in the field.
void TEnterPrivateKeyForm::showEvent(QShowEvent* AEvent) {
    FPrKeyMemo->clear();
    FErrorLabel->hide();
    FPrKeyMemo->setFocus();
    QDialog::showEvent(AEvent);
}

void TEnterPrivateKeyForm::PrKeyMemoChangeTracking() {
    // Only the length counts here: 63 characters keep Save off, while 62 or 64 turn it on. The
    // digits themselves are checked only when Save is pressed.
    FSaveKeyButton->setEnabled(IsKeyLength(FPrKeyMemo->text().size()));
}

// Checks run from cheapest to costliest, and the first failure refuses the key. In order: hex
// digits; a signature of a fixed text made with the key's bytes, which must come back non-empty; a
// public key derived from the key; and that public key's address matching the account's address,
// compared without regard to case. Without the core, or with an empty account address, no key is
// accepted.
bool TEnterPrivateKeyForm::KeyIsAccepted(const std::string& AKey) const {
    if (!IsHexKey(QString::fromStdString(AKey))) return false;
    std::string signature;
    SignMessage("test text", HexToBytes(AKey), signature);
    if (signature.empty()) return false;
    // A valid key of another account would be saved in this account's key file, and its
    // transfers refused later: only the account's own key is taken.
    std::string publicKey;
    if (!TryGetPublicKey(AKey, publicKey) || !AppCore) return false;
    const QString own = QString::fromStdString(AppCore->GetQRVAddress());
    return !own.isEmpty() && own.compare(QString::fromStdString(AddressOfPublicKey(publicKey)),
                                         Qt::CaseInsensitive) == 0;
}

// The error line's visibility is the verdict. It is shown for a refused key, which keeps the
// dialog open for another try, and hidden for an accepted one, which closes the dialog with
// Accepted.
void TEnterPrivateKeyForm::SaveKeyButtonClick() {
    const std::string key = KeyText();
    FErrorLabel->setVisible(!KeyIsAccepted(key));
    if (FErrorLabel->isHidden()) accept();
}
