/*
 * Runs the first window, which offers log-in, sign-up with a fresh 12-word phrase, and a view of
 * the initial block download. The UI object reports the download through SetProgressBarMaxValue,
 * ShowProgress and HideProgressBar, which set the flags that EmailEditChangeTracking reads to
 * enable or disable the Log In button. Log-in and registration hand their text to the core with a
 * callback; OnAuthResult and OnRegResult split the reply with SplitReply and either show an error
 * or move on. FTabs switches between the auth pages and the page shown after a successful
 * registration. Every slot runs through RunGuarded under a name.
 */
#include "UI/Form.Start.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"
#include "App/App.WindowRequests.h"
#include "Crypto/WordsPool.h"
#include "UI/Desktop.h"
#include "UI/Styles.h"

// Global handle to the window; because the window deletes itself on close, the QPointer reads null
// after that.
QPointer<TStartForm> StartForm;

namespace {

// Factor applied to every animation duration through Scaled; only SetAnimationScale changes it.
double GAnimationScale = 1.0;

// Floors the result at 1 ms so a zero or tiny scale still gives a valid duration: 300 ms at scale
// 0.01 gives 3, and at scale 0 gives 1.
int Scaled(int AMs) { return std::max(1, static_cast<int>(AMs * GAnimationScale)); }

QLabel* NewLabel(const QString& AName, const QString& AText, QWidget* AParent) {
    // The parent owns the label, so Qt deletes it along with the page it sits on.
    auto* label = new QLabel(AText, AParent);
    // Labels show texts as they are, never as markup: many show what a node or a user wrote.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(AName);
    return label;
}

// A layout holding one icon, used as a button.
QWidget* NewIconLayout(const QString& AName, const QPainterPath& APath, QWidget* AParent) {
    // A fixed 32x32 box; the icon inside is placed 4 pixels in from its corner.
    auto* layout = new QWidget(AParent);
    layout->setObjectName(AName);
    layout->setFixedSize(32, 32);
    layout->setCursor(Qt::PointingHandCursor);
    auto* icon = new TPathIcon(APath, layout);
    icon->move(4, 4);
    return layout;
}

// The integer of a reply word, or false when the word is missing or not an integer.
bool ReplyInt(const std::vector<std::string>& AWords, size_t AIndex, int32_t& AValue) {
    // The bound check runs first, so a short reply never indexes past its end: with two words,
    // index 3 gives false.
    return AIndex < AWords.size() && TryStrToInt(AWords[AIndex], AValue);
}

// Every network-side failure of this window goes to the tcp log folder as an error.
void LogTcpError(const std::string& AText) { DoLog(AText, TLogType::ERROR, TLogFolder::tcp); }

// The text shown for every failure whose cause is not given to the user.
const char* kUnknownErrorTryLater = "Unknown error, try later";

}  // namespace

// Scaled reads the factor each time an animation starts, so only animations started after this
// call change.
void TStartForm::SetAnimationScale(double AScale) { GAnimationScale = AScale; }

// The Build* calls below must run before the handler attachment and event filters further down,
// because they create the eye, password and copy widgets those lines use.
TStartForm::TStartForm(QWidget* AParent) : QWidget(AParent) {
    setObjectName("TStartForm");
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // FormCreate
    setWindowTitle(QString::fromStdString("Zorvik " + (AppCore ? AppCore->GetVersion() : "")));
    resize(1200, 960);
    setMinimumSize(650, 610);
    // The offsets are half of the 1200x960 size, so the window opens centred in the primary
    // screen's free area.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(600, 480));
    }

    // The header is not in any layout; resizeEvent positions it, and the page stack follows it.
    FLightNodeHaderLabel = NewLabel("LightNodeHaderLabel", "Light Node Varnel", this);
    FLightNodeHaderLabel->setAlignment(Qt::AlignCenter);
    FLightNodeHaderLabel->setFixedSize(616, 40);

    // Index 0 holds the log-in and sign-up tabs, and index 1 the page shown after registration;
    // OnRegResult moves to 1 and LogInAfterRegButtonClick moves back to 0.
    FTabs = new QStackedWidget(this);
    FTabs->setObjectName("Tabs");
    auto* authTab = new QWidget(FTabs);
    authTab->setObjectName("AuthTab");
    auto* successRegTab = new QWidget(FTabs);
    successRegTab->setObjectName("SuccessRegTab");
    FTabs->addWidget(authTab);
    FTabs->addWidget(successRegTab);

    auto* authLayout = new QVBoxLayout(authTab);
    authLayout->setContentsMargins(0, 0, 0, 0);
    FAuthTabControl = new QTabWidget(authTab);
    FAuthTabControl->setObjectName("AuthTabControl");
    FAuthTabControl->setTabPosition(QTabWidget::North);
    FAuthTabControl->setDocumentMode(true);
    authLayout->addWidget(FAuthTabControl);
    auto* logInPage = new QWidget();
    logInPage->setObjectName("LogInTabItem");
    auto* signUpPage = new QWidget();
    signUpPage->setObjectName("SignUpTabItem");
    FAuthTabControl->addTab(logInPage, "Log In");
    FAuthTabControl->addTab(signUpPage, "Sign Up");
    // Sign Up stays disabled until HideProgressBar enables it at the end of the download.
    FAuthTabControl->setTabEnabled(1, false);

    BuildLogInPage(logInPage);
    BuildSignUpPage(signUpPage);
    BuildSuccessRegPage(successRegTab);

    // The shared reaction of the icons: enter and leave for the eye (its press and release are
    // handled here and call the shared ones), all four for the copy areas.
    if (StylesForm) {
        // The eye takes only enter and leave from the shared handlers; eventFilter handles its
        // press and release because they also switch the password echo.
        StylesForm->CopyLayoutHandlers()->Attach(FEyeLayout, TCopyLayoutHandlers::EnterLeave);
        StylesForm->CopyLayoutHandlers()->Attach(FCopyLoginLayout);
        StylesForm->CopyLayoutHandlers()->Attach(FCopyPassLayout);
    }
    FEyeLayout->installEventFilter(this);
    // The password field is watched for its Resize events, which move the eye inside it.
    FPasswordEdit->installEventFilter(this);
    FCopyLoginLayout->installEventFilter(this);
    FCopyPassLayout->installEventFilter(this);

    // Entering the Sign Up tab, index 1, makes a new phrase through AuthTabControlChange.
    connect(FAuthTabControl, &QTabWidget::currentChanged, this, [this](int AIndex) {
        RunGuarded("AuthTabControlChange", [this, AIndex] { AuthTabControlChange(AIndex); });
    });
    // Sets the button's starting state; FLoadingDone is still false here, so the button stays
    // disabled.
    EmailEditChangeTracking();
}

void TStartForm::BuildLogInPage(QWidget* APage) {
    auto* page = new QVBoxLayout(APage);
    page->setContentsMargins(0, 16, 0, 0);
    page->setSpacing(16);

    FLogInLayout = new QWidget(APage);
    FLogInLayout->setObjectName("LogInLayout");
    FLogInLayout->setAttribute(Qt::WA_StyledBackground);
    // 296 is the height with no error shown; ShowLoginError raises it to 310 and ResetLoginFields
    // restores it.
    FLogInLayout->setMinimumHeight(296);
    auto* form = new QVBoxLayout(FLogInLayout);
    form->setContentsMargins(32, 24, 32, 24);
    form->setSpacing(6);
    form->addWidget(NewLabel("EnterLoginLabel", "Enter your Pelmark login credentials", APage));
    form->addSpacing(10);
    form->addWidget(NewLabel("EmailLabel", "Email", APage));
    FEmailEdit = new QLineEdit(APage);
    FEmailEdit->setObjectName("EmailEdit");
    FEmailEdit->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    form->addWidget(FEmailEdit);
    form->addSpacing(6);
    form->addWidget(NewLabel("PasswordLabel", "Password", APage));
    FPasswordEdit = new QLineEdit(APage);
    FPasswordEdit->setObjectName("PasswordEdit");
    FPasswordEdit->setEchoMode(QLineEdit::Password);
    // The 34-pixel right margin keeps typed text from running under the 32-pixel eye that sits
    // inside the field.
    FPasswordEdit->setTextMargins(0, 0, 34, 0);
    form->addWidget(FPasswordEdit);
    // The eye is a child of the password field rather than a layout item, so it is placed by hand
    // on every resize of the field.
    FEyeLayout = NewIconLayout("EyeLayout", TPathIcon::EyePath(), FPasswordEdit);
    FEyeLayout->setCursor(Qt::ArrowCursor);
    form->addSpacing(12);
    auto* buttonRow = new QHBoxLayout();
    FLogInButton = new QPushButton("Log In", APage);
    FLogInButton->setObjectName("LogInButton");
    FLogInButton->setDefault(true);
    // Only EmailEditChangeTracking enables the button.
    FLogInButton->setEnabled(false);
    FLogInIndicator = new TBusyIndicator(APage);
    FLogInIndicator->setObjectName("LogInIndicator");
    buttonRow->addWidget(FLogInButton, 1);
    buttonRow->addWidget(FLogInIndicator);
    form->addLayout(buttonRow);
    // Hidden until ShowLoginError fades it in.
    FErrorLoginLabel = NewLabel("ErrorLoginLabel", "", APage);
    FErrorLoginLabel->setWordWrap(true);
    FErrorLoginLabel->hide();
    form->addWidget(FErrorLoginLabel);
    page->addWidget(FLogInLayout);

    FDownloadLayout = new QWidget(APage);
    FDownloadLayout->setObjectName("DownloadLayout");
    auto* download = new QVBoxLayout(FDownloadLayout);
    download->setContentsMargins(0, 0, 0, 0);
    download->setSpacing(6);
    FProgressLabel = NewLabel("ProgressLabel", "", FDownloadLayout);
    FDownloadProgressBar = new QProgressBar(FDownloadLayout);
    FDownloadProgressBar->setObjectName("DownloadProgressBar");
    FDownloadProgressBar->setTextVisible(false);
    download->addWidget(FProgressLabel);
    download->addWidget(FDownloadProgressBar);
    download->addWidget(
        NewLabel("PleaseWaitLabel", "Please wait until the blocks are loaded.", FDownloadLayout));
    // Stays hidden until SetProgressBarMaxValue hears a total larger than the blocks already
    // loaded.
    FDownloadLayout->hide();
    page->addWidget(FDownloadLayout);
    page->addStretch(1);

    // A single fade-out animation is reused; HideProgressBar points it at a new opacity effect
    // each time. When it finishes, clearing the effect deletes it, as Qt does with a replaced
    // widget effect.
    FFloatAnimation3 = new QPropertyAnimation(this);
    FFloatAnimation3->setObjectName("FloatAnimation3");
    FFloatAnimation3->setPropertyName("opacity");
    connect(FFloatAnimation3, &QPropertyAnimation::finished, this, [this] {
        RunGuarded("FloatAnimation3Finish", [this] {
            FDownloadLayout->hide();
            FDownloadLayout->setGraphicsEffect(nullptr);
        });
    });

    // Both fields re-check the log-in rule on every edit. Enter clicks the button only while it is
    // enabled, so the keyboard cannot get round the rule.
    for (QLineEdit* edit : {FEmailEdit, FPasswordEdit}) {
        connect(edit, &QLineEdit::textChanged, this, [this] {
            RunGuarded("EmailEditChangeTracking", [this] { EmailEditChangeTracking(); });
        });
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            RunGuarded("EmailEditKeyDown", [this] {
                if (FLogInButton->isEnabled()) FLogInButton->click();
            });
        });
    }
    connect(FLogInButton, &QPushButton::clicked, this,
            [this] { RunGuarded("LogInButtonClick", [this] { LogInButtonClick(); }); });
}

void TStartForm::BuildSignUpPage(QWidget* APage) {
    auto* page = new QVBoxLayout(APage);
    page->setContentsMargins(0, 16, 0, 0);
    page->setSpacing(12);
    FWordsLayout = new QWidget(APage);
    FWordsLayout->setObjectName("WordsLayout");
    FWordsLayout->setAttribute(Qt::WA_StyledBackground);
    FWordsLayout->setMinimumHeight(257);
    auto* words = new QVBoxLayout(FWordsLayout);
    words->setContentsMargins(24, 20, 24, 20);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    // Lays out a grid of 4 rows by 3 pairs: for i = 7, the row is 2, the number goes in column 2
    // and the edit in column 3.
    for (int i = 0; i < 12; ++i) {
        auto* num = NewLabel(QString("Num%1Text").arg(i + 1), QString::number(i + 1), FWordsLayout);
        num->setFixedWidth(22);
        num->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = new QLineEdit(FWordsLayout);
        edit->setObjectName(QString("Word%1Edit").arg(i + 1));
        edit->setProperty("zorvikStyle", "SeedWordEditStyle");
        edit->setReadOnly(true);
        // Slot i holds word i of the phrase, in the order AuthTabControlChange fills them.
        FWordEdits[static_cast<size_t>(i)] = edit;
        grid->addWidget(num, i / 3, (i % 3) * 2);
        grid->addWidget(edit, i / 3, (i % 3) * 2 + 1);
        connect(edit, &QLineEdit::textChanged, this, [this] {
            RunGuarded("EmailEditChangeTracking", [this] { EmailEditChangeTracking(); });
        });
    }
    words->addLayout(grid);
    FErrorSignUpLabel = NewLabel("ErrorSignUpLabel", "", FWordsLayout);
    FErrorSignUpLabel->setWordWrap(true);
    FErrorSignUpLabel->hide();
    words->addWidget(FErrorSignUpLabel);
    page->addWidget(FWordsLayout);

    page->addWidget(
        NewLabel("SignUpLabel1",
                 "Your secret recovery phrase makes it easy to back up and restore your", APage));
    page->addWidget(
        NewLabel("SignUpLabel2", "account. Save it somewhere safe and secret. ", APage));
    page->addWidget(NewLabel(
        "SignUpLabel3",
        "Please note that if you lose your recovery phrase, you will not be able to", APage));
    page->addWidget(NewLabel("SignUpLabel4", "recover your login and password", APage));
    // Box layout spacing applies to the whole layout, so 4 replaces the 12 set at the start of
    // this method.
    page->setSpacing(4);

    auto* row = new QHBoxLayout();
    FNextButton = new QPushButton("Next", APage);
    FNextButton->setObjectName("NextButton");
    FRegIndicator = new TBusyIndicator(APage);
    FRegIndicator->setObjectName("RegIndicator");
    row->addWidget(FNextButton, 1);
    row->addWidget(FRegIndicator);
    page->addSpacing(12);
    page->addLayout(row);
    page->addStretch(1);
    connect(FNextButton, &QPushButton::clicked, this,
            [this] { RunGuarded("NextButtonClick", [this] { NextButtonClick(); }); });
}

void TStartForm::BuildSuccessRegPage(QWidget* APage) {
    auto* page = new QVBoxLayout(APage);
    page->setContentsMargins(0, 80, 0, 0);
    auto* card = new QWidget(APage);
    card->setObjectName("SuccessRegLayout");
    card->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(12);

    auto* loginRow = new QHBoxLayout();
    // The prefix "Your Log In: " has 13 characters, which is the offset that
    // LogInAfterRegButtonClick and CopyLoginLayoutClick skip.
    FNewLogInLabel = NewLabel("NewLogInLabel", "Your Log In:", card);
    FNewLogInLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A generated login is long: it goes to a line of its own rather than being cut.
    FNewLogInLabel->setWordWrap(true);
    FCopyLoginLayout = NewIconLayout("CopyLoginLayout", TPathIcon::CopyPath(), card);
    FCopyLoginLayout->setToolTip("Copy log in");
    loginRow->addWidget(FNewLogInLabel, 1);
    loginRow->addWidget(FCopyLoginLayout);
    auto* passRow = new QHBoxLayout();
    // The prefix "Password: " has 10 characters, which CopyPassLayoutClick skips.
    FNewPassLabel = NewLabel("NewPassLabel", "Password:", card);
    FNewPassLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FNewPassLabel->setWordWrap(true);
    FCopyPassLayout = NewIconLayout("CopyPassLayout", TPathIcon::CopyPath(), card);
    FCopyPassLayout->setToolTip("Copy password");
    passRow->addWidget(FNewPassLabel, 1);
    passRow->addWidget(FCopyPassLayout);
    layout->addLayout(loginRow);
    layout->addLayout(passRow);
    layout->addSpacing(8);
    auto* attention =
        NewLabel("AttentionLabel", "Attention!!! Your private key is saved in the folder ", card);
    attention->setWordWrap(true);
    layout->addWidget(attention);
    // Read-only but selectable, so the key folder path can be copied by hand.
    FPathMemo = new QPlainTextEdit(card);
    FPathMemo->setObjectName("PathMemo");
    FPathMemo->setProperty("zorvikStyle", "PathMemostyle");
    FPathMemo->setReadOnly(true);
    FPathMemo->setFixedHeight(64);
    layout->addWidget(FPathMemo);
    layout->addSpacing(8);
    auto* logIn = new QPushButton("Log In", card);
    logIn->setObjectName("LogInAfterRegButton");
    layout->addWidget(logIn);
    page->addWidget(card);
    page->addStretch(1);
    connect(logIn, &QPushButton::clicked, this, [this] {
        RunGuarded("LogInAfterRegButtonClick", [this] { LogInAfterRegButtonClick(); });
    });
}

// ---- window events ------------------------------------------------------------------

void TStartForm::showEvent(QShowEvent* AEvent) {
    QWidget::showEvent(AEvent);
    // Shows raised by the window system, such as a restore, return here, so only shows made by the
    // application reset the pages and focus.
    if (AEvent->spontaneous()) return;
    RunGuarded("FormShow", [this] {
        FTabs->setCurrentIndex(0);
        FAuthTabControl->setCurrentIndex(0);
        // Unpolish then polish makes the style reapply rules that depend on the property just set.
        FDownloadProgressBar->setProperty("zorvikStyle", "DownloadProgressBarStyle");
        FDownloadProgressBar->style()->unpolish(FDownloadProgressBar);
        FDownloadProgressBar->style()->polish(FDownloadProgressBar);
        FEmailEdit->setFocus();
    });
}

void TStartForm::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    // FormResize: the header sits at a fixed offset from the centre; the pages follow it.
    const int x = width() / 2 - 308;
    const int y = height() / 2 - 300;
    FLightNodeHaderLabel->move(x, y);
    const int top = y + FLightNodeHaderLabel->height() + 8;
    FTabs->setGeometry(x, top, 616, std::max(0, height() - top - 8));
}

bool TStartForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
    const QEvent::Type type = AEvent->type();
    // Holding the eye shows the password, and releasing it hides it again. Returning true stops
    // the eye's press and release here after the shared handlers have run.
    if (AWatched == FEyeLayout) {
        if (type == QEvent::MouseButtonPress) {
            FPasswordEdit->setEchoMode(QLineEdit::Normal);
            TCopyLayoutHandlers::OnCopyLayoutMouseDown(FEyeLayout);
            return true;
        }
        if (type == QEvent::MouseButtonRelease) {
            FPasswordEdit->setEchoMode(QLineEdit::Password);
            TCopyLayoutHandlers::OnCopyLayoutMouseUp(FEyeLayout);
            return true;
        }
    } else if (type == QEvent::MouseButtonRelease) {
        if (AWatched == FCopyLoginLayout) {
            RunGuarded("CopyLoginLayoutClick", [this] { CopyLoginLayoutClick(); });
        } else if (AWatched == FCopyPassLayout) {
            RunGuarded("CopyPassLayoutClick", [this] { CopyPassLayoutClick(); });
        }
    }
    // For a 400x36 field, the 32x32 eye goes to (364, 2).
    if (AWatched == FPasswordEdit && type == QEvent::Resize) {
        // The eye stays at the right end of the password field.
        FEyeLayout->move(FPasswordEdit->width() - FEyeLayout->width() - 4,
                         (FPasswordEdit->height() - FEyeLayout->height()) / 2);
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

// ---- log in ---------------------------------------------------------------------------

bool TStartForm::IsLoginInputComplete(const QString& AEmail, const QString& APassword) {
    const qsizetype at = AEmail.indexOf('@');
    return at >= 1 && AEmail.lastIndexOf('.') > at && AEmail.size() > 4 && !APassword.isEmpty();
}

void TStartForm::EmailEditChangeTracking() {
    // Log-in waits for the initial download: before its total is reported it has not begun.
    FLogInButton->setEnabled(!FAuthInFlight && FLoadingDone && !FDownloadBarShown &&
                             IsLoginInputComplete(FEmailEdit->text(), FPasswordEdit->text()));
}

void TStartForm::LogInButtonClick() {
    // Disabling the button and setting the in-flight flag before the call blocks a second send by
    // click or Enter until StopLogIn runs.
    FLogInButton->setEnabled(false);
    FLogInIndicator->Start();
    FAuthInFlight = true;
    try {
        if (!AppCore) throw Exception("no core");
        QPointer<TStartForm> self(this);
        AppCore->DoAuth("*", FEmailEdit->text().toStdString(), FPasswordEdit->text().toStdString(),
                        [self](const std::string& AReply) {
                            // The window may be gone by the time the reply arrives.
                            if (self) self->OnAuthResult(AReply);
                        });
    } catch (const EValidError& e) {
        StopLogIn();
        ShowLoginError(QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        StopLogIn();
        LogTcpError(std::string("Unknown error during auth with message: ") + e.what());
        ShowLoginError(kUnknownErrorTryLater);
    }
}

void TStartForm::StopLogIn() {
    // Instead of enabling the button directly, this re-runs the full rule, so the download state
    // and the input still decide.
    FAuthInFlight = false;
    FLogInIndicator->Stop();
    EmailEditChangeTracking();
}

void TStartForm::OnAuthResult(const std::string& AReply) {
    StopLogIn();
    const std::vector<std::string> words = SplitReply(AReply);
    // An rfind at position 0 tests for the prefix only; on an error reply, word 3 carries the
    // code.
    if (AReply.rfind("URKError", 0) == 0) {
        int32_t code = 0;
        if (!ReplyInt(words, 3, code)) {
            LogTcpError("Unknown error during auth with message: " + AReply);
            ShowLoginError(kUnknownErrorTryLater);
        } else if (code == 15) {
            ShowLoginError("Server did not respond, try later");
        } else if (code == 93 || code == 816) {
            ShowLoginError("Incorrect login or password");
        } else {
            LogTcpError("Unknown error during auth with code " + std::to_string(code));
            ShowLoginError(
                QString::fromStdString("Unknown error with code " + std::to_string(code)));
        }
        return;
    }
    int32_t userID = 0;
    // Together with ReplyInt's bound check, this needs at least five words: word 2 becomes the
    // session key and word 4 the integer user ID.
    if (words.size() < 3 || !ReplyInt(words, 4, userID)) {
        LogTcpError("Unknown error during auth with message: unexpected reply");
        ShowLoginError(kUnknownErrorTryLater);
        return;
    }
    AppCore->SetSessionKey(words[2]);
    AppCore->SetUserID(userID);
    if (UI) UI->ShowMainForm();
}

void TStartForm::FadeIn(QWidget* AWidget, int AMs) {
    // The effect starts at 0 before the widget is shown, so the widget never flashes at full
    // opacity. The widget owns both the effect and the animation, and the animation deletes itself
    // when it stops.
    auto* effect = new QGraphicsOpacityEffect(AWidget);
    effect->setOpacity(0);
    AWidget->setGraphicsEffect(effect);
    AWidget->show();
    auto* animation = new QPropertyAnimation(effect, "opacity", AWidget);
    animation->setDuration(Scaled(AMs));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Once opaque, the widget is drawn without the effect: an effect keeps a picture of it
    // that is not drawn again after the window's size moves the page, and the text vanished.
    connect(animation, &QPropertyAnimation::finished, AWidget, [AWidget, effect] {
        // Removes the effect only if it is still this one, since a later FadeIn or
        // ResetLoginFields may already have replaced or cleared it.
        if (AWidget->graphicsEffect() == effect) AWidget->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TStartForm::ShowLoginError(const QString& AText) {
    FErrorLoginLabel->setText(AText);
    FLogInLayout->setMinimumHeight(310);  // HeightFloatAnimation1: room for the error
    FadeIn(FErrorLoginLabel, 100);        // FloatAnimation1
}

void TStartForm::ResetLoginFields() {
    // Clearing the effect deletes any fade still attached before the label is hidden.
    FErrorLoginLabel->setGraphicsEffect(nullptr);
    FErrorLoginLabel->hide();
    FLogInLayout->setMinimumHeight(296);
}

// ---- download -----------------------------------------------------------------------

void TStartForm::SetProgressBarMaxValue(uint64_t ATotal) {
    // Records that a total has been heard at all, which LoadingDone needs before it trusts a
    // count.
    FTotalBlocksNumberToLoad = ATotal;
    FTotalKnown = true;
    // QProgressBar takes an int, so totals above INT_MAX are clamped.
    FDownloadProgressBar->setMaximum(static_cast<int>(std::min<uint64_t>(ATotal, INT_MAX)));
    // Counts loaded blocks as the sum of both chains' counts, or 0 with no core; the max below
    // keeps a negative sum from wrapping when cast to unsigned.
    const int64_t loaded = AppCore ? static_cast<int64_t>(AppCore->GetQRVChainBlocksCount()) +
                                         AppCore->GetDynQRVChainBlocksCount()
                                   : 0;
    // A node reached after the download ended (a failover) may report a larger total: its
    // blocks arrive as new blocks do, and neither log-in nor the API waits for them again.
    FDownloadBarShown =
        !FDownloadDone && static_cast<uint64_t>(std::max<int64_t>(loaded, 0)) < ATotal;
    // Drops any leftover opacity effect, so the area, if shown, is drawn fully opaque.
    FDownloadLayout->setGraphicsEffect(nullptr);
    FDownloadLayout->setVisible(FDownloadBarShown);
    EmailEditChangeTracking();
    ShowProgress();
}

// Recomputes the count on every call. With 1500 of 2000 blocks, the label reads "1500 of 2000
// blocks loaded", and the core's loading flag and the button are updated from the same count.
void TStartForm::ShowProgress() {
    if (!AppCore) return;
    const int64_t loaded = static_cast<int64_t>(AppCore->GetQRVChainBlocksCount()) +
                           AppCore->GetDynQRVChainBlocksCount();
    FProgressLabel->setText(
        QString("%1 of %2 blocks loaded").arg(loaded).arg(FTotalBlocksNumberToLoad));
    FDownloadProgressBar->setValue(static_cast<int>(std::clamp<int64_t>(loaded, 0, INT_MAX)));
    FLoadingDone = LoadingDone(loaded);
    AppCore->SetLoadingStatus(FLoadingDone);
    EmailEditChangeTracking();
}

bool TStartForm::LoadingDone(int64_t ALoaded) const {
    // A total that was never reported (or a zero total before the download ended) does not mean
    // the files are complete. Once ended, the download stays ended whatever total comes later.
    if (FDownloadDone) return true;
    // With a total of 2000, a count of 2000 gives true and 1999 gives false. A total of 0 gives
    // false until FDownloadDone is set.
    return FTotalKnown && ALoaded >= 0 &&
           static_cast<uint64_t>(ALoaded) >= FTotalBlocksNumberToLoad &&
           FTotalBlocksNumberToLoad > 0;
}

void TStartForm::HideProgressBar() {
    // The core's loading flag is set by the UI object, which hears of the end also when this
    // window is gone.
    FDownloadDone = true;
    FLoadingDone = true;
    FDownloadBarShown = false;
    EmailEditChangeTracking();
    FAuthTabControl->setTabEnabled(1, true);
    // When the area was never shown, there is nothing to fade, so the flags and the tab above are
    // the whole effect.
    if (FDownloadLayout->isHidden()) return;
    // FloatAnimation3: the download area fades out, then hides.
    auto* effect = new QGraphicsOpacityEffect(FDownloadLayout);
    effect->setOpacity(1);
    FDownloadLayout->setGraphicsEffect(effect);
    // Stops a fade that is still running before it is pointed at the new effect.
    FFloatAnimation3->stop();
    FFloatAnimation3->setTargetObject(effect);
    FFloatAnimation3->setDuration(Scaled(300));
    FFloatAnimation3->setStartValue(1.0);
    FFloatAnimation3->setEndValue(0.0);
    FFloatAnimation3->start();
}

// ---- sign up -------------------------------------------------------------------------

void TStartForm::AuthTabControlChange(int AIndex) {
    if (AIndex != 1) return;
    // The credentials shown after a registration must belong to the phrase it was sent with.
    if (FRegInFlight) return;
    FSeedPhrase = GenerateSeedPhrase();
    const std::vector<std::string> words = SplitString(FSeedPhrase, ' ');
    for (size_t i = 0; i < FWordEdits.size(); ++i) {
        // Extra words beyond 12 are dropped, and missing ones leave their edits empty. Putting the
        // cursor at 0 shows the start of each word.
        FWordEdits[i]->setText(i < words.size() ? QString::fromStdString(words[i]) : QString());
        FWordEdits[i]->setCursorPosition(0);
    }
    // Clears the credentials and path of any earlier registration from the success page.
    FNewLogInLabel->setText("Your Log In:");
    FNewPassLabel->setText("Password:");
    FPathMemo->clear();
}

void TStartForm::NextButtonClick() {
    // The empty text leaves room for the busy indicator; StopReg restores "Next".
    FNextButton->setText("");
    FNextButton->setEnabled(false);
    FRegIndicator->Start();
    FRegInFlight = true;
    try {
        if (!AppCore) throw Exception("no core");
        QPointer<TStartForm> self(this);
        AppCore->DoReg("*", FSeedPhrase, [self](const std::string& AReply) {
            if (self) self->OnRegResult(AReply);
        });
    } catch (const EValidError& e) {
        StopReg();
        ShowSignUpError(QString::fromStdString(e.what()));
    } catch (const EKeyFolderError& e) {
        // Nothing was sent: the message names the key folder to put right.
        StopReg();
        ShowSignUpError(QString::fromStdString(e.what()));
    } catch (const EUnknownError& e) {
        StopReg();
        LogTcpError(std::string("Unknown error during reg with code ") + e.what());
        ShowSignUpError(kUnknownErrorTryLater);
    } catch (const std::exception& e) {
        StopReg();
        LogTcpError(std::string("Unknown error during reg with message: ") + e.what());
        ShowSignUpError(kUnknownErrorTryLater);
    }
}

void TStartForm::StopReg() {
    FRegInFlight = false;
    FRegIndicator->Stop();
    // Unlike StopLogIn, this enables the button directly, since Next has no input rule.
    FNextButton->setEnabled(true);
    FNextButton->setText("Next");
}

std::vector<std::string> TStartForm::SplitReply(const std::string& AReply) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // A quote flips the quoted state before the blank test and is kept in the word. `a "b c" d`
    // gives a, "b c", d. Two blanks in a row give an empty word, and an empty reply gives one
    // empty word.
    for (char c : AReply) {
        if (c == '"') quoted = !quoted;
        if (c == ' ' && !quoted) {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    words.push_back(word);
    return words;
}

void TStartForm::OnRegResult(const std::string& AReply) {
    StopReg();
    const std::vector<std::string> words = SplitReply(AReply);
    // On an error reply, word 3 carries the code, and each known code has its own message.
    if (AReply.rfind("URKError", 0) == 0) {
        int32_t code = 0;
        if (!ReplyInt(words, 3, code)) {
            LogTcpError("Unknown error during reg with message: " + AReply);
            ShowSignUpError(kUnknownErrorTryLater);
        } else if (code == 15) {
            ShowSignUpError("Server did not respond, try later");
        } else if (code == kOutcomeUnknownCode) {
            // The account may exist: its keys stay in the pending key file.
            ShowSignUpError(kOutcomeUnknownText);
        } else if (code == 829) {
            ShowSignUpError("Account already exists, try again");
        } else {
            LogTcpError("Unknown error during reg with code " + std::to_string(code));
            ShowSignUpError(
                QString::fromStdString("Unknown error eith code " + std::to_string(code)));
        }
        return;
    }
    // On success, word 2 is the login, word 3 the password, and word 5 the key folder, so six
    // words are needed.
    if (words.size() < 6) {
        // The reply holds a private key: it is not written to the log.
        LogTcpError("Unknown error during reg with message: unexpected reply");
        ShowSignUpError(kUnknownErrorTryLater);
        return;
    }
    FNewLogInLabel->setText(QString::fromStdString("Your Log In: " + words[2]));
    FNewPassLabel->setText(QString::fromStdString("Password: " + words[3]));
    std::string path = words[5];
    // One pair of surrounding quotes, which SplitReply keeps, is removed from the path.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
        path = path.substr(1, path.size() - 2);
    }
    FPathMemo->setPlainText(QString::fromStdString(path));
    // Shows the credentials page, which was filled in just above.
    FTabs->setCurrentIndex(1);
}

void TStartForm::ShowSignUpError(const QString& AText) {
    FErrorSignUpLabel->setText(AText);
    // 257 is the height with no error shown; 280 makes room for the message.
    FWordsLayout->setMinimumHeight(280);  // HeightFloatAnimation2
    FadeIn(FErrorSignUpLabel, 100);       // FloatAnimation2
}

void TStartForm::LogInAfterRegButtonClick() {
    // Skips the 13-character "Your Log In: " prefix to fill the email. The password is cleared and
    // given focus so the user types the password just shown.
    FEmailEdit->setText(FNewLogInLabel->text().mid(13));
    ResetLoginFields();
    FPasswordEdit->clear();
    FAuthTabControl->setCurrentIndex(0);
    FTabs->setCurrentIndex(0);
    FPasswordEdit->setFocus();
}

void TStartForm::CopyLoginLayoutClick() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        // Copies the login without its 13-character label prefix; if no clipboard is available,
        // nothing happens.
        clipboard->setText(FNewLogInLabel->text().mid(13));
    }
}

void TStartForm::CopyPassLayoutClick() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        // Copies the password without the 10-character "Password: " prefix.
        clipboard->setText(FNewPassLabel->text().mid(10));
    }
}
