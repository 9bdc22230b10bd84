// The "Varnel Explorer" tab of the main window: a browser over the local chain files, with a
// strip of ticker buttons, pages of 18 transactions newest first, a page-number strip, searches
// by block number, hash and address, and a detail page for one transaction.
//
// Main thread only. The chain reads of a page and the three searches run on a worker thread
// (TBackgroundWork) and come back to the main thread; only the latest page read and the latest
// search are applied, earlier ones are dropped when they arrive. Destroying the page waits for a
// read or search still running and drops its result.
#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "UI/BackgroundWork.h"

class QGraphicsOpacityEffect;
class QLabel;
class TDetailsInfoLabel;
class TDetailsValueLabel;
struct TExplorerRow;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class TBusyIndicator;
class TExplorerView;
class TPageNumFrame;
class TTickerFrame;
class TTickerStrip;

// The entries of the page strip for ATotal pages with page APage shown, left to right: page
// numbers, and -1 for a "..." gap. The strip is shown only for more than one page.
std::vector<int> ExplorerPageStrip(int ATotal, int APage);

class TExplorerPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int RowsPerPage = 18;
    // The not-found message: fade-in and fade-out, and how long it stays; tests shorten them.
    static inline int NotFoundFadeMs = 400;
    static inline int NotFoundStayMs = 3000;

    // Builds both pages with the "Search results" and "Varnel" buttons already in the strip.
    explicit TExplorerPage(QWidget* AParent = nullptr);
    ~TExplorerPage() override;

    // A token's ticker button (NewTokenEvent), at its place in the strip: one binary search and
    // one insertion. A token already in the strip, or a record that names no token (an ID below
    // 0), gets no button. Tokens whose tickers look alike (LookalikeKey: the same ticker, or one
    // that differs by characters that draw nothing; or the coin's, "QRV") show their IDs after
    // it.
    void AddTickerFrame(const TCSmartKey& ASmartKey);
    // The buttons of many tokens at once (FormCreate): sorted once, laid out once.
    void AddTickerFrames(const std::vector<TCSmartKey>& ASmartKeys);
    // Registrations arrived (NewICOBlocksEvent): a button named by its token's registry record
    // while the registration was missing shows the registration's ticker now, at its place in
    // the strip, its ID marks and those of its new and former look-alikes as they are now; the
    // rows shown follow.
    void RegistrationsArrived();
    // A token's button by its ticker's text (ATokenID >= 0), or one of the window's own two
    // buttons (ATokenID -1 and its name).
    void AddTickerFrame(const QString& AName, Integer ATokenID);
    void SelectVarnel();  // FormShow: press the "Varnel" button
    void Enter();         // tab entered: list page, ResizeExplorerContent, focus SearchEdit
    // New blocks of a chain (-1: the coin): RefreshExplorerPage when the selected button is
    // "Varnel" (coin) or carries ATokenID. Search results are a snapshot and stay as they are.
    void ChainBlocksArrived(Integer ATokenID);
    void RefreshExplorerPage();
    // A page number pressed: that page is shown (the window's tests and benchmark reach any page
    // with it, also one the strip does not show).
    void PageNumFrameClick(int ANumber);

    // State, for the window and the tests.
    int PageNum() const { return FPageNum; }
    int TotalPagesAmount() const { return FTotalPagesAmount; }
    TTickerFrame* SelectedFrame() const { return FSelectedFrame; }
    const std::vector<TTickerFrame*>& TickersFrames() const { return FTickersFrames; }
    const std::vector<TExplorerTransactionInfo>& SearchResultTrans() const {
        return FSearchResultTrans;
    }
    // The numbers of the page strip as shown, left to right (-1 for a gap).
    std::vector<int> PageStrip() const;
    bool Searching() const;
    // Page reads and searches started and not yet applied or dropped.
    int PendingWork() const { return FWork.Pending(); }
    // The text the message line shows (not found, or the error of a failed search or read).
    QString MessageText() const;
    double MessageOpacity() const;

signals:
    void Refreshed();                      // a page's rows are shown
    void SearchFinished();                 // the latest search's result, or its failure, is shown
    void Failed(const QString& AMessage);  // a page read, a search or a handler failed

private:
    void BuildListPage(QWidget* APage);
    void BuildDetailPage(QWidget* APage);

    // Handlers of the tab.
    void ExplorerVertScrollBoxResized();
    void ExplorerBackCircleMouseDown();
    void CopyLoginLayoutClick();
    void CopyFromLayoutClick();
    void CopyToLayoutClick();
    void RoundRectTickerMouseDown(TTickerFrame* AFrame);
    void PrevPageLayoutMouseDown();
    void NextPageLayoutMouseDown();
    void SearchEditChangeTracking();
    void SearchButtonClick();
    void FloatAnimation4Finish();
    void HideTransactionNotFoundTimerTimer();

    void ResizeExplorerContent(bool AShowTicker);
    void ExplorerFrameClick(int ARow);
    // The detail page of a row; AAmount: the amount as the page shows it.
    void ShowExplorerTransactionDetails(const TExplorerRow& ARow, const QString& AAmount);
    void ShowFoundTransaction(const TExplorerTransactionInfo& ATransaction);
    // Creates a token's button (not laid out yet); nullptr for a token that has one.
    TTickerFrame* NewTokenFrame(const TCSmartKey& ASmartKey);
    // Puts a token's button at its place in the strip (one binary search, one insertion) and
    // among its look-alikes.
    void PlaceTokenFrame(TTickerFrame* AFrame);
    // A button joins or leaves the buttons whose tickers look alike (LookalikeKey); those of a
    // key show their IDs while more than one token (or a token and the coin) has it.
    void JoinLookalikes(TTickerFrame* AFrame);
    void LeaveLookalikes(TTickerFrame* AFrame);
    void MarkLookalikes(const std::string& AKey);
    // Whether a row's token is shown with its ID mark.
    bool RowMarked(const TExplorerTransactionInfo& AInfo) const;
    TExplorerRow MarkedRow(const TExplorerTransactionInfo& AInfo) const;
    void AddPageNumFrame(int ANumber);
    void UpdatePageNumFrames();
    void FillExplorerPage(const std::vector<TExplorerTransactionInfo>& ARows, bool AShowTicker);
    void SearchByBlockNumber(Integer ABlockNum);
    void SearchByHash(const QString& AHash);
    void SearchByAddress(const QString& AAddress);

    // A page's rows and total are known: the strip, the rows and the columns follow them.
    void ShowPage(Integer ATotal, const std::vector<TExplorerTransactionInfo>& ARows,
                  bool AShowTicker);
    void StartPageRead();
    // A search starts: its number; only the latest number's result is applied.
    int StartSearch();
    bool FinishSearch(int ASearch);  // false: a later search is running, drop this result
    void ListSearchDone(const std::vector<TExplorerTransactionInfo>& AResult);
    void ShowMessage(const QString& AText);
    void ShowFailure(const char* AWhere, std::exception_ptr AError);
    // Runs a handler: an exception is logged and shown in the message line.
    void Guarded(const char* AWhere, const std::function<void()>& AProc);

    QStackedWidget* FExplorerTabControl;
    QLineEdit* FSearchEdit;
    QPushButton* FSearchButton;
    TBusyIndicator* FSearchAniIndicator;
    QLabel* FTransactionNotFoundLabel;
    QGraphicsOpacityEffect* FNotFoundEffect;
    QPropertyAnimation* FFloatAnimation4;
    QTimer* FHideTransactionNotFoundTimer;
    QWidget* FExplorerHeaderLayout;
    QLabel* FDateTimeHeaderLabel;
    QLabel* FBlockHeaderLabel;
    QLabel* FFromExplorerHeaderLabel;
    QLabel* FToExplorerHeaderLabel;
    QLabel* FHashExplorerHeaderLabel;
    QLabel* FAmountExplorerHeaderLabel;
    QLabel* FTickerExplorerHeaderLabel;
    QScrollArea* FExplorerHorzScrollBox;
    TTickerStrip* FTickerStrip;
    TExplorerView* FExplorerVertScrollBox;
    QWidget* FPaginationBottomLayout;
    QWidget* FPagesPanelLayout;
    QWidget* FPrevPageLayout;
    QWidget* FNextPageLayout;
    std::vector<TPageNumFrame*> FPageNumFrames;
    int FPanelWidth = 48;

    QWidget* FExplorerBackCircle;
    QWidget* FDetailsRectangle;
    TDetailsValueLabel* FHashDetailsText;
    TDetailsValueLabel* FBlockDetailsText;
    TDetailsValueLabel* FDateTimeDetailsText;
    TDetailsValueLabel* FFromDetailsText;
    TDetailsValueLabel* FToDetailsText;
    TDetailsValueLabel* FAmountDetailsText;
    TDetailsValueLabel* FTokenDetailsText;
    TDetailsInfoLabel* FTokenInfoDetailsLabelValue;

    std::vector<TTickerFrame*> FTickersFrames;  // in the order they were added
    std::vector<TTickerFrame*> FOwnFrames;      // "Search results" and "Varnel", far left
    std::vector<TTickerFrame*> FTokenFrames;    // the tokens' buttons in strip order
    std::unordered_map<Integer, TTickerFrame*> FFrameOf;  // a token's button by its ID
    // The tokens' buttons by the LookalikeKey of their tickers.
    std::unordered_map<std::string, std::vector<TTickerFrame*>> FLookalikes;
    // Tokens whose registration had not arrived when their buttons were made, by ID.
    std::map<Integer, TCSmartKey> FUnregistered;
    TTickerFrame* FSelectedFrame = nullptr;
    std::vector<TExplorerTransactionInfo> FSearchResultTrans;
    int FTotalPagesAmount = 0;
    int FPageNum = 1;

    int FRefreshSeq = 0;         // one per RefreshExplorerPage
    bool FReadInFlight = false;  // a page read runs on the worker
    bool FReadAgain = false;     // the page changed while it ran: read again when it ends
    int FSearchSeq = 0;          // the latest search
    int FSearchesRunning = 0;

    TBackgroundWork FWork{this};  // last: destroyed first, waiting for its threads
};
