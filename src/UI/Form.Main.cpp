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
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QTextCharFormat>
#include <QTextCursor>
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
#include "App/App.WindowRequests.h"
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

// Draws a token row: the ticker on the left, the balance right-aligned and whole, on the colour
// the shared token-item handlers gave the row; nothing outside the row.
class TTokenItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex&) const override {
        return {AOption.rect.width(), kTokenItemHeight};
    }
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override {
        const auto* model = qobject_cast<const TTokenListModel*>(AIndex.model());
        if (!model) return;
        APainter->save();
        APainter->setClipRect(AOption.rect, Qt::IntersectClip);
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
        const QRect text = item.adjusted(10, 0, -10, 0);
        // The balance whole at the right; the ticker in what is left, elided, never under it.
        const QString balance = AIndex.data(TTokenListModel::BalanceTextRole).toString();
        const int balanceWidth = std::min(text.width(), QFontMetrics(font).horizontalAdvance(balance));
        APainter->setPen(Qt::black);
        DrawWholeText(*APainter, text, balance, Qt::AlignRight);
        // Escapes and what is not valid in their colours, as every label shows them.
        DrawShownText(*APainter, text.adjusted(0, 0, -(balanceWidth + 8), 0),
                      model->ShownTickerOf(AIndex.row()), QColor(0x32, 0x31, 0x30),
                      Qt::ElideRight);
        APainter->restore();
    }
};

}  // namespace

// ---- token list model ---------------------------------------------------------------

int TTokenListModel::rowCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : static_cast<int>(FItems.size());
}

bool TTokenListModel::Marked(int ARow) const {
    const auto count = FTickerCount.find(Item(ARow).Key);
    return count != FTickerCount.end() && count->second > 1;
}

bool TTokenListModel::SharedAddress(int ARow) const {
    return FSharedAddress.count(Item(ARow).TokenID) != 0;
}

void TTokenListModel::SetSharedAddress(Integer ATokenID, bool AShared) {
    const bool was = FSharedAddress.count(ATokenID) != 0;
    if (was == AShared) return;
    if (AShared)
        FSharedAddress.insert(ATokenID);
    else
        FSharedAddress.erase(ATokenID);
    const int row = RowOf(ATokenID);
    if (row >= 0) emit dataChanged(index(row), index(row));
}

TShownText TTokenListModel::ShownTickerOf(int ARow) const {
    const TItem& item = Item(ARow);
    const bool shared = SharedAddress(ARow);
    TShownText shown = ShownTokenTicker(item.Ticker, item.Disagrees || shared);
    if (Marked(ARow) || shared) shown += IDMark(item.TokenID);
    return shown;
}

QVariant TTokenListModel::data(const QModelIndex& AIndex, int ARole) const {
    if (!AIndex.isValid() || AIndex.row() >= rowCount()) return {};
    const TItem& item = Item(AIndex.row());
    switch (ARole) {
        case Qt::DisplayRole:
            return ShownTickerOf(AIndex.row()).Plain;
        case TickerValidRole:
            return ShownTokenTicker(item.Ticker, item.Disagrees || SharedAddress(AIndex.row()))
                .Valid;
        case MarkedRole:
            return Marked(AIndex.row());
        case SharedAddressRole:
            return SharedAddress(AIndex.row());
        case TokenIDRole:
            return QVariant::fromValue(static_cast<qlonglong>(item.TokenID));
        case BalanceRole:
            return item.Balance;
        case BalanceTextRole:
            if (!item.BalanceKnown) return QString::fromLatin1(UnknownBalanceText);
            return item.Decimals >= 0 ? TMainForm::FormatUnits(item.Units, item.Decimals)
                                      : TMainForm::FormatAmount(item.Balance);
        case ItemNameRole:
            return ShownTicker(item.Ticker).Plain + "TokenItem";
        default:
            return {};
    }
}

int TTokenListModel::RowOf(Integer ATokenID) const {
    const auto row = FRowOf.find(ATokenID);
    return row == FRowOf.end() ? -1 : row->second;
}

void TTokenListModel::Reindex(int AFrom, int ATo) {
    for (int row = std::max(0, AFrom); row <= ATo && row < rowCount(); ++row)
        FRowOf[FItems[static_cast<size_t>(row)].TokenID] = row;
}

int TTokenListModel::PlaceOf(const TItem& AItem, int ASkip) const {
    // Binary search over the sorted rows, as if row ASkip were not there.
    int low = 0, high = rowCount() - (ASkip >= 0 ? 1 : 0);
    while (low < high) {
        const int mid = (low + high) / 2;
        const int row = ASkip >= 0 && mid >= ASkip ? mid + 1 : mid;
        if (TMainForm::CompareTokenItems(FItems[static_cast<size_t>(row)], AItem))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void TTokenListModel::TickerCountChanged(const std::string& AKey) {
    // The rows whose tickers look alike gain (or lose) their marks.
    for (int row = 0; row < rowCount(); ++row)
        if (FItems[static_cast<size_t>(row)].Key == AKey) emit dataChanged(index(row), index(row));
}

void TTokenListModel::SetItems(std::vector<TItem> AItems) {
    beginResetModel();
    FItems.clear();
    FRowOf.clear();
    FTickerCount = CoinTickerCount();
    std::unordered_map<Integer, bool> seen;
    for (TItem& item : AItems) {
        if (!seen.emplace(item.TokenID, true).second) continue;
        item.Key = LookalikeKey(item.Ticker);
        ++FTickerCount[item.Key];
        FItems.push_back(std::move(item));
    }
    std::stable_sort(FItems.begin(), FItems.end(), TMainForm::CompareTokenItems);
    Reindex(0, rowCount() - 1);
    endResetModel();
}

int TTokenListModel::AddOrUpdate(const TItem& AGiven) {
    TItem AItem = AGiven;
    AItem.Key = LookalikeKey(AItem.Ticker);
    const int row = RowOf(AItem.TokenID);
    if (row < 0) {
        const int place = PlaceOf(AItem, -1);
        beginInsertRows(QModelIndex(), place, place);
        FItems.insert(FItems.begin() + place, AItem);
        Reindex(place, rowCount() - 1);
        endInsertRows();
        if (++FTickerCount[AItem.Key] == 2) TickerCountChanged(AItem.Key);
        return place;
    }
    const std::string oldKey = FItems[static_cast<size_t>(row)].Key;
    const int place = PlaceOf(AItem, row);
    if (place != row) {
        // The row moves to its place; QAbstractItemModel counts the destination before the move.
        beginMoveRows(QModelIndex(), row, row, QModelIndex(), place > row ? place + 1 : place);
        FItems.erase(FItems.begin() + row);
        FItems.insert(FItems.begin() + place, AItem);
        Reindex(std::min(row, place), std::max(row, place));
        endMoveRows();
    } else {
        FItems[static_cast<size_t>(row)] = AItem;
    }
    emit dataChanged(index(place), index(place));
    if (oldKey != AItem.Key) {
        if (--FTickerCount[oldKey] == 1) TickerCountChanged(oldKey);
        if (++FTickerCount[AItem.Key] == 2) TickerCountChanged(AItem.Key);
    }
    return place;
}

// ---- shown fields ---------------------------------------------------------------------

TShownLineEdit::TShownLineEdit(const QString& AName, QWidget* AParent) : QLineEdit(AParent) {
    setObjectName(AName);
    setReadOnly(true);
}

void TShownLineEdit::SetShown(const TShownText& AText) {
    FShown = AText;
    // text() follows, so a change is still announced; the paint then takes the kinds.
    if (text() != AText.Plain) setText(AText.Plain);
    setToolTip(AText.Valid ? QString() : QString::fromLatin1(NotValidTickerHint));
    update();
}

void TShownLineEdit::paintEvent(QPaintEvent* AEvent) {
    if (FShown.IsPlain() || text() != FShown.Plain) {
        QLineEdit::paintEvent(AEvent);
        return;
    }
    // The frame as the style draws it, then the text in the colours of its kinds.
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    QRect box = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    box = box.marginsRemoved(textMargins()).adjusted(2, 0, -2, 0);
    painter.setFont(font());
    const QColor own = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::Text);
    DrawShownText(painter, box, FShown, own, Qt::ElideRight);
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

bool TMainForm::HasOtherDecimalMark(const QString& AText) {
    const QChar separator = DecimalSeparator();
    for (const QChar c : AText)
        if ((c == '.' || c == ',') && c != separator) return true;
    return false;
}

QString TMainForm::OtherDecimalMarkWarning() {
    return QString("Use \"%1\" as the decimal mark").arg(DecimalSeparator());
}

bool TMainForm::TryParseAmount(const QString& AText, TDecimalAmount& AAmount) {
    const QChar separator = DecimalSeparator();
    std::string text;
    bool point = false, digit = false;
    for (const QChar c : AText) {
        if (c >= '0' && c <= '9') {
            text += static_cast<char>(c.unicode());
            digit = true;
        } else if (c == separator && !point) {
            text += '.';
            point = true;
        } else {
            return false;
        }
    }
    return digit && TDecimalAmount::TryParse(text, AAmount);
}

TDecimalAmount TMainForm::AmountToSend(const QString& AText) {
    if (HasOtherDecimalMark(AText)) throw EValidError(OtherDecimalMarkWarning().toStdString());
    TDecimalAmount amount;
    if (!TryParseAmount(AText, amount)) throw EValidError("incorrect amount");
    return amount;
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
    if (A.Ticker != B.Ticker) return A.Ticker < B.Ticker;
    return A.TokenID < B.TokenID;
}

namespace {

// The amount of a send rule as a number to compare with the balance; false when the text is no
// amount.
bool AmountToCompare(const QString& AText, TDecimalAmount& AAmount, double& AValue) {
    if (!TMainForm::TryParseAmount(AText, AAmount)) return false;
    const std::string text = AAmount.Text();
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), AValue);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

TMainForm::TSendCheck TMainForm::QRVSendRule(const QString& ARecipient, const QString& AAmount,
                                             bool AHasBalance, double ABalance) {
    return TokenSendRule(ARecipient, AAmount, TDecimalAmount::kTextDecimals, AHasBalance, ABalance);
}

TMainForm::TSendCheck TMainForm::TokenSendRule(const QString& ARecipient, const QString& AAmount,
                                               int ADecimals, bool AHasBalance, double ABalance) {
    TSendCheck check;
    // The other decimal mark is shown and refused, never dropped: "1,5" would become 15.
    if (HasOtherDecimalMark(AAmount)) {
        check.Warning = OtherDecimalMarkWarning();
        return check;
    }
    TDecimalAmount amount;
    double value = 0;
    const bool parsed = AmountToCompare(AAmount, amount, value);
    const int digits = CountFractionDigits(AAmount);
    // The amount goes as its own digits: no more decimals than the token has or the command's
    // text carries, no more digits than its checks take.
    const int decimals = std::min(ADecimals, TDecimalAmount::kTextDecimals);
    const bool fits = digits <= decimals && (!parsed || amount.FitsAmountText());
    const double balance = AHasBalance ? ABalance : 0;
    check.Enabled = ADecimals >= 0 && ARecipient.size() > 9 &&
                    IsSingleWord(ARecipient.toStdString()) && parsed && value > 0 && AHasBalance &&
                    value <= balance && fits;
    if (parsed && value > balance) {
        check.Warning = "Insufficient funds";
    } else if (ADecimals >= 0 && !fits) {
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
            case kOutcomeUnknownCode:
                return kOutcomeUnknownText;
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
            case kOutcomeUnknownCode:
                return kOutcomeUnknownText;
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
    FTokenNameEdit = new TShownLineEdit("TokenNameEdit", data);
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
    FTokenShortNameEdit = new TShownLineEdit("TokenShortNameEdit", FTokenInfoRectangle);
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
    FCoinBalance.reset();
    FChosenTokenID = -1;
    // The "Search results" and "Varnel" buttons are the page's own; the tokens' come all at once
    // in the next turn of the event loop, so no one event both builds the window and them.
    QTimer::singleShot(0, this, [this] {
        Guarded("FormCreate", TTab::None, [this] {
            if (AppCore) FExplorerPage->AddTickerFrames(AppCore->GetAllSmartKeyBlocks());
        });
    });
    ReadAccountRecord();
    if (StylesForm) {
        for (const char* name : {"PrevPageLayout", "NextPageLayout"})
            if (auto* arrow = findChild<QWidget*>(name))
                StylesForm->CopyLayoutHandlers()->Attach(arrow, TCopyLayoutHandlers::EnterLeave);
    }
    // The amount fields take digits and both decimal marks. The locale's is the decimal mark; the
    // other one stays in the field, where the send rules refuse it with a message: dropped as it
    // was typed, "1,5" would silently become 15.
    const TCharFilter::TMap amount = TCharFilter::OneOf("0123456789.,");
    TCharFilter::Attach(FAmountQRVEdit, amount);
    TCharFilter::Attach(FAmountTokenEdit, amount, TokenAmountMaxLength);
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
    const TShownText address = ShownAddress(AppCore->GetQRVAddress());
    SetShownLabel(FAddressQRVLabel, address, NotValidAddressHint);
    SetShownLabel(FAddressTokenLabel, address, NotValidAddressHint);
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
    const TShownText address = ShownAddress(AppCore->GetQRVAddress());
    SetShownLabel(FAddressQRVLabel, address, NotValidAddressHint);
    SetShownLabel(FAddressTokenLabel, address, NotValidAddressHint);
    // The token list in the next turn, after the window has shown (and after the ticker strip).
    QTimer::singleShot(0, this, [this] {
        Guarded("FillTokensList", TTab::None, [this] { FillTokensList(); });
    });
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
        FCoinBalance = ScaledUnits(units, decimals);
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
    // The coin's own balance: a token whose ticker reads "QRV" is a token like any other.
    const TSendCheck check = QRVSendRule(FSendQRVToEdit->text(), FAmountQRVEdit->text(),
                                         FCoinBalance.has_value(), FCoinBalance.value_or(0));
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
        const TDecimalAmount amount = AmountToSend(FAmountQRVEdit->text());
        QPointer<TMainForm> self(this);
        AppCore->DoQRVTransfer("*", session, FSendQRVToEdit->text().toStdString(), amount,
                               [self](const std::string& AReply) {
                                   if (!self) return;
                                   self->Guarded("OnCoinTransferResult", TTab::QRV,
                                                 [&] { self->OnCoinTransferResult(AReply); });
                               });
    } catch (const EValidError& e) {
        // Refused before anything was sent: the busy state ends with it.
        FTransQRVAniIndicator->Stop();
        ShowCoinTransferStatus(QString::fromStdString(e.what()), true);
    } catch (const std::exception& e) {
        FTransQRVAniIndicator->Stop();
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
    // Every token read first and listed in one go: sorted once, drawn once.
    std::vector<TTokenListModel::TItem> items;
    std::vector<TCSmartKey> keys = AppCore->GetAllSmartKeyBlocks();
    FTokenAddresses = TTokenAddressIndex(keys);
    for (const TCSmartKey& key : keys)
        FTokensModel->SetSharedAddress(key.SmartID(), FTokenAddresses.IsShared(key.SmartID()));
    items.reserve(keys.size());
    for (const TCSmartKey& key : keys)
        if (IsTokenID(key.SmartID())) items.push_back(ReadTokenItem(key));
    FTokensModel->SetItems(std::move(items));
    UpdateTokensPageState();
    // The rows are new, none hidden: a search typed in the picker chooses among them again.
    if (FSearchTokenEdit->text().isEmpty())
        ResizePicker();
    else
        SearchTokenEditChangeTracking();
    if (FTokensModel->rowCount() > 0) TokenItemClick(FTokensModel->RowOf(FChosenTokenID));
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
    if (FTokensModel->RowOf(FChosenTokenID) < 0) FChosenTokenID = FTokensModel->Item(0).TokenID;
}

TTokenListModel::TItem TMainForm::ReadTokenItem(const TCSmartKey& ASmartKey) {
    const Integer id = ASmartKey.SmartID();
    const TTokenTicker ticker = TokenTickerOf(*AppCore, ASmartKey);
    TTokenListModel::TItem item;
    item.TokenID = id;
    item.Ticker = ticker.Ticker;
    item.Disagrees = ticker.Disagrees;
    // Without its registration the token's units have no decimals to be read with: its balance
    // is not known, whatever units the account holds.
    item.BalanceKnown = ticker.Registered;
    item.Decimals = 0;
    // Without the account record there is no owner to look the token account up by.
    if (FDynQRVBlockNum >= 0) {
        try {
            uint8_t decimals = 0;
            item.Units = AppCore->GetTokenBalanceUnits(id, FDynQRVBlockNum, FDynQRV, decimals);
            item.Decimals = decimals;
            item.Balance = ScaledUnits(item.Units, decimals);
            FTokensNotKnown.erase(id);
        } catch (const EBalanceNotKnownYetError&) {
            // As for the coin: the last balance read stays until the token's blocks arrive.
            FTokensNotKnown.insert(id);
            const int known = FTokensModel->RowOf(id);
            if (known >= 0) {
                const TTokenListModel::TItem read = item;
                item = FTokensModel->Item(known);
                item.Ticker = read.Ticker;
                item.Disagrees = read.Disagrees;
                // Unknown only while there was no registration to read the units with.
                item.BalanceKnown = read.BalanceKnown;
            }
        }
    }
    // A new token's registration comes by its own way, often after the token and its blocks;
    // until then the core reads the balance as 0 and the token has no name, description or
    // decimals. Such tokens are read again when registrations arrive.
    if (ticker.Registered)
        FUnregisteredTokens.erase(id);
    else
        FUnregisteredTokens[id] = ASmartKey;
    return item;
}

void TMainForm::AddOrRefreshBalance(const TCSmartKey& ASmartKey) {
    // A record that names no token (the coin's registration or below) is not listed; one
    // without a ticker is, with its ticker marked.
    if (!IsTokenID(ASmartKey.SmartID())) return;
    const bool waiting = FUnregisteredTokens.count(ASmartKey.SmartID()) > 0;
    // The row is updated in place: the chosen token is held by its ID. A row the search typed
    // in the picker leaves out stays out.
    const int row = FTokensModel->AddOrUpdate(ReadTokenItem(ASmartKey));
    FTokensListBox->setRowHidden(row, !MatchesSearch(row));
    if (ASmartKey.SmartID() == FChosenTokenID) {
        ChosenTokenChanged();
        // The send rule depends on the registration's decimals.
        if (waiting && FUnregisteredTokens.count(ASmartKey.SmartID()) == 0)
            AmountTokenEditChangeTracking();
    }
    ResizePicker();
}

// The chosen token's field, balance and information as its row and registration are now.
void TMainForm::ChosenTokenChanged() {
    const int row = FTokensModel->RowOf(FChosenTokenID);
    if (row < 0) return;
    FTokenNameEdit->SetShown(FTokensModel->ShownTickerOf(row));
    FormatTokenBalance(FChosenTokenID);
    TTokenICODat registration;
    if (AppCore && AppCore->TryGetTokenICOByID(FChosenTokenID, registration)) {
        ShowTokenInfo(registration);
    } else {
        ShowTokenInfo(TTokenICODat());
    }
}

void TMainForm::ShowTokenInfo(const TTokenICODat& ARegistration) {
    // Shown with their escapes in their colour: the fields are read-only, and a copy from them
    // takes what they show. The full name's field holds at most 255 bytes, so the memo's 255
    // characters.
    FTokenShortNameEdit->SetShown(ShownText(ARegistration.ShortName()));
    const TShownText description = ShownText(ARegistration.FullName());
    // Set only when changed, so a refresh keeps the memo's scroll position and selection.
    if (FTokenInfoShown.Plain == description.Plain && FTokenInfoShown.Kinds == description.Kinds)
        return;
    FTokenInfoShown = description;
    FTokenInfoMemo->clear();
    QTextCursor cursor(FTokenInfoMemo->document());
    qsizetype start = 0;
    const QString& plain = description.Plain;
    while (start < plain.size()) {
        const TShownKind kind = description.Kinds[static_cast<size_t>(start)];
        qsizetype end = start;
        while (end < plain.size() && description.Kinds[static_cast<size_t>(end)] == kind) ++end;
        QTextCharFormat format;
        if (kind != TShownKind::Text)
            format.setForeground(TShownText::ColorOf(kind, Qt::black));
        cursor.insertText(plain.mid(start, end - start), format);
        start = end;
    }
}

void TMainForm::FormatTokenBalance(Integer ATokenID) {
    const int row = FTokensModel->RowOf(ATokenID);
    if (row < 0) return;
    TShownText text = TShownText::Own(
        FTokensModel->data(FTokensModel->index(row), TTokenListModel::BalanceTextRole).toString() +
        " ");
    text += FTokensModel->ShownTickerOf(row);
    // Rich text only where the label builds the markup itself from escaped text.
    FBalanceTokenValueLabel->setTextFormat(text.IsPlain() ? Qt::PlainText : Qt::RichText);
    FBalanceTokenValueLabel->setText(text.IsPlain() ? text.Plain : text.Html());
}

std::optional<double> TMainForm::TokenBalance(Integer ATokenID) const {
    const int row = FTokensModel->RowOf(ATokenID);
    if (row < 0 || !FTokensModel->Item(row).BalanceKnown) return std::nullopt;
    return FTokensModel->Item(row).Balance;
}

void TMainForm::RefreshTokenHistory() {
    const int row = FTokensModel->RowOf(FChosenTokenID);
    if (FTokenHistory && row >= 0)
        FTokenHistory->Refresh(FChosenTokenID, FTokensModel->Marked(row));
}

void TMainForm::ResizePicker() {
    // The popup shows up to three rows: counting stops at the third visible one.
    int visible = 0;
    for (int row = 0; row < FTokensModel->rowCount() && visible < 3; ++row)
        if (!FTokensListBox->isRowHidden(row)) ++visible;
    const int height = FSearchTokenEdit->sizeHint().height() + 40 * visible + 36;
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

bool TMainForm::MatchesSearch(int ARow) const {
    // The ticker as shown, without the ID mark: the search field takes letters and digits.
    return ShownTicker(FTokensModel->Item(ARow).Ticker).Plain.startsWith(FSearchTokenEdit->text());
}

void TMainForm::SearchTokenEditChangeTracking() {
    for (int row = 0; row < FTokensModel->rowCount(); ++row)
        FTokensListBox->setRowHidden(row, !MatchesSearch(row));
    ResizePicker();
}

void TMainForm::TokenItemClick(int ARow) {
    if (ARow < 0 || ARow >= FTokensModel->rowCount()) return;
    const bool other = FChosenTokenID != FTokensModel->Item(ARow).TokenID;
    const QString before = FTokenNameEdit->text();
    FChosenTokenID = FTokensModel->Item(ARow).TokenID;
    MainRectangleMouseDown();
    ChosenTokenChanged();
    // The rule and the history follow the chosen token also when its text did not change.
    if (FTokenNameEdit->text() == before) {
        TokenNameEditChangeTracking();
        if (other) RefreshTokenHistory();
    }
}

void TMainForm::TokenNameEditChangeTracking() {
    AmountTokenEditChangeTracking();
    const int row = FTokensModel->RowOf(FChosenTokenID);
    if (FTokenHistory && row >= 0) {
        TShownText text = TShownText::Own("No ");
        text += FTokensModel->ShownTickerOf(row);
        text += TShownText::Own(" transactions yet");
        FTokenHistory->SetEmptyText(text);
    }
}

void TMainForm::AmountTokenEditChangeTracking() {
    int decimals = -1;
    TTokenICODat registration;
    // The chosen token's own registration and balance, whatever other token shares its ticker.
    if (IsTokenID(FChosenTokenID) && AppCore &&
        AppCore->TryGetTokenICOByID(FChosenTokenID, registration))
        decimals = registration.FloatSize();
    const std::optional<double> balance = TokenBalance(FChosenTokenID);
    const bool hasBalance = FDynQRVBlockNum >= 0 && balance.has_value();
    TSendCheck check = TokenSendRule(FRecepientAddressEdit->text(), FAmountTokenEdit->text(),
                                     decimals, hasBalance, balance.value_or(0));
    // Sent by an address another token's record gives too, it could move that token instead.
    const int row = FTokensModel->RowOf(FChosenTokenID);
    if (row >= 0 && FTokensModel->SharedAddress(row)) {
        check.Enabled = false;
        check.Warning = QString::fromLatin1(kSharedTokenAddressMessage);
    }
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
        // The chosen row's token, by its ID: the ticker may be another token's too.
        if (!IsTokenID(FChosenTokenID) || !AppCore->TryGetSmartKey(FChosenTokenID, key)) return;
        std::string privateKey, publicKey;
        AppCore->TryExtractPrivateKeyFromFile(privateKey, publicKey);
        FSendTokenButton->setEnabled(false);
        FTransTokenAniIndicator->Start();
        const TDecimalAmount amount = AmountToSend(FAmountTokenEdit->text());
        QPointer<TMainForm> self(this);
        AppCore->DoTokenTransfer("*", AppCore->GetQRVAddress(),
                                 FRecepientAddressEdit->text().toStdString(), key.key1(), amount,
                                 privateKey, publicKey, [self](const std::string& AReply) {
                                     if (!self) return;
                                     self->Guarded("OnTokenTransferResult", TTab::Token,
                                                   [&] { self->OnTokenTransferResult(AReply); });
                                 });
    } catch (const EValidError& e) {
        // Refused before anything was sent: the busy state ends with it.
        FTransTokenAniIndicator->Stop();
        ShowTokenTransferStatus(QString::fromStdString(e.what()), true);
    } catch (const EFileNotExistsError&) {
        FTransTokenAniIndicator->Stop();
        ShowTokenTransferStatus("Unable to send transaction: keys not found", true);
        FInputPrKeyButton->show();
    } catch (const ESameAddressesError&) {
        FTransTokenAniIndicator->Stop();
        ShowTokenTransferStatus("Unable to send to yourself", true);
    } catch (const std::exception& e) {
        FTransTokenAniIndicator->Stop();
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
        // A new record may give the address of a listed token, which then cannot be sent by it.
        for (Integer id : FTokenAddresses.Add(ASmartKey)) {
            FTokensModel->SetSharedAddress(id, FTokenAddresses.IsShared(id));
            if (id == FChosenTokenID) {
                ChosenTokenChanged();
                AmountTokenEditChangeTracking();
            }
        }
        FExplorerPage->AddTickerFrame(ASmartKey);
        AddOrRefreshBalance(ASmartKey);
        // The first token to arrive opens the page as FillTokensList would have.
        if (FChosenTokenID < 0 && FTokensModel->rowCount() > 0) {
            UpdateTokensPageState();
            TokenItemClick(FTokensModel->RowOf(FChosenTokenID));
        }
    });
}

void TMainForm::NewTokenBlocksEvent(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) {
    Guarded("NewTokenBlocksEvent", TTab::None, [&] {
        // Blocks that name none of the user's token accounts leave the balance as it is, unless
        // it could not be read yet.
        if (ANeedRefreshBalance || FTokensNotKnown.count(ASmartKey.SmartID()) > 0) {
            AddOrRefreshBalance(ASmartKey);
            if (ANeedRefreshBalance || ASmartKey.SmartID() == FChosenTokenID)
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
            if (FUnregisteredTokens.count(id) == 0 && id == FChosenTokenID)
                RefreshTokenHistory();
        }
        // The explorer's buttons are named by the registrations too.
        FExplorerPage->RegistrationsArrived();
    });
}

void TMainForm::NewDynTokenBlocksEvent(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) {
    Guarded("NewDynTokenBlocksEvent", TTab::None, [&] {
        // The user's account in the token may arrive after the blocks naming it: its balance and
        // history are read from it now.
        if (!ANeedRefreshBalance) return;
        AddOrRefreshBalance(ASmartKey);
        if (ASmartKey.SmartID() == FChosenTokenID) RefreshTokenHistory();
    });
}
