#include "UI/Form.Main.Explorer.h"

#include <QStackedWidget>
#include <QVBoxLayout>

TExplorerPage::TExplorerPage(QWidget* AParent) : QWidget(AParent) {
    setObjectName("ExplorerPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FExplorerTabControl = new QStackedWidget(this);
    FExplorerTabControl->setObjectName("ExplorerTabControl");
    auto* listPage = new QWidget(FExplorerTabControl);
    listPage->setObjectName("ExporerTabItemData");
    auto* detailPage = new QWidget(FExplorerTabControl);
    detailPage->setObjectName("ExplorerTransactionDataTabItem");
    FExplorerTabControl->addWidget(listPage);
    FExplorerTabControl->addWidget(detailPage);
    layout->addWidget(FExplorerTabControl);
}

TExplorerPage::~TExplorerPage() = default;

void TExplorerPage::AddTickerFrame(const QString&, Integer) {}

void TExplorerPage::SelectVarnel() {}

void TExplorerPage::Enter() { FExplorerTabControl->setCurrentIndex(0); }

void TExplorerPage::ChainBlocksArrived(Integer) {}

void TExplorerPage::RefreshExplorerPage() {}
