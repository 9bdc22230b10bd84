// The "Varnel Explorer" tab of the main window: a browser over the local chain files, with a
// strip of ticker buttons, pages of transactions newest first, a page-number strip, searches by
// block number, hash and address, and a detail page for one transaction.
// Main thread only; chain reads and searches run on a worker thread (TBackgroundWork).
#pragma once

#include <QWidget>

#include "Blockchain/Blockchain.BaseTypes.h"

class QStackedWidget;

class TExplorerPage : public QWidget {
    Q_OBJECT
public:
    explicit TExplorerPage(QWidget* AParent = nullptr);
    ~TExplorerPage() override;

    void AddTickerFrame(const QString& AName, Integer ATokenID);  // FormCreate and NewTokenEvent
    void SelectVarnel();  // FormShow: press the "Varnel" button
    void Enter();         // tab entered: list page, ResizeExplorerContent, focus SearchEdit
    // New blocks of a chain (-1: the coin): RefreshExplorerPage when the selected button is
    // "Varnel" (coin) or carries ATokenID.
    void ChainBlocksArrived(Integer ATokenID);
    void RefreshExplorerPage();

private:
    QStackedWidget* FExplorerTabControl;
};
