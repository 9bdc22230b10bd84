/*
 * Builds and drives one wallet tab's history: a list area whose header strip is aligned over a row
 * view, and a detail page inserted into the tab's stacked widget. A refresh hands its chain-store
 * read to a background worker through Start. Each start raises a generation counter, and only the
 * result or error carrying the current generation reaches ShowRows or Failed. ShowRows fills the
 * model, shows either the empty label or the headers and view, and realigns the headers through
 * ResizeHistoryContent, which also runs whenever the viewport's resize reaches eventFilter. A row
 * click fills the detail labels from the model's row and the token's registration, then switches
 * the stack to the detail page; the back circle returns it to page 0.
 */
#include "UI/Form.Main.History.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "App/App.Intf.h"
#include "UI/ShownText.h"
#include "UI/Styles.h"

namespace {

// Fraction digits of the coin's amounts.
constexpr int kCoinDecimals = 8;
// What the fixed header columns (date, block, amount, status) and their spacing take.
constexpr int kHeaderFixedWidth = 150 + 72 + 110 + 70 + 85;
// The detail rectangle's rows above and below the token information.
constexpr int kDetailsHeightBesidesInfo = 381;
// Passed to every TDetailsInfoLabel together with kDetailsHeightBesidesInfo.
constexpr int kInfoWidth = 560;

// An empty AName leaves the object name unset; the history uses this for the headers that have no
// per-tab name.
QLabel* NewLabel(const QString& AName, const QString& AText, QWidget* AParent) {
    auto* label = new QLabel(AText, AParent);
    // Labels show texts as they are, never as markup: many show what a node or a user wrote.
    label->setTextFormat(Qt::PlainText);
    if (!AName.isEmpty()) label->setObjectName(AName);
    return label;
}

// AError must hold an exception, because std::rethrow_exception needs a non-null pointer. A
// std::exception gives its what(), and anything else gives a fixed text.
QString ExceptionText(const std::exception_ptr& AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// A left arrow in a 24-unit box: a shaft from x 19 to x 5 at y 12, and two strokes meeting at its
// tip (5,12). Moved 4,4 into the 32x32 circle, it sits centred.
QPainterPath BackArrowPath() {
    QPainterPath path;
    path.moveTo(19, 12);
    path.lineTo(5, 12);
    path.moveTo(11, 6);
    path.lineTo(5, 12);
    path.lineTo(11, 18);
    return path;
}

// The strip of column headers: as high as a header, its headers placed over the rows' columns.
class THeaderStrip : public QWidget {
public:
    using QWidget::QWidget;
    // The headers are placed by setGeometry, not by a layout, so this hint alone gives the strip
    // its height: that of its tallest direct child label. Its width is 0 because the box's layout
    // decides the width.
    QSize sizeHint() const override {
        int height = 0;
        for (const QLabel* header : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            height = std::max(height, header->sizeHint().height());
        return {0, height};
    }
    // Equal to sizeHint, so the layout never squeezes the strip below a header's height.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

TWalletHistory::TWalletHistory(THistoryKind AKind, QStackedWidget* ATabControl, QWidget* AListArea,
                               QObject* AParent)
    : QObject(AParent),
      FKind(AKind),
      FTabControl(ATabControl),
      FWork(std::make_unique<TBackgroundWork>(this)) {
    setObjectName(Name("QRVHistory", "TokenHistory"));
    BuildList(AListArea);
    BuildDetails(ATabControl);
}

TWalletHistory::~TWalletHistory() {
    // Work still running is waited for here, while the widgets it would fill still exist; its
    // result is dropped.
    FWork.reset();
}

// The QRV name for THistoryKind::QRV and the token name otherwise, both read as Latin-1.
QString TWalletHistory::Name(const char* AQRVName, const char* ATokenName) const {
    return QString::fromLatin1(FKind == THistoryKind::QRV ? AQRVName : ATokenName);
}

// Stacks the title, the header strip, the empty label and the view from top to bottom; only the
// view takes the spare height (stretch 1).
void TWalletHistory::BuildList(QWidget* AListArea) {
    auto* area = new QVBoxLayout(AListArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(8);

    FHistoryLabel =
        NewLabel(Name("HistoryQRVLabel", "HistoryTokenLabel"), "Recent history", AListArea);
    area->addWidget(FHistoryLabel);

    FHeaderLayout = new THeaderStrip(AListArea);
    FHeaderLayout->setObjectName(Name("HistoryQRVHeaderLayout", "HistoryTokenHeaderLayout"));
    // The headers follow the box's width and never hold the page wider than the window.
    FHeaderLayout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    FDateTimeHeaderLabel = NewLabel(QString(), "Date/Time", FHeaderLayout);
    FBlockHeaderLabel = NewLabel(QString(), "Block", FHeaderLayout);
    FAddressHeaderLabel = NewLabel(Name("AddressQRVHeaderLabel", "AddressTokenHeaderLabel"),
                                   "Address", FHeaderLayout);
    FHashHeaderLabel =
        NewLabel(Name("HashQRVHeaderLabel", "HashTokenHeaderLabel"), "Hash", FHeaderLayout);
    FValueHeaderLabel = NewLabel(QString(), "Amount", FHeaderLayout);
    FStatusHeaderLabel = NewLabel(QString(), "Status", FHeaderLayout);
    area->addWidget(FHeaderLayout);

    FNoHistoryLabel =
        NewLabel(Name("NoQRVHistoryLabel", "NoTokenHistoryLabel"),
                 FKind == THistoryKind::QRV ? "No QRV transactions yet" : "", AListArea);
    FNoHistoryLabel->setAlignment(Qt::AlignCenter);
    // Hidden until ShowRows gets a result with no rows.
    FNoHistoryLabel->hide();
    area->addWidget(FNoHistoryLabel);

    FModel = new THistoryTransactionModel(AListArea);
    FView = new THistoryView(Name("HistoryQRVVertScrollBox", "HistoryTokenVertScrollBox"), FModel,
                             AListArea);
    // Reparented so that the model is deleted with the view. FModel is a raw pointer, not a
    // QPointer.
    FModel->setParent(FView);
    area->addWidget(FView, 1);
    connect(FView, &THistoryView::RowClicked, this, [this](int ARow) { HistoryFrameClick(ARow); });
    FViewport = FView->viewport();
    // Viewport resizes reach eventFilter, which realigns the headers with the rows.
    FViewport->installEventFilter(this);
    // Nothing is shown yet, so this first placement uses the kind's fallback width.
    ResizeHistoryContent();
}

void TWalletHistory::BuildDetails(QStackedWidget* ATabControl) {
    FDetailsPage = new QWidget(ATabControl);
    FDetailsPage->setObjectName(Name("QRVTransactionDataTabItem", "TokenTransactionDataTabItem"));
    auto* page = new QVBoxLayout(FDetailsPage);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(16);

    auto* top = new QHBoxLayout();
    FBackCircle = new QWidget(FDetailsPage);
    FBackCircle->setObjectName(Name("QRVBackCircle", "TokenBackCircle"));
    FBackCircle->setAttribute(Qt::WA_StyledBackground);
    FBackCircle->setFixedSize(32, 32);
    FBackCircle->setCursor(Qt::PointingHandCursor);
    (new TPathIcon(BackArrowPath(), FBackCircle))->move(4, 4);
    FBackCircle->installEventFilter(this);
    top->addWidget(FBackCircle);
    QLabel* title = NewLabel(Name("QRVTransactionDetailsLabel", "TokenTransactionDetailsLabel"),
                             "Transaction Details", FDetailsPage);
    title->setStyleSheet(DetailsHeadingStyle);
    top->addWidget(title);
    top->addStretch(1);
    page->addLayout(top);

    FDetailsRectangle = new QWidget(FDetailsPage);
    FDetailsRectangle->setObjectName(Name("QRVDetailsRectangle", "TokenDetailsRectangle"));
    FDetailsRectangle->setAttribute(Qt::WA_StyledBackground);
    QGridLayout* grid = NewDetailsGrid(FDetailsRectangle);
    int row = 0;
    // The text of a row with a copy area is centred on the copy icon.
    auto addRow = [&](QLabel* ACaption, QLabel* AValue, QWidget* ACopy = nullptr) {
        AValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const Qt::Alignment align = Qt::AlignLeft | (ACopy ? Qt::AlignVCenter : Qt::AlignTop);
        grid->addWidget(ACaption, row, 0, align);
        grid->addWidget(AValue, row, 1, align);
        if (ACopy) grid->addWidget(ACopy, row, 2, Qt::AlignRight | Qt::AlignVCenter);
        ++row;
    };
    // A 32x32 clickable area holding a copy icon. Left-button releases inside it are caught by
    // eventFilter, which copies the stored bytes of the matching value label.
    auto copyLayout = [&](const char* AQRVName, const char* ATokenName, const QString& AHint) {
        auto* layout = new QWidget(FDetailsRectangle);
        layout->setObjectName(Name(AQRVName, ATokenName));
        layout->setFixedSize(32, 32);
        layout->setCursor(Qt::PointingHandCursor);
        layout->setToolTip(AHint);
        (new TPathIcon(TPathIcon::CopyPath(), layout))->move(4, 4);
        // The shared copy-area handlers are attached only when StylesForm exists.
        if (StylesForm) StylesForm->CopyLayoutHandlers()->Attach(layout);
        layout->installEventFilter(this);
        return layout;
    };
    auto caption = [&](const QString& AText) {
        return NewLabel(QString(), AText, FDetailsRectangle);
    };

    auto value = [&](const char* AQRVName, const char* ATokenName) -> TDetailsValueLabel* {
        return new TDetailsValueLabel(Name(AQRVName, ATokenName), FDetailsRectangle);
    };

    FHashDetailsText = value("QRVHashDetailsText", "TokenHashDetailsText");
    FCopyLoginLayout = copyLayout("QRVCopyLoginLayout", "TokenCopyLoginLayout", "Copy hash");
    addRow(caption("Hash"), FHashDetailsText, FCopyLoginLayout);
    FBlockDetailsText = value("QRVBlockDetailsText", "TokenBlockDetailsText");
    addRow(caption("Block"), FBlockDetailsText);
    FDateTimeDetailsText = value("QRVDateTimeDetailsText", "TokenDateTimeDetailsText");
    addRow(caption("Date/Time"), FDateTimeDetailsText);
    FAddressDetailsLabel = value("QRVAddressDetailsLabel", "TokenAddressDetailsLabel");
    // Starts as "From"; HistoryFrameClick changes it to "To" for outgoing rows.
    FAddressDetailsLabel->setText("From");
    FAddressDetailsText = value("QRVAddressDetailsText", "TokenAddressDetailsText");
    FCopyAddressLayout =
        copyLayout("QRVCopyAddressLayout", "TokenCopyAddressLayout", "Copy address from");
    addRow(FAddressDetailsLabel, FAddressDetailsText, FCopyAddressLayout);
    FAmountDetailsText = value("QRVAmountDetailsText", "TokenAmountDetailsText");
    addRow(caption("Amount"), FAmountDetailsText);
    FTokenDetailsText = value("QRVDetailsText", "TokenDetailsAdvText");
    addRow(caption("Token"), FTokenDetailsText);
    FInfoDetailsLabelValue =
        new TDetailsInfoLabel(Name("QRVInfoDetailsLabelValue", "TokenInfoDetailsAdvLabelValue"),
                              FDetailsRectangle, kInfoWidth, kDetailsHeightBesidesInfo);
    addRow(caption("Token Info"), FInfoDetailsLabelValue);
    // A plain label with fixed text, so no row click ever changes it.
    addRow(caption("Fee"),
           NewLabel(Name("QRVFeeDetailsText", "TokenFeeDetailsText"), "0 QRV", FDetailsRectangle));

    page->addWidget(FDetailsRectangle);
    page->addStretch(1);
    // Inserted at index 1, behind the wallet at index 0, which is the index ShowList returns to.
    ATabControl->insertWidget(1, FDetailsPage);
}

// ---- refresh -----------------------------------------------------------------------

void TWalletHistory::Refresh(Integer ATokenID, bool AMarked) {
    // For the coin kind, ATokenID and AMarked are ignored.
    if (FKind == THistoryKind::QRV)
        RefreshCoinHistory();
    else
        RefreshTokenHistory(ATokenID, AMarked);
}

void TWalletHistory::RefreshCoinHistory() {
    // Uses -1 as the token ID. The row count is capped at MaxRows both in the query and again in
    // Start's loop.
    Start(-1, false, [](IAppCore& ACore) {
        return TRead{ACore.GetQRVUserLastTransactions(ACore.GetUserID(), 0, MaxRows),
                     kCoinDecimals};
    });
}

void TWalletHistory::RefreshTokenHistory(Integer ATokenID, bool AMarked) {
    // No read starts and the generation stays unchanged, so a read already running can still show
    // its rows.
    if (ATokenID < 0) return;  // no token chosen
    Start(ATokenID, AMarked, [ATokenID](IAppCore& ACore) {
        // The token's own registration: another one may have registered the same ticker first.
        TTokenICODat ico;
        // Without a registration, the amounts are formatted with 0 decimals.
        const int decimals = ACore.TryGetTokenICOByID(ATokenID, ico) ? ico.FloatSize() : 0;
        return TRead{ACore.GetTokenUserTransactions(ATokenID, ACore.GetUserID(), 0, MaxRows, true),
                     decimals};
    });
}

void TWalletHistory::Start(Integer ATokenID, bool AMarked,
                           std::function<TRead(IAppCore&)> ARead) {
    // Raised on the main thread before the work starts; both callbacks compare against it.
    // Example: refresh A takes 5 and B takes 6. When A finishes after B, it finds 6 and is
    // dropped, and so is its error.
    const quint64 generation = ++FGeneration;
    // The worker's lambda holds its own shared_ptr to the core for the whole read. An empty
    // AppCore throws there, and the throw reaches the error callback.
    std::shared_ptr<IAppCore> core = AppCore;
    FWork->Run<TResult>(
        [core, ARead = std::move(ARead), ATokenID, AMarked]() {
            if (!core) throw std::runtime_error("The core is not running");
            const TRead read = ARead(*core);
            TResult result;
            result.TokenID = ATokenID;
            result.Marked = AMarked;
            // Rows beyond MaxRows are dropped even when the read returns more.
            for (size_t i = 0; i < read.Rows.size() && i < size_t(MaxRows); ++i)
                result.Rows.push_back(MakeHistoryRow(read.Rows[i], read.Decimals));
            return result;
        },
        [this, generation](TResult AResult) {
            if (generation == FGeneration) ShowRows(std::move(AResult));
        },
        [this, generation](std::exception_ptr AError) {
            if (generation == FGeneration) emit Failed(ExceptionText(AError));
        });
}

void TWalletHistory::ShowRows(TResult AResult) {
    // The QPointers are null once their widgets are gone; the result is then ignored.
    if (!FView || !FNoHistoryLabel || !FHeaderLayout) return;
    // Updated only when rows are actually shown, so HistoryFrameClick reads the registration of
    // the token on screen, not that of a refresh still running.
    FShownTokenID = AResult.TokenID;
    FShownMarked = AResult.Marked;
    const bool empty = AResult.Rows.empty();
    // One reset of the model while the box does not paint: the rows are laid out once.
    FView->setUpdatesEnabled(false);
    // The amount column as wide as its widest amount, so every amount is shown whole.
    const int valueWidth =
        THistoryTransactionFrame::ValueColumnWidth(FView->fontMetrics(), AResult.Rows);
    FModel->SetRows(std::move(AResult.Rows), valueWidth);
    FView->setUpdatesEnabled(true);
    FNoHistoryLabel->setVisible(empty);
    FHeaderLayout->setVisible(!empty);
    FView->setVisible(!empty);
    // A new amount-column width can move every column, so the headers are placed again.
    ResizeHistoryContent();
    emit Refreshed();
}

void TWalletHistory::SetEmptyText(const TShownText& AText) {
    if (FNoHistoryLabel) SetShownLabel(FNoHistoryLabel, AText);
}

void TWalletHistory::ShowList() {
    if (FTabControl) FTabControl->setCurrentIndex(0);
}

// ---- column sizing ----------------------------------------------------------------

TWalletHistory::THeaderWidths TWalletHistory::HeaderWidths(int AContentWidth, int AFallback,
                                                           int AValueWidth) {
    // The fallback applies only when AContentWidth is not positive. ResizeHistoryContent always
    // passes a positive width and a fallback of 0.
    const int width = AContentWidth > 0 ? AContentWidth : AFallback;
    const THistoryTransactionFrame::TColumns columns = THistoryTransactionFrame::Columns(
        QRect(0, 0, width, THistoryTransactionFrame::RowHeight), AValueWidth);
    THeaderWidths widths;
    // When the row's layout departs from the standard one, a percentage split would misplace the
    // headers, so they copy the row columns' widths instead.
    if (columns.DateFolded || columns.Value.width() != THistoryTransactionFrame::ValueWidth) {
        // Where the rows write the date over the time, or widen the amounts, the headers take
        // the rows' widths.
        widths.Address = columns.Address.width();
        widths.Hash = columns.Hash.width();
    } else {
        // Clamped so that a width narrower than 487 gives 0, not negative widths.
        const int rest = std::max(0, width - kHeaderFixedWidth);
        widths.Address = rest * 40 / 100;
        widths.Hash = rest * 60 / 100;
    }
    return widths;
}

void TWalletHistory::ResizeHistoryContent(int AContentWidth) {
    if (!FView || !FHeaderLayout || !FAddressHeaderLabel || !FHashHeaderLabel) return;
    // A box never shown has no width of its own yet.
    if (AContentWidth < 0) AContentWidth = FView->isVisible() ? FView->viewport()->width() : 0;
    const int width = AContentWidth > 0
                          ? AContentWidth
                          : (FKind == THistoryKind::QRV ? CoinFallbackWidth : TokenFallbackWidth);
    const int valueWidth = FModel ? FModel->ValueWidth() : 0;
    const THeaderWidths widths = HeaderWidths(width, 0, valueWidth);
    // Each header stands over its column of the rows: the same columns, moved to where the rows'
    // box lies relative to the header strip.
    const int left =
        FViewport ? FViewport->mapTo(FView->parentWidget(), QPoint()).x() - FHeaderLayout->x() : 0;
    const int height = FHeaderLayout->sizeHint().height();
    const THistoryTransactionFrame::TColumns c =
        THistoryTransactionFrame::Columns(QRect(left, 0, width, height), valueWidth);
    // Only the address and hash headers take their widths from HeaderWidths; the others take their
    // column's width. Visibility follows the column, so a zero-width column hides its header
    // whatever width it was given.
    auto place = [&](QLabel* AHeader, const QRect& AColumn, int AWidth) {
        AHeader->setGeometry(AColumn.x(), 0, AWidth, height);
        // A column a narrow row leaves out has no header either.
        AHeader->setVisible(AColumn.width() > 0);
    };
    place(FDateTimeHeaderLabel, c.DateTime, c.DateTime.width());
    place(FBlockHeaderLabel, c.Block, c.Block.width());
    place(FAddressHeaderLabel, c.Address, widths.Address);
    place(FHashHeaderLabel, c.Hash, widths.Hash);
    place(FValueHeaderLabel, c.Value, c.Value.width());
    // The status header stands over the row's Incom column.
    place(FStatusHeaderLabel, c.Incom, c.Incom.width());
}

// ---- detail page ------------------------------------------------------------------

void TWalletHistory::HistoryFrameClick(int ARow) {
    // Called from the view's signal, so every failure becomes Failed instead of leaving the slot
    // as an exception.
    try {
        std::shared_ptr<IAppCore> core = AppCore;
        if (!core || !FModel || !FTabControl || !FDetailsPage) return;
        const std::vector<THistoryRow>& rows = FModel->Rows();
        // A row index outside the model's rows is ignored and the page stays on the list.
        if (ARow < 0 || static_cast<size_t>(ARow) >= rows.size()) return;
        // The registration of the rows' own coin or token: record 1 is the coin's.
        const Integer id = FKind == THistoryKind::QRV ? 1 : FShownTokenID;
        TTokenICODat ico;
        // Without a registration the click does nothing: the token and info rows would have
        // nothing to show.
        if (id < 0 || !core->TryGetTokenICOByID(id, ico)) return;
        const THistoryRow row = rows[static_cast<size_t>(ARow)];

        FDateTimeDetailsText->SetPlain(row.DateTime);
        FBlockDetailsText->SetPlain(row.Block);
        FAddressDetailsText->SetShown(ShownAddress(row.Info.Address), NotValidAddressHint);
        FHashDetailsText->SetShown(ShownText(row.Info.Hash));
        FAmountDetailsText->SetPlain(row.Value);
        // Incoming rows name the sender and outgoing rows the recipient.
        TStylesForm::SetTextQuiet2(FAddressDetailsLabel, row.Incom ? "From" : "To");
        // A token whose ticker another token shares keeps its ID mark here too.
        FTokenDetailsText->SetShown(
            TokenRowText(ico, FShownMarked ? IDMark(id) : TShownText()));
        // The full name holds the token's description.
        FInfoDetailsLabelValue->SetShown(ShownText(ico.FullName()));
        // Switched only after every label is filled, so the page never shows a half-updated row.
        FTabControl->setCurrentWidget(FDetailsPage);
    } catch (const std::exception& e) {
        emit Failed(QString::fromStdString(e.what()));
    } catch (...) {
        emit Failed(QStringLiteral("Unknown error"));
    }
}

// Three cases: a viewport resize, a press on the back circle, and a release on a copy area. Every
// event is still passed to QObject::eventFilter, which returns false, so the watched widgets get
// their events too.
bool TWalletHistory::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Only pointers are compared here: events also arrive while the box is being destroyed.
    if (AWatched == FViewport && AEvent->type() == QEvent::Resize) {
        // HistoryQRVVertScrollBoxResized / HistoryTokenVertScrollBoxResized. Sent also just before
        // the box is first shown, when it is not visible yet: its new size is the content width.
        ResizeHistoryContent(static_cast<QResizeEvent*>(AEvent)->size().width());
    } else if (AWatched == FBackCircle && AEvent->type() == QEvent::MouseButtonPress) {
        ShowList();  // QRVBackCircleMouseDown / TokenBackCircleMouseDown
    } else if (AEvent->type() == QEvent::MouseButtonRelease &&
               (AWatched == FCopyLoginLayout || AWatched == FCopyAddressLayout)) {
        // The static_cast holds because only the two copy widgets reach this branch.
        auto* layout = static_cast<QWidget*>(AWatched);
        const auto* mouse = static_cast<QMouseEvent*>(AEvent);
        // A click: released over the area it was pressed on.
        if (mouse->button() == Qt::LeftButton &&
            layout->rect().contains(mouse->position().toPoint()))
            CopyStoredBytes(AWatched == FCopyLoginLayout ? FHashDetailsText->CopyBytes()
                                                         : FAddressDetailsText->CopyBytes());
    }
    return QObject::eventFilter(AWatched, AEvent);
}
