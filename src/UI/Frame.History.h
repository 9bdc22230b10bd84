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
#include <QTextDocument>
#include <QTextEdit>

#include <vector>

class QGridLayout;

#include "Blockchain/Blockchain.BaseTypes.h"
#include "UI/ShownText.h"

// One row as shown: the texts of the row's labels and its direction, and the record they were
// made from (the detail page and its copy areas take the stored texts from it).
struct THistoryRow {
    QString DateTime;  // "dd.mm.yyyy hh:mm:ss", or "invalid date"
    QString Block;     // decimal
    TShownText Address;  // the other party, with its escapes
    TShownText Hash;     // with its escapes
    QString Value;  // the exact units with the chain's number of decimals
    bool Incom = false;
    THistoryTransactionInfo Info;

    // Rows are equal when they show the same.
    bool operator==(const THistoryRow& A) const {
        return DateTime == A.DateTime && Block == A.Block && Address.Plain == A.Address.Plain &&
               Address.Kinds == A.Address.Kinds && Hash.Plain == A.Hash.Plain &&
               Value == A.Value && Incom == A.Incom;
    }
};

// The texts of a chain-store record; AValueDecimals is the number of fraction digits the value
// always shows, written from the record's units. Safe to call from any thread (it touches no
// widget).
THistoryRow MakeHistoryRow(const THistoryTransactionInfo& AInfo, int AValueDecimals);
// A stored time (days since 1899-12-30, local time) as "dd.mm.yyyy hh:mm:ss", or "invalid date".
QString HistoryDateTimeText(TDateTime AValue);
// A row's date-time text with the date over the time (for a narrow row).
QString FoldedDateTimeText(const QString& ADateTime);
// The locale's decimal separator: amounts in rows are written with it, as balances are.
QChar LocaleDecimalSeparator();
// AValue with exactly ADecimals fraction digits and the locale's decimal separator, or
// "invalid amount" when it is not finite.
QString HistoryValueText(double AValue, int ADecimals);
// AUnits smallest units with exactly ADecimals fraction digits and the locale's separator.
QString HistoryUnitsText(Int64 AUnits, int ADecimals);

// The "Token" row of a detail page: "%1 (%2)" of the registration's ticker (followed by AMark,
// the ID mark of a ticker another token shares) and short name.
TShownText TokenRowText(const TTokenICODat& ARegistration, const TShownText& AMark = TShownText());

// The heading of a transaction's detail page, in the wallets and in the explorer.
inline constexpr char NotValidAddressHint[] = "Not a valid address";
inline constexpr char NotValidTickerHint[] = "Not a valid ticker";

// Shows AText in a label: plain text when it has no escapes and is valid, otherwise rich text the
// function builds from escaped text, escapes and what is not valid in their colours (and
// ANotValidHint as the tooltip when it is not valid).
void SetShownLabel(QLabel* ALabel, const TShownText& AText, const QString& ANotValidHint = {});

inline constexpr char DetailsHeadingStyle[] = "font-size: 20px; font-weight: bold;";
// The grid of a transaction's detail rectangle: captions, values, and the copy areas at the
// right, with the wallets' and the explorer's margins and spacing.
QGridLayout* NewDetailsGrid(QWidget* ARectangle);

// A value of a detail page (hash, address, amount...): as wide as its text where there is room,
// narrower where the window is not wide enough, its text then elided in the middle, so the copy
// icon beside it stays in the window. Plain text, unless its value has escapes: then rich text
// the label builds itself, the escapes in their colour. An address or a ticker that is not valid
// is drawn in the colour of what is not valid, and its tooltip says so.
class TDetailsValueLabel : public QLabel {
    Q_OBJECT
public:
    TDetailsValueLabel(const QString& AName, QWidget* AParent);
    QSize minimumSizeHint() const override;

    // Shows AValue, with ANotValidHint as tooltip when it is not valid. Updates are held while
    // the text changes.
    void SetShown(const TShownText& AValue, const QString& ANotValidHint = QString());
    // Shows the window's own text (a date, a block number, an amount).
    void SetPlain(const QString& AText) { SetShown(TShownText::Own(AText)); }
    // What the label shows, as plain text (escapes included), and the kind of each character.
    const QString& ShownText() const { return FShown.Plain; }
    const TShownText& Shown() const { return FShown; }
    bool ShownValid() const { return FShown.Valid; }
    // The stored bytes, for the copy areas.
    const QByteArray& CopyBytes() const { return FShown.Copy; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;

private:
    TShownText FShown;
};

// The token information of a detail page: wrapped within at most AMaxWidth pixels, or in
// less where the window is narrower, at word boundaries and, for a word wider than the width (a
// long hex form), anywhere inside it: nothing of the text is cut. The detail rectangle (its
// parent) is as high as its other rows (AOtherRowsHeight) and the information's lines at the
// width it has, whenever the text or that width changes. The label's text is drawn, and can be
// selected, by a read-only text view that fills it (a label wraps at word boundaries only).
class TDetailsInfoLabel : public QLabel {
    Q_OBJECT
public:
    TDetailsInfoLabel(const QString& AName, QWidget* ARectangle, int AMaxWidth,
                      int AOtherRowsHeight);
    // Shows AValue (plain text unless it has escapes) and fits the heights to it.
    void SetShown(const TShownText& AValue);
    // What the label shows, as plain text.
    const QString& ShownText() const { return FShown.Plain; }
    // Sets this label's and the rectangle's height for the text (as set last, by SetShown or
    // setText) and the width it has.
    void Fit();
    // AMaxWidth wide where there is room; a few characters where there is not.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines' height at width AWidth.
    int heightForWidth(int AWidth) const override;
    // The view that draws the text.
    QTextEdit* View() const { return FView; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;

private:
    // The view (and the document the heights are measured with) take the label's text, font and
    // colour.
    void Sync() const;

    int FMaxWidth;
    int FOtherRowsHeight;
    TShownText FShown;
    QTextEdit* FView;
    mutable QTextDocument* FMeasure;
    mutable QString FSynced;  // the text the view holds
    mutable Qt::TextFormat FSyncedFormat = Qt::PlainText;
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
        AddressValidRole,  // bool: the address is in its character set
        ValueWidthRole,    // int, the same for every row: the amount column's width
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row at once (one reset, so the view lays out once). AValueWidth: the width
    // the widest amount needs (0: the column's fixed width).
    void SetRows(std::vector<THistoryRow> ARows, int AValueWidth = 0);
    const std::vector<THistoryRow>& Rows() const { return FRows; }
    int ValueWidth() const { return FValueWidth; }

private:
    std::vector<THistoryRow> FRows;
    int FValueWidth = 0;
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
    // columns leave, 40 % and 60 %. An amount wider than ValueWidth (AValueWidth) takes what it
    // needs from the hash down to HashMinWidth, then from the address, so it is never cut. A row
    // where that leaves the address less than AddressMinWidth or the hash less than HashMinWidth
    // writes the date over the time, and the two share the room that frees; an address still
    // narrower than AddressMinWidth then is left out (width 0) and the hash takes its room.
    static TColumns Columns(const QRect& ARect, int AValueWidth = 0);
    // The width the amount column needs for the widest of ARows' amounts, at least ValueWidth.
    static int ValueColumnWidth(const QFontMetrics& AMetrics, const std::vector<THistoryRow>& ARows);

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
