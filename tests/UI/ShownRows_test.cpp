// How the rows and buttons that show chain texts are drawn, pixel by pixel: an escape is drawn in
// the escapes' colour wherever it stands, so the text "<U+202E>" and the character U+202E never
// look alike; the bytes FF and the text "<hex:ff>" neither; and nothing a row holds (letters with
// dozens of combining marks stacked on them) is drawn outside the row's rectangle.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "UI/Frame.Explorer.h"
#include "UI/Frame.History.h"
#include "UI/Frame.Ticker.h"
#include "UITestSupport.h"

namespace {

const QColor kEscape = QColor::fromRgba(0xFF803FC4);    // the escapes' colour, written down
const QColor kNotValid = QColor::fromRgba(0xFFFC4949);  // what is not valid
const QColor kBackground = Qt::white;

bool Near(const QColor& A, const QColor& B) {
    return std::abs(A.red() - B.red()) < 24 && std::abs(A.green() - B.green()) < 24 &&
           std::abs(A.blue() - B.blue()) < 24;
}
int PixelsOf(const QImage& AImage, const QColor& AColour, const QRect& AArea) {
    int count = 0;
    for (int y = AArea.top(); y <= AArea.bottom(); ++y)
        for (int x = AArea.left(); x <= AArea.right(); ++x)
            if (Near(AImage.pixelColor(x, y), AColour)) ++count;
    return count;
}
// Pixels outside ARect that are not the background.
int DrawnOutside(const QImage& AImage, const QRect& ARect) {
    int count = 0;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x)
            if (!ARect.contains(x, y) && AImage.pixelColor(x, y) != kBackground) ++count;
    return count;
}

// A row drawn by its delegate into the middle band of an image three rows high.
struct TDrawn {
    QImage Image;
    QRect Row;
};
TDrawn DrawRow(QAbstractItemDelegate& ADelegate, const QModelIndex& AIndex, int AWidth,
               int AHeight) {
    TDrawn drawn{QImage(AWidth, AHeight * 3, QImage::Format_ARGB32), QRect(0, AHeight, AWidth, AHeight)};
    drawn.Image.fill(kBackground);
    QPainter painter(&drawn.Image);
    QStyleOptionViewItem option;
    option.rect = drawn.Row;
    option.font = QFont("DejaVu Sans", 13);
    option.palette.setColor(QPalette::Text, Qt::black);
    ADelegate.paint(&painter, option, AIndex);
    return drawn;
}

// One text as a row's field, with whether escapes must show (and whether it is text at all:
// bytes that are no UTF-8 show whole in hex, in the escapes' colour) and why.
struct TCase {
    std::string Stored;
    bool Escapes, Utf8;
    const char* Why;
};
const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        {"0x\u202E" "abcdef", true, true, "the character U+202E"},
        {"0x<U+202E>abcdef", false, true, "the text \"<U+202E>\""},
        {"0x\xFF" "abcdef", true, false, "the byte FF"},
        {"<hex:3078ff616263646566>", false, true, "the text of that hex form"},
        {"0x\xEF\xBB\xBF" "abcdef", true, true, "a U+FEFF"},
    };
    return cases;
}
// A letter with sixty combining marks stacked on it, between ordinary characters.
const std::string kStacked = [] {
    std::string text = "0xa";
    for (int i = 0; i < 60; ++i) text += "\u0301";
    return text + "bcd";
}();

class ShownRows : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
};

TEST_F(ShownRows, HistoryRowsDrawEscapesInTheirColourAndStayInTheirRectangle) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Why);
        THistoryTransactionInfo info;
        info.DateTime = 45000;
        info.Address = c.Stored;
        info.Hash = c.Stored;
        THistoryTransactionModel model;
        model.SetRows({MakeHistoryRow(info, 8)});
        THistoryTransactionFrame delegate;
        const TDrawn drawn = DrawRow(delegate, model.index(0, 0), 1100, 48);
        EXPECT_EQ(PixelsOf(drawn.Image, kEscape, drawn.Row) > 0, c.Escapes);
    }
    THistoryTransactionInfo info;
    info.Address = kStacked;
    info.Hash = kStacked;
    THistoryTransactionModel model;
    model.SetRows({MakeHistoryRow(info, 8)});
    THistoryTransactionFrame delegate;
    const TDrawn drawn = DrawRow(delegate, model.index(0, 0), 1100, 48);
    EXPECT_EQ(DrawnOutside(drawn.Image, drawn.Row), 0) << "the stacked marks stay in the row";
}

TEST_F(ShownRows, ExplorerRowsDrawEscapesInTheirColourAndStayInTheirRectangle) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Why);
        TExplorerTransactionInfo info;
        info.TransFrom = c.Stored;
        info.TransTo = c.Stored;
        info.Ticker = c.Stored;
        info.TokenID = 2;
        TExplorerTransactionModel model;
        model.SetRows({MakeExplorerRow(info)}, true);
        TExplorerTransactionFrame delegate;
        const TDrawn drawn = DrawRow(delegate, model.index(0, 0), 1200, 48);
        EXPECT_EQ(PixelsOf(drawn.Image, kEscape, drawn.Row) > 0, c.Escapes);
        EXPECT_EQ(PixelsOf(drawn.Image, kNotValid, drawn.Row) > 0, c.Utf8)
            << "no address, no ticker";
    }
    TExplorerTransactionInfo info;
    info.TransFrom = kStacked;
    info.TransTo = kStacked;
    info.Hash = kStacked;
    TExplorerTransactionModel model;
    model.SetRows({MakeExplorerRow(info)}, false);
    TExplorerTransactionFrame delegate;
    const TDrawn drawn = DrawRow(delegate, model.index(0, 0), 1200, 48);
    EXPECT_EQ(DrawnOutside(drawn.Image, drawn.Row), 0) << "the stacked marks stay in the row";
}

TEST_F(ShownRows, TickerButtonsAndDetailValuesDrawEscapesInTheirColour) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Why);
        TTickerStrip strip;
        strip.Insert(0, new TTickerFrame(&strip, c.Stored, 2));
        strip.resize(strip.sizeHint());
        const QImage image = strip.grab().toImage();
        EXPECT_EQ(PixelsOf(image, kEscape, image.rect()) > 0, c.Escapes);
        EXPECT_EQ(PixelsOf(image, kNotValid, image.rect()) > 0, c.Utf8) << "not a ticker";

        // A detail value too narrow for its text: elided, each kept character in its colour.
        TDetailsValueLabel label("Value", nullptr);
        label.SetShown(ShownAddress(c.Stored + std::string(80, 'a')), NotValidAddressHint);
        label.resize(200, 30);
        const QImage value = label.grab().toImage();
        EXPECT_EQ(PixelsOf(value, kEscape, value.rect()) > 0, c.Escapes);
    }
}

}  // namespace
