/*
 * Builds the token creation page, checks its input as the user types, and sends the creation
 * request. The constructor puts a form card and a help card into a scroll area; resizes of the
 * scroll area's viewport make ArrangeFor put the help beside or under the form. Edits run
 * CreateTokenEditChangeTracking, which shows the digit-sum warning, enables the button and shows
 * the fee. A click hands the fields to the core's DoNewToken, whose reply goes to
 * OnTokenCreatedResult. Failures go through StopAfterFailure; FRecheckWhenHidden and FRechecking
 * let the status fade re-run the check once and not repeatedly.
 */
#include "UI/Form.Main.CreateToken.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "App/App.WindowRequests.h"
#include "UI/CharFilter.h"
#include "UI/Desktop.h"
#include "UI/StatusLabel.h"
#include "UI/Styles.h"

namespace {

// The fee label's first text; from the first edit on, the label shows kZeroFeeText or a computed
// fee.
const char* kInitialFeeText = "Token creation fee: 0 QRV";
const char* kZeroFeeText = "Creation token fee: 0 QRV";
const char* kUnknownError = "Unknown error";

// Token creation failures are logged as errors to the tcp folder.
void LogTcpError(const std::string& AText) { DoLog(AText, TLogType::ERROR, TLogFolder::tcp); }

QLabel* NewLabel(const QString& AName, const QString& AText, QWidget* AParent) {
    auto* label = new QLabel(AText, AParent);
    // Labels show texts as they are, never as markup: many show what a node or a user wrote.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(AName);
    return label;
}

// The attached filter drops the characters AAllowed refuses and caps the length at AMaxLength,
// replacing the field's own limit.
QLineEdit* NewEdit(const QString& AName, const QString& APrompt, int AMaxLength,
                   TCharFilter::TMap AAllowed, QWidget* AParent) {
    auto* edit = new QLineEdit(AParent);
    edit->setObjectName(AName);
    edit->setPlaceholderText(APrompt);
    TCharFilter::Attach(edit, std::move(AAllowed), AMaxLength);
    return edit;
}

// A whole text as a 64-bit integer (digits only: the fields take nothing else).
bool TryAmount(const QString& AText, qint64& AValue) {
    // toLongLong fails on an empty text and on a number beyond the 64-bit range, so both count as
    // no amount.
    bool ok = false;
    AValue = AText.toLongLong(&ok, 10);
    return ok;
}

// The same for the decimals; an empty field gives false.
bool TryDecimals(const QString& AText, int& AValue) {
    bool ok = false;
    AValue = AText.toInt(&ok, 10);
    return ok;
}

// The page's margins and the room between the form and the help.
constexpr int kPageMargin = 24;
constexpr int kPageSpacing = 24;
// The cards' width bounds; ArrangeFor derives its switching width from the two minimums.
constexpr int kCardMinWidth = 460;
constexpr int kCardMaxWidth = 560;
constexpr int kHelpMinWidth = 260;
constexpr int kHelpMaxWidth = 380;

// The page's own look; the shared sheet styles the inputs and buttons.
const char* kPageStyle = R"(
QWidget#CreateTokenLayout, QWidget#NewTokenHelpInfoRectangle {
    background: #FFFFFFFF; border-radius: 12px;
}
QLabel#CreateTokenHeaderLabel { font-size: 20px; font-weight: bold; }
QLabel[zorvikStyle="FieldLabelStyle"] { color: #FF5A6773; }
QLabel#TokenCreationFeeLabel { font-weight: bold; }
QLabel#NewTokenHelpHeaderLabel { font-size: 16px; font-weight: bold; }
QLabel#NewTokenHelpTextLabel { color: #FF5A6773; }
QPlainTextEdit#CreateTokenInformationMemo {
    border: 1px solid #FFC8CED4; border-radius: 6px; background: #FFFFFFFF; padding: 4px 6px;
}
QPlainTextEdit#CreateTokenInformationMemo:focus { border: 1px solid #FF4285F4; }
)";

}  // namespace

TCreateTokenPage::TCreateTokenPage(QWidget* AParent) : QWidget(AParent) {
    setObjectName("CreateTokenPage");
    setStyleSheet(kPageStyle);

    // In a scroll box, so a window too short for the form and the help scrolls rather than
    // squeezing them over each other; the box paints nothing of its own.
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("CreateTokenScrollBox");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    column->setSpacing(kPageSpacing);

    // Wide: the form and the help side by side, centred. Narrow: the help under the form.
    FRow = new QHBoxLayout();
    FRow->setSpacing(kPageSpacing);
    // The stretches at both ends centre the cards. FRow holds stretch, card, help and stretch at
    // indices 0 to 3, and ArrangeFor relies on these indices.
    FRow->addStretch(1);
    auto* card = new QWidget(content);
    card->setObjectName("CreateTokenLayout");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setMinimumWidth(kCardMinWidth);
    card->setMaximumWidth(kCardMaxWidth);
    BuildForm(card);
    FRow->addWidget(card, 3, Qt::AlignTop);

    FHelp = new QWidget(content);
    FHelp->setObjectName("NewTokenHelpInfoRectangle");
    FHelp->setAttribute(Qt::WA_StyledBackground);
    FHelp->setMinimumWidth(kHelpMinWidth);
    FHelp->setMaximumWidth(kHelpMaxWidth);
    BuildHelp(FHelp);
    FRow->addWidget(FHelp, 2, Qt::AlignTop);
    FRow->addStretch(1);
    column->addLayout(FRow);

    // Holds only two stretches until the page is narrow; the help is then put between them.
    FHelpRow = new QHBoxLayout();
    FHelpRow->addStretch(0);
    FHelpRow->addStretch(0);
    column->addLayout(FHelpRow);
    column->addStretch(1);

    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    FViewport = scroll->viewport();
    // Resizes of the viewport reach eventFilter, which rearranges the cards for the width they
    // have.
    FViewport->installEventFilter(this);
    page->addWidget(scroll);

    // FStatusLabel exists only after BuildForm has run above. The end of its fade may re-run the
    // creation rule.
    connect(FStatusLabel->Animation(), &QPropertyAnimation::finished, this,
            [this] { Guarded("FloatAnimation3Finish", [this] { StatusFadeFinished(); }); });
}

// The least side-by-side width is 2*24 + 460 + 24 + 260 = 792 pixels. A viewport 791 wide puts the
// help under the form; one 792 wide puts it beside the form. Nothing changes while the width stays
// on the same side of that bound, so most resizes return early.
void TCreateTokenPage::ArrangeFor(const int AWidth) {
    // The width the two side by side need at their least.
    const bool narrow = AWidth < 2 * kPageMargin + kCardMinWidth + kPageSpacing + kHelpMinWidth;
    if (narrow == FNarrow) return;
    FNarrow = narrow;
    if (narrow) {
        // The form and the help under it, equally wide: as wide as the page allows, up to the
        // form's widest.
        FRow->removeWidget(FHelp);
        FRow->setStretch(0, 0);
        FRow->setStretch(1, 1);
        FRow->setStretch(2, 0);
        FHelp->setMaximumWidth(kCardMaxWidth);
        // Index 1 puts the help between FHelpRow's two stretches, where it takes the spare width,
        // like the card above it.
        FHelpRow->insertWidget(1, FHelp, 1, Qt::AlignTop);
    } else {
        FHelpRow->removeWidget(FHelp);
        FHelp->setMaximumWidth(kHelpMaxWidth);
        // Back at index 2, between the card and the trailing stretch, so FRow again holds stretch,
        // card, help and stretch with the weights 1, 3, 2 and 1 it was built with.
        FRow->insertWidget(2, FHelp, 2, Qt::AlignTop);
        FRow->setStretch(0, 1);
        FRow->setStretch(1, 3);
        FRow->setStretch(3, 1);
    }
}

void TCreateTokenPage::BuildForm(QWidget* ACard) {
    auto* form = new QVBoxLayout(ACard);
    form->setContentsMargins(32, 24, 32, 24);
    form->setSpacing(6);
    form->addWidget(NewLabel("CreateTokenHeaderLabel", "Create Token", ACard));
    form->addSpacing(8);

    auto addField = [&](const QString& ALabelName, const QString& AText, QWidget* AInput) {
        QLabel* label = NewLabel(ALabelName, AText, ACard);
        label->setProperty("zorvikStyle", "FieldLabelStyle");
        label->setBuddy(AInput);
        form->addWidget(label);
        form->addWidget(AInput);
        form->addSpacing(6);
    };

    // Latin letters, digits, '-', '.', ',' and the space: the same set the help text lists.
    FNameEdit = NewEdit(
        "CreateTokenShortNameEdit", "e.g. My Token Name", NameMaxLength,
        TCharFilter::OneOf("QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm0123456789-., "),
        ACard);
    addField("CreateTokenShortNameLabel", "Token name (3 - 32 characters)", FNameEdit);

    // Letters are taken as typed; CreateTokenSymbolEditChangeTracking then turns them upper case.
    FSymbolEdit = NewEdit("CreateTokenSymbolEdit", "e.g. MTN", TickerMaxLength,
                          TCharFilter::LettersAndDigits(), ACard);
    addField("CreateTokenSymbolLabel", "Ticker Symbol (3 - 8 characters)", FSymbolEdit);

    auto* numbers = new QHBoxLayout();
    numbers->setSpacing(16);
    auto* amountColumn = new QVBoxLayout();
    amountColumn->setSpacing(6);
    FAmountEdit = NewEdit("CreateTokenAmountEdit", "1000 - 9 999 999 999 999 999", AmountMaxLength,
                          TCharFilter::OneOf("0123456789"), ACard);
    QLabel* amountLabel = NewLabel("CreateTokenAmountLabel", "Amount", ACard);
    amountLabel->setProperty("zorvikStyle", "FieldLabelStyle");
    amountLabel->setBuddy(FAmountEdit);
    amountColumn->addWidget(amountLabel);
    amountColumn->addWidget(FAmountEdit);
    auto* decimalsColumn = new QVBoxLayout();
    decimalsColumn->setSpacing(6);
    // One character from 2 to 8, so the field is either empty or a single digit in the allowed
    // range.
    FDecimalsEdit = NewEdit("DecimalsEdit", "2 - 8", 1, TCharFilter::OneOf("2345678"), ACard);
    FDecimalsEdit->setFixedWidth(96);
    QLabel* decimalsLabel = NewLabel("DecimalsLabel", "Decimals", ACard);
    decimalsLabel->setProperty("zorvikStyle", "FieldLabelStyle");
    decimalsLabel->setBuddy(FDecimalsEdit);
    decimalsColumn->addWidget(decimalsLabel);
    decimalsColumn->addWidget(FDecimalsEdit);
    numbers->addLayout(amountColumn, 1);
    numbers->addLayout(decimalsColumn);
    form->addLayout(numbers);
    form->addSpacing(6);

    FInformationMemo = new QPlainTextEdit(ACard);
    FInformationMemo->setObjectName("CreateTokenInformationMemo");
    // Tab moves the focus on instead of inserting a tab character.
    FInformationMemo->setTabChangesFocus(true);
    FInformationMemo->setFixedHeight(96);
    addField("CreateTokenInformationLabel", "Token information (10 - 255 characters)",
             FInformationMemo);

    FFeeLabel = NewLabel("TokenCreationFeeLabel", kInitialFeeText, ACard);
    form->addWidget(FFeeLabel);
    form->addSpacing(10);

    auto* buttonRow = new QHBoxLayout();
    FCreateButton = new QPushButton("Create Token", ACard);
    FCreateButton->setObjectName("CreateTokenButton");
    // Off until CreateTokenEditChangeTracking finds every field complete.
    FCreateButton->setEnabled(false);
    FIndicator = new TBusyIndicator(ACard);
    FIndicator->setObjectName("CreateTokenAniIndicator");
    buttonRow->addWidget(FCreateButton, 1);
    buttonRow->addWidget(FIndicator);
    form->addLayout(buttonRow);

    FStatusLabel = new TStatusLabel("TokenCreatingStatusLabel", "FloatAnimation3",
                                    "HideCreatingMessageTimer", ACard);
    FStatusLabel->setMinimumHeight(40);
    FStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->addWidget(FStatusLabel);

    // The symbol field is not in this list: its own reaction upper-cases the text and then runs
    // the same rule.
    for (QLineEdit* edit : {FNameEdit, FAmountEdit, FDecimalsEdit}) {
        connect(edit, &QLineEdit::textChanged, this, [this] {
            Guarded("CreateTokenEditChangeTracking", [this] { CreateTokenEditChangeTracking(); });
        });
    }
    connect(FInformationMemo, &QPlainTextEdit::textChanged, this, [this] {
        Guarded("CreateTokenEditChangeTracking", [this] {
            // The memo has no length limit of its own: longer text (typed or pasted) is cut.
            const QString text = FInformationMemo->toPlainText();
            if (text.size() > InformationMaxLength) {
                // Never between the two halves of a character beyond the BMP.
                qsizetype cut = InformationMaxLength;
                // If the last kept unit is the first half of a surrogate pair, it is dropped as
                // well, so the text ends one unit short of the limit instead of on half a
                // character.
                if (text[cut - 1].isHighSurrogate()) --cut;
                FInformationMemo->setPlainText(text.left(cut));
                // After setPlainText the cursor is moved to the end, so typing goes on where it
                // stopped.
                FInformationMemo->moveCursor(QTextCursor::End);
                return;  // setPlainText ran this reaction again
            }
            CreateTokenEditChangeTracking();
        });
    });
    connect(FSymbolEdit, &QLineEdit::textChanged, this, [this] {
        Guarded("CreateTokenSymbolEditChangeTracking",
                [this] { CreateTokenSymbolEditChangeTracking(); });
    });
    // Runs only on leaving the field or on Return, so while the user types, the amount keeps its
    // text, leading zeros included.
    connect(FAmountEdit, &QLineEdit::editingFinished, this, [this] {
        Guarded("CreateTokenAmountEditChange", [this] { CreateTokenAmountEditChange(); });
    });
    // Return or Enter in any of these inputs reaches eventFilter, which may start the creation.
    for (QWidget* input : std::initializer_list<QWidget*>{FNameEdit, FSymbolEdit, FAmountEdit,
                                                          FDecimalsEdit, FInformationMemo}) {
        input->installEventFilter(this);
    }
    connect(FCreateButton, &QPushButton::clicked, this,
            [this] { Guarded("CreateTokenButtonClick", [this] { CreateTokenButtonClick(); }); });
}

void TCreateTokenPage::BuildHelp(QWidget* AHelp) {
    auto* layout = new QVBoxLayout(AHelp);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    layout->addWidget(NewLabel("NewTokenHelpHeaderLabel", "How to create a token", AHelp));
    QLabel* text = NewLabel(
        "NewTokenHelpTextLabel",
        "<p><b>Token name</b>: 3 to 32 characters: Latin letters, digits, spaces, "
        "\"-\", \".\" and \",\".</p>"
        "<p><b>Ticker Symbol</b>: 3 to 8 Latin letters or digits, written in upper case. "
        "A ticker that already exists cannot be taken again.</p>"
        "<p><b>Amount</b>: the number of whole tokens issued, from 1 000 to "
        "9 999 999 999 999 999.</p>"
        "<p><b>Decimals</b>: the number of fraction digits of the token, from 2 to 8. The digits "
        "of the amount and the decimals together may not exceed 18.</p>"
        "<p><b>Token information</b>: a description of the token, 10 to 255 characters.</p>"
        "<p>The creation fee in QRV is shown once every field is valid; it is charged to your "
        "QRV balance when the token is created.</p>",
        AHelp);
    text->setWordWrap(true);
    // The help label alone is switched back to rich text, overriding NewLabel's plain text,
    // because its fixed text uses markup.
    text->setTextFormat(Qt::RichText);
    layout->addWidget(text);
}

// Entering the page puts the focus into the name field.
void TCreateTokenPage::Enter() {
    Guarded("CreateTokenTabEnter", [this] { FNameEdit->setFocus(); });
}

// ---- the live checks ------------------------------------------------------------------

const char* TCreateTokenPage::SumOfDigitsWarning() {
    return "The sum of the digits of the quantity and the value of the \"Decimal\" field must not "
           "be greater than 18";
}

// For example, name "Abc", ticker "ABC", amount "1000", decimals "2" and ten characters of
// information pass. Amount "999", empty decimals, or nine characters of information fail. The
// upper bounds of the name, ticker and information come from the fields' filters and the memo cut,
// not from this check.
bool TCreateTokenPage::IsInputComplete(const QString& AName, const QString& ATicker,
                                       const QString& AAmount, const QString& ADecimals,
                                       const QString& AInformation) {
    qint64 amount = 0;
    int decimals = 0;
    return AName.size() >= 3 && ATicker.size() >= 3 && TryAmount(AAmount, amount) &&
           amount >= 1000 && amount <= 9999999999999999LL && TryDecimals(ADecimals, decimals) &&
           AInformation.size() > 9;
}

// Leading zeros are dropped and zero becomes 1: "0042" gives "42" and "0" gives "1". A text that
// is not a number, such as an empty one, is kept as it is.
QString TCreateTokenPage::CommittedAmountText(const QString& AAmount) {
    qint64 amount = 0;
    if (!TryAmount(AAmount, amount)) return AAmount;
    return QString::number(std::max<qint64>(amount, 1));
}

// ALogged is filled only for a code without its own text. For example, code 7 gives "Unknown error
// with code 7" for the user and a longer line for the log. The listed codes are not logged.
QString TCreateTokenPage::ErrorCodeText(const int32_t ACode, std::string& ALogged) {
    ALogged.clear();
    switch (ACode) {
        case 20:
            return "Session key expired. Please relogin";
        case 44:
            return "Token already exists";
        case 3203:
            return "Insufficient funds";
        case kOutcomeUnknownCode:
            return kOutcomeUnknownText;
        default:
            ALogged = "Unknown error during token creating with code " + std::to_string(ACode);
            return QString::fromStdString("Unknown error with code " + std::to_string(ACode));
    }
}

// The digit sum counts the amount's characters as typed, so leading zeros count until the amount
// is committed. An amount of 16 digits with decimals 3 gives 19 and shows the warning; with
// decimals 2 it gives 18 and passes. Without parsable decimals the warning is hidden.
void TCreateTokenPage::CreateTokenEditChangeTracking() {
    const QString amountText = FAmountEdit->text();
    const QString decimalsText = FDecimalsEdit->text();
    int decimals = 0;
    const bool decimalsParse = TryDecimals(decimalsText, decimals);
    if (decimalsParse && decimals + amountText.size() > 18) {
        FStatusLabel->ShowAtOnce(SumOfDigitsWarning());
    } else {
        FStatusLabel->HideAtOnce();
    }
    // A rule run by an edit supersedes a wait for a failure message to fade.
    FRecheckWhenHidden = false;

    // The button needs complete input and a fully faded status label, so it stays off while the
    // warning or a failure message is shown.
    FCreateButton->setEnabled(IsInputComplete(FNameEdit->text(), FSymbolEdit->text(), amountText,
                                              decimalsText, FInformationMemo->toPlainText()) &&
                              FStatusLabel->Opacity() == 0);

    qint64 amount = 0;
    // The core is asked for the fee only for input that enables the button; otherwise, or without
    // a core, the zero fee text is shown.
    if (FCreateButton->isEnabled() && TryAmount(amountText, amount) && decimalsParse) {
        QString fee = kZeroFeeText;
        if (AppCore) {
            fee = QString("Creation token fee: %1 QRV")
                      .arg(AppCore->GetNewTokenFee(amount, decimals));
        }
        FFeeLabel->setText(fee);
    } else {
        FFeeLabel->setText(kZeroFeeText);
    }
}

// The cursor position is saved because setText would otherwise move it to the end.
void TCreateTokenPage::CreateTokenSymbolEditChangeTracking() {
    const QString upper = FSymbolEdit->text().toUpper();
    if (upper != FSymbolEdit->text()) {
        const int cursor = FSymbolEdit->cursorPosition();
        // Runs this reaction again, with the text already in upper case.
        FSymbolEdit->setText(upper);
        FSymbolEdit->setCursorPosition(cursor);
        return;
    }
    CreateTokenEditChangeTracking();
}

void TCreateTokenPage::CreateTokenAmountEditChange() {
    const QString committed = CommittedAmountText(FAmountEdit->text());
    // setText runs only when the text changes, since it emits textChanged and re-runs the rule.
    if (committed != FAmountEdit->text()) FAmountEdit->setText(committed);
}

bool TCreateTokenPage::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Viewport resizes rearrange the cards; key presses in the watched inputs are handled in the
    // next branch.
    if (AWatched == FViewport && AEvent->type() == QEvent::Resize) {
        ArrangeFor(static_cast<QResizeEvent*>(AEvent)->size().width());
    } else if (AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The amount is committed before a creation it starts, as leaving the field would.
            if (AWatched == FAmountEdit) {
                Guarded("CreateTokenAmountEditChange", [this] { CreateTokenAmountEditChange(); });
            }
            // Return starts the creation only when the button is enabled, just as a click would.
            Guarded("CreateTokenShortNameEditKeyDown",
                    [this] { CreateTokenShortNameEditKeyDown(); });
            // The token information is one line: the core refuses line breaks in it.
            if (AWatched == FInformationMemo) return true;
        }
    }
    // All other events, and Return in the line edits, go on to the watched object.
    return QWidget::eventFilter(AWatched, AEvent);
}

void TCreateTokenPage::CreateTokenShortNameEditKeyDown() {
    if (FCreateButton->isEnabled()) FCreateButton->click();
}

// ---- the creation -----------------------------------------------------------------------

void TCreateTokenPage::CreateTokenButtonClick() {
    // The button goes off at once, so a second click cannot send a second request while this one
    // runs. The indicator runs until the reply arrives or a failure stops it.
    FCreateButton->setEnabled(false);
    FIndicator->Start();
    try {
        if (!AppCore) throw Exception("no core");
        const std::string sessionKey = AppCore->GetSessionKey();
        qint64 amount = 0;
        if (!TryAmount(FAmountEdit->text(), amount)) {
            throw EConvertError("'" + FAmountEdit->text().toStdString() +
                                "' is not a valid integer value");
        }
        const int32_t decimals = StrToInt(FDecimalsEdit->text().toStdString());
        // The reply callback holds only a QPointer to the page.
        QPointer<TCreateTokenPage> self(this);
        AppCore->DoNewToken("*", sessionKey, FInformationMemo->toPlainText().toStdString(),
                            FNameEdit->text().toStdString(), FSymbolEdit->text().toStdString(),
                            amount, decimals, [self](const std::string& AReply) {
                                // The page may be gone by the time the reply arrives.
                                if (!self) return;
                                // The reference capture covers self and AReply, both alive while
                                // Guarded runs the lambda synchronously.
                                self->Guarded("OnTokenCreatedResult",
                                              [&] { self->OnTokenCreatedResult(AReply); });
                            });
    } catch (const ETokenAlreadyExists&) {
        // The core knows the ticker already: the central node would answer with code 44.
        StopAfterFailure("Token already exists");
    } catch (const EValidError& e) {
        StopAfterFailure(QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        LogTcpError(std::string("Unknown error during token creating with message: ") + e.what());
        StopAfterFailure(kUnknownError);
    }
}

void TCreateTokenPage::OnTokenCreatedResult(const std::string& AReply) {
    // The indicator stops on every reply. Only a success clears the fields; clearing them re-runs
    // the rule, which leaves the button off for the empty form.
    FIndicator->Stop();
    if (IsErrorReply(AReply)) {
        int32_t code = 0;
        try {
            // If a reply is flagged as an error but its code cannot be read, the whole reply is
            // logged.
            code = GetErrorReplyCode(AReply);
        } catch (const std::exception&) {
            // No code to tell the user about: the reply itself goes to the log.
            LogTcpError("Unknown error during token creating with message: " + AReply);
            ShowTokenCreatingStatus(kUnknownError, true);
            return;
        }
        std::string logged;
        const QString text = ErrorCodeText(code, logged);
        if (!logged.empty()) LogTcpError(logged);
        ShowTokenCreatingStatus(text, true);
        return;
    }
    FNameEdit->clear();
    FSymbolEdit->clear();
    FAmountEdit->clear();
    FDecimalsEdit->clear();
    FInformationMemo->clear();
    ShowTokenCreatingStatus("Token successfully created", false);
}

void TCreateTokenPage::ShowTokenCreatingStatus(const QString& AText, const bool AIsError) {
    FStatusLabel->ShowStatus(AText, AIsError);
}

// ---- failures -----------------------------------------------------------------------------

void TCreateTokenPage::StopAfterFailure(const QString& AText) {
    // Whichever step failed, the button is turned off and the indicator stopped.
    FCreateButton->setEnabled(false);
    FIndicator->Stop();
    ShowTokenCreatingStatus(AText, true);
    // A rule that fails again right after the message stays put until the next edit, rather
    // than showing the message over and over.
    FRecheckWhenHidden = !FRechecking;
}

void TCreateTokenPage::StatusFadeFinished() {
    // Nothing was sent, so no result will re-decide the button: once the message has faded
    // out, the creation rule does.
    if (!FRecheckWhenHidden || FStatusLabel->Opacity() != 0) return;
    // Left set when the rule raises, until Guarded has shown the failure.
    FRechecking = true;
    // This may re-enable the button. If the rule fails again, StopAfterFailure sees FRechecking
    // and does not arm another recheck.
    CreateTokenEditChangeTracking();
    FRechecking = false;
}

// A failed AProc is answered with the unknown-error message. FRechecking is reset here because a
// rule that raised inside StatusFadeFinished never reached that method's own reset. Trace: the
// fade ends, FRechecking is set, the rule throws, StopAfterFailure leaves FRecheckWhenHidden
// false, and then FRechecking is cleared here.
void TCreateTokenPage::Guarded(const char* AWhere, const std::function<void()>& AProc) {
    if (RunGuarded(AWhere, AProc)) return;
    // The failure handler runs guarded too, so an exception in it cannot escape a Qt reaction.
    RunGuarded(AWhere, [this] { StopAfterFailure(kUnknownError); });
    FRechecking = false;
}
