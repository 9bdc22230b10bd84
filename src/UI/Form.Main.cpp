#include "UI/Form.Main.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/App.Intf.h"
#include "UI/Styles.h"

QPointer<TMainForm> MainForm;

TMainForm::TMainForm(QWidget* AParent) : QWidget(AParent) {
    setObjectName("TMainForm");
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QString::fromStdString("Zorvik " + (AppCore ? AppCore->GetVersion() : "")));
    resize(1200, 960);
    setMinimumSize(650, 610);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    FAccountLabel = new QLabel(this);
    FAccountLabel->setObjectName("AccountLabel");
    if (AppCore) FAccountLabel->setText(QString::fromStdString(AppCore->GetQRVAddress()));
    FInputKeyButton = new QPushButton("Input Private Key", this);
    FInputKeyButton->setObjectName("InputPrKeyButton");
    connect(FInputKeyButton, &QPushButton::clicked, this, [] {
        if (UI) UI->ShowEnterPrivateKeyForm();
    });
    FStatusLabel = new QLabel(this);
    FStatusLabel->setObjectName("StatusLabel");
    layout->addWidget(FAccountLabel, 0, Qt::AlignCenter);
    layout->addWidget(FInputKeyButton, 0, Qt::AlignCenter);
    layout->addWidget(FStatusLabel, 0, Qt::AlignCenter);
}

void TMainForm::onKeysSaved() {
    FStatusLabel->setStyleSheet("color: " + ZorvikColors::StatusSuccess.name(QColor::HexArgb));
    FInputKeyButton->hide();
    FStatusLabel->setText("Keys saved successfully");
}

void TMainForm::onKeysSavingError() {
    FStatusLabel->setStyleSheet("color: " + ZorvikColors::StatusError.name(QColor::HexArgb));
    FStatusLabel->setText("Error saving keys: invalid private key");
}

void TMainForm::NewQRVChainBlocksEvent(bool) {}
void TMainForm::NewTokenEvent(const TCSmartKey&) {}
void TMainForm::NewTokenBlocksEvent(const TCSmartKey&, bool) {}
