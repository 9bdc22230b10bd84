/*
 * The explorer tab. Its list page shows one chain's transactions a page at a time, or the results
 * of a search, and its detail page shows one transaction. Tickers in a horizontal strip choose the
 * chain. The strip holds the window's own buttons first and the token buttons after them in sorted
 * order; token buttons whose tickers look alike are marked, and so are their rows. Page reads and
 * searches run through FWork, and their handlers drop a result when the sequence number taken at
 * the start is no longer the current one. Reactions run through Guarded, so a failure is shown in
 * a fading message line and reported through Failed.
 */
#include "UI/Form.Main.Explorer.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "UI/CharFilter.h"
#include "UI/Desktop.h"
#include "UI/Frame.Explorer.h"
#include "UI/Frame.History.h"
#include "UI/Frame.PageNum.h"
#include "UI/Frame.Ticker.h"
#include "UI/Styles.h"

namespace {

// Shown when a search finds nothing. It is also the label's first text, which stays invisible
// until a message fades it in.
const char* const kNotFoundText = "Transaction(s) not found";
// The width the columns are laid out for while the rows box has none yet.
constexpr int kDefaultContentWidth = 1094;
// The detail rectangle's rows besides the token information, and that information's width.
constexpr int kDetailsHeightBesidesInfo = 424;
constexpr int kInfoWidth = 560;

// Creates a label under AParent. An empty AName leaves the object name unset, as the detail
// captions pass it.
QLabel* NewLabel(const QString& AName, const QString& AText, QWidget* AParent) {
    auto* label = new QLabel(AText, AParent);
    // Labels show texts as they are, never as markup: many show what a node or a user wrote.
    label->setTextFormat(Qt::PlainText);
    if (!AName.isEmpty()) label->setObjectName(AName);
    return label;
}

// A widget that reports its presses, enters and leaves: the arrows, the copy areas and the back
// circle. Plain callbacks, so each handler keeps the name it has on the page.
class TPressArea : public QWidget {
public:
    TPressArea(const QString& AName, QWidget* AParent) : QWidget(AParent) {
        setObjectName(AName);
        setCursor(Qt::PointingHandCursor);
    }
    std::function<void()> OnMouseDown, OnClick, OnEnter, OnLeave;

protected:
    // A left press fires OnMouseDown at once. The page arrows and the back circle act on this,
    // before the button is released.
    void mousePressEvent(QMouseEvent* AEvent) override {
        if (AEvent->button() == Qt::LeftButton && OnMouseDown) OnMouseDown();
        QWidget::mousePressEvent(AEvent);
    }
    // A click needs the release to land inside the area: a press dragged out and released
    // elsewhere fires nothing. The copy areas act on this.
    void mouseReleaseEvent(QMouseEvent* AEvent) override {
        if (AEvent->button() == Qt::LeftButton && OnClick && rect().contains(AEvent->pos()))
            OnClick();
        QWidget::mouseReleaseEvent(AEvent);
    }
    void enterEvent(QEnterEvent* AEvent) override {
        if (OnEnter) OnEnter();
        QWidget::enterEvent(AEvent);
    }
    void leaveEvent(QEvent* AEvent) override {
        if (OnLeave) OnLeave();
        QWidget::leaveEvent(AEvent);
    }
};

// The round back button of the detail page: an arrow, and a fill only while hovered.
class TBackCircle : public TPressArea {
public:
    using TPressArea::TPressArea;
    void SetFillVisible(bool AVisible) {
        FFillVisible = AVisible;
        update();
    }
    bool FillVisible() const { return FFillVisible; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (FFillVisible) {
            p.setPen(Qt::NoPen);
            p.setBrush(ZorvikColors::ItemHover);
            // The disc is inset by one pixel, so its antialiased edge is not cut off at the
            // widget's border.
            p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        }
        p.setPen(QPen(ZorvikColors::IconHover, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = QRectF(rect()).center();
        // Three strokes from the centre make a left-pointing arrow: a 12-pixel shaft, and two
        // barbs from its left end to points 5 pixels above and below it.
        p.drawLine(c + QPointF(6, 0), c + QPointF(-6, 0));
        p.drawLine(c + QPointF(-6, 0), c + QPointF(-1, -5));
        p.drawLine(c + QPointF(-6, 0), c + QPointF(-1, 5));
    }

private:
    bool FFillVisible = false;
};

// A right-pointing chevron inside a 24 by 24 box, from (9,6) through (15,12) to (9,18). The
// previous-page arrow is this path turned half round.
QPainterPath ArrowPath() {
    QPainterPath path;
    path.moveTo(9, 6);
    path.lineTo(15, 12);
    path.lineTo(9, 18);
    return path;
}

// Rethrows the stored exception to read its message: a std::exception gives what(), and anything
// else gives "Unknown error".
std::string ErrorText(std::exception_ptr AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace

// Builds the page strip for ATotal pages with APage current. Page 1 comes first and ATotal last,
// and -1 marks a gap. n is the budget of numbered pages between the ends: it starts at 13 and
// loses one for each gap shown. Trace ATotal 20, APage 10: both gaps show, so n drops to 11; start
// is max(min(9, 5), 2) = 5 and end is min(19, max(12, 15)) = 15. The strip is 1, -1, 5..15, -1,
// 20, fifteen entries.
std::vector<int> ExplorerPageStrip(const int ATotal, const int APage) {
    const int t = ATotal, p = APage;
    int n = 13;
    std::vector<int> strip;
    auto add = [&](int ANumber) { strip.push_back(ANumber); };
    add(1);
    // The leading gap shows only when APage is 9 or more, so the five pages before it leave pages
    // 2 to 4 out, and when more pages exist than fit.
    if (p - 5 >= 4 && t > n + 2) {
        add(-1);
        --n;
    }
    // The trailing gap's slot is taken from n before the window is placed. The gap itself is added
    // after the loops, under the same test, which gives the same answer there.
    if (p + 5 < t - 2 && t > n + 2) --n;
    // The window starts five pages before APage. It is pulled left so that n pages still fit
    // before ATotal, and it never starts before page 2.
    int start = std::max(std::min(t - n, p - 5), 2);
    // At APage 8 no leading gap shows, and the window would start at 3, leaving page 2 out.
    // Starting at 2 fills that slot: ATotal 30, APage 8 gives 1, 2..13, -1, 30.
    if (p == 8) --start;
    // Page 1 and ATotal are skipped here, since they are added at the ends.
    for (int i = start; i <= p; ++i)
        if (i != 1 && i != t) add(i);
    // The window ends five pages after APage, or later so that n pages show, and it never reaches
    // ATotal itself.
    int end = std::min(t - 1, std::max(n + 1, p + 5));
    // A window that stops exactly two short of ATotal would leave a gap of a single page, so that
    // page is shown instead. ATotal 20, APage 13: end grows from 18 to 19, giving 1, -1, 8..19,
    // 20.
    if (p + 5 == t - 2) ++end;
    for (int i = p + 1; i <= end; ++i)
        if (i != 1 && i != t) add(i);
    if (p + 5 < t - 2 && t > n + 2) add(-1);
    add(t);
    return strip;
}

// Page 0 of the stack is the list and page 1 the transaction details. Enter and the back circle
// return to 0; a row's click goes to 1.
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
    BuildListPage(listPage);
    BuildDetailPage(detailPage);

    // The window's own buttons pass -1 as their token ID, which takes AddTickerFrame down its name
    // path. The pagination stays hidden until ShowPage finds more than one page.
    AddTickerFrame(TTickerFrame::SearchResultsName, -1);
    AddTickerFrame(TTickerFrame::VarnelName, -1);
    FPaginationBottomLayout->setVisible(false);
}

TExplorerPage::~TExplorerPage() = default;

void TExplorerPage::BuildListPage(QWidget* APage) {
    auto* column = new QVBoxLayout(APage);
    column->setContentsMargins(24, 16, 24, 8);
    column->setSpacing(10);

    // The search line.
    auto* searchRow = new QHBoxLayout();
    FSearchEdit = new QLineEdit(APage);
    FSearchEdit->setObjectName("SearchEdit");
    FSearchEdit->setPlaceholderText("Type here to search");
    // Only letters and digits are accepted, at most 64 characters, which is the length
    // SearchButtonClick takes as a hash.
    TCharFilter::Attach(FSearchEdit, TCharFilter::LettersAndDigits(), 64);
    FSearchButton = new QPushButton("Search", APage);
    FSearchButton->setObjectName("SearchButton");
    // The button starts disabled; SearchEditChangeTracking enables it only while the edit holds
    // text.
    FSearchButton->setEnabled(false);
    FSearchAniIndicator = new TBusyIndicator(APage);
    FSearchAniIndicator->setObjectName("SearchAniIndicator");
    FSearchAniIndicator->Stop();
    FTransactionNotFoundLabel = NewLabel("TransactionNotFoundLabel", kNotFoundText, APage);
    FTransactionNotFoundLabel->setStyleSheet("color: " +
                                             ZorvikColors::StatusError.name(QColor::HexArgb));
    // The label stays in the layout at opacity 0, so a message never moves the row.
    // FFloatAnimation4 fades that opacity between 0 and 1.
    FNotFoundEffect = new QGraphicsOpacityEffect(FTransactionNotFoundLabel);
    FNotFoundEffect->setOpacity(0);
    FTransactionNotFoundLabel->setGraphicsEffect(FNotFoundEffect);
    FFloatAnimation4 = new QPropertyAnimation(FNotFoundEffect, "opacity", this);
    FFloatAnimation4->setObjectName("FloatAnimation4");
    FFloatAnimation4->setStartValue(0.0);
    FFloatAnimation4->setEndValue(1.0);
    FHideTransactionNotFoundTimer = new QTimer(this);
    FHideTransactionNotFoundTimer->setObjectName("HideTransactionNotFoundTimer");
    searchRow->addWidget(FSearchEdit, 1);
    searchRow->addWidget(FSearchButton);
    searchRow->addWidget(FSearchAniIndicator);
    searchRow->addWidget(FTransactionNotFoundLabel, 1);
    column->addLayout(searchRow);

    // The ticker strip.
    FExplorerHorzScrollBox = new QScrollArea(APage);
    FExplorerHorzScrollBox->setObjectName("ExplorerHorzScrollBox");
    FExplorerHorzScrollBox->setWidgetResizable(true);
    FExplorerHorzScrollBox->setFrameShape(QFrame::NoFrame);
    FExplorerHorzScrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The box is as tall as one row of ticker buttons; the strip scrolls sideways only.
    FExplorerHorzScrollBox->setFixedHeight(52);
    // No parent here: setWidget makes the scroll box the strip's parent.
    FTickerStrip = new TTickerStrip();
    FTickerStrip->setObjectName("ExplorerTickerStrip");
    FExplorerHorzScrollBox->setWidget(FTickerStrip);
    // Every button but "Search results", which shows the results it holds.
    connect(FTickerStrip, &TTickerStrip::Pressed, this, [this](TTickerFrame* AFrame) {
        if (AFrame->IsSearchResults()) return;
        // AFrame is captured by reference. Guarded runs the lambda before this handler returns, so
        // the reference is still valid.
        Guarded("RoundRectTickerMouseDown", [&] { RoundRectTickerMouseDown(AFrame); });
    });
    column->addWidget(FExplorerHorzScrollBox);

    // The column headers.
    FExplorerHeaderLayout = new QWidget(APage);
    FExplorerHeaderLayout->setObjectName("ExplorerHeaderLayout");
    FExplorerHeaderLayout->setFixedHeight(28);
    FDateTimeHeaderLabel =
        NewLabel("DateTimeExplorerHeaderLabel", "Date/Time", FExplorerHeaderLayout);
    FBlockHeaderLabel = NewLabel("BlockExplorerHeaderLabel", "Block", FExplorerHeaderLayout);
    FFromExplorerHeaderLabel = NewLabel("FromExplorerHeaderLabel", "From", FExplorerHeaderLayout);
    FToExplorerHeaderLabel = NewLabel("ToExplorerHeaderLabel", "To", FExplorerHeaderLayout);
    FHashExplorerHeaderLabel = NewLabel("HashExplorerHeaderLabel", "Hash", FExplorerHeaderLayout);
    FAmountExplorerHeaderLabel =
        NewLabel("AmountExplorerHeaderLabel", "Amount", FExplorerHeaderLayout);
    FTickerExplorerHeaderLabel =
        NewLabel("TickerExplorerHeaderLabel", "Ticker", FExplorerHeaderLayout);
    // The header stays hidden until ResizeExplorerContent gives it a column, which happens only
    // when ShowPage is called for search results.
    FTickerExplorerHeaderLabel->setVisible(false);
    column->addWidget(FExplorerHeaderLayout);

    // The rows.
    FExplorerVertScrollBox = new TExplorerView(APage);
    column->addWidget(FExplorerVertScrollBox, 1);
    // A resize of the rows' box lays the headers out again, so they keep standing over the row
    // columns.
    connect(FExplorerVertScrollBox, &TExplorerView::Resized, this, [this] {
        Guarded("ExplorerVertScrollBoxResized", [this] { ExplorerVertScrollBoxResized(); });
    });
    connect(FExplorerVertScrollBox, &TExplorerView::RowClicked, this, [this](int ARow) {
        Guarded("ExplorerFrameClick", [this, ARow] { ExplorerFrameClick(ARow); });
    });

    // The page strip between its two arrows.
    FPaginationBottomLayout = new QWidget(APage);
    FPaginationBottomLayout->setObjectName("PaginationBottomLayout");
    FPaginationBottomLayout->setFixedHeight(40);
    auto* pagination = new QHBoxLayout(FPaginationBottomLayout);
    pagination->setContentsMargins(0, 4, 0, 4);
    FPagesPanelLayout = new QWidget(FPaginationBottomLayout);
    FPagesPanelLayout->setObjectName("PagesPanelLayout");
    // The panel is sized by hand, not by a layout. ShowPage resets FPanelWidth to the two arrows'
    // width, and AddPageNumFrame widens it for each number.
    FPagesPanelLayout->setFixedSize(FPanelWidth, 30);
    auto newArrow = [this](const QString& ALayoutName, const QString& APathName, bool ATurned,
                           void (TExplorerPage::*AHandler)()) {
        auto* area = new TPressArea(ALayoutName, FPagesPanelLayout);
        area->setFixedSize(24, 30);
        QPainterPath path = ArrowPath();
        // translate(24,24).rotate(180) maps (x,y) to (24-x, 24-y), so the chevron points left
        // within the same 24 by 24 box: (9,6) becomes (15,18).
        if (ATurned) path = QTransform().translate(24, 24).rotate(180).map(path);
        auto* icon = new TPathIcon(path, area);
        icon->setObjectName(APathName);
        icon->setGeometry(0, 3, 24, 24);
        // The arrows act on the press, not the release. The name's UTF-8 bytes live until the end
        // of the full expression, which lasts longer than the Guarded call that reads them.
        area->OnMouseDown = [this, ALayoutName, AHandler] {
            Guarded(ALayoutName.toUtf8().constData(), [this, AHandler] { (this->*AHandler)(); });
        };
        return area;
    };
    FPrevPageLayout =
        newArrow("PrevPageLayout", "PrevPagePath", true, &TExplorerPage::PrevPageLayoutMouseDown);
    FNextPageLayout =
        newArrow("NextPageLayout", "NextPagePath", false, &TExplorerPage::NextPageLayoutMouseDown);
    FPrevPageLayout->move(0, 0);
    // The next arrow sits at the panel's right edge; each number added pushes it further right.
    FNextPageLayout->move(FPanelWidth - FNextPageLayout->width(), 0);
    pagination->addStretch(1);
    pagination->addWidget(FPagesPanelLayout);
    pagination->addStretch(1);
    column->addWidget(FPaginationBottomLayout);

    connect(FSearchEdit, &QLineEdit::textChanged, this, [this] {
        Guarded("SearchEditChangeTracking", [this] { SearchEditChangeTracking(); });
    });
    // SearchEditKeyDown: Enter presses the button while it is enabled.
    connect(FSearchEdit, &QLineEdit::returnPressed, this, [this] {
        // While the edit is empty the button is disabled, so Enter does nothing.
        if (FSearchButton->isEnabled()) FSearchButton->click();
    });
    connect(FSearchButton, &QPushButton::clicked, this,
            [this] { Guarded("SearchButtonClick", [this] { SearchButtonClick(); }); });
    // The message line's fade works in steps: a finished fade-in starts the stay timer, and the
    // timer's timeout starts the fade-out.
    connect(FFloatAnimation4, &QPropertyAnimation::finished, this,
            [this] { Guarded("FloatAnimation4Finish", [this] { FloatAnimation4Finish(); }); });
    connect(FHideTransactionNotFoundTimer, &QTimer::timeout, this, [this] {
        Guarded("HideTransactionNotFoundTimerTimer",
                [this] { HideTransactionNotFoundTimerTimer(); });
    });
}

void TExplorerPage::BuildDetailPage(QWidget* APage) {
    // Laid out like the wallets' detail pages: a heading beside the back button, then captions
    // and values in two columns, in a rectangle as high as its rows.
    auto* column = new QVBoxLayout(APage);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* titleRow = new QHBoxLayout();
    auto* back = new TBackCircle("ExplorerBackCircle", APage);
    back->setFixedSize(36, 36);
    // The back circle acts on the press, like the page arrows. Its fill follows the pointer in and
    // out.
    back->OnMouseDown = [this] {
        Guarded("ExplorerBackCircleMouseDown", [this] { ExplorerBackCircleMouseDown(); });
    };
    back->OnEnter = [back] { back->SetFillVisible(true); };
    back->OnLeave = [back] { back->SetFillVisible(false); };
    FExplorerBackCircle = back;
    titleRow->addWidget(back);
    QLabel* title = NewLabel("ExplorerTransactionDetailsLabel", "Transaction Details", APage);
    title->setStyleSheet(DetailsHeadingStyle);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    // The rectangle gets no parent here; it is added to the scroll box's content column at the
    // end.
    FDetailsRectangle = new QWidget();
    FDetailsRectangle->setObjectName("ExplorerDetailsRectangle");
    FDetailsRectangle->setAttribute(Qt::WA_StyledBackground);
    QGridLayout* grid = NewDetailsGrid(FDetailsRectangle);
    // row counts grid rows as addValue adds them; the token info and fee rows use it afterwards.
    int row = 0;
    // A caption and its value, with a copy area beside it when the value can be copied; the
    // text of such a row is centred on the copy icon.
    auto addValue = [&](const QString& ACaption, const QString& AName, const QString& ACopyName,
                        const QString& AHint, void (TExplorerPage::*AClick)()) {
        auto* value = new TDetailsValueLabel(AName, FDetailsRectangle);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const Qt::Alignment align =
            Qt::AlignLeft | (ACopyName.isEmpty() ? Qt::AlignTop : Qt::AlignVCenter);
        grid->addWidget(NewLabel("", ACaption, FDetailsRectangle), row, 0, align);
        grid->addWidget(value, row, 1, align);
        if (!ACopyName.isEmpty()) {
            auto* copy = new TPressArea(ACopyName, FDetailsRectangle);
            copy->setFixedSize(32, 32);
            copy->setToolTip(AHint);
            auto* icon = new TPathIcon(TPathIcon::CopyPath(), copy);
            icon->move(4, 4);
            icon->resize(24, 24);
            // Copies act on a release inside the area, unlike the arrows, which act on the press.
            copy->OnClick = [this, ACopyName, AClick] {
                Guarded(ACopyName.toUtf8().constData(), [this, AClick] { (this->*AClick)(); });
            };
            // The style form's copy handlers are attached only when that form exists.
            if (StylesForm) StylesForm->CopyLayoutHandlers()->Attach(copy);
            grid->addWidget(copy, row, 2, Qt::AlignRight | Qt::AlignVCenter);
        }
        ++row;
        return value;
    };
    // Each call takes the next grid row, so the order of the calls is the order on the page.
    FHashDetailsText = addValue("Hash", "HashDetailsText", "CopyLoginLayout", "Copy hash",
                                &TExplorerPage::CopyLoginLayoutClick);
    FBlockDetailsText = addValue("Block", "BlockDetailsText", "", "", nullptr);
    FDateTimeDetailsText = addValue("Date/Time", "DateTimeDetailsText", "", "", nullptr);
    FFromDetailsText = addValue("From", "FromDetailsText", "CopyFromLayout", "Copy address from",
                                &TExplorerPage::CopyFromLayoutClick);
    FToDetailsText = addValue("To", "ToDetailsText", "CopyToLayout", "Copy address to",
                              &TExplorerPage::CopyToLayoutClick);
    FAmountDetailsText = addValue("Amount", "AmountDetailsText", "", "", nullptr);
    FTokenDetailsText = addValue("Token", "TokenDetailsText", "", "", nullptr);
    // The token information label is given its width and the height of the rectangle's other rows.
    FTokenInfoDetailsLabelValue = new TDetailsInfoLabel(
        "TokenInfoDetailsLabelValue", FDetailsRectangle, kInfoWidth, kDetailsHeightBesidesInfo);
    FTokenInfoDetailsLabelValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(NewLabel("", "Token Info", FDetailsRectangle), row, 0,
                    Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(FTokenInfoDetailsLabelValue, row++, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(NewLabel("", "Fee", FDetailsRectangle), row, 0, Qt::AlignLeft | Qt::AlignTop);
    // The fee line is fixed text; no transaction's fee is ever written into it.
    grid->addWidget(NewLabel("FeeDetailsText", "0 QRV", FDetailsRectangle), row, 1,
                    Qt::AlignLeft | Qt::AlignTop);

    // In a scroll box, so a long token information never holds the tab taller than the window;
    // the box paints nothing of its own.
    auto* scroll = new QScrollArea(APage);
    scroll->setObjectName("ExplorerDetailsScrollBox");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->addWidget(FDetailsRectangle);
    // When the box is taller than the rectangle, the stretch keeps the rectangle at the top and
    // only as high as its rows.
    contentColumn->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
}

// ---- ticker strip ----------------------------------------------------------------

void TExplorerPage::AddTickerFrame(const QString& AName, const Integer ATokenID) {
    // A non-negative ID names a token. A key is built from the name and the ID, and the token path
    // handles it, including its duplicate check.
    if (ATokenID >= 0) {
        TCSmartKey key;
        key.SetAbreviature(AName.toStdString());
        key.SetSmartID(ATokenID);
        AddTickerFrame(key);
        return;
    }
    Guarded("AddTickerFrame", [&] {
        // A button of the window's own that is already here is not added again.
        for (TTickerFrame* frame : FOwnFrames)
            if (frame->GetTickerText() == AName) return;
        // FTickersFrames collects every frame made here and in NewTokenFrame, own buttons and
        // tokens alike.
        auto* frame = new TTickerFrame(FTickerStrip, AName.toStdString(), -1);
        FTickersFrames.push_back(frame);
        // "Search results" first, then "Varnel", then the tokens.
        const auto place = frame->IsSearchResults() ? FOwnFrames.begin() : FOwnFrames.end();
        // The index is taken before the insert, and it is also the frame's strip position. The
        // strip holds the own buttons first, in FOwnFrames order, then the token buttons, in
        // FTokenFrames order.
        const int at = static_cast<int>(place - FOwnFrames.begin());
        FOwnFrames.insert(place, frame);
        FTickerStrip->Insert(at, frame);
    });
}

// Returns nullptr for an ID that is no token or that already has a button, so no token gets two
// buttons.
TTickerFrame* TExplorerPage::NewTokenFrame(const TCSmartKey& ASmartKey) {
    const Integer id = ASmartKey.SmartID();
    // A record naming the coin's registration or below is no token: no button to pass for one.
    if (!IsTokenID(id) || FFrameOf.count(id) > 0) return nullptr;
    // Named by its registration, as its rows are; marked where the registry record disagrees.
    const TTokenTicker ticker = AppCore ? TokenTickerOf(*AppCore, ASmartKey)
                                        : TTokenTicker{ASmartKey.Abreviature(), false, false};
    auto* frame = new TTickerFrame(FTickerStrip, ticker.Ticker, id, ticker.Disagrees);
    FTickersFrames.push_back(frame);
    // FFrameOf and FUnregistered are keyed by the same ID. Every waiting ID has a frame here,
    // which RegistrationsArrived relies on.
    FFrameOf.emplace(id, frame);
    // Named by its registry record until its registration arrives.
    if (!ticker.Registered) FUnregistered.emplace(id, ASmartKey);
    return frame;
}

// Joining re-marks the whole group, because a second member makes the first one a look-alike too.
void TExplorerPage::JoinLookalikes(TTickerFrame* AFrame) {
    const std::string key = LookalikeKey(AFrame->TickerBytes());
    // Frames are grouped by the key, not by the ticker, so tickers that LookalikeKey maps to the
    // same key share a group.
    FLookalikes[key].push_back(AFrame);
    MarkLookalikes(key);
}

void TExplorerPage::LeaveLookalikes(TTickerFrame* AFrame) {
    const std::string key = LookalikeKey(AFrame->TickerBytes());
    auto group = FLookalikes.find(key);
    if (group == FLookalikes.end()) return;
    // The frame is removed by value. Its own mark is cleared separately, because MarkLookalikes
    // only touches the group's members.
    group->second.erase(std::remove(group->second.begin(), group->second.end(), AFrame),
                        group->second.end());
    AFrame->SetMarked(false);
    // The rest of the group is re-marked: a frame left alone loses its mark unless the group's key
    // is the coin's.
    MarkLookalikes(key);
    // The group iterator stays valid across MarkLookalikes, which only reads the map.
    if (group->second.empty()) FLookalikes.erase(group);
}

void TExplorerPage::MarkLookalikes(const std::string& AKey) {
    const auto group = FLookalikes.find(AKey);
    if (group == FLookalikes.end()) return;
    // The coin counts for "QRV".
    const bool marked = group->second.size() + (AKey == CoinTicker ? 1u : 0u) > 1;
    for (TTickerFrame* frame : group->second) frame->SetMarked(marked);
}

void TExplorerPage::PlaceTokenFrame(TTickerFrame* AFrame) {
    // upper_bound puts the frame after those that compare equal to it, which keeps the order of
    // the stable sort in AddTickerFrames.
    const auto place =
        std::upper_bound(FTokenFrames.begin(), FTokenFrames.end(), AFrame, CompareTickerFrames);
    // The strip position is offset by the own buttons that come first: with two own buttons and
    // the frame at index 3 of the tokens, it goes to position 5.
    const int at = static_cast<int>(FOwnFrames.size() + (place - FTokenFrames.begin()));
    FTokenFrames.insert(place, AFrame);
    FTickerStrip->Insert(at, AFrame);
    JoinLookalikes(AFrame);
}

void TExplorerPage::AddTickerFrame(const TCSmartKey& ASmartKey) {
    Guarded("AddTickerFrame", [&] {
        if (TTickerFrame* frame = NewTokenFrame(ASmartKey)) PlaceTokenFrame(frame);
    });
}

// When no token buttons exist yet, the frames are created, sorted once and appended. Otherwise
// each key is placed on its own by binary search.
void TExplorerPage::AddTickerFrames(const std::vector<TCSmartKey>& ASmartKeys) {
    Guarded("AddTickerFrames", [&] {
        if (!FTokenFrames.empty()) {
            for (const TCSmartKey& key : ASmartKeys) AddTickerFrame(key);
            return;
        }
        // NewTokenFrame also drops duplicates within the batch, because FFrameOf is filled as the
        // loop goes.
        for (const TCSmartKey& key : ASmartKeys)
            if (TTickerFrame* frame = NewTokenFrame(key)) FTokenFrames.push_back(frame);
        std::stable_sort(FTokenFrames.begin(), FTokenFrames.end(), CompareTickerFrames);
        // Appended in order after the window's own buttons.
        for (TTickerFrame* frame : FTokenFrames) {
            // Count is the position after the last button, so the strip keeps the sorted order.
            FTickerStrip->Insert(FTickerStrip->Count(), frame);
            JoinLookalikes(frame);
        }
    });
}

// Coin rows are never marked.
bool TExplorerPage::RowMarked(const TExplorerTransactionInfo& AInfo) const {
    if (AInfo.TokenID == TExplorerTransactionInfo::CoinTokenID) return false;
    const auto frame = FFrameOf.find(AInfo.TokenID);
    if (frame != FFrameOf.end()) return frame->second->Marked();
    // A token without a button: marked when its ticker looks like a token's or the coin's.
    const std::string key = LookalikeKey(AInfo.Ticker);
    const auto group = FLookalikes.find(key);
    // Any group with the row's key marks the row, even when the token itself has no button; so
    // does a key equal to the coin's ticker.
    return key == CoinTicker || (group != FLookalikes.end() && !group->second.empty());
}

// Re-reads the registration of each token that is still named by its registry record. A token now
// registered leaves the waiting map; its button moves only when its ticker or its disagreement
// flag has changed.
void TExplorerPage::RegistrationsArrived() {
    Guarded("RegistrationsArrived", [&] {
        if (!AppCore) return;
        bool renamed = false;
        for (auto waiting = FUnregistered.begin(); waiting != FUnregistered.end();) {
            const TTokenTicker ticker = TokenTickerOf(*AppCore, waiting->second);
            if (!ticker.Registered) {
                ++waiting;
                continue;
            }
            TTickerFrame* frame = FFrameOf.at(waiting->first);
            // erase returns the next entry, so the loop goes on without skipping one.
            waiting = FUnregistered.erase(waiting);
            if (ticker.Ticker == frame->TickerBytes() && ticker.Disagrees == frame->Disagrees())
                continue;
            // Named by its registration now: out of its look-alikes and its place in the strip,
            // into those of the new ticker.
            LeaveLookalikes(frame);
            // The frame leaves FTokenFrames before PlaceTokenFrame's binary search, which needs
            // the list without it. LeaveLookalikes runs first because its key comes from the old
            // ticker.
            FTokenFrames.erase(std::find(FTokenFrames.begin(), FTokenFrames.end(), frame));
            FTickerStrip->Remove(frame);
            // The frame is renamed before it is placed, so the sort and the new group key both use
            // the new ticker.
            frame->SetTicker(ticker.Ticker, ticker.Disagrees);
            PlaceTokenFrame(frame);
            renamed = true;
        }
        // The rows shown name their tokens as the buttons do.
        if (renamed) RefreshExplorerPage();
    });
}

// A disagreeing token's ticker is written by ShownTokenTicker with the flag set, and a marked row
// gets the token's ID mark appended.
TExplorerRow TExplorerPage::MarkedRow(const TExplorerTransactionInfo& AInfo) const {
    TExplorerRow row = MakeExplorerRow(AInfo);
    const auto frame = FFrameOf.find(AInfo.TokenID);
    if (frame != FFrameOf.end() && frame->second->Disagrees())
        row.Ticker = ShownTokenTicker(AInfo.Ticker, true);
    if (RowMarked(AInfo)) row.Ticker += IDMark(AInfo.TokenID);
    return row;
}

void TExplorerPage::RoundRectTickerMouseDown(TTickerFrame* AFrame) {
    // Pressing the selected button again does nothing, so no read starts.
    if (!AFrame || AFrame == FSelectedFrame) return;
    if (FSelectedFrame) FSelectedFrame->SetSelected(false);
    AFrame->SetSelected(true);
    FSelectedFrame = AFrame;
    // Clearing the held results lets RefreshExplorerPage read the chosen chain, starting at page
    // 1.
    FSearchResultTrans.clear();
    FPageNum = 1;
    RefreshExplorerPage();
}

// Selects the window's own Varnel button as a press on it would, with its read. Without a Varnel
// button nothing changes.
void TExplorerPage::SelectVarnel() {
    for (TTickerFrame* frame : FOwnFrames)
        if (frame->IsVarnel()) {
            Guarded("RoundRectTickerMouseDown", [&] { RoundRectTickerMouseDown(frame); });
            return;
        }
}

// ---- pages -----------------------------------------------------------------------

void TExplorerPage::RefreshExplorerPage() {
    // Each call advances FRefreshSeq, so a read started before it finds its number outdated and
    // drops its result.
    ++FRefreshSeq;
    if (!FSelectedFrame) return;
    // Search results are shown while the results button is selected or while results are held.
    // They are paged from memory, with no read.
    if (FSelectedFrame->IsSearchResults() || !FSearchResultTrans.empty()) {
        // max keeps a page number of 0 from giving a negative start. Page 2 shows the entries from
        // RowsPerPage up to twice RowsPerPage.
        const size_t from = static_cast<size_t>(std::max(0, FPageNum - 1)) * RowsPerPage;
        std::vector<TExplorerTransactionInfo> rows;
        for (size_t i = from; i < FSearchResultTrans.size() && i < from + RowsPerPage; ++i)
            rows.push_back(FSearchResultTrans[i]);
        // A pending re-read is dropped, because the results replace whatever it would have shown.
        FReadAgain = false;
        ShowPage(static_cast<Integer>(FSearchResultTrans.size()), rows, true);
        return;
    }
    // One read at a time: a change while it runs is read when it ends, so quick clicks or a
    // stream of new blocks never pile up threads.
    if (FReadInFlight) {
        FReadAgain = true;
        return;
    }
    StartPageRead();
}

// Reads the selected chain's page through FWork. The work function captures only copies of the
// chain, the token ID and the skip, not the page's fields.
void TExplorerPage::StartPageRead() {
    struct TPage {
        Integer Total = 0;
        std::vector<TExplorerTransactionInfo> Rows;
    };
    // The selected button decides the chain: Varnel reads the coin's chain, and any other button
    // gives its Tag as the token ID. skip is the index of the page's first row, so page 3 at 20
    // rows skips 40.
    const bool coin = FSelectedFrame->IsVarnel();
    const Integer tokenID = FSelectedFrame->Tag();
    const Integer skip = (FPageNum - 1) * RowsPerPage;
    const int seq = FRefreshSeq;
    FReadInFlight = true;
    FReadAgain = false;
    // Clears the in-flight flag. If a change came in during the read, it starts the next read and
    // returns true, and the result at hand is dropped because the new read covers it.
    auto finished = [this] {
        FReadInFlight = false;
        if (!FReadAgain) return false;
        FReadAgain = false;
        RefreshExplorerPage();
        return true;
    };
    FWork.RunOnCore<TPage>(
        [coin, tokenID, skip](IAppCore& ACore) {
            TPage page;
            if (coin) {
                // The total is a count of chain blocks, and ShowPage derives the page count from
                // it.
                page.Total = ACore.GetQRVChainBlocksCount();
                page.Rows = ACore.GetQRVTransactions(skip, RowsPerPage, true);
            } else {
                page.Total = ACore.GetTokenChainBlocksCount(tokenID);
                page.Rows = ACore.GetTokenTransactions(tokenID, skip, RowsPerPage, true);
            }
            return page;
        },
        [this, seq, finished](TPage APage) {
            // Both handlers call finished first, so the flag is cleared even for a result that is
            // dropped. A seq behind FRefreshSeq means a later refresh, such as a switch to search
            // results, has made this page outdated.
            if (finished() || seq != FRefreshSeq) return;
            Guarded("RefreshExplorerPage", [&] { ShowPage(APage.Total, APage.Rows, false); });
        },
        [this, seq, finished](std::exception_ptr AError) {
            if (finished() || seq != FRefreshSeq) return;
            ShowFailure("RefreshExplorerPage", AError);
        });
}

void TExplorerPage::ShowPage(const Integer ATotal,
                             const std::vector<TExplorerTransactionInfo>& ARows,
                             const bool AShowTicker) {
    // The count rounds up: a remainder adds a page, so 41 rows at 20 per page give 2 + 1 = 3.
    FTotalPagesAmount = ATotal / RowsPerPage + (ATotal % RowsPerPage > 0 ? 1 : 0);
    // The page strip: the old numbers go, the panel shrinks back to its two arrows.
    for (TPageNumFrame* frame : FPageNumFrames) delete frame;
    FPageNumFrames.clear();
    // 48 is the two arrows at 24 pixels each.
    FPanelWidth = 48;
    FPagesPanelLayout->setFixedWidth(FPanelWidth);
    FNextPageLayout->move(FPanelWidth - FNextPageLayout->width(), 0);
    FPaginationBottomLayout->setVisible(FTotalPagesAmount > 1);
    if (FTotalPagesAmount > 1) {
        for (int number : ExplorerPageStrip(FTotalPagesAmount, FPageNum)) AddPageNumFrame(number);
        UpdatePageNumFrames();
    }
    // The rows are filled before the headers are placed, because the header layout reads the
    // amount width that the fill stores in the model.
    FillExplorerPage(ARows, AShowTicker);
    ResizeExplorerContent(AShowTicker);
    emit Refreshed();
}

// The panel widens by the frame's width, and the frame goes just left of the next arrow, so frames
// line up left to right in the order they are added. With frames w wide, the first lands at x 24
// and the second at 24 + w.
void TExplorerPage::AddPageNumFrame(const int ANumber) {
    auto* frame = new TPageNumFrame(FPagesPanelLayout, ANumber, ANumber == FPageNum);
    FPanelWidth += frame->width();
    FPagesPanelLayout->setFixedWidth(FPanelWidth);
    frame->move(FPanelWidth - FNextPageLayout->width() - frame->width(), -2);
    FNextPageLayout->move(FPanelWidth - FNextPageLayout->width(), 0);
    frame->show();
    // Entries of -1 are gaps and take no clicks.
    if (ANumber > 0)
        // Queued: the click rebuilds the strip, which frees the frame that was clicked.
        connect(
            frame, &TPageNumFrame::Clicked, this,
            [this](int AClicked) {
                Guarded("PageNumFrameClick", [&] { PageNumFrameClick(AClicked); });
            },
            Qt::QueuedConnection);
    FPageNumFrames.push_back(frame);
}

void TExplorerPage::PageNumFrameClick(const int ANumber) {
    // A click on the current page starts no read.
    if (ANumber == FPageNum) return;
    FPageNum = ANumber;
    RefreshExplorerPage();
}

void TExplorerPage::UpdatePageNumFrames() {
    // A number frame is shown selected when its Tag equals the current page.
    for (TPageNumFrame* frame : FPageNumFrames) frame->SetSelected(frame->Tag() == FPageNum);
    // The arrows are disabled at the ends, and their icons then turn a faded grey.
    FPrevPageLayout->setEnabled(FPageNum > 1);
    FNextPageLayout->setEnabled(FPageNum < FTotalPagesAmount);
    for (QWidget* arrow : {FPrevPageLayout, FNextPageLayout})
        if (auto* icon = arrow->findChild<TPathIcon*>())
            icon->SetColor(arrow->isEnabled() ? ZorvikColors::IconIdle
                                              : QColor(0x5A, 0x67, 0x73, 0x55));
}

void TExplorerPage::PrevPageLayoutMouseDown() {
    if (FPageNum <= 1) return;
    --FPageNum;
    RefreshExplorerPage();
}

void TExplorerPage::NextPageLayoutMouseDown() {
    if (FPageNum >= FTotalPagesAmount) return;
    ++FPageNum;
    RefreshExplorerPage();
}

// Reads the numbers back in their shown left-to-right order, sorted by x, with -1 for gaps. While
// the pagination is hidden the list is empty.
std::vector<int> TExplorerPage::PageStrip() const {
    if (FPaginationBottomLayout->isHidden()) return {};
    std::vector<TPageNumFrame*> frames = FPageNumFrames;
    std::sort(frames.begin(), frames.end(),
              [](TPageNumFrame* a, TPageNumFrame* b) { return a->x() < b->x(); });
    std::vector<int> numbers;
    for (TPageNumFrame* frame : frames) numbers.push_back(frame->Tag());
    return numbers;
}

void TExplorerPage::FillExplorerPage(const std::vector<TExplorerTransactionInfo>& ARows,
                                     const bool AShowTicker) {
    // The amount column's width is measured from all of the page's rows before the rows are handed
    // to the model.
    FExplorerVertScrollBox->Model()->ClearTransactionFrames();
    std::vector<TExplorerRow> rows;
    rows.reserve(ARows.size());
    for (const TExplorerTransactionInfo& info : ARows) rows.push_back(MarkedRow(info));
    const int amountWidth =
        TExplorerTransactionFrame::AmountColumnWidth(FExplorerVertScrollBox->fontMetrics(), rows);
    FExplorerVertScrollBox->Model()->SetRows(std::move(rows), AShowTicker, amountWidth);
}

void TExplorerPage::ResizeExplorerContent(const bool AShowTicker) {
    QWidget* viewport = FExplorerVertScrollBox->viewport();
    int width = viewport->width();
    // A view that is not laid out yet has width 0; the default width is used until it has a real
    // one.
    if (width <= 0) width = kDefaultContentWidth;
    // The headers stand over the rows' labels: the same columns, moved to where the rows' box
    // lies relative to the header strip.
    const int left =
        viewport->mapTo(this, QPoint()).x() - FExplorerHeaderLayout->mapTo(this, QPoint()).x();
    const int height = FExplorerHeaderLayout->height();
    const TExplorerTransactionFrame::TColumns c = TExplorerTransactionFrame::Columns(
        QRect(left, 0, width, height), AShowTicker, FExplorerVertScrollBox->Model()->AmountWidth());
    // The "Ticker" header shows exactly with its column; a column a narrow row leaves out has
    // no header either.
    const std::pair<QLabel*, QRect> headers[] = {
        {FDateTimeHeaderLabel, c.DateTimeLabel},    {FBlockHeaderLabel, c.BlockLabel},
        {FFromExplorerHeaderLabel, c.FromLabel},    {FToExplorerHeaderLabel, c.ToLabel},
        {FHashExplorerHeaderLabel, c.HashLabel},    {FAmountExplorerHeaderLabel, c.AmountLabel},
        {FTickerExplorerHeaderLabel, c.TickerLabel}};
    for (const auto& [header, column] : headers) {
        header->setGeometry(column);
        // A column of width 0 means the rows leave it out at this width, so its header hides with
        // it.
        header->setVisible(column.width() > 0);
    }
}

// The ticker column stays as the last layout left it, read back from the ticker header's
// visibility.
void TExplorerPage::ExplorerVertScrollBoxResized() {
    ResizeExplorerContent(!FTickerExplorerHeaderLabel->isHidden());
}

void TExplorerPage::Enter() {
    Guarded("Enter", [this] {
        // Entering always returns to the list page, closing any open details.
        FExplorerTabControl->setCurrentIndex(0);
        ResizeExplorerContent(!FTickerExplorerHeaderLabel->isHidden());
        FSearchEdit->setFocus();
        // New blocks refresh the page only while the tab is open: the chain shown may have
        // grown since. Search results are a snapshot and stay as they are.
        if (FSelectedFrame && !FSelectedFrame->IsSearchResults() && FSearchResultTrans.empty())
            RefreshExplorerPage();
    });
}

// A negative ATokenID means the coin's chain, which the Varnel button shows; otherwise only the
// selected token's own button matches. Search results never refresh here.
void TExplorerPage::ChainBlocksArrived(const Integer ATokenID) {
    if (!FSelectedFrame || FSelectedFrame->IsSearchResults()) return;
    const bool mine = ATokenID < 0
                          ? FSelectedFrame->IsVarnel()
                          : !FSelectedFrame->IsVarnel() && FSelectedFrame->Tag() == ATokenID;
    if (mine) Guarded("RefreshExplorerPage", [this] { RefreshExplorerPage(); });
}

// ---- detail page -----------------------------------------------------------------

void TExplorerPage::ExplorerFrameClick(const int ARow) {
    // Row indices outside the model's rows are ignored. The row is copied before the details are
    // filled.
    const auto& rows = FExplorerVertScrollBox->Model()->Rows();
    if (ARow < 0 || ARow >= static_cast<int>(rows.size())) return;
    const TExplorerRow row = rows[static_cast<size_t>(ARow)];
    // The details show the amount text exactly as the list row shows it.
    ShowExplorerTransactionDetails(row, row.Amount);
}

void TExplorerPage::ShowExplorerTransactionDetails(const TExplorerRow& ARow,
                                                   const QString& AAmount) {
    // The row's own token's registration, by its ID (record 1 is the coin's): a ticker can be
    // another token's too, and a row's is cut to 8 bytes.
    const bool coin = ARow.Info.TokenID == TExplorerTransactionInfo::CoinTokenID;
    TTokenICODat ico;
    // If no registration is found, nothing changes and the list stays on show.
    if (!AppCore->TryGetTokenICOByID(coin ? 1 : ARow.Info.TokenID, ico)) return;
    FDateTimeDetailsText->SetPlain(ARow.DateTime);
    FBlockDetailsText->SetPlain(ARow.Block);
    FFromDetailsText->SetShown(ShownAddress(ARow.Info.TransFrom), NotValidAddressHint);
    FToDetailsText->SetShown(ShownAddress(ARow.Info.TransTo), NotValidAddressHint);
    FHashDetailsText->SetShown(ShownText(ARow.Info.Hash));
    FAmountDetailsText->SetPlain(AAmount);
    // The row's ticker is the registration's (the store takes it from there), cut to the row's
    // capacity; the registration's own is shown whole.
    FTokenDetailsText->SetShown(
        TokenRowText(ico, RowMarked(ARow.Info) ? IDMark(ARow.Info.TokenID) : TShownText()));
    FTokenInfoDetailsLabelValue->SetShown(ShownText(ico.FullName()));
    // The tab switches to the details only when it is on the list page.
    if (FExplorerTabControl->currentIndex() == 0) FExplorerTabControl->setCurrentIndex(1);
}

void TExplorerPage::ExplorerBackCircleMouseDown() {
    FExplorerTabControl->setCurrentIndex(0);
    FSearchEdit->setFocus();
}

// The copies are the stored bytes, whatever the page shows of them.
void TExplorerPage::CopyLoginLayoutClick() { CopyStoredBytes(FHashDetailsText->CopyBytes()); }

void TExplorerPage::CopyFromLayoutClick() { CopyStoredBytes(FFromDetailsText->CopyBytes()); }

void TExplorerPage::CopyToLayoutClick() { CopyStoredBytes(FToDetailsText->CopyBytes()); }

// ---- searches --------------------------------------------------------------------

void TExplorerPage::SearchEditChangeTracking() {
    // The button follows the text: empty text means no search.
    FSearchButton->setEnabled(!FSearchEdit->text().isEmpty());
}

// The tests go in order. Text that TryStrToInt reads as an int32_t is a block number, so 12345
// searches block 12345; otherwise 64 characters are taken as a hash, and anything else as an
// address.
void TExplorerPage::SearchButtonClick() {
    const QString text = FSearchEdit->text();
    int32_t number = 0;
    if (TryStrToInt(text.toStdString(), number))
        SearchByBlockNumber(number);
    else if (text.length() == 64)
        SearchByHash(text);
    else
        SearchByAddress(text);
}

// Each search counts as running and gets a new number. The indicator starts with each search.
int TExplorerPage::StartSearch() {
    ++FSearchesRunning;
    FSearchAniIndicator->Start();
    return ++FSearchSeq;
}

// Every search that ends lowers the count, but only the latest one stops the indicator and
// reports. With searches 1 and 2 started, search 1 ending first returns false and is dropped, and
// the indicator keeps running until search 2 ends.
bool TExplorerPage::FinishSearch(const int ASearch) {
    --FSearchesRunning;
    // An earlier search that ends after a later one started is overridden by it.
    if (ASearch != FSearchSeq) return false;
    FSearchAniIndicator->Stop();
    return true;
}

// Read from the indicator, which only the latest search stops.
bool TExplorerPage::Searching() const { return FSearchAniIndicator->IsAnimating(); }

void TExplorerPage::SearchByBlockNumber(const Integer ABlockNum) {
    const int search = StartSearch();
    FWork.RunOnCore<std::vector<TExplorerTransactionInfo>>(
        [ABlockNum](IAppCore& ACore) { return ACore.SearchTransactionsByBlockNum(ABlockNum); },
        [this, search](std::vector<TExplorerTransactionInfo> AResult) {
            // The result handler and the error handler both end with SearchFinished, after the
            // result is shown or the error reported.
            if (!FinishSearch(search)) return;
            Guarded("SearchByBlockNumber", [&] { ListSearchDone(AResult); });
            emit SearchFinished();
        },
        [this, search](std::exception_ptr AError) {
            if (!FinishSearch(search)) return;
            ShowFailure("SearchByBlockNumber", AError);
            emit SearchFinished();
        });
}

void TExplorerPage::SearchByAddress(const QString& AAddress) {
    const int search = StartSearch();
    const std::string address = AAddress.toStdString();
    FWork.RunOnCore<std::vector<TExplorerTransactionInfo>>(
        [address](IAppCore& ACore) { return ACore.SearchTransactionsByAddress(address); },
        [this, search](std::vector<TExplorerTransactionInfo> AResult) {
            if (!FinishSearch(search)) return;
            Guarded("SearchByAddress", [&] { ListSearchDone(AResult); });
            emit SearchFinished();
        },
        [this, search](std::exception_ptr AError) {
            if (!FinishSearch(search)) return;
            ShowFailure("SearchByAddress", AError);
            emit SearchFinished();
        });
}

void TExplorerPage::SearchByHash(const QString& AHash) {
    const int search = StartSearch();
    const std::string hash = AHash.toStdString();
    FWork.RunOnCore<std::optional<TExplorerTransactionInfo>>(
        [hash](IAppCore& ACore) -> std::optional<TExplorerTransactionInfo> {
            // A hash that is not found gives an empty optional, which the handler turns into the
            // not-found message.
            TExplorerTransactionInfo found;
            if (ACore.SearchTransactionByHash(hash, found)) return found;
            return std::nullopt;
        },
        [this, search](std::optional<TExplorerTransactionInfo> AResult) {
            if (!FinishSearch(search)) return;
            Guarded("SearchByHash", [&] {
                if (!AResult) {
                    ShowMessage(kNotFoundText);
                    return;
                }
                // The edit is cleared only when a transaction is found; a search that finds
                // nothing leaves its text in place.
                FSearchEdit->clear();
                ShowFoundTransaction(*AResult);
            });
            emit SearchFinished();
        },
        [this, search](std::exception_ptr AError) {
            if (!FinishSearch(search)) return;
            ShowFailure("SearchByHash", AError);
            emit SearchFinished();
        });
}

void TExplorerPage::ListSearchDone(const std::vector<TExplorerTransactionInfo>& AResult) {
    // A search that finds nothing leaves the results on show (and the rows the page strip
    // pages through) as they are.
    if (AResult.empty()) {
        ShowMessage(kNotFoundText);
        return;
    }
    FSearchResultTrans = AResult;
    FSearchEdit->clear();
    // The front of FOwnFrames is the search results button, which AddTickerFrame inserts at the
    // front.
    TTickerFrame* results = FOwnFrames.front();
    // The selection moves to that button only while it is hidden. Either way the held results are
    // shown, because RefreshExplorerPage shows them whenever FSearchResultTrans is not empty.
    if (results->isHidden()) {
        if (FSelectedFrame) FSelectedFrame->SetSelected(false);
        results->SetSelected(true);
        FSelectedFrame = results;
    }
    // Results always open at page 1.
    FPageNum = 1;
    RefreshExplorerPage();
}

void TExplorerPage::ShowFoundTransaction(const TExplorerTransactionInfo& ATransaction) {
    // The general format: no trailing zeros. Written from the units, as every amount is; a double
    // keeps only 15 to 17 of their digits.
    ShowExplorerTransactionDetails(
        MarkedRow(ATransaction),
        TrimmedAmountText(ATransaction.Units, ATransaction.FloatSize, LocaleDecimalSeparator()));
}

// ---- message line ------------------------------------------------------------------

void TExplorerPage::ShowMessage(const QString& AText) {
    // A new message restarts the fade from transparent: a pending stay or fade-out is cancelled,
    // and the animation runs forward from 0 to 1 again.
    FTransactionNotFoundLabel->setText(AText);
    FHideTransactionNotFoundTimer->stop();
    FFloatAnimation4->stop();
    FFloatAnimation4->setDirection(QAbstractAnimation::Forward);
    FFloatAnimation4->setDuration(NotFoundFadeMs);
    FFloatAnimation4->start();
}

// Both fade directions end here. When a fade-out ends, the animation is turned forward again for
// the next message.
void TExplorerPage::FloatAnimation4Finish() {
    if (FFloatAnimation4->direction() == QAbstractAnimation::Forward) {
        // Faded in: the next run fades out, after the stay.
        FFloatAnimation4->setDirection(QAbstractAnimation::Backward);
        FHideTransactionNotFoundTimer->setInterval(NotFoundStayMs);
        FHideTransactionNotFoundTimer->start();
    } else {
        FFloatAnimation4->setDirection(QAbstractAnimation::Forward);
    }
}

// The stay is over, so the animation, already set to run backward, fades from 1 to 0.
void TExplorerPage::HideTransactionNotFoundTimerTimer() {
    FHideTransactionNotFoundTimer->stop();
    FFloatAnimation4->setDuration(NotFoundFadeMs);
    FFloatAnimation4->start();
}

// The text and opacity of the message line at the moment of the call.
QString TExplorerPage::MessageText() const { return FTransactionNotFoundLabel->text(); }

double TExplorerPage::MessageOpacity() const { return FNotFoundEffect->opacity(); }

// The failure is logged under AWhere, shown in the message line and reported through Failed, all
// with the same text.
void TExplorerPage::ShowFailure(const char* AWhere, std::exception_ptr AError) {
    const std::string text = ErrorText(AError);
    DoLog(std::string("Window error in ") + AWhere + ": " + text, TLogType::ERROR,
          TLogFolder::connections);
    ShowMessage(QString::fromStdString(text));
    emit Failed(QString::fromStdString(text));
}

// Runs AProc under RunGuarded. An exception is kept and rethrown, so RunGuarded still receives it.
// Once RunGuarded returns, the exception's text is shown in the message line and passed through
// Failed, in a second RunGuarded call.
void TExplorerPage::Guarded(const char* AWhere, const std::function<void()>& AProc) {
    std::exception_ptr error;
    RunGuarded(AWhere, [&] {
        try {
            AProc();
        } catch (...) {
            error = std::current_exception();
            throw;
        }
    });
    // Without an exception, no message is shown.
    if (error)
        RunGuarded(AWhere, [&] {
            const std::string text = ErrorText(error);
            ShowMessage(QString::fromStdString(text));
            emit Failed(QString::fromStdString(text));
        });
}
