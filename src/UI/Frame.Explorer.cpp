#include "UI/Frame.Explorer.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "UI/Frame.History.h"

TExplorerRow MakeExplorerRow(const TExplorerTransactionInfo& AInfo) {
    TExplorerRow row;
    row.DateTime = HistoryDateTimeText(AInfo.DateTime);
    row.Block = QString::number(AInfo.BlockNum);
    row.Ticker = ShownTicker(AInfo.Ticker);
    row.From = ShownAddress(AInfo.TransFrom);
    row.To = ShownAddress(AInfo.TransTo);
    row.Hash = ShownText(AInfo.Hash);
    // The double beside the units has lost digits past about 2^53 units.
    row.Amount = HistoryUnitsText(AInfo.Units, AInfo.FloatSize);
    row.Info = AInfo;
    return row;
}

// ---- model -----------------------------------------------------------------------

int TExplorerTransactionModel::rowCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant TExplorerTransactionModel::data(const QModelIndex& AIndex, int ARole) const {
    if (!AIndex.isValid() || AIndex.row() < 0 || AIndex.row() >= rowCount()) return {};
    const TExplorerRow& row = FRows[static_cast<size_t>(AIndex.row())];
    switch (ARole) {
        case DateTimeRole:
            return row.DateTime;
        case BlockRole:
            return row.Block;
        case TickerRole:
            return row.Ticker.Plain;
        case FromRole:
            return row.From.Plain;
        case ToRole:
            return row.To.Plain;
        case Qt::DisplayRole:
        case HashRole:
            return row.Hash.Plain;
        case Qt::ToolTipRole:
            return PlainToolTip(row.Hash.Plain);
        case AmountRole:
            return row.Amount;
        case ShowTickerRole:
            return FShowTicker;
        case AmountWidthRole:
            return FAmountWidth;
        case TickerValidRole:
            return row.Ticker.Valid;
        case FromValidRole:
            return row.From.Valid;
        case ToValidRole:
            return row.To.Valid;
        default:
            return {};
    }
}

void TExplorerTransactionModel::SetRows(std::vector<TExplorerRow> ARows, const bool AShowTicker,
                                        const int AAmountWidth) {
    beginResetModel();
    FRows = std::move(ARows);
    FShowTicker = AShowTicker;
    FAmountWidth = AAmountWidth;
    endResetModel();
}

// ---- delegate --------------------------------------------------------------------

TExplorerTransactionFrame::TColumns TExplorerTransactionFrame::Columns(const QRect& ARect,
                                                                       const bool AShowTicker,
                                                                       const int AAmountWidth) {
    // Seven shares of the spacing: the two edges and five gaps between the labels.
    const int gap = Spacing / 7;
    const int amount = std::max(AmountWidth, AAmountWidth);
    int extra = amount - AmountWidth;
    int rest = ARect.width() - DateTimeWidth - BlockWidth - AmountWidth - Spacing;
    if (AShowTicker) rest -= TickerWidth + TickerSpacing;
    TColumns c;
    // A narrow row writes the date over the time, so the addresses and the hash keep some room.
    c.DateFolded = rest - extra < HashMinWidth + 2 * AddressMinWidth;
    const int date = c.DateFolded ? DateTimeFoldedWidth : DateTimeWidth;
    rest = std::max(0, rest + DateTimeWidth - date);
    int quarter = rest / 4;
    int half = rest - 2 * quarter;
    // The amount's extra width comes from the hash down to its minimum, then from the two
    // addresses, and only then from the rest of the hash.
    const int fromHash = std::min(extra, std::max(0, half - HashMinWidth));
    half -= fromHash;
    extra -= fromHash;
    const int fromEach = std::min(quarter, (extra + 1) / 2);
    quarter -= fromEach;
    extra = std::max(0, extra - 2 * fromEach);
    half -= std::min(half, extra);
    // Addresses too narrow to show anything give their width and their gaps to the hash.
    int addressGap = gap;
    if (quarter < AddressMinWidth) {
        half += 2 * (quarter + gap);
        quarter = 0;
        addressGap = 0;
    }
    int x = ARect.left() + gap;
    auto next = [&](int AWidth, int AGap) {
        const QRect r(x, ARect.top(), AWidth, ARect.height());
        x += AWidth + AGap;
        return r;
    };
    c.DateTimeLabel = next(date, gap);
    c.BlockLabel = next(BlockWidth, gap);
    if (AShowTicker) c.TickerLabel = next(TickerWidth, TickerSpacing);
    c.FromLabel = next(quarter, addressGap);
    c.ToLabel = next(quarter, addressGap);
    c.HashLabel = next(half, gap);
    c.AmountLabel = next(amount, gap);
    // Never past the row's edge: an amount the row has no room for is drawn smaller, never cut.
    const int room = ARect.right() + 1 - gap - c.AmountLabel.left();
    if (c.AmountLabel.width() > room) c.AmountLabel.setWidth(std::max(0, room));
    return c;
}

QString TExplorerTransactionFrame::DateTimeText(const QString& ADateTime, bool AFolded) {
    return AFolded ? FoldedDateTimeText(ADateTime) : ADateTime;
}

int TExplorerTransactionFrame::AmountColumnWidth(const QFontMetrics& AMetrics,
                                                 const std::vector<TExplorerRow>& ARows) {
    int width = AmountWidth;
    // A pixel more than the text: rounding in the advance must never bring the ellipsis.
    for (const TExplorerRow& row : ARows)
        width = std::max(width, AMetrics.horizontalAdvance(row.Amount) + 2);
    return width;
}

void TExplorerTransactionFrame::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                      const QModelIndex& AIndex) const {
    const auto* model = qobject_cast<const TExplorerTransactionModel*>(AIndex.model());
    if (!model || AIndex.row() < 0 || AIndex.row() >= model->rowCount()) return;
    const TExplorerRow& row = model->Rows()[static_cast<size_t>(AIndex.row())];
    APainter->save();
    // Nothing a row holds is drawn outside it: combining marks stacked on a letter stay within
    // their row.
    const QRect rect = AOption.rect;
    APainter->setClipRect(rect, Qt::IntersectClip);
    if (AOption.state & QStyle::State_MouseOver) APainter->fillRect(rect, RectangleColor);
    const bool showTicker = model->ShowTicker();
    const TColumns c = Columns(rect, showTicker, model->AmountWidth());
    const QFontMetrics metrics(AOption.font);
    APainter->setFont(AOption.font);
    const QColor own = AOption.palette.color(QPalette::Text);
    APainter->setPen(own);
    if (c.DateFolded) {
        APainter->drawText(c.DateTimeLabel, Qt::AlignLeft | Qt::AlignVCenter,
                           DateTimeText(row.DateTime, true));
    } else {
        APainter->drawText(
            c.DateTimeLabel, Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(row.DateTime, Qt::ElideRight, c.DateTimeLabel.width()));
    }
    APainter->drawText(c.BlockLabel, Qt::AlignLeft | Qt::AlignVCenter,
                       metrics.elidedText(row.Block, Qt::ElideRight, c.BlockLabel.width()));
    // Escapes in their colour; a ticker or an address outside its character set in the colour
    // of what is not valid.
    if (showTicker) DrawShownText(*APainter, c.TickerLabel, row.Ticker, own, Qt::ElideRight);
    DrawShownText(*APainter, c.FromLabel, row.From, own, Qt::ElideMiddle);
    DrawShownText(*APainter, c.ToLabel, row.To, own, Qt::ElideMiddle);
    DrawShownText(*APainter, c.HashLabel, row.Hash, own, Qt::ElideMiddle);
    APainter->setPen(own);
    DrawWholeText(*APainter, c.AmountLabel, row.Amount);
    APainter->restore();
}

QSize TExplorerTransactionFrame::sizeHint(const QStyleOptionViewItem& AOption,
                                          const QModelIndex&) const {
    return {AOption.rect.width(), RowHeight};
}

// ---- view -----------------------------------------------------------------------

TExplorerView::TExplorerView(QWidget* AParent)
    : QListView(AParent), FModel(new TExplorerTransactionModel(this)) {
    setObjectName("ExplorerVertScrollBox");
    setModel(FModel);
    setItemDelegate(new TExplorerTransactionFrame(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    // Every row has the same height, so the view never measures each one.
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setCursor(Qt::PointingHandCursor);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& AIndex) {
        if (AIndex.isValid()) emit RowClicked(AIndex.row());
    });
}

void TExplorerView::resizeEvent(QResizeEvent* AEvent) {
    QListView::resizeEvent(AEvent);
    // The rows are as wide as the box: laid out again at a new width, as the wallets' rows are.
    if (AEvent->size().width() != AEvent->oldSize().width()) scheduleDelayedItemsLayout();
    emit Resized();
}
