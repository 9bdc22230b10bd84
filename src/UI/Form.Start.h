// The first window: logs a user in, signs a new user up with a fresh seed phrase, and shows the
// initial block download, during which log-in is impossible. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QPropertyAnimation;
class TBusyIndicator;

class TStartForm : public QWidget {
    Q_OBJECT
public:
    explicit TStartForm(QWidget* AParent = nullptr);

    // The UI object's download reports.
    void SetProgressBarMaxValue(uint64_t ATotal);
    void ShowProgress();
    void HideProgressBar();

    // The phrase the sign-up page shows.
    const std::string& SeedPhrase() const { return FSeedPhrase; }

    // The log-in button rule on an e-mail and password text, the download bar aside.
    static bool IsLoginInputComplete(const QString& AEmail, const QString& APassword);

    // Splits a reply at blanks, a part in double quotes counting as one word (quotes kept).
    static std::vector<std::string> SplitReply(const std::string& AReply);

    // Scales the durations of the animations (tests shorten them); 1 by default.
    static void SetAnimationScale(double AScale);

protected:
    void showEvent(QShowEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void BuildLogInPage(QWidget* APage);
    void BuildSignUpPage(QWidget* APage);
    void BuildSuccessRegPage(QWidget* APage);

    void EmailEditChangeTracking();
    void LogInButtonClick();
    void AuthTabControlChange(int AIndex);
    void NextButtonClick();
    void LogInAfterRegButtonClick();
    void CopyLoginLayoutClick();
    void CopyPassLayoutClick();

    void ResetLoginFields();
    void OnAuthResult(const std::string& AReply);
    void ShowLoginError(const QString& AText);
    void OnRegResult(const std::string& AReply);
    void ShowSignUpError(const QString& AText);
    void StopLogIn();
    void StopReg();
    void FadeIn(QWidget* AWidget, int AMs);

    uint64_t FTotalBlocksNumberToLoad = 0;
    std::string FSeedPhrase;
    bool FDownloadBarShown = false;
    bool FRegInFlight = false;
    bool FAuthInFlight = false;
    bool FDownloadDone = false;
    // The initial download is over (as the loading flag last set by this window says).
    bool FLoadingDone = false;

    QLabel* FLightNodeHaderLabel;
    QStackedWidget* FTabs;
    QTabWidget* FAuthTabControl;
    QWidget* FLogInLayout;
    QLineEdit* FEmailEdit;
    QLineEdit* FPasswordEdit;
    QWidget* FEyeLayout;
    QPushButton* FLogInButton;
    TBusyIndicator* FLogInIndicator;
    QLabel* FErrorLoginLabel;
    QWidget* FDownloadLayout;
    QProgressBar* FDownloadProgressBar;
    QLabel* FProgressLabel;
    QPropertyAnimation* FFloatAnimation3;
    QWidget* FWordsLayout;
    std::array<QLineEdit*, 12> FWordEdits{};
    QPushButton* FNextButton;
    TBusyIndicator* FRegIndicator;
    QLabel* FErrorSignUpLabel;
    QLabel* FNewLogInLabel;
    QLabel* FNewPassLabel;
    QWidget* FCopyLoginLayout;
    QWidget* FCopyPassLayout;
    QPlainTextEdit* FPathMemo;
};

extern QPointer<TStartForm> StartForm;
