// The rows of a wallet's transaction history: a list model of the user's recent transactions
// (already turned into the texts a row shows), the delegate that draws one row (date, block,
// counterpart, hash, amount and the IN/OUT badge) and the view that holds them.
// Main thread only, like every widget; the model's rows are replaced as a whole.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QLabel>
#include <QListView>
#include <QStyledItemDelegate>

#include <vector>

class QGridLayout;

#include "Blockchain/Blockchain.BaseTypes.h"

// One row as shown: the texts of the row's labels and its direction.
struct THistoryRow {
    QString DateTime;  // "dd.mm.yyyy hh:mm:ss"
    QString Block;     // decimal
    QString Address;   // the other party
    QString Hash;
    QString Value;  // already formatted with the chain's number of decimals
    bool Incom = false;

    bool operator==(const THistoryRow&) const = default;
};

// The texts of a chain-store record; AValueDecimals is the number of fraction digits the value
// always shows. Safe to call from any thread (it touches no widget).
THistoryRow MakeHistoryRow(const THistoryTransactionInfo& AInfo, int AValueDecimals);
// A stored time (days since 1899-12-30, local time) as "dd.mm.yyyy hh:mm:ss".
QString HistoryDateTimeText(TDateTime AValue);
// A row's date-time text with the date over the time (for a narrow row).
QString FoldedDateTimeText(const QString& ADateTime);
// The locale's decimal separator: amounts in rows are written with it, as balances are.
QChar LocaleDecimalSeparator();
// AValue with exactly ADecimals fraction digits and the locale's decimal separator.
QString HistoryValueText(double AValue, int ADecimals);

// The heading of a transaction's detail page, in the wallets and in the explorer.
inline constexpr char DetailsHeadingStyle[] = "font-size: 20px; font-weight: bold;";
// The grid of a transaction's detail rectangle: captions, values, and the copy areas at the
// right, with the wallets' and the explorer's margins and spacing.
QGridLayout* NewDetailsGrid(QWidget* ARectangle);

// A value of a detail page (hash, address, amount...): as wide as its text where there is room,
// narrower where the window is not wide enough, its text then elided in the middle, so the copy
// icon beside it stays in the window. text() stays whole; the copy areas copy it.
class TDetailsValueLabel : public QLabel {
    Q_OBJECT
public:
    TDetailsValueLabel(const QString& AName, QWidget* AParent);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* AEvent) override;
};

// The token information of a detail page: wrapped within at most AMaxWidth pixels, or in
// less where the window is narrower. The detail rectangle (its parent) is as high as its other
// rows (AOtherRowsHeight) and the information's lines at the width it has, whenever the text or
// that width changes.
class TDetailsInfoLabel : public QLabel {
    Q_OBJECT
public:
    TDetailsInfoLabel(const QString& AName, QWidget* ARectangle, int AMaxWidth,
                      int AOtherRowsHeight);
    // Sets this label's and the rectangle's height for the text and the width it has.
    void Fit();
    // AMaxWidth wide where there is room; a few characters where there is not.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    int FMaxWidth;
    int FOtherRowsHeight;
};

class THistoryTransactionModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRoles {
        DateTimeRole = Qt::UserRole + 1,
        BlockRole,
        AddressRole,
        HashRole,
        ValueRole,
        IncomRole,      // bool
        IncomTextRole,  // "IN" / "OUT"
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row at once (one reset, so the view lays out once).
    void SetRows(std::vector<THistoryRow> ARows);
    const std::vector<THistoryRow>& Rows() const { return FRows; }

private:
    std::vector<THistoryRow> FRows;
};

// Draws a row: the hover background, the texts and the direction badge.
class THistoryTransactionFrame : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int RowHeight = 48;
    // Fixed widths of the columns and the spacing between them; address and hash share the rest.
    static constexpr int DateWidth = 150;
    static constexpr int DateFoldedWidth = 90;  // the date over the time
    static constexpr int BlockWidth = 72;
    static constexpr int ValueWidth = 110;
    static constexpr int StatusWidth = 70;
    static constexpr int Spacing = 80;
    // The least an address and a hash get before the date goes over the time: a few characters
    // either side of the ellipsis, and room for the headers' own words.
    static constexpr int AddressMinWidth = 64;
    static constexpr int HashMinWidth = 96;
    inline static const QColor IncomColor{0x0F, 0x9A, 0x62, 0xFF};  // #FF0F9A62
    inline static const QColor OutColor{0xE8, 0x5D, 0x42, 0xFF};    // #FFE85D42
    inline static const QColor HoverColor{0xF3, 0xF5, 0xF8, 0xFF};

    struct TColumns {
        QRect DateTime, Block, Address, Hash, Value, Incom;
        bool DateFolded = false;  // the date is written over the time
    };
    // Where each label of a row lies within ARect. Address and hash share what the fixed
    // columns leave, 40 % and 60 %. A row where that leaves the address less than
    // AddressMinWidth or the hash less than HashMinWidth writes the date over the time, and the
    // two share the room that frees; an address still narrower than AddressMinWidth then is left
    // out (width 0) and the hash takes its room.
    static TColumns Columns(const QRect& ARect);

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override;
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
};

// The box holding the rows: hover follows the mouse, hand cursor, no selection; clicking a row
// emits RowClicked with its index. The rows are as wide as the box at every width.
class THistoryView : public QListView {
    Q_OBJECT
public:
    THistoryView(const QString& AName, THistoryTransactionModel* AModel, QWidget* AParent);
    THistoryTransactionModel* Model() const { return FModel; }

signals:
    void RowClicked(int ARow);

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    THistoryTransactionModel* FModel;
};
