// The main window after the log-in: four tabs (the QRV wallet, the custom tokens, token creation,
// the explorer). This unit holds the window and both wallets: balances, the token picker, both
// transfers with their checks and replies, the private-key dialog's results, and the reactions to
// the store's notifications. The histories (TWalletHistory), token creation (TCreateTokenPage) and
// the explorer (TExplorerPage) are pages of their own units that the window places and calls.
//
// Main thread only. Transfers go through the core's asynchronous requests; their results come
// back on the main thread and are dropped when the window is gone. Every handler runs guarded: a
// failure is logged and shown in the tab's status line, and the send buttons are decided again
// by their rules, so no failure ends the program or leaves a button stuck.
#pragma once

#include <QAbstractListModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "App/App.Amount.h"
#include "App/App.Intf.h"
#include "Blockchain/Blockchain.BaseTypes.h"
#include "UI/ShownText.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class TBusyIndicator;
class TCreateTokenPage;
class TExplorerPage;
class TStatusLabel;
class TWalletHistory;

// The token picker's rows: one per token, keyed by its token ID, sorted by CompareTokenItems.
// Tickers can be shared or look alike: each of the tokens whose tickers look the same when drawn
// (LookalikeKey: "GOLD", "GOLD " and "GOLD" with a character that draws nothing) is shown with its
// ID after the ticker, in the colour of the escapes ("GOLD #2", "GOLD #3"), so the rows never look
// alike. Adding or updating a token costs one binary search and one move of the rows after it.
class TTokenListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRoles {
        TokenIDRole = Qt::UserRole,  // the item's Tag
        BalanceRole,                 // the balance as a number
        BalanceTextRole,             // the balance as shown: its units, no trailing zeros
        ItemNameRole,                // the ticker followed by "TokenItem"
        TickerValidRole,             // bool: the ticker is in its character set
        MarkedRole,                  // bool: another ticker looks the same, the ID is shown
        SharedAddressRole            // bool: another token's record gives the token's address
    };
    // Qt::DisplayRole answers the ticker as shown, with its escapes and its mark.
    struct TItem {
        Integer TokenID = -1;
        std::string Ticker;  // the registration's ticker, as stored (the registry record's
                             // while the registration has not arrived)
        double Balance = 0;
        // The balance as stored, in smallest units with Decimals decimals; Decimals < 0: an item
        // known by its Balance only.
        Int64 Units = 0;
        int Decimals = -1;
        bool Disagrees = false;    // the registry record names another ticker: shown not valid
        bool BalanceKnown = true;  // false: no registration to read it with, shown as unknown
        std::string Key;           // LookalikeKey of the ticker, set by the model
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole) const override;

    // The row of a token, or -1.
    int RowOf(Integer ATokenID) const;
    const TItem& Item(int ARow) const { return FItems[static_cast<size_t>(ARow)]; }
    // The ticker as shown in every place that names the token: its escapes, and the ID mark when
    // another token shares the ticker.
    TShownText ShownTickerOf(int ARow) const;
    // Whether another token's ticker (or the coin's) looks the same.
    bool Marked(int ARow) const;
    // Tokens whose smart address another token's record gives too cannot be sent by it: their
    // tickers are shown as not valid, with their IDs.
    void SetSharedAddress(Integer ATokenID, bool AShared);
    bool SharedAddress(int ARow) const;
    // Replaces every row at once, sorted (the first of two items with one token ID is kept).
    void SetItems(std::vector<TItem> AItems);
    // Updates the token's row, or adds one, at its sorted place. Answers the row.
    int AddOrUpdate(const TItem& AGiven);

private:
    void Reindex(int AFrom, int ATo);
    // The sorted place of AItem among the rows, ASkip left out.
    int PlaceOf(const TItem& AItem, int ASkip) const;
    void TickerCountChanged(const std::string& AKey);

    // How many tokens have tickers of each LookalikeKey: the coin counts for "QRV", so a token
    // named so is always shown with its ID.
    static std::unordered_map<std::string, int> CoinTickerCount() { return {{CoinTicker, 1}}; }
    std::vector<TItem> FItems;
    std::unordered_map<Integer, int> FRowOf;
    std::unordered_map<std::string, int> FTickerCount = CoinTickerCount();
    std::set<Integer> FSharedAddress;  // token IDs, listed or not
};

// A read-only field that shows a text from the chain: its escapes in their colour, what is not
// valid in the colour of what is not valid, as the labels show them. text() is the shown text.
class TShownLineEdit : public QLineEdit {
    Q_OBJECT
public:
    TShownLineEdit(const QString& AName, QWidget* AParent);
    void SetShown(const TShownText& AText);
    const TShownText& Shown() const { return FShown; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;

private:
    TShownText FShown;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* AParent = nullptr);
    ~TMainForm() override;

    // Results of the private-key dialog (the UI object calls them).
    void onKeysSaved();
    void onKeysSavingError();

    // The store's notifications, reaching this window on the main thread.
    void NewQRVChainBlocksEvent(bool ANeedRefreshBalance);
    void NewTokenEvent(const TCSmartKey& ASmartKey);
    void NewTokenBlocksEvent(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance);
    void NewICOBlocksEvent();
    void NewDynTokenBlocksEvent(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance);

    // ---- the rules, as plain functions --------------------------------------------------
    // The locale's decimal separator.
    static QChar DecimalSeparator();
    // Trimmed, "." and "," read as the separator: the characters after the first separator.
    static int CountFractionDigits(const QString& AText);
    // Digits with at most one separator, the locale's, and at least one digit; nothing else is
    // an amount here (no sign, exponent, group separator, blank or other decimal mark). The
    // amount keeps every digit.
    static bool TryParseAmount(const QString& AText, TDecimalAmount& AAmount);
    // Whether the text holds the decimal mark that is not the locale's, and what the send rules
    // then say.
    static bool HasOtherDecimalMark(const QString& AText);
    static QString OtherDecimalMarkWarning();
    // The amount of a send click; EValidError (with the rules' message for the other decimal
    // mark) when the text is no amount.
    static TDecimalAmount AmountToSend(const QString& AText);
    // FormatFloat("0.########"): at most 8 decimals, no trailing zeros, the locale's separator.
    static QString FormatAmount(double AValue);
    // A balance in smallest units, every digit kept, without trailing fraction zeros.
    static QString FormatUnits(Int64 AUnits, int ADecimals);
    // The balance the send rules compare amounts with.
    static double ScaledUnits(Int64 AUnits, int ADecimals);
    // Items ordered by balance, largest first; equal balances by ticker (its bytes), ascending,
    // and equal tickers by token ID.
    static bool CompareTokenItems(const TTokenListModel::TItem& A, const TTokenListModel::TItem& B);

    struct TSendCheck {
        bool Enabled = false;
        // "Insufficient funds", "Too much digits", the other decimal mark's, the shared
        // address's, or empty (label hidden).
        QString Warning;
    };
    // The QRV send rule; AHasBalance is false while the account has no balance yet.
    static TSendCheck QRVSendRule(const QString& ARecipient, const QString& AAmount,
                                  bool AHasBalance, double ABalance);
    // The token send rule; ADecimals < 0 when the token has no registration.
    static TSendCheck TokenSendRule(const QString& ARecipient, const QString& AAmount,
                                    int ADecimals, bool AHasBalance, double ABalance);
    // The text of an error reply's code word (word 3); ALogged gets the log line ("" when none).
    static QString CoinTransferErrorText(const std::string& ACode, std::string& ALogged);
    static QString TokenTransferErrorText(const std::string& ACode, std::string& ALogged);

    // The balance refresh of both wallets as the window runs it (RefreshCoinBalance, then
    // FillTokensList with AddOrRefreshBalance per token), for benchmarks.
    void RefreshBalances();

    // ---- for tests ------------------------------------------------------------------------
    TWalletHistory* CoinHistory() const { return FQRVHistory; }
    TWalletHistory* TokenHistory() const { return FTokenHistory; }
    TExplorerPage* ExplorerPage() const { return FExplorerPage; }
    TCreateTokenPage* CreateTokenPage() const { return FCreateTokenPage; }
    TTokenListModel* TokensModel() const { return FTokensModel; }
    // The coin's balance last read (none before the first read).
    std::optional<double> CoinBalance() const { return FCoinBalance; }
    // A token's balance as the send rule reads it (none for a token not listed).
    std::optional<double> TokenBalance(Integer ATokenID) const;
    // The chosen token's ID (-1 for none): sends, the history and the details follow it.
    Integer ChosenTokenID() const { return FChosenTokenID; }
    bool HasAccountRecord() const { return FDynQRVBlockNum >= 0; }
    // The token amount field's length.
    static constexpr int TokenAmountMaxLength = 42;
    // While the account record is missing, how often it is looked for again.
    static inline int RecordRetryMs = 1000;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    enum class TTab { QRV, Token, None };

    void BuildQRVPage(QWidget* APage);
    void BuildTokensPage(QWidget* APage);
    void BuildTokenPicker();
    static void KeepListAtTop(QWidget* AListArea);
    void FormCreate();
    void FormShow();
    void TabsChange(int AIndex);

    // Runs AProc; a failure is logged and shown in ATab's status line, and the send rules run
    // again, so no button is left disabled by it.
    void Guarded(const char* AWhere, TTab ATab, const std::function<void()>& AProc);

    // Account record.
    bool ReadAccountRecord();
    void AccountRecordWait();
    void AccountRecordArrived();

    // QRV wallet.
    void RefreshCoinBalance();
    void RefreshCoinHistory();
    void AmountQRVEditChangeTracking();
    void SendQRVButtonClick();
    void OnCoinTransferResult(const std::string& AReply);
    void ShowCoinTransferStatus(const QString& AText, bool AIsError);

    // Tokens wallet.
    void FillTokensList();
    void UpdateTokensPageState();
    // The token's row as read now: its balance, and whether its registration has arrived.
    TTokenListModel::TItem ReadTokenItem(const TCSmartKey& ASmartKey);
    void AddOrRefreshBalance(const TCSmartKey& ASmartKey);
    void ChosenTokenChanged();
    void ShowTokenInfo(const TTokenICODat& ARegistration);
    void FormatTokenBalance(Integer ATokenID);
    void RefreshTokenHistory();
    void TokenNameEditClick();
    void MainRectangleMouseDown();
    void SearchTokenEditChangeTracking();
    // Whether a row's ticker begins with the text typed in the picker's search field.
    bool MatchesSearch(int ARow) const;
    void TokenItemClick(int ARow);
    void TokenNameEditChangeTracking();
    void AmountTokenEditChangeTracking();
    void SendTokenButtonClick();
    void OnTokenTransferResult(const std::string& AReply);
    void ShowTokenTransferStatus(const QString& AText, bool AIsError);
    void InputPrKeyButtonClick();
    void ResizePicker();

    // Fields of the window.
    std::optional<double> FCoinBalance;  // the coin's balance for the send rule
    Integer FChosenTokenID = -1;         // the chosen token, -1 for none
    QString FCoinBalanceText;  // the coin balance last read, as shown
    Integer FDynQRVBlockNum = -1;
    TTokenBase FDynQRV;
    bool FShown = false;

    QTabWidget* FTabs = nullptr;
    // QRV page.
    QStackedWidget* FQRVTabControl = nullptr;
    QLabel* FAddressQRVLabel = nullptr;
    QLabel* FBalanceQRVLabel = nullptr;
    QLabel* FBalanceQRVValueLabel = nullptr;
    QLineEdit* FSendQRVToEdit = nullptr;
    QLineEdit* FAmountQRVEdit = nullptr;
    QPushButton* FSendQRVButton = nullptr;
    TBusyIndicator* FTransQRVAniIndicator = nullptr;
    TStatusLabel* FTransferQRVStatusLabel = nullptr;
    // Tokens page.
    QStackedWidget* FTokenTabControl = nullptr;
    QLabel* FAddressTokenLabel = nullptr;
    QLabel* FBalanceTokenLabel = nullptr;
    QLabel* FBalanceTokenValueLabel = nullptr;
    TShownLineEdit* FTokenNameEdit = nullptr;
    QWidget* FTokenInfoRectangle = nullptr;
    TShownLineEdit* FTokenShortNameEdit = nullptr;
    QPlainTextEdit* FTokenInfoMemo = nullptr;
    TShownText FTokenInfoShown;  // what the memo shows
    QLineEdit* FRecepientAddressEdit = nullptr;
    QLineEdit* FAmountTokenEdit = nullptr;
    QPushButton* FSendTokenButton = nullptr;
    TBusyIndicator* FTransTokenAniIndicator = nullptr;
    TStatusLabel* FTransferTokenStatusLabel = nullptr;
    QPushButton* FInputPrKeyButton = nullptr;
    // Token picker.
    QWidget* FMainRectangle = nullptr;
    QWidget* FPopupRectangle = nullptr;
    QLineEdit* FSearchTokenEdit = nullptr;
    QListView* FTokensListBox = nullptr;
    TTokenListModel* FTokensModel = nullptr;
    // The other pages.
    TWalletHistory* FQRVHistory = nullptr;
    TWalletHistory* FTokenHistory = nullptr;
    TCreateTokenPage* FCreateTokenPage = nullptr;
    TExplorerPage* FExplorerPage = nullptr;
    QTimer* FRecordTimer = nullptr;
    // The registry records by address, for the tokens whose address another token's record
    // gives too.
    TTokenAddressIndex FTokenAddresses;
    // Tokens read before their registration had arrived, by ID: read again when registrations
    // arrive.
    std::map<Integer, TCSmartKey> FUnregisteredTokens;
    // Balances the core could not read yet (EBalanceNotKnownYetError): the last value read stays
    // shown, and they are read again at the next blocks of their chain.
    bool FQRVBalanceNotKnown = false;
    std::set<Integer> FTokensNotKnown;
};

extern QPointer<TMainForm> MainForm;
