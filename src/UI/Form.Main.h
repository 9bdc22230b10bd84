// The main window after the log-in. For now it shows the account it belongs to and the outcome
// of saving a private key; the wallet pages come later.
#pragma once

#include <QPointer>
#include <QWidget>

#include "Blockchain/Blockchain.BaseTypes.h"

class QLabel;
class QPushButton;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* AParent = nullptr);

    // Results of the private-key dialog (the UI object calls them).
    void onKeysSaved();
    void onKeysSavingError();

    // The store's notifications, reaching this window on the main thread.
    void NewQRVChainBlocksEvent(bool ANeedRefreshBalance);
    void NewTokenEvent(const TCSmartKey& ASmartKey);
    void NewTokenBlocksEvent(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance);

private:
    QLabel* FAccountLabel;
    QLabel* FStatusLabel;
    QPushButton* FInputKeyButton;
};

extern QPointer<TMainForm> MainForm;
