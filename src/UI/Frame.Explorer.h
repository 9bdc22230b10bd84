// The rows of the explorer: a list model of one page of transactions (already turned into the
// texts a row shows), the delegate that draws one row (TExplorerTransactionFrame: date, block,
// optional ticker, sender, recipient, hash, amount) and the view that holds them
// (ExplorerVertScrollBox). Main thread only, except MakeExplorerRow.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QStyledItemDelegate>

#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "UI/ShownText.h"

// One row as shown: the texts of the frame's labels (ticker, addresses and hash with their
// escapes), and the record they were made from (the detail page and its copy areas take the
// stored texts from it).
struct TExplorerRow {
    QString DateTime;  // "dd.mm.yyyy hh:mm:ss", or "invalid date"
    QString Block;     // decimal
    // With their escapes; an address or a ticker outside its character set is not Valid. The
    // ticker carries its token's ID mark when another token (or the coin) shares it.
    TShownText Ticker;
    TShownText From;
    TShownText To;
    TShownText Hash;
    QString Amount;  // the exact units with exactly the chain's number of decimals
    TExplorerTransactionInfo Info;

    // Rows are equal when they show the same.
    bool operator==(const TExplorerRow& A) const {
        return DateTime == A.DateTime && Block == A.Block && Ticker.Plain == A.Ticker.Plain &&
               Ticker.Kinds == A.Ticker.Kinds && From.Plain == A.From.Plain &&
               From.Kinds == A.From.Kinds && To.Plain == A.To.Plain && To.Kinds == A.To.Kinds &&
               Hash.Plain == A.Hash.Plain && Amount == A.Amount;
    }
};

// The texts of a chain-store record (the ticker without a mark). Safe to call from any thread
// (it touches no widget).
TExplorerRow MakeExplorerRow(const TExplorerTransactionInfo& AInfo);

class TExplorerTransactionModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRoles {
        DateTimeRole = Qt::UserRole + 1,
        BlockRole,
        TickerRole,
        FromRole,
        ToRole,
        HashRole,
        AmountRole,
        ShowTickerRole,   // bool, the same for every row
        AmountWidthRole,  // int, the same for every row: the amount column's width
        TickerValidRole,  // bool each: within the character set
        FromValidRole,
        ToValidRole,
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;

    // Replaces every row at once (one reset, so the view lays out once). AAmountWidth: the
    // width the widest amount needs (0: the column's fixed width).
    void SetRows(std::vector<TExplorerRow> ARows, bool AShowTicker, int AAmountWidth = 0);
    void ClearTransactionFrames() { SetRows({}, FShowTicker, FAmountWidth); }
    const std::vector<TExplorerRow>& Rows() const { return FRows; }
    bool ShowTicker() const { return FShowTicker; }
    int AmountWidth() const { return FAmountWidth; }

private:
    std::vector<TExplorerRow> FRows;
    bool FShowTicker = false;
    int FAmountWidth = 0;
};

// Draws one row: the hover background (Rectangle), then the labels.
class TExplorerTransactionFrame : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int RowHeight = 48;
    static constexpr int DateTimeWidth = 150;
    static constexpr int DateTimeFoldedWidth = 90;  // the date over the time
    // The least a shown hash and a shown address get while there is room for them.
    static constexpr int HashMinWidth = 96;
    static constexpr int AddressMinWidth = 48;
    static constexpr int BlockWidth = 72;
    static constexpr int TickerWidth = 80;
    static constexpr int AmountWidth = 110;
    // Margins and gaps of a row; the ticker column brings a gap of its own.
    static constexpr int Spacing = 70;
    static constexpr int TickerSpacing = 15;
    inline static const QColor RectangleColor{0xF3, 0xF5, 0xF8, 0xFF};

    struct TColumns {
        QRect DateTimeLabel, BlockLabel, TickerLabel, FromLabel, ToLabel, HashLabel, AmountLabel;
        bool DateFolded = false;  // the date is written over the time
    };
    // Where each label lies within ARect. The width left after the fixed labels and the spacing
    // goes a quarter to the sender, a quarter to the recipient and half to the hash; the ticker
    // label, when shown, stands just left of the sender. An amount wider than AmountWidth
    // (AAmountWidth) takes what it needs from the hash down to HashMinWidth, then from the two
    // addresses, then from the rest of the hash, so an amount is never cut. In a row too narrow
    // for HashMinWidth and two AddressMinWidth, the date goes over the time; addresses that
    // would still get less than AddressMinWidth are left out (width 0) and the hash takes their
    // room, so the hash stays visible at the window's minimum width.
    static TColumns Columns(const QRect& ARect, bool AShowTicker, int AAmountWidth = 0);
    // The date-time text as a row draws it: folded, the date over the time.
    static QString DateTimeText(const QString& ADateTime, bool AFolded);
    // The width the amount column needs for the widest of ARows' amounts, at least AmountWidth.
    static int AmountColumnWidth(const QFontMetrics& AMetrics,
                                 const std::vector<TExplorerRow>& ARows);

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override;
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
};

// ExplorerVertScrollBox: hover follows the mouse, hand cursor, no selection. A click on a row
// emits RowClicked with its index; a new size emits Resized.
class TExplorerView : public QListView {
    Q_OBJECT
public:
    explicit TExplorerView(QWidget* AParent);
    TExplorerTransactionModel* Model() const { return FModel; }

signals:
    void RowClicked(int ARow);
    void Resized();

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    TExplorerTransactionModel* FModel;
};
