#include "UI/Form.Main.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include "App/App.Commands.h"
#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"
#include "UI/CharFilter.h"
#include "UI/Desktop.h"
#include "UI/Form.Main.CreateToken.h"
#include "UI/Form.Main.Explorer.h"
#include "UI/Form.Main.History.h"
#include "UI/ShownText.h"
#include "UI/StatusLabel.h"
#include "UI/Styles.h"

QPointer<TMainForm> MainForm;

namespace {

constexpr int kTokenItemHeight = 38;
constexpr int kPickerWidth = 406;

QLabel* NewLabel(const QString& AName, const QString& AText, QWidget* AParent) {
    auto* label = new QLabel(AText, AParent);
    // Labels show texts as they are, never as markup: many show what a node or a user wrote.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(AName);
    return label;
}

QLineEdit* NewEdit(const QString& AName, const QString& APrompt, QWidget* AParent) {
    auto* edit = new QLineEdit(AParent);
    edit->setObjectName(AName);
    edit->setPlaceholderText(APrompt);
    return edit;
}

void SetOpacity(QWidget* AWidget, double AOpacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(AWidget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(AWidget);
        AWidget->setGraphicsEffect(effect);
    }
    effect->setOpacity(AOpacity);
}

void LogTcpError(const std::string& AText) { DoLog(AText, TLogType::ERROR, TLogFolder::tcp); }

// Draws a token row: the ticker on the left, the balance right-aligned, on the colour the
// shared token-item handlers gave the row.
class TTokenItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex&) const override {
        return {AOption.rect.width(), kTokenItemHeight};
    }
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override {
        APainter->save();
        const QRect item = AOption.rect.adjusted(5, 1, -7, -1);
        const QColor fill = TTokenItemHandlers::ItemColour(
            qobject_cast<const QAbstractItemView*>(AOption.widget), AIndex.row());
        APainter->setRenderHint(QPainter::Antialiasing);
        APainter->setPen(Qt::NoPen);
        APainter->setBrush(fill);
        APainter->drawRoundedRect(item, 6, 6);
        QFont font("Inter");
        font.setPixelSize(14);
        APainter->setFont(font);
        // A ticker outside its character set is drawn in the colour of what is not valid.
        APainter->setPen(AIndex.data(TTokenListModel::TickerValidRole).toBool()
                             ? QColor(0x32, 0x31, 0x30)
                             : NotValidColor);
        const QRect text = item.adjusted(10, 0, -10, 0);
        APainter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                           AIndex.data(Qt::DisplayRole).toString());
        APainter->setPen(Qt::black);
        APainter->drawText(text, Qt::AlignRight | Qt::AlignVCenter,
                           AIndex.data(TTokenListModel::BalanceTextRole).toString());
        APainter->restore();
    }
};

}  // namespace

// ---- token list model ---------------------------------------------------------------

int TTokenListModel::rowCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : static_cast<int>(FItems.size());
}

QVariant TTokenListModel::data(const QModelIndex& AIndex, int ARole) const {
    if (!AIndex.isValid() || AIndex.row() >= rowCount()) return {};
    const TItem& item = Item(AIndex.row());
    switch (ARole) {
        case Qt::DisplayRole:
            return ShownTicker(TickerKeyBytes(item.Ticker)).Plain;
        case TickerValidRole:
            return ShownTicker(TickerKeyBytes(item.Ticker)).Valid;
        case TokenIDRole:
            return QVariant::fromValue(static_cast<qlonglong>(item.TokenID));
        case BalanceRole:
            return item.Balance;
        case BalanceTextRole:
            return item.Decimals >= 0 ? TMainForm::FormatUnits(item.Units, item.Decimals)
                                      : TMainForm::FormatAmount(item.Balance);
        case ItemNameRole:
            return item.Ticker + "TokenItem";
        default:
            return {};
    }
}

int TTokenListModel::RowOf(const QString& ATicker) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Ticker == ATicker) return static_cast<int>(i);
    return -1;
}

int TTokenListModel::AddOrUpdate(const TItem& AItem) {
    const int row = RowOf(AItem.Ticker);
    if (row >= 0) {
        FItems[static_cast<size_t>(row)] = AItem;
        emit dataChanged(index(row), index(row));
    } else {
        beginInsertRows(QModelIndex(), rowCount(), rowCount());
        FItems.push_back(AItem);
        endInsertRows();
    }
    Sort();
    return RowOf(AItem.Ticker);
}

void TTokenListModel::Sort() {
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<QString> tickers;
    for (const QModelIndex& index : before) tickers.push_back(Item(index.row()).Ticker);
    std::stable_sort(FItems.begin(), FItems.end(), TMainForm::CompareTokenItems);
    QModelIndexList after;
    for (const QString& ticker : tickers) after.push_back(index(RowOf(ticker)));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// ---- rules ----------------------------------------------------------------------------

QChar TMainForm::DecimalSeparator() { return LocaleDecimalSeparator(); }

int TMainForm::CountFractionDigits(const QString& AText) {
    QString text = AText.trimmed();
    const QChar separator = DecimalSeparator();
    text.replace('.', separator).replace(',', separator);
    const qsizetype at = text.indexOf(separator);
    return at < 0 ? 0 : static_cast<int>(text.size() - at - 1);
}

bool TMainForm::TryParseAmount(const QString& AText, double& AValue) {
    const QChar separator = DecimalSeparator();
    std::string text;
    bool point = false, digit = false;
    for (const QChar c : AText) {
        if (c >= '0' && c <= '9') {
            text += static_cast<char>(c.unicode());
            digit = true;
        } else if ((c == separator || c == '.' || c == ',') && !point) {
            text += '.';
            point = true;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), AValue);
    return ec == std::errc() && end == text.data() + text.size();
}

QString TMainForm::FormatAmount(double AValue) {
    if (!std::isfinite(AValue)) return QString::fromLatin1(InvalidAmountText);
    QString text = QString::fromStdString(BalanceText(AValue));
    return text.replace('.', DecimalSeparator());
}

QString TMainForm::FormatUnits(Int64 AUnits, int ADecimals) {
    return TrimmedAmountText(AUnits, ADecimals, DecimalSeparator());
}

double TMainForm::ScaledUnits(Int64 AUnits, int ADecimals) {
    // As the core scales its balances, so the send rules compare with the same number.
    double divisor = 1;
    for (int i = 0; i < ADecimals; ++i) divisor *= 10;
    return static_cast<double>(AUnits) / divisor;
}

bool TMainForm::CompareTokenItems(const TTokenListModel::TItem& A,
                                  const TTokenListModel::TItem& B) {
    if (A.Balance != B.Balance) return A.Balance > B.Balance;
    return A.Ticker < B.Ticker;
}

TMainForm::TSendCheck TMainForm::QRVSendRule(const QString& ARecipient, const QString& AAmount,
                                             bool AHasBalance, double ABalance) {
    TSendCheck check;
    double amount = 0;
    const bool parsed = TryParseAmount(AAmount, amount);
    const int digits = CountFractionDigits(AAmount);
    const double balance = AHasBalance ? ABalance : 0;
    check.Enabled = ARecipient.size() > 9 && IsSingleWord(ARecipient.toStdString()) && parsed &&
                    amount > 0 && AHasBalance && amount <= balance && digits < 9;
    if (parsed && amount > balance) {
        check.Warning = "Insufficient funds";
    } else if (digits >= 9) {
        check.Warning = "Too much digits";
    }
    return check;
}

TMainForm::TSendCheck TMainForm::TokenSendRule(const QString& ARecipient, const QString& AAmount,
                                               int ADecimals, bool AHasBalance, double ABalance) {
    TSendCheck check;
    double amount = 0;
    const bool parsed = TryParseAmount(AAmount, amount);
    const int digits = CountFractionDigits(AAmount);
    const double balance = AHasBalance ? ABalance : 0;
    check.Enabled = ADecimals >= 0 && ARecipient.size() > 9 &&
                    IsSingleWord(ARecipient.toStdString()) && parsed && amount > 0 && AHasBalance &&
                    amount <= balance && digits <= ADecimals;
    if (parsed && amount > balance) {
        check.Warning = "Insufficient funds";
    } else if (ADecimals >= 0 && digits > ADecimals) {
        check.Warning = "Too much digits";
    }
    return check;
}

namespace {

// A code word that is not a number is shown and logged like an unknown code, word as it came.
QString UnknownCode(const std::string& ACode, const char* AWhat, std::string& ALogged) {
    ALogged = std::string("Unknown error during ") + AWhat + " with code " + ACode;
    return QString::fromStdString("Unknown error with code " + ACode);
}

}  // namespace

QString TMainForm::CoinTransferErrorText(const std::string& ACode, std::string& ALogged) {
    ALogged.clear();
    int32_t code = 0;
    if (TryStrToInt(ACode, code)) {
        switch (code) {
            case 20:
                return "Session key expired. Please relogin";
            case 55:
                return "Address does not exists";
            case 110:
                return "Insufficient funds";
            case 4042:
                return "Unable to send to yourself";
            default:
                break;
        }
    }
    return UnknownCode(ACode, "QRV transfer", ALogged);
}

QString TMainForm::TokenTransferErrorText(const std::string& ACode, std::string& ALogged) {
    ALogged.clear();
    int32_t code = 0;
    if (TryStrToInt(ACode, code)) {
        switch (code) {
            case 110:
                return "Insufficient funds";
            case 41500:
                return "RemoteServer did not respond. Try later";
            case 41501:
                return "Validator returned an error with code 41501";
            case 41502:
                return "Validator did not confirm the signature";
            case 41503:
                return "Validator did not respond. Try later";
            case 41505:
                return "Previous transaction has not yet been processed. Try later";
            default:
                break;
        }
    }
    return UnknownCode(ACode, "token transfer", ALogged);
}

// ---- window ---------------------------------------------------------------------------

TMainForm::TMainForm(QWidget* AParent) : QWidget(AParent) {
    setObjectName("TMainForm");
    setAttribute(Qt::WA_StyledBackground);
    resize(1200, 960);
    setMinimumSize(650, 610);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(600, 480));
    }

    // The wallet pages' own look, beside the shared sheet.
    setStyleSheet(QStringLiteral(R"(
QTabWidget#Tabs::pane { border: none; }
QTabWidget#Tabs QTabBar::tab {
    height: 48px; min-width: 160px; font-size: 16px; color: #FF5A6773;
    background: transparent; border: none; border-bottom: 3px solid transparent;
}
QTabWidget#Tabs QTabBar::tab:selected { color: #FF1E1E1E; border-bottom: 3px solid #FF4285F4; }
QLabel#AddressQRVLabel, QLabel#AddressTokenLabel { color: #FF5A6773; }
QLabel#BalanceQRVValueLabel, QLabel#BalanceTokenValueLabel { font-size: 22px; font-weight: bold; }
QWidget#TokenInfoRectangle, QWidget#PopupRectangle {
    background: #FFFFFFFF; border: 1px solid #FFC8CED4; border-radius: 8px;
}
QListView#TokensListBox { border: none; background: #FFFFFFFF; }
QPlainTextEdit#TokenInfoMemo { border: none; }
QLineEdit#TokenShortNameEdit { border: none; font-weight: bold; }
)"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FTabs = new QTabWidget(this);
    FTabs->setObjectName("Tabs");
    FTabs->setTabPosition(QTabWidget::North);
    FTabs->setDocumentMode(true);
    layout->addWidget(FTabs);
    auto page = [&](const char* AName, const char* AText) {
        auto* widget = new QWidget();
        widget->setObjectName(AName);
        FTabs->addTab(widget, AText);
        return widget;
    };
    QWidget* varnel = page("VarnelTabItem", "Varnel Token");
    QWidget* tokens = page("TokensTabItem", "Custom tokens");
    QWidget* create = page("CreateTokenTabItem", "Create Token");
    QWidget* explorer = page("ExplorerTabItem", "Varnel Explorer");
    BuildQRVPage(varnel);
    BuildTokensPage(tokens);
    auto* createLayout = new QVBoxLayout(create);
    createLayout->setContentsMargins(0, 0, 0, 0);
    FCreateTokenPage = new TCreateTokenPage(create);
    createLayout->addWidget(FCreateTokenPage);
    auto* explorerLayout = new QVBoxLayout(explorer);
    explorerLayout->setContentsMargins(0, 0, 0, 0);
    FExplorerPage = new TExplorerPage(explorer);
    explorerLayout->addWidget(FExplorerPage);
    BuildTokenPicker();

    FRecordTimer = new QTimer(this);
    FRecordTimer->setObjectName("AccountRecordTimer");
    connect(FRecordTimer, &QTimer::timeout, this,
            [this] { Guarded("AccountRecordWait", TTab::None, [this] { AccountRecordWait(); }); });
    connect(FTabs, &QTabWidget::currentChanged, this, [this](int AIndex) {
        Guarded("TabsChange", TTab::None, [this, AIndex] { TabsChange(AIndex); });
    });
    Guarded("FormCreate", TTab::None, [this] { FormCreate(); });
}

TMainForm::~TMainForm() {
    // The histories wait here for reads still running, while the widgets they fill exist.
    delete FQRVHistory;
    FQRVHistory = nullptr;
    delete FTokenHistory;
    FTokenHistory = nullptr;
}

void TMainForm::BuildQRVPage(QWidget* APage) {
    auto* outer = new QVBoxLayout(APage);
    outer->setContentsMargins(0, 0, 0, 0);
    FQRVTabControl = new QStackedWidget(APage);
    FQRVTabControl->setObjectName("QRVTabControl");
    outer->addWidget(FQRVTabControl);
    auto* data = new QWidget();
    data->setObjectName("QRVTabItemData");
    FQRVTabControl->addWidget(data);

    auto* page = new QVBoxLayout(data);
    page->setContentsMargins(24, 16, 24, 16);
    page->setSpacing(10);
    FAddressQRVLabel = NewLabel("AddressQRVLabel", "", data);
    FAddressQRVLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addWidget(FAddressQRVLabel);
    auto* balanceRow = new QHBoxLayout();
    FBalanceQRVLabel = NewLabel("BalanceQRVLabel", "Balance", data);
    FBalanceQRVValueLabel = NewLabel("BalanceQRVValueLabel", "", data);
    balanceRow->addWidget(FBalanceQRVLabel);
    balanceRow->addWidget(FBalanceQRVValueLabel, 1);
    page->addLayout(balanceRow);

    FSendQRVToEdit = NewEdit("SendQRVToEdit", "Enter the recipient address", data);
    // A blank or control character never gets into a recipient: an address is one word of the
    // request line the core builds.
    TCharFilter::Attach(FSendQRVToEdit, TCharFilter::NoBlanks(), 64);
    FAmountQRVEdit = NewEdit("AmountQRVEdit", "Enter QRV amount", data);
    auto* sendRow = new QHBoxLayout();
    FSendQRVButton = new QPushButton("Send", data);
    FSendQRVButton->setObjectName("SendQRVButton");
    FSendQRVButton->setEnabled(false);
    FTransQRVAniIndicator = new TBusyIndicator(data);
    FTransQRVAniIndicator->setObjectName("TransQRVAniIndicator");
    sendRow->addWidget(FSendQRVToEdit, 3);
    sendRow->addWidget(FAmountQRVEdit, 1);
    sendRow->addWidget(FSendQRVButton);
    sendRow->addWidget(FTransQRVAniIndicator);
    page->addLayout(sendRow);
    FTransferQRVStatusLabel =
        new TStatusLabel("TransferQRVStatusLabel", "FloatAnimation2", "HideQRVMessageTimer", data);
    page->addWidget(FTransferQRVStatusLabel);
    auto* listArea = new QWidget(data);
    listArea->setObjectName("HistoryQRVArea");
    page->addWidget(listArea, 1);
    FQRVHistory = new TWalletHistory(THistoryKind::QRV, FQRVTabControl, listArea, this);
    KeepListAtTop(listArea);

    for (QLineEdit* edit : {FSendQRVToEdit, FAmountQRVEdit}) {
        connect(edit, &QLineEdit::textChanged, this, [this] {
            Guarded("AmountQRVEditChangeTracking", TTab::QRV,
                    [this] { AmountQRVEditChangeTracking(); });
        });
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            Guarded("SendQRVToEditKeyDown", TTab::QRV, [this] {
                if (FSendQRVButton->isEnabled()) FSendQRVButton->click();
            });
        });
    }
    connect(FSendQRVButton, &QPushButton::clicked, this,
            [this] { Guarded("SendQRVButtonClick", TTab::QRV, [this] { SendQRVButtonClick(); }); });
    // The status line belongs to the transfers: a history read that fails (a notification's
    // refresh, say, while the account record is missing) is logged and must not replace a
    // transfer's message with the store's own text.
    connect(FQRVHistory, &TWalletHistory::Failed, this, [](const QString& AMessage) {
        DoLog("Window error in RefreshCoinHistory: " + AMessage.toStdString(), TLogType::ERROR,
              TLogFolder::connections);
    });
}

// While a history is empty its row view is hidden, and the list area's labels would share the
// spare height: the title would float far below the send row and the empty-list text sink to the
// middle. A spacer at the end takes that height instead (the view, when shown, has the stretch).
void TMainForm::KeepListAtTop(QWidget* AListArea) {
    auto* area = qobject_cast<QBoxLayout*>(AListArea->layout());
    if (!area) return;
    for (int i = 0; i < area->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(area->itemAt(i)->widget()))
            label->setSizePolicy(label->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    area->addStretch(0);
}

void TMainForm::BuildTokensPage(QWidget* APage) {
    auto* outer = new QVBoxLayout(APage);
    outer->setContentsMargins(0, 0, 0, 0);
    FTokenTabControl = new QStackedWidget(APage);
    FTokenTabControl->setObjectName("TokenTabControl");
    outer->addWidget(FTokenTabControl);
    auto* data = new QWidget();
    data->setObjectName("TokenTabItemData");
    FTokenTabControl->addWidget(data);

    auto* page = new QVBoxLayout(data);
    page->setContentsMargins(24, 16, 24, 16);
    page->setSpacing(10);
    FAddressTokenLabel = NewLabel("AddressTokenLabel", "", data);
    FAddressTokenLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addWidget(FAddressTokenLabel);
    auto* balanceRow = new QHBoxLayout();
    FBalanceTokenLabel = NewLabel("BalanceTokenLabel", "Balance", data);
    FBalanceTokenValueLabel = NewLabel("BalanceTokenValueLabel", "", data);
    balanceRow->addWidget(FBalanceTokenLabel);
    balanceRow->addWidget(FBalanceTokenValueLabel, 1);
    page->addLayout(balanceRow);

    auto* tokenRow = new QHBoxLayout();
    FTokenNameEdit = NewEdit("TokenNameEdit", "", data);
    FTokenNameEdit->setReadOnly(true);
    FTokenNameEdit->setEnabled(false);
    FTokenNameEdit->setCursor(Qt::PointingHandCursor);
    FTokenNameEdit->setFixedWidth(kPickerWidth);
    FTokenNameEdit->installEventFilter(this);
    // The picker field lines up with the first line of the token's info beside it.
    tokenRow->addWidget(FTokenNameEdit, 0, Qt::AlignTop);
    FTokenInfoRectangle = new QWidget(data);
    FTokenInfoRectangle->setObjectName("TokenInfoRectangle");
    FTokenInfoRectangle->setAttribute(Qt::WA_StyledBackground);
    auto* info = new QVBoxLayout(FTokenInfoRectangle);
    info->setContentsMargins(8, 4, 8, 4);
    FTokenShortNameEdit = NewEdit("TokenShortNameEdit", "", FTokenInfoRectangle);
    FTokenShortNameEdit->setReadOnly(true);
    FTokenInfoMemo = new QPlainTextEdit(FTokenInfoRectangle);
    FTokenInfoMemo->setObjectName("TokenInfoMemo");
    FTokenInfoMemo->setProperty("zorvikStyle", "TokenInfoMemostyle");
    FTokenInfoMemo->setReadOnly(true);
    FTokenInfoMemo->setFixedHeight(64);
    info->addWidget(FTokenShortNameEdit);
    info->addWidget(FTokenInfoMemo);
    tokenRow->addWidget(FTokenInfoRectangle, 1);
    page->addLayout(tokenRow);

    FRecepientAddressEdit = NewEdit("RecepientAddressEdit", "Enter the recipient address", data);
    FRecepientAddressEdit->setEnabled(false);
    TCharFilter::Attach(FRecepientAddressEdit, TCharFilter::NoBlanks());
    FAmountTokenEdit = NewEdit("AmountTokenEdit", "Enter amount", data);
    FAmountTokenEdit->setEnabled(false);
    auto* sendRow = new QHBoxLayout();
    FSendTokenButton = new QPushButton("Send", data);
    FSendTokenButton->setObjectName("SendTokenButton");
    FSendTokenButton->setEnabled(false);
    FTransTokenAniIndicator = new TBusyIndicator(data);
    FTransTokenAniIndicator->setObjectName("TransTokenAniIndicator");
    sendRow->addWidget(FRecepientAddressEdit, 3);
    sendRow->addWidget(FAmountTokenEdit, 1);
    sendRow->addWidget(FSendTokenButton);
    sendRow->addWidget(FTransTokenAniIndicator);
    page->addLayout(sendRow);
    auto* statusRow = new QHBoxLayout();
    FTransferTokenStatusLabel = new TStatusLabel("TransferTokenStatusLabel", "FloatAnimation1",
                                                 "HideTokenMessageTimer", data);
    FInputPrKeyButton = new QPushButton("Input Private Key", data);
    FInputPrKeyButton->setObjectName("InputPrKeyButton");
    FInputPrKeyButton->hide();
    statusRow->addWidget(FTransferTokenStatusLabel, 1);
    statusRow->addWidget(FInputPrKeyButton);
    page->addLayout(statusRow);
    auto* listArea = new QWidget(data);
    listArea->setObjectName("HistoryTokenArea");
    page->addWidget(listArea, 1);
    FTokenHistory = new TWalletHistory(THistoryKind::Token, FTokenTabControl, listArea, this);
    KeepListAtTop(listArea);

    for (QLineEdit* edit : {FRecepientAddressEdit, FAmountTokenEdit}) {
        connect(edit, &QLineEdit::textChanged, this, [this] {
            Guarded("AmountTokenEditChangeTracking", TTab::Token,
                    [this] { AmountTokenEditChangeTracking(); });
        });
    }
    connect(FTokenNameEdit, &QLineEdit::textChanged, this, [this] {
        Guarded("TokenNameEditChangeTracking", TTab::Token,
                [this] { TokenNameEditChangeTracking(); });
        Guarded("TokenNameEditChange", TTab::Token, [this] { RefreshTokenHistory(); });
    });
    connect(FSendTokenButton, &QPushButton::clicked, this, [this] {
        Guarded("SendTokenButtonClick", TTab::Token, [this] { SendTokenButtonClick(); });
    });
    connect(FInputPrKeyButton, &QPushButton::clicked, this, [this] {
        Guarded("InputPrKeyButtonClick", TTab::Token, [this] { InputPrKeyButtonClick(); });
    });
    connect(FTokenHistory, &TWalletHistory::Failed, this, [](const QString& AMessage) {
        DoLog("Window error in RefreshTokenHistory: " + AMessage.toStdString(), TLogType::ERROR,
              TLogFolder::connections);
    });
}

void TMainForm::BuildTokenPicker() {
    FMainRectangle = new QWidget(this);
    FMainRectangle->setObjectName("MainRectangle");
    FMainRectangle->setAttribute(Qt::WA_NoSystemBackground);
    FMainRectangle->installEventFilter(this);
    FMainRectangle->hide();
    FPopupRectangle = new QWidget(FMainRectangle);
    FPopupRectangle->setObjectName("PopupRectangle");
    FPopupRectangle->setAttribute(Qt::WA_StyledBackground);
    FPopupRectangle->setFixedWidth(kPickerWidth);
    auto* popup = new QVBoxLayout(FPopupRectangle);
    popup->setContentsMargins(8, 8, 8, 8);
    popup->setSpacing(6);
    FSearchTokenEdit = NewEdit("SearchTokenEdit", "Search token", FPopupRectangle);
    FSearchTokenEdit->setProperty("zorvikStyle", "SearchEditStyle");
    // Letters and digits, taken upper-cased: the search compares with the tickers as they are.
    TCharFilter::Attach(FSearchTokenEdit, TCharFilter::LettersAndDigits(true));
    FTokensModel = new TTokenListModel(this);
    FTokensListBox = new QListView(FPopupRectangle);
    FTokensListBox->setObjectName("TokensListBox");
    FTokensListBox->setProperty("zorvikStyle", "LBListBoxstyle123");
    FTokensListBox->setModel(FTokensModel);
    FTokensListBox->setItemDelegate(new TTokenItemDelegate(FTokensListBox));
    FTokensListBox->setUniformItemSizes(true);
    FTokensListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FTokensListBox->setMouseTracking(true);
    FTokensListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTokensListBox->setSelectionMode(QAbstractItemView::NoSelection);
    if (StylesForm) StylesForm->TokenItemHandlers()->Attach(FTokensListBox);
    popup->addWidget(FSearchTokenEdit);
    popup->addWidget(FTokensListBox, 1);
    connect(FSearchTokenEdit, &QLineEdit::textChanged, this, [this] {
        Guarded("SearchTokenEditChangeTracking", TTab::Token,
                [this] { SearchTokenEditChangeTracking(); });
    });
    connect(FTokensListBox, &QListView::clicked, this, [this](const QModelIndex& AIndex) {
        Guarded("TokenItemClick", TTab::Token, [this, AIndex] { TokenItemClick(AIndex.row()); });
    });
}

void TMainForm::Guarded(const char* AWhere, TTab ATab, const std::function<void()>& AProc) {
    std::string message;
    try {
        AProc();
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    DoLog(std::string("Window error in ") + AWhere + ": " + message, TLogType::ERROR,
          TLogFolder::connections);
    // The rules decide the buttons again; a rule that fails itself leaves them disabled.
    RunGuarded("send rules", [this] {
        AmountQRVEditChangeTracking();
        AmountTokenEditChangeTracking();
    });
    if (ATab == TTab::QRV) FTransferQRVStatusLabel->ShowStatus("Unknown error", true);
    if (ATab == TTab::Token) FTransferTokenStatusLabel->ShowStatus("Unknown error", true);
}

void TMainForm::FormCreate() {
    if (!AppCore) return;
    setWindowTitle(QString::fromStdString("Zorvik " + AppCore->GetVersion()));
    FBalances.clear();
    FChosenToken.clear();
    FExplorerPage->AddTickerFrame("Search results", -1);
    FExplorerPage->AddTickerFrame("Varnel", -1);
    for (const TCSmartKey& key : AppCore->GetAllSmartKeyBlocks())
        FExplorerPage->AddTickerFrame(TickerKey(key.Abreviature()), key.SmartID());
    ReadAccountRecord();
    if (StylesForm) {
        for (const char* name : {"PrevPageLayout", "NextPageLayout"})
            if (auto* arrow = findChild<QWidget*>(name))
                StylesForm->CopyLayoutHandlers()->Attach(arrow, TCopyLayoutHandlers::EnterLeave);
    }
    // The amount fields take digits and the locale's decimal separator only; a text with the
    // other decimal mark is refused whole, never read as another amount.
    const QChar separator = DecimalSeparator();
    const TCharFilter::TMap amount = TCharFilter::OneOf("0123456789" + QString(separator));
    const QString otherMarks = QString(".,").remove(separator);
    TCharFilter::Attach(FAmountQRVEdit, amount)->SetRefused(otherMarks);
    TCharFilter::Attach(FAmountTokenEdit, amount, TokenAmountMaxLength)->SetRefused(otherMarks);
}

bool TMainForm::ReadAccountRecord() {
    std::string address = AppCore->GetQRVAddress();
    if (address.empty()) {
        // The core finds the address by the account record when the user ID is set; a
        // just-registered account gets its record later, through sync.
        AppCore->SetUserID(AppCore->GetUserID());
        address = AppCore->GetQRVAddress();
    }
    Integer index = -1;
    TTokenBase record;
    if (address.empty() || !AppCore->TryGetDynQRVBlock(address, index, record)) {
        FDynQRVBlockNum = -1;
        if (!FRecordTimer->isActive()) FRecordTimer->start(RecordRetryMs);
        return false;
    }
    const bool arrived = FDynQRVBlockNum < 0;
    FDynQRVBlockNum = index;
    FDynQRV = record;
    FRecordTimer->stop();
    // Once the window shows, a record found late (by the timer, a notification or a balance
    // refresh) brings the address and every balance with it; after this read has finished.
    if (arrived && FShown) {
        QTimer::singleShot(0, this, [this] {
            Guarded("AccountRecordArrived", TTab::None, [this] { AccountRecordArrived(); });
        });
    }
    return true;
}

void TMainForm::AccountRecordWait() {
    if (FDynQRVBlockNum < 0 && AppCore) ReadAccountRecord();
}

void TMainForm::AccountRecordArrived() {
    if (!AppCore) return;
    const QString address = ShownAddress(AppCore->GetQRVAddress()).Plain;
    FAddressQRVLabel->setText(address);
    FAddressTokenLabel->setText(address);
    RefreshCoinBalance();
    FillTokensList();
    AmountQRVEditChangeTracking();
    if (FTabs->currentIndex() == 0) RefreshCoinHistory();
}

void TMainForm::showEvent(QShowEvent* AEvent) {
    QWidget::showEvent(AEvent);
    if (FShown) return;
    FShown = true;
    Guarded("FormShow", TTab::None, [this] { FormShow(); });
}

void TMainForm::FormShow() {
    if (!AppCore) return;
    const QString address = ShownAddress(AppCore->GetQRVAddress()).Plain;
    FAddressQRVLabel->setText(address);
    FAddressTokenLabel->setText(address);
    FillTokensList();
    if (FTabs->currentIndex() != 0) {
        FTabs->setCurrentIndex(0);  // runs TabsChange
    } else {
        TabsChange(0);
    }
    FExplorerPage->SelectVarnel();
}

void TMainForm::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    FMainRectangle->setGeometry(rect());
    if (FMainRectangle->isVisible()) ResizePicker();
}

void TMainForm::TabsChange(int AIndex) {
    switch (AIndex) {
        case 0:
            RefreshCoinBalance();
            RefreshCoinHistory();
            FSendQRVToEdit->setFocus();
            break;
        case 1:
            RefreshTokenHistory();
            FRecepientAddressEdit->setFocus();
            break;
        case 2:
            FCreateTokenPage->Enter();
            break;
        case 3:
            FExplorerPage->Enter();
            break;
        default:
            break;
    }
}

bool TMainForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
    const QEvent::Type type = AEvent->type();
    if (AWatched == FTokenNameEdit && type == QEvent::MouseButtonPress &&
        FTokenNameEdit->isEnabled()) {
        Guarded("TokenNameEditClick", TTab::Token, [this] { TokenNameEditClick(); });
        return true;
    }
    if (AWatched == FMainRectangle && type == QEvent::MouseButtonPress) {
        // Only a press outside the popup reaches the overlay itself.
        Guarded("MainRectangleMouseDown", TTab::Token, [this] { MainRectangleMouseDown(); });
        return true;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

// ---- QRV wallet -----------------------------------------------------------------------

void TMainForm::RefreshCoinBalance() {
    if (!AppCore) return;
    try {
        // The record is read again: its last block moves on with every transfer of the account.
        if (!ReadAccountRecord()) {
            // No record yet: nothing can be sent from this account until it arrives.
            FBalanceQRVValueLabel->setText(FormatAmount(0) + " QRV");
            return;
        }
        FQRVBalanceNotKnown = false;
        uint8_t decimals = 0;
        const Int64 units = AppCore->GetQRVBalanceUnits(FDynQRVBlockNum, FDynQRV, decimals);
        FBalances["QRV"] = ScaledUnits(units, decimals);
        FCoinBalanceText = FormatUnits(units, decimals);
        FBalanceQRVValueLabel->setText(FCoinBalanceText + " QRV");
    } catch (const EBalanceNotKnownYetError&) {
        // The account's blocks have not all arrived: the last balance read (0 before any) stays
        // shown until they have; sending waits for a balance that was read.
        FQRVBalanceNotKnown = true;
        FBalanceQRVValueLabel->setText(
            (FCoinBalanceText.isEmpty() ? FormatAmount(0) : FCoinBalanceText) + " QRV");
    } catch (const ENoInfoForThisAccountError&) {
        FBalanceQRVValueLabel->setText("<ERROR: DATA NOT FOUND>");
    } catch (const std::exception& e) {
        DoLog(std::string("Window error in RefreshCoinBalance: ") + e.what(), TLogType::ERROR,
              TLogFolder::connections);
        FBalanceQRVValueLabel->setText("<UNKNOWN ERROR>");
    }
}

void TMainForm::RefreshBalances() {
    RefreshCoinBalance();
    FillTokensList();
}

void TMainForm::RefreshCoinHistory() {
    if (FQRVHistory) FQRVHistory->Refresh();
}

void TMainForm::AmountQRVEditChangeTracking() {
    const auto balance = FBalances.find("QRV");
    const TSendCheck check =
        QRVSendRule(FSendQRVToEdit->text(), FAmountQRVEdit->text(), balance != FBalances.end(),
                    balance != FBalances.end() ? balance->second : 0);
    FSendQRVButton->setEnabled(check.Enabled);
    if (check.Warning.isEmpty()) {
        FTransferQRVStatusLabel->HideAtOnce();
    } else {
        FTransferQRVStatusLabel->ShowAtOnce(check.Warning);
    }
}

void TMainForm::SendQRVButtonClick() {
    FSendQRVButton->setEnabled(false);
    FTransQRVAniIndicator->Start();
    try {
        if (!AppCore) throw Exception("no core");
        const std::string session = AppCore->GetSessionKey();
        double amount = 0;
        if (!TryParseAmount(FAmountQRVEdit->text(), amount))
            throw EConvertError("'" + FAmountQRVEdit->text().toStdString() +
                                "' is not a valid floating point value");
        QPointer<TMainForm> self(this);
        AppCore->DoQRVTransfer("*", session, FSendQRVToEdit->text().toStdString(), amount,
                               [self](const std::string& AReply) {
                                   if (!self) return;
                                   self->Guarded("OnCoinTransferResult", TTab::QRV,
                                                 [&] { self->OnCoinTransferResult(AReply); });
                               });
    } catch (const EValidError& e) {
        ShowCoinTransferStatus(QString::fromStdString(e.what()), true);
    } catch (const std::exception& e) {
        LogTcpError(std::string("Unknown error during QRV transfer with message: ") + e.what());
        ShowCoinTransferStatus("Unknown error", true);
    }
}

void TMainForm::OnCoinTransferResult(const std::string& AReply) {
    FTransQRVAniIndicator->Stop();
    if (IsErrorReply(AReply)) {
        const std::vector<std::string> words = SplitString(AReply, ' ');
        std::string logged;
        const QString text =
            CoinTransferErrorText(words.size() > 3 ? words[3] : std::string(), logged);
        if (!logged.empty()) LogTcpError(logged);
        ShowCoinTransferStatus(text, true);
        return;
    }
    FSendQRVToEdit->clear();
    FAmountQRVEdit->clear();
    ShowCoinTransferStatus("Transaction successful", false);
}

void TMainForm::ShowCoinTransferStatus(const QString& AText, bool AIsError) {
    FTransferQRVStatusLabel->ShowStatus(AText, AIsError);
}

// ---- tokens wallet --------------------------------------------------------------------

void TMainForm::FillTokensList() {
    if (!AppCore) return;
    for (const TCSmartKey& key : AppCore->GetAllSmartKeyBlocks()) AddOrRefreshBalance(key);
    UpdateTokensPageState();
    if (FTokensModel->rowCount() > 0) TokenItemClick(FTokensModel->RowOf(FChosenToken));
}

void TMainForm::UpdateTokensPageState() {
    if (FTokensModel->rowCount() == 0) {
        SetOpacity(FBalanceTokenLabel, 0);
        FBalanceTokenValueLabel->setText("No custom tokens yet");
        return;
    }
    SetOpacity(FBalanceTokenLabel, 1);
    FTokenNameEdit->setEnabled(true);
    FRecepientAddressEdit->setEnabled(true);
    FAmountTokenEdit->setEnabled(true);
    if (FTokensModel->RowOf(FChosenToken) < 0) FChosenToken = FTokensModel->Item(0).Ticker;
}

void TMainForm::AddOrRefreshBalance(const TCSmartKey& ASmartKey) {
    const std::string tickerBytes = ASmartKey.Abreviature();
    const QString ticker = TickerKey(tickerBytes);
    if (ticker.isEmpty()) return;
    // Without the account record there is no owner to look the token account up by.
    TTokenListModel::TItem item{ASmartKey.SmartID(), ticker, 0};
    item.Decimals = 0;
    const int known = FTokensModel->RowOf(ticker);
    if (FDynQRVBlockNum >= 0) {
        try {
            uint8_t decimals = 0;
            item.Units =
                AppCore->GetTokenBalanceUnits(ASmartKey.SmartID(), FDynQRVBlockNum, FDynQRV,
                                              decimals);
            item.Decimals = decimals;
            item.Balance = ScaledUnits(item.Units, decimals);
            FTokensNotKnown.erase(ASmartKey.SmartID());
        } catch (const EBalanceNotKnownYetError&) {
            // As for the coin: the last balance read stays until the token's blocks arrive.
            FTokensNotKnown.insert(ASmartKey.SmartID());
            if (known >= 0) item = FTokensModel->Item(known);
        }
    }
    FBalances[tickerBytes] = item.Balance;
    // The row is updated in place, so the chosen token (held by its ticker) stays valid.
    FTokensModel->AddOrUpdate(item);
    // A new token's registration comes by its own way, often after the token and its blocks;
    // until then the core reads the balance as 0 and the token has no name, description or
    // decimals. Such tokens are read again when registrations arrive.
    TTokenICODat registration;
    const bool registered = AppCore->TryGetTokenICO(tickerBytes, registration);
    const bool arrived = registered && FUnregisteredTokens.erase(ASmartKey.SmartID()) > 0;
    if (!registered) FUnregisteredTokens[ASmartKey.SmartID()] = ASmartKey;
    if (ticker == FChosenToken) {
        FormatTokenBalance(ticker);
        if (registered) ShowTokenInfo(registration);
        // The send rule depends on the registration's decimals.
        if (arrived) AmountTokenEditChangeTracking();
    }
    ResizePicker();
}

void TMainForm::ShowTokenInfo(const TTokenICODat& ARegistration) {
    // Shown with their escapes: the fields are read-only, and a copy from them takes what they
    // show. The full name's field holds at most 255 bytes, so the memo's 255 characters.
    const QString name = ShownText(ARegistration.ShortName()).Plain;
    const QString description = ShownText(ARegistration.FullName()).Plain;
    // Set only when changed, so a refresh keeps the memo's scroll position and selection.
    if (FTokenShortNameEdit->text() != name) FTokenShortNameEdit->setText(name);
    if (FTokenInfoMemo->toPlainText() != description) FTokenInfoMemo->setPlainText(description);
}

void TMainForm::FormatTokenBalance(const QString& ATicker) {
    const int row = FTokensModel->RowOf(ATicker);
    if (row < 0) return;
    TShownText text = TShownText::Own(
        FTokensModel->data(FTokensModel->index(row), TTokenListModel::BalanceTextRole).toString() +
        " ");
    text += ShownTicker(TickerKeyBytes(ATicker));
    // Rich text only where the label builds the markup itself from escaped text.
    FBalanceTokenValueLabel->setTextFormat(text.IsPlain() ? Qt::PlainText : Qt::RichText);
    FBalanceTokenValueLabel->setText(text.IsPlain() ? text.Plain : text.Html());
}

Integer TMainForm::ChosenTokenID() const {
    const int row = FTokensModel->RowOf(FChosenToken);
    return row < 0 ? -1 : FTokensModel->Item(row).TokenID;
}

void TMainForm::RefreshTokenHistory() {
    if (FTokenHistory && !FChosenToken.isEmpty())
        FTokenHistory->Refresh(ChosenTokenID(), FChosenToken);
}

void TMainForm::ResizePicker() {
    int visible = 0;
    for (int row = 0; row < FTokensModel->rowCount(); ++row)
        if (!FTokensListBox->isRowHidden(row)) ++visible;
    const int height = FSearchTokenEdit->sizeHint().height() + 40 * std::min(visible, 3) + 36;
    FPopupRectangle->setFixedHeight(height);
    const QPoint at = FTokenNameEdit->mapTo(this, QPoint(0, FTokenNameEdit->height()));
    FPopupRectangle->move(at);
}

void TMainForm::TokenNameEditClick() {
    FMainRectangle->setGeometry(rect());
    ResizePicker();
    FMainRectangle->show();
    FMainRectangle->raise();
    FSearchTokenEdit->setFocus();
}

void TMainForm::MainRectangleMouseDown() {
    FMainRectangle->hide();
    FSearchTokenEdit->clear();
}

void TMainForm::SearchTokenEditChangeTracking() {
    const QString search = FSearchTokenEdit->text();
    for (int row = 0; row < FTokensModel->rowCount(); ++row)
        FTokensListBox->setRowHidden(row, !FTokensModel->Item(row).Ticker.startsWith(search));
    ResizePicker();
}

void TMainForm::TokenItemClick(int ARow) {
    if (ARow < 0 || ARow >= FTokensModel->rowCount()) return;
    const QString ticker = FTokensModel->Item(ARow).Ticker;
    FChosenToken = ticker;
    FTokenNameEdit->setText(ShownTicker(TickerKeyBytes(ticker)).Plain);
    FormatTokenBalance(ticker);
    MainRectangleMouseDown();
    TTokenICODat registration;
    if (AppCore && AppCore->TryGetTokenICO(TickerKeyBytes(ticker), registration)) {
        ShowTokenInfo(registration);
    } else {
        FTokenShortNameEdit->clear();
        FTokenInfoMemo->clear();
    }
    // The rule and the history follow the chosen token also when its text did not change.
    TokenNameEditChangeTracking();
}

void TMainForm::TokenNameEditChangeTracking() {
    AmountTokenEditChangeTracking();
    if (FTokenHistory && !FChosenToken.isEmpty())
        FTokenHistory->SetEmptyText(
            QString("No %1 transactions yet").arg(ShownTicker(TickerKeyBytes(FChosenToken)).Plain));
}

void TMainForm::AmountTokenEditChangeTracking() {
    int decimals = -1;
    TTokenICODat registration;
    if (!FChosenToken.isEmpty() && AppCore &&
        AppCore->TryGetTokenICO(TickerKeyBytes(FChosenToken), registration))
        decimals = registration.FloatSize();
    const auto balance = FBalances.find(TickerKeyBytes(FChosenToken));
    const bool hasBalance =
        !FChosenToken.isEmpty() && FDynQRVBlockNum >= 0 && balance != FBalances.end();
    const TSendCheck check = TokenSendRule(FRecepientAddressEdit->text(), FAmountTokenEdit->text(),
                                           decimals, hasBalance, hasBalance ? balance->second : 0);
    FSendTokenButton->setEnabled(check.Enabled);
    if (check.Warning.isEmpty()) {
        FTransferTokenStatusLabel->HideAtOnce();
    } else {
        FTransferTokenStatusLabel->ShowAtOnce(check.Warning);
    }
}

void TMainForm::SendTokenButtonClick() {
    try {
        if (!AppCore) throw Exception("no core");
        TCSmartKey key;
        if (!AppCore->TryGetSmartKey(TickerKeyBytes(FChosenToken), key)) return;
        std::string privateKey, publicKey;
        AppCore->TryExtractPrivateKeyFromFile(privateKey, publicKey);
        FSendTokenButton->setEnabled(false);
        FTransTokenAniIndicator->Start();
        double amount = 0;
        if (!TryParseAmount(FAmountTokenEdit->text(), amount))
            throw EConvertError("'" + FAmountTokenEdit->text().toStdString() +
                                "' is not a valid floating point value");
        QPointer<TMainForm> self(this);
        AppCore->DoTokenTransfer("*", AppCore->GetQRVAddress(),
                                 FRecepientAddressEdit->text().toStdString(), key.key1(), amount,
                                 privateKey, publicKey, [self](const std::string& AReply) {
                                     if (!self) return;
                                     self->Guarded("OnTokenTransferResult", TTab::Token,
                                                   [&] { self->OnTokenTransferResult(AReply); });
                                 });
    } catch (const EValidError& e) {
        ShowTokenTransferStatus(QString::fromStdString(e.what()), true);
    } catch (const EFileNotExistsError&) {
        ShowTokenTransferStatus("Unable to send transaction: keys not found", true);
        FInputPrKeyButton->show();
    } catch (const ESameAddressesError&) {
        ShowTokenTransferStatus("Unable to send to yourself", true);
    } catch (const std::exception& e) {
        LogTcpError(std::string("Unknown error during token transfer with message: ") + e.what());
        ShowTokenTransferStatus("Unknown error", true);
    }
}

void TMainForm::OnTokenTransferResult(const std::string& AReply) {
    FTransTokenAniIndicator->Stop();
    if (IsErrorReply(AReply)) {
        const std::vector<std::string> words = SplitString(AReply, ' ');
        std::string logged;
        const QString text =
            TokenTransferErrorText(words.size() > 3 ? words[3] : std::string(), logged);
        if (!logged.empty()) LogTcpError(logged);
        ShowTokenTransferStatus(text, true);
        return;
    }
    FRecepientAddressEdit->clear();
    FAmountTokenEdit->clear();
    ShowTokenTransferStatus("Transaction accepted for processing", false);
}

void TMainForm::ShowTokenTransferStatus(const QString& AText, bool AIsError) {
    FTransferTokenStatusLabel->ShowStatus(AText, AIsError);
}

void TMainForm::InputPrKeyButtonClick() {
    if (UI) UI->ShowEnterPrivateKeyForm();
}

void TMainForm::onKeysSaved() {
    FInputPrKeyButton->hide();
    ShowTokenTransferStatus("Keys saved successfully", false);
}

void TMainForm::onKeysSavingError() {
    ShowTokenTransferStatus("Error saving keys: invalid private key", true);
}

// ---- notifications ------------------------------------------------------------------

void TMainForm::NewQRVChainBlocksEvent(bool ANeedRefreshBalance) {
    Guarded("NewQRVChainBlocksEvent", TTab::None, [&] {
        if (FDynQRVBlockNum < 0) AccountRecordWait();
        if ((ANeedRefreshBalance || FQRVBalanceNotKnown) && FTabs->currentIndex() == 0) {
            RefreshCoinBalance();
            RefreshCoinHistory();
        }
        if (FTabs->currentIndex() == 3) FExplorerPage->ChainBlocksArrived(-1);
    });
}

void TMainForm::NewTokenEvent(const TCSmartKey& ASmartKey) {
    Guarded("NewTokenEvent", TTab::None, [&] {
        FExplorerPage->AddTickerFrame(TickerKey(ASmartKey.Abreviature()), ASmartKey.SmartID());
        AddOrRefreshBalance(ASmartKey);
        // The first token to arrive opens the page as FillTokensList would have.
        if (FChosenToken.isEmpty() && FTokensModel->rowCount() > 0) {
            UpdateTokensPageState();
            TokenItemClick(FTokensModel->RowOf(FChosenToken));
        }
    });
}

void TMainForm::NewTokenBlocksEvent(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) {
    Guarded("NewTokenBlocksEvent", TTab::None, [&] {
        // Blocks that name none of the user's token accounts leave the balance as it is, unless
        // it could not be read yet.
        if (ANeedRefreshBalance || FTokensNotKnown.count(ASmartKey.SmartID()) > 0) {
            AddOrRefreshBalance(ASmartKey);
            if (ANeedRefreshBalance ||
                TickerKey(ASmartKey.Abreviature()) == FChosenToken)
                RefreshTokenHistory();
        }
        if (FTabs->currentIndex() == 3) FExplorerPage->ChainBlocksArrived(ASmartKey.SmartID());
    });
}

void TMainForm::NewICOBlocksEvent() {
    Guarded("NewICOBlocksEvent", TTab::None, [&] {
        // Tokens read before their registration get their balance, name, description and
        // decimals now; the chosen one's history too, whose amounts need the registration.
        const std::map<Integer, TCSmartKey> waiting = FUnregisteredTokens;
        for (const auto& [id, key] : waiting) {
            AddOrRefreshBalance(key);
            if (FUnregisteredTokens.count(id) == 0 &&
                TickerKey(key.Abreviature()) == FChosenToken)
                RefreshTokenHistory();
        }
    });
}

void TMainForm::NewDynTokenBlocksEvent(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) {
    Guarded("NewDynTokenBlocksEvent", TTab::None, [&] {
        // The user's account in the token may arrive after the blocks naming it: its balance and
        // history are read from it now.
        if (!ANeedRefreshBalance) return;
        AddOrRefreshBalance(ASmartKey);
        if (TickerKey(ASmartKey.Abreviature()) == FChosenToken) RefreshTokenHistory();
    });
}
