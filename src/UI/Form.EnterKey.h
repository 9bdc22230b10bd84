// The modal dialog in which the logged-in user types the private key of the account. A key is
// accepted only when it is 64 lower-case hex digits (or 62: one account in 256 has a key whose
// first byte is zero), a trial signature with it succeeds, and its public key's address is the
// account's address; anything else shows the error and keeps the dialog open.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TEnterPrivateKeyForm : public QDialog {
    Q_OBJECT
public:
    explicit TEnterPrivateKeyForm(QWidget* AParent = nullptr);

    // The typed key (valid after the dialog closed with Accepted).
    std::string KeyText() const;
    // The address of the log-in page shown in the link.
    static const char* LinkAddress();

    static bool IsHexKey(const QString& AText);
    // Whether Save may be pressed for a key text of this length.
    static bool IsKeyLength(qsizetype ALength);

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void PrKeyMemoChangeTracking();
    void SaveKeyButtonClick();
    bool KeyIsAccepted(const std::string& AKey) const;

    QLabel* FLinkLabel;
    QLineEdit* FPrKeyMemo;
    QPushButton* FSaveKeyButton;
    QPushButton* FCancelButton;
    QLabel* FErrorLabel;
};

extern QPointer<TEnterPrivateKeyForm> EnterPrivateKeyForm;
