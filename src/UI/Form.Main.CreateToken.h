// The "Create Token" tab of the main window: the logged-in user registers a new token with a name,
// a ticker, an amount, a number of decimals and a description. The input is checked as it is
// typed, the fee the core computes is shown, the request goes through the core's asynchronous
// operation, and its result is shown in the tab's fading status line.
//
// Main thread only. The request's result may arrive after the page is gone; it is then dropped.
// A failure in any reaction is logged and shown in the status line, never passed on.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TBusyIndicator;
class TStatusLabel;

class TCreateTokenPage : public QWidget {
    Q_OBJECT
public:
    explicit TCreateTokenPage(QWidget* AParent = nullptr);

    // The tab was entered: the name field takes the focus.
    void Enter();

    // The warning of the live check: decimals and the amount's digits together exceed 18.
    static const char* SumOfDigitsWarning();
    // Whether the inputs allow a creation, the status line aside (the creation rule's conditions
    // on the texts alone).
    static bool IsInputComplete(const QString& AName, const QString& ATicker,
                                const QString& AAmount, const QString& ADecimals,
                                const QString& AInformation);
    // The amount text after its commit: the larger of the number and 1, without leading zeros;
    // a text that is no 64-bit integer stays as it is.
    static QString CommittedAmountText(const QString& AAmount);
    // The status text of a central-node error code; ALogged is set to the log line when the code
    // is not one the window knows (empty otherwise).
    static QString ErrorCodeText(int32_t ACode, std::string& ALogged);

    // The most characters each field takes.
    static constexpr int NameMaxLength = 32;
    static constexpr int TickerMaxLength = 8;
    static constexpr int AmountMaxLength = 16;
    static constexpr int InformationMaxLength = 255;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void BuildForm(QWidget* ACard);
    void BuildHelp(QWidget* AHelp);
    // Places the help beside the form or under it for a page AWidth wide.
    void ArrangeFor(int AWidth);

    void CreateTokenEditChangeTracking();
    void CreateTokenSymbolEditChangeTracking();
    void CreateTokenAmountEditChange();
    void CreateTokenShortNameEditKeyDown();
    void CreateTokenButtonClick();
    void OnTokenCreatedResult(const std::string& AReply);
    void ShowTokenCreatingStatus(const QString& AText, bool AIsError);

    // Runs a reaction; an exception it raises is logged and shown as "Unknown error", and the
    // button is left to the creation rule once the message has gone.
    void Guarded(const char* AWhere, const std::function<void()>& AProc);
    // A creation that failed before it was sent: the indicator stops, the error is shown, and
    // the creation rule decides on the button again when the message has faded out.
    void StopAfterFailure(const QString& AText);
    void StatusFadeFinished();

    QWidget* FHelp = nullptr;
    QHBoxLayout* FRow = nullptr;      // the form, and the help beside it on a wide page
    QHBoxLayout* FHelpRow = nullptr;  // the help under the form on a narrow page
    QWidget* FViewport = nullptr;     // the scroll box's, whose width decides
    bool FNarrow = false;

    bool FRecheckWhenHidden = false;
    bool FRechecking = false;

    QLineEdit* FNameEdit;
    QLineEdit* FSymbolEdit;
    QLineEdit* FAmountEdit;
    QLineEdit* FDecimalsEdit;
    QPlainTextEdit* FInformationMemo;
    QLabel* FFeeLabel;
    QPushButton* FCreateButton;
    TBusyIndicator* FIndicator;
    TStatusLabel* FStatusLabel;
};
