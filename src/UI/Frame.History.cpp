#include "UI/Frame.History.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

// ---- texts ---------------------------------------------------------------------

QString HistoryDateTimeText(TDateTime AValue) { return ShownDateTimeText(AValue); }

QString FoldedDateTimeText(const QString& ADateTime) {
    QString folded = ADateTime;
    const qsizetype blank = folded.indexOf(' ');
    if (blank >= 0) folded[blank] = '\n';
    return folded;
}

QChar LocaleDecimalSeparator() {
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QChar('.') : point.front();
}

QString HistoryValueText(double AValue, int ADecimals) {
    return DoubleAmountText(AValue, ADecimals, LocaleDecimalSeparator());
}

QString HistoryUnitsText(Int64 AUnits, int ADecimals) {
    return ExactAmountText(AUnits, ADecimals, LocaleDecimalSeparator());
}

THistoryRow MakeHistoryRow(const THistoryTransactionInfo& AInfo, int AValueDecimals) {
    THistoryRow row;
    row.DateTime = HistoryDateTimeText(AInfo.DateTime);
    row.Block = QString::number(AInfo.BlockNum);
    const TShownText address = ShownAddress(AInfo.Address);
    row.Address = address.Plain;
    row.AddressValid = address.Valid;
    row.Hash = ShownText(AInfo.Hash).Plain;
    // The double beside the units has lost digits past about 2^53 units.
    row.Value = HistoryUnitsText(AInfo.Units, AValueDecimals);
    row.Incom = AInfo.Incom;
    row.Info = AInfo;
    return row;
}

TShownText TokenRowText(const TTokenICODat& ARegistration) {
    const TShownText ticker = ShownTicker(ARegistration.Abreviature());
    TShownText text = ticker;
    text += TShownText::Own(" (");
    text += ShownText(ARegistration.ShortName());
    text += TShownText::Own(")");
    return text;
}

// ---- model -----------------------------------------------------------------------

int THistoryTransactionModel::rowCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant THistoryTransactionModel::data(const QModelIndex& AIndex, int ARole) const {
    if (!AIndex.isValid() || AIndex.row() < 0 || AIndex.row() >= rowCount()) return {};
    const THistoryRow& row = FRows[static_cast<size_t>(AIndex.row())];
    switch (ARole) {
        case Qt::DisplayRole:
        case HashRole:
            return row.Hash;
        case DateTimeRole:
            return row.DateTime;
        case BlockRole:
            return row.Block;
        case AddressRole:
            return row.Address;
        case ValueRole:
            return row.Value;
        case IncomRole:
            return row.Incom;
        case IncomTextRole:
            return row.Incom ? QStringLiteral("IN") : QStringLiteral("OUT");
        case AddressValidRole:
            return row.AddressValid;
        case Qt::ToolTipRole:
            return PlainToolTip(row.Hash);
        default:
            return {};
    }
}

QHash<int, QByteArray> THistoryTransactionModel::roleNames() const {
    return {{DateTimeRole, "dateTime"},  {BlockRole, "block"}, {AddressRole, "address"},
            {HashRole, "hash"},          {ValueRole, "value"}, {IncomRole, "incom"},
            {IncomTextRole, "incomText"}, {AddressValidRole, "addressValid"}};
}

void THistoryTransactionModel::SetRows(std::vector<THistoryRow> ARows) {
    beginResetModel();
    FRows = std::move(ARows);
    endResetModel();
}

// ---- delegate --------------------------------------------------------------------

THistoryTransactionFrame::TColumns THistoryTransactionFrame::Columns(const QRect& ARect) {
    // Eight equal shares of the spacing: the row's two edges, four gaps, and two between the
    // address and the hash.
    const int gap = Spacing / 8;
    auto share = [&](int ADate, int& AAddress, int& AHash) {
        const int rest =
            std::max(0, ARect.width() - ADate - BlockWidth - ValueWidth - StatusWidth - Spacing);
        AAddress = rest * 40 / 100;
        AHash = rest - AAddress;
    };
    TColumns c;
    int date = DateWidth, address = 0, hash = 0;
    share(date, address, hash);
    // A narrow row writes the date over the time, so the address and the hash stay readable.
    c.DateFolded = address < AddressMinWidth || hash < HashMinWidth;
    if (c.DateFolded) {
        date = DateFoldedWidth;
        share(date, address, hash);
    }
    int addressGap = gap * 2;
    if (address < AddressMinWidth) {
        // Too narrow to show an address: the hash takes its room and its gap.
        hash += address + addressGap;
        address = 0;
        addressGap = 0;
    }
    int x = ARect.left() + gap;
    auto next = [&](int AWidth, int AGap) {
        QRect r(x, ARect.top(), AWidth, ARect.height());
        x += AWidth + AGap;
        return r;
    };
    c.DateTime = next(date, gap);
    c.Block = next(BlockWidth, gap);
    c.Address = next(address, addressGap);
    c.Hash = next(hash, gap);
    c.Value = next(ValueWidth, gap);
    c.Incom = next(StatusWidth, gap);
    return c;
}

void THistoryTransactionFrame::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                     const QModelIndex& AIndex) const {
    APainter->save();
    APainter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = AOption.rect;
    if (AOption.state & QStyle::State_MouseOver) APainter->fillRect(rect, HoverColor);

    const TColumns c = Columns(rect);
    const QFontMetrics metrics(AOption.font);
    APainter->setFont(AOption.font);
    APainter->setPen(AOption.palette.color(QPalette::Text));
    auto text = [&](const QRect& ABox, int ARole, Qt::TextElideMode AElide,
                    Qt::Alignment AAlign = Qt::AlignLeft) {
        const QString value = AIndex.data(ARole).toString();
        APainter->drawText(ABox, AAlign | Qt::AlignVCenter,
                           metrics.elidedText(value, AElide, ABox.width()));
    };
    if (c.DateFolded) {
        APainter->drawText(
            c.DateTime, Qt::AlignLeft | Qt::AlignVCenter,
            FoldedDateTimeText(AIndex.data(THistoryTransactionModel::DateTimeRole).toString()));
    } else {
        text(c.DateTime, THistoryTransactionModel::DateTimeRole, Qt::ElideRight);
    }
    text(c.Block, THistoryTransactionModel::BlockRole, Qt::ElideRight);
    if (c.Address.width() > 0) {
        // An address outside its character set is drawn in the colour of what is not valid.
        const bool valid = AIndex.data(THistoryTransactionModel::AddressValidRole).toBool();
        if (!valid) APainter->setPen(NotValidColor);
        text(c.Address, THistoryTransactionModel::AddressRole, Qt::ElideMiddle);
        APainter->setPen(AOption.palette.color(QPalette::Text));
    }
    text(c.Hash, THistoryTransactionModel::HashRole, Qt::ElideMiddle);
    text(c.Value, THistoryTransactionModel::ValueRole, Qt::ElideLeft);

    const bool incom = AIndex.data(THistoryTransactionModel::IncomRole).toBool();
    const QRect badge(c.Incom.left() + 8, rect.center().y() - 12, c.Incom.width() - 16, 24);
    QPainterPath path;
    path.addRoundedRect(badge, 6, 6);
    APainter->fillPath(path, incom ? IncomColor : OutColor);
    QFont bold = AOption.font;
    bold.setBold(true);
    APainter->setFont(bold);
    APainter->setPen(Qt::white);
    APainter->drawText(badge, Qt::AlignCenter,
                       AIndex.data(THistoryTransactionModel::IncomTextRole).toString());
    APainter->restore();
}

QSize THistoryTransactionFrame::sizeHint(const QStyleOptionViewItem& AOption,
                                         const QModelIndex&) const {
    return {AOption.rect.width(), RowHeight};
}

// ---- view -----------------------------------------------------------------------

THistoryView::THistoryView(const QString& AName, THistoryTransactionModel* AModel, QWidget* AParent)
    : QListView(AParent), FModel(AModel) {
    setObjectName(AName);
    setProperty("zorvikStyle", "Historyscrollboxstyle");
    setModel(AModel);
    setItemDelegate(new THistoryTransactionFrame(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setCursor(Qt::PointingHandCursor);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& AIndex) {
        if (AIndex.isValid()) emit RowClicked(AIndex.row());
    });
}

void THistoryView::resizeEvent(QResizeEvent* AEvent) {
    QListView::resizeEvent(AEvent);
    // A list lays its rows out again only when its height changes; the rows are as wide as the
    // box, so a narrower box would keep rows of its old width, their right-hand columns cut off.
    if (AEvent->size().width() != AEvent->oldSize().width()) scheduleDelayedItemsLayout();
}

QGridLayout* NewDetailsGrid(QWidget* ARectangle) {
    auto* grid = new QGridLayout(ARectangle);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(18);
    grid->setColumnStretch(1, 1);
    return grid;
}

// ---- detail values ---------------------------------------------------------------------

TDetailsValueLabel::TDetailsValueLabel(const QString& AName, QWidget* AParent) : QLabel(AParent) {
    if (!AName.isEmpty()) setObjectName(AName);
    setTextFormat(Qt::PlainText);
}

void TDetailsValueLabel::SetShown(const TShownText& AValue, const QString& ANotValidHint) {
    FCopy = AValue.Copy;
    FShown = AValue;
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    // A value that is not valid in one piece (an address) is plain text in the colour of what is
    // not valid; rich text only where the label builds the markup itself from escaped text.
    const bool whole = FShown.IsPlain() || (!FShown.Valid && FShown.HasNoEscapes() &&
                                            !ANotValidHint.isEmpty());
    setTextFormat(whole ? Qt::PlainText : Qt::RichText);
    setText(whole ? FShown.Plain : FShown.Html());
    setStyleSheet(FShown.Valid || ANotValidHint.isEmpty()
                      ? QString()
                      : QStringLiteral("color: %1;").arg(NotValidColor.name()));
    setToolTip(FShown.Valid ? QString() : ANotValidHint);
    setUpdatesEnabled(updates);
    updateGeometry();
}

QSize TDetailsValueLabel::minimumSizeHint() const {
    // A few characters either side of the ellipsis.
    const QSize whole = QLabel::minimumSizeHint();
    return {std::min(whole.width(), fontMetrics().horizontalAdvance(QString(9, '0'))),
            whole.height()};
}

void TDetailsValueLabel::paintEvent(QPaintEvent* AEvent) {
    const QRect box = contentsRect();
    const QString& shown = FShown.Plain;
    if (fontMetrics().horizontalAdvance(shown) <= box.width()) {
        QLabel::paintEvent(AEvent);  // whole: drawn, and selected, as any label
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    const QColor own = palette().color(foregroundRole());
    const QString elided = fontMetrics().elidedText(shown, Qt::ElideMiddle, box.width());
    // The elided text is a head of the shown text, the ellipsis, and a tail of it: each
    // character keeps the colour of its kind.
    const qsizetype dots = elided.indexOf(QChar(0x2026));
    std::vector<std::pair<QString, QColor>> runs;
    auto add = [&](const QString& APart, const QColor& AColor) {
        if (!runs.empty() && runs.back().second == AColor)
            runs.back().first += APart;
        else
            runs.emplace_back(APart, AColor);
    };
    auto addFrom = [&](qsizetype AFrom, qsizetype ACount) {
        for (qsizetype i = AFrom; i < AFrom + ACount && i < shown.size(); ++i)
            add(shown.mid(i, 1), TShownText::ColorOf(FShown.Kinds[static_cast<size_t>(i)], own));
    };
    if (dots < 0) {
        addFrom(0, elided.size());
    } else {
        addFrom(0, dots);
        add(QString(QChar(0x2026)), own);
        const qsizetype tail = elided.size() - dots - 1;
        addFrom(shown.size() - tail, tail);
    }
    int x = box.left();
    for (const auto& [part, colour] : runs) {
        painter.setPen(colour);
        painter.drawText(QRect(x, box.top(), box.right() - x + 1, box.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part);
        x += fontMetrics().horizontalAdvance(part);
    }
}

TDetailsInfoLabel::TDetailsInfoLabel(const QString& AName, QWidget* ARectangle, int AMaxWidth,
                                     int AOtherRowsHeight)
    : QLabel(ARectangle), FMaxWidth(AMaxWidth), FOtherRowsHeight(AOtherRowsHeight) {
    setObjectName(AName);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TDetailsInfoLabel::SetShown(const TShownText& AValue) {
    FShown = AValue;
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    const bool plain = FShown.IsPlain();
    setTextFormat(plain ? Qt::PlainText : Qt::RichText);
    setText(plain ? FShown.Plain : FShown.Html());
    setUpdatesEnabled(updates);
    Fit();
}

QSize TDetailsInfoLabel::sizeHint() const { return {FMaxWidth, height()}; }

QSize TDetailsInfoLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QString(12, '0')), fontMetrics().height()};
}

void TDetailsInfoLabel::Fit() {
    // Before a layout has given it a width (or while a hidden page gives it none), it is
    // measured at its widest.
    const int w =
        testAttribute(Qt::WA_Resized) && width() > 0 ? std::min(width(), FMaxWidth) : FMaxWidth;
    // A label never answers a height below its minimum height: the last fixed height goes first,
    // or lines once wrapped at a narrow width would stay when the label widens again.
    setMinimumHeight(0);
    setFixedHeight(std::max(fontMetrics().height(), heightForWidth(w)));
    if (QWidget* rectangle = parentWidget()) rectangle->setFixedHeight(height() + FOtherRowsHeight);
}

void TDetailsInfoLabel::resizeEvent(QResizeEvent* AEvent) {
    QLabel::resizeEvent(AEvent);
    if (AEvent->size().width() != AEvent->oldSize().width()) Fit();
}
