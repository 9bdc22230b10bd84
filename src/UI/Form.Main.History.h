// One wallet tab's transaction history (the coin's on the QRV tab, the chosen token's on the
// tokens tab) and the detail page a clicked row opens.
//
// Main thread only. The chain-store read of a refresh runs on a worker thread; when several
// refreshes overlap, only the latest one's rows are shown (older results arriving later are
// dropped), and a failing read changes nothing on screen and is reported through Failed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "UI/BackgroundWork.h"
#include "UI/Frame.History.h"

class IAppCore;
class QLabel;
class QStackedWidget;
class QWidget;

enum class THistoryKind { QRV, Token };

class TWalletHistory : public QObject {
    Q_OBJECT
public:
    // The most rows a history shows: the newest ones.
    static constexpr int MaxRows = 20;
    // The width the columns are sized for while the box has none yet.
    static constexpr int CoinFallbackWidth = 1078;
    static constexpr int TokenFallbackWidth = 1094;

    // Builds the list widgets (HistoryQRVLabel / HistoryTokenLabel, the header layout with its
    // headers, NoQRVHistoryLabel / NoTokenHistoryLabel, the row view named HistoryQRVVertScrollBox
    // / HistoryTokenVertScrollBox) inside AListArea (an empty widget the window places on the
    // wallet page), and adds the detail page (with every component named as the window's others) as
    // page 1 of ATabControl (QRVTabControl / TokenTabControl, whose page 0 is the wallet).
    TWalletHistory(THistoryKind AKind, QStackedWidget* ATabControl, QWidget* AListArea,
                   QObject* AParent);
    ~TWalletHistory() override;

    // RefreshCoinHistory (QRV) / RefreshTokenHistory for the given token (ATokenID = the token
    // list item's tag, a negative ID means no token is chosen: nothing happens; AMarked: another
    // token shares its ticker, so the detail page names it with its ID mark too). The amounts and
    // the detail page come from the token's own registration. Reads off the main thread; emits
    // Refreshed() when the rows are shown.
    void Refresh(Integer ATokenID = -1, bool AMarked = false);
    // The empty-list label (token: "No %s transactions yet"), escapes in their colour.
    void SetEmptyText(const TShownText& AText);
    void ShowList();  // back to page 0

    THistoryKind Kind() const { return FKind; }
    // The view holding the rows (its model answers the rows' texts by role).
    THistoryView* View() const { return FView; }
    // The token whose rows are on screen (-1 for the coin, and before the first refresh is shown).
    Integer ShownTokenID() const { return FShownTokenID; }

    // The address and hash header widths for a box of AContentWidth (AFallback when that is not
    // positive): 40 % and 60 % of what the fixed columns leave; where the rows write the date
    // over the time, or their amount column is wider than its usual width (AValueWidth), the
    // rows' own address and hash widths.
    struct THeaderWidths {
        int Address = 0;
        int Hash = 0;
    };
    static THeaderWidths HeaderWidths(int AContentWidth, int AFallback, int AValueWidth = 0);

signals:
    void Refreshed();
    void Failed(const QString& AMessage);  // a failing query (the window logs/shows it)

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    struct TRead {
        std::vector<THistoryTransactionInfo> Rows;
        int Decimals = 0;
    };
    struct TResult {
        std::vector<THistoryRow> Rows;
        Integer TokenID = -1;
        bool Marked = false;
    };
    void BuildList(QWidget* AListArea);
    void BuildDetails(QStackedWidget* ATabControl);
    void RefreshCoinHistory();
    void RefreshTokenHistory(Integer ATokenID, bool AMarked);
    // Runs ARead on a worker; its rows become ATokenID's rows on screen if no newer refresh started.
    void Start(Integer ATokenID, bool AMarked, std::function<TRead(IAppCore&)> ARead);
    void ShowRows(TResult AResult);
    // ResizeCoinHistoryContent / ResizeTokenHistoryContent; AContentWidth < 0: the box's own.
    void ResizeHistoryContent(int AContentWidth = -1);
    void HistoryFrameClick(int ARow);

    // The component names of this tab: "QRV..." or "Token...".
    QString Name(const char* AQRVName, const char* ATokenName) const;

    THistoryKind FKind;
    QPointer<QStackedWidget> FTabControl;
    // The list.
    QPointer<QLabel> FHistoryLabel;
    QPointer<QWidget> FHeaderLayout;
    QPointer<QLabel> FDateTimeHeaderLabel;
    QPointer<QLabel> FBlockHeaderLabel;
    QPointer<QLabel> FAddressHeaderLabel;
    QPointer<QLabel> FHashHeaderLabel;
    QPointer<QLabel> FValueHeaderLabel;
    QPointer<QLabel> FStatusHeaderLabel;
    QPointer<QLabel> FNoHistoryLabel;
    QPointer<THistoryView> FView;
    QPointer<QWidget> FViewport;
    THistoryTransactionModel* FModel = nullptr;  // owned by the view
    // The detail page.
    QPointer<QWidget> FDetailsPage;
    QPointer<QWidget> FDetailsRectangle;
    QPointer<QWidget> FBackCircle;
    QPointer<TDetailsValueLabel> FHashDetailsText;
    QPointer<QWidget> FCopyLoginLayout;
    QPointer<TDetailsValueLabel> FBlockDetailsText;
    QPointer<TDetailsValueLabel> FDateTimeDetailsText;
    QPointer<QLabel> FAddressDetailsLabel;
    QPointer<TDetailsValueLabel> FAddressDetailsText;
    QPointer<QWidget> FCopyAddressLayout;
    QPointer<TDetailsValueLabel> FAmountDetailsText;
    QPointer<TDetailsValueLabel> FTokenDetailsText;
    QPointer<TDetailsInfoLabel> FInfoDetailsLabelValue;

    Integer FShownTokenID = -1;
    bool FShownMarked = false;
    // Counts refreshes; a result is shown only when it belongs to the latest one.
    quint64 FGeneration = 0;
    std::unique_ptr<TBackgroundWork> FWork;
};
