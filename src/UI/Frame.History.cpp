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
    row.Address = ShownAddress(AInfo.Address);
    row.Hash = ShownText(AInfo.Hash);
    // The double beside the units has lost digits past about 2^53 units.
    row.Value = HistoryUnitsText(AInfo.Units, AValueDecimals);
    row.Incom = AInfo.Incom;
    row.Info = AInfo;
    return row;
}

TShownText TokenRowText(const TTokenICODat& ARegistration, const TShownText& AMark) {
    TShownText text = ShownTicker(ARegistration.Abreviature());
    text += AMark;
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
            return row.Hash.Plain;
        case DateTimeRole:
            return row.DateTime;
        case BlockRole:
            return row.Block;
        case AddressRole:
            return row.Address.Plain;
        case ValueRole:
            return row.Value;
        case IncomRole:
            return row.Incom;
        case IncomTextRole:
            return row.Incom ? QStringLiteral("IN") : QStringLiteral("OUT");
        case AddressValidRole:
            return row.Address.Valid;
        case ValueWidthRole:
            return FValueWidth;
        case Qt::ToolTipRole:
            return PlainToolTip(row.Hash.Plain);
        default:
            return {};
    }
}

QHash<int, QByteArray> THistoryTransactionModel::roleNames() const {
    return {{DateTimeRole, "dateTime"},  {BlockRole, "block"}, {AddressRole, "address"},
            {HashRole, "hash"},          {ValueRole, "value"}, {IncomRole, "incom"},
            {IncomTextRole, "incomText"}, {AddressValidRole, "addressValid"}};
}

void THistoryTransactionModel::SetRows(std::vector<THistoryRow> ARows, int AValueWidth) {
    beginResetModel();
    FRows = std::move(ARows);
    FValueWidth = AValueWidth;
    endResetModel();
}

// ---- delegate --------------------------------------------------------------------

THistoryTransactionFrame::TColumns THistoryTransactionFrame::Columns(const QRect& ARect,
                                                                     int AValueWidth) {
    // Eight equal shares of the spacing: the row's two edges, four gaps, and two between the
    // address and the hash.
    const int gap = Spacing / 8;
    int value = std::max(ValueWidth, AValueWidth);
    auto share = [&](int ADate, int& AAddress, int& AHash) {
        const int rest =
            std::max(0, ARect.width() - ADate - BlockWidth - value - StatusWidth - Spacing);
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
    // A wide amount never makes the row wider than it is: what does not fit is drawn smaller,
    // never cut.
    if (value > ValueWidth)
        value = std::max(ValueWidth,
                         std::min(value, ARect.width() - date - BlockWidth - StatusWidth - Spacing));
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
    c.Value = next(value, gap);
    c.Incom = next(StatusWidth, gap);
    return c;
}

int THistoryTransactionFrame::ValueColumnWidth(const QFontMetrics& AMetrics,
                                               const std::vector<THistoryRow>& ARows) {
    int width = ValueWidth;
    // A pixel more than the text: rounding in the advance must never shrink it.
    for (const THistoryRow& row : ARows)
        width = std::max(width, AMetrics.horizontalAdvance(row.Value) + 2);
    return width;
}

void THistoryTransactionFrame::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                     const QModelIndex& AIndex) const {
    const auto* model = qobject_cast<const THistoryTransactionModel*>(AIndex.model());
    if (!model || AIndex.row() < 0 || AIndex.row() >= model->rowCount()) return;
    const THistoryRow& row = model->Rows()[static_cast<size_t>(AIndex.row())];
    APainter->save();
    // Nothing a row holds is drawn outside it: combining marks stacked on a letter of an address
    // stay within its row.
    const QRect rect = AOption.rect;
    APainter->setClipRect(rect, Qt::IntersectClip);
    APainter->setRenderHint(QPainter::Antialiasing);
    if (AOption.state & QStyle::State_MouseOver) APainter->fillRect(rect, HoverColor);

    const TColumns c = Columns(rect, model->ValueWidth());
    const QFontMetrics metrics(AOption.font);
    APainter->setFont(AOption.font);
    const QColor own = AOption.palette.color(QPalette::Text);
    APainter->setPen(own);
    if (c.DateFolded) {
        APainter->drawText(c.DateTime, Qt::AlignLeft | Qt::AlignVCenter,
                           FoldedDateTimeText(row.DateTime));
    } else {
        APainter->drawText(c.DateTime, Qt::AlignLeft | Qt::AlignVCenter,
                           metrics.elidedText(row.DateTime, Qt::ElideRight, c.DateTime.width()));
    }
    APainter->drawText(c.Block, Qt::AlignLeft | Qt::AlignVCenter,
                       metrics.elidedText(row.Block, Qt::ElideRight, c.Block.width()));
    // Escapes in their colour, an address outside its character set in the colour of what is
    // not valid.
    if (c.Address.width() > 0)
        DrawShownText(*APainter, c.Address, row.Address, own, Qt::ElideMiddle);
    DrawShownText(*APainter, c.Hash, row.Hash, own, Qt::ElideMiddle);
    APainter->setPen(own);
    DrawWholeText(*APainter, c.Value, row.Value);

    const bool incom = row.Incom;
    const QRect badge(c.Incom.left() + 8, rect.center().y() - 12, c.Incom.width() - 16, 24);
    QPainterPath path;
    path.addRoundedRect(badge, 6, 6);
    APainter->fillPath(path, incom ? IncomColor : OutColor);
    QFont bold = AOption.font;
    bold.setBold(true);
    APainter->setFont(bold);
    APainter->setPen(Qt::white);
    APainter->drawText(badge, Qt::AlignCenter, incom ? QStringLiteral("IN") : QStringLiteral("OUT"));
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

void SetShownLabel(QLabel* ALabel, const TShownText& AText, const QString& ANotValidHint) {
    const bool plain = AText.IsPlain();
    ALabel->setTextFormat(plain ? Qt::PlainText : Qt::RichText);
    ALabel->setText(plain ? AText.Plain : AText.Html());
    ALabel->setToolTip(AText.Valid ? QString() : ANotValidHint);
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
    if (fontMetrics().horizontalAdvance(FShown.Plain) <= box.width()) {
        QLabel::paintEvent(AEvent);  // whole: drawn, and selected, as any label
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    DrawShownText(painter, box, FShown, palette().color(foregroundRole()), Qt::ElideMiddle);
}

TDetailsInfoLabel::TDetailsInfoLabel(const QString& AName, QWidget* ARectangle, int AMaxWidth,
                                     int AOtherRowsHeight)
    : QLabel(ARectangle),
      FMaxWidth(AMaxWidth),
      FOtherRowsHeight(AOtherRowsHeight),
      FView(new QTextEdit(this)),
      FMeasure(new QTextDocument(this)) {
    setObjectName(AName);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Wrapped at word boundaries, and anywhere inside a word wider than the line.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    FMeasure->setDefaultTextOption(option);
    FMeasure->setDocumentMargin(0);
    FView->setObjectName(AName + "View");
    FView->setReadOnly(true);
    FView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    FView->setFrameShape(QFrame::NoFrame);
    FView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FView->setLineWrapMode(QTextEdit::WidgetWidth);
    FView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    FView->document()->setDocumentMargin(0);
    FView->setAutoFillBackground(false);
    FView->viewport()->setAutoFillBackground(false);
    FView->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    FView->setContextMenuPolicy(Qt::DefaultContextMenu);
    Sync();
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

void TDetailsInfoLabel::Sync() const {
    if (FSynced == text() && FSyncedFormat == textFormat() && FMeasure->defaultFont() == font())
        return;
    FSynced = text();
    FSyncedFormat = textFormat();
    FMeasure->setDefaultFont(font());
    FView->setFont(font());
    QPalette palette = FView->palette();
    palette.setColor(QPalette::Text, this->palette().color(foregroundRole()));
    FView->setPalette(palette);
    if (textFormat() == Qt::RichText) {
        FView->setHtml(text());
        FMeasure->setHtml(text());
    } else {
        FView->setPlainText(text());
        FMeasure->setPlainText(text());
    }
}

QSize TDetailsInfoLabel::sizeHint() const { return {FMaxWidth, height()}; }

QSize TDetailsInfoLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QString(12, '0')), fontMetrics().height()};
}

int TDetailsInfoLabel::heightForWidth(int AWidth) const {
    Sync();
    FMeasure->setTextWidth(AWidth);
    return static_cast<int>(std::ceil(FMeasure->size().height()));
}

void TDetailsInfoLabel::Fit() {
    Sync();
    // Before a layout has given it a width (or while a hidden page gives it none), it is
    // measured at its widest.
    const int w =
        testAttribute(Qt::WA_Resized) && width() > 0 ? std::min(width(), FMaxWidth) : FMaxWidth;
    // A label never answers a height below its minimum height: the last fixed height goes first,
    // or lines once wrapped at a narrow width would stay when the label widens again.
    setMinimumHeight(0);
    setFixedHeight(std::max(fontMetrics().height(), heightForWidth(w)));
    FView->setGeometry(rect());
    if (QWidget* rectangle = parentWidget()) rectangle->setFixedHeight(height() + FOtherRowsHeight);
}

void TDetailsInfoLabel::paintEvent(QPaintEvent*) {
    // The view draws the text.
}

void TDetailsInfoLabel::resizeEvent(QResizeEvent* AEvent) {
    QLabel::resizeEvent(AEvent);
    FView->setGeometry(rect());
    if (AEvent->size().width() != AEvent->oldSize().width()) Fit();
}

void TDetailsInfoLabel::changeEvent(QEvent* AEvent) {
    QLabel::changeEvent(AEvent);
    // A style sheet's font or colour reaches the label when it is polished: the view follows.
    if (AEvent->type() == QEvent::FontChange || AEvent->type() == QEvent::PaletteChange ||
        AEvent->type() == QEvent::StyleChange) {
        FSynced.clear();
        FSyncedFormat = Qt::AutoText;
        Fit();
    }
}
