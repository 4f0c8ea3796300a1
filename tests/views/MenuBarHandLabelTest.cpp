/*
 * Tests the tray icon that draws a hand with the slap count beneath it, and the tray item that
 * shows it. Parameterised cases check MenuBarHandLabel's texts and its layout geometry. Pixel
 * tests render the icon at each tray size and pixel ratio, then either count opaque or light
 * pixels or flood-fill the light shapes to tell the hand from the digits. The TrayItemTest fixture
 * builds a MenuBarExtra whose callbacks record opened windows, terminations and tray availability,
 * so tests can check the tooltip, contrast and quit behaviour with or without a tray. A last suite
 * saves sheets of rendered icons as screenshots for inspection.
 */
#include "TrayFixture.h"

#include "views/MenuBarExtra.h"
#include "views/MenuBarHandLabel.h"

#include <QFontMetricsF>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// One count with everything expected of it; narrows is true exactly when the layout must shrink
// the text below scale 1.0.
struct LabelCase {
    const char* name;
    std::int64_t count;
    const char* text;  // the count's text
    const char* shown; // what the icon draws
    const char* value;
    bool narrows;
};

// From 10000 up the icon shows "9999+" while countText keeps every digit. Three digits fit at full
// width and four already narrow. The value says "slaps" even for 1.
const LabelCase kLabelCases[] = {
    {"Zero", 0, "0", "0", "0 slaps", false},
    {"One", 1, "1", "1", "1 slaps", false},
    {"Seven", 7, "7", "7", "7 slaps", false},
    {"TwoDigits", 42, "42", "42", "42 slaps", false},
    {"ThreeDigits", 362, "362", "362", "362 slaps", false},
    {"FourDigits", 1234, "1234", "1234", "1234 slaps", true},
    {"Largest", 9999, "9999", "9999", "9999 slaps", true},
    {"PastTheLargest", 10000, "10000", "9999+", "10000 slaps", true},
    {"SevenDigits", 1234567, "1234567", "9999+", "1234567 slaps", true},
};

class LabelCases : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelCases, ShowTheCountOnOneLineInTheBottomTrailingCornerClearOfTheHand)
{
    // accessibilityLabel is static, and the tooltip is that label, an em dash and the
    // accessibility value, for example "Bonkly — 42 slaps".
    const MenuBarHandLabel label(GetParam().count);
    EXPECT_EQ(label.countText(), QString::fromUtf8(GetParam().text));
    EXPECT_EQ(label.shownText(), QString::fromUtf8(GetParam().shown));
    EXPECT_EQ(MenuBarHandLabel::accessibilityLabel(), QStringLiteral("Bonkly"));
    EXPECT_EQ(label.accessibilityValue(), QString::fromUtf8(GetParam().value));
    EXPECT_EQ(label.toolTip(), QStringLiteral("Bonkly \u2014 ") + QString::fromUtf8(GetParam().value));

    const auto layout = label.layout();
    // The layout carries the shown text unchanged, so a long count is fitted by scaling, never by
    // dropping characters.
    EXPECT_EQ(layout.text, label.shownText()) << "narrowed, not cut";
    // Narrowing happens just for the cases flagged in the table, and never below
    // minimumScaleFactor.
    EXPECT_EQ(layout.scale < 1.0, GetParam().narrows);
    EXPECT_GE(layout.scale, MenuBarHandLabel::minimumScaleFactor);
    // One line of full-height digits, never two and never shorter.
    EXPECT_DOUBLE_EQ(layout.countFrame.height(), MenuBarHandLabel::digitHeight);
    // Bottom-trailing, and clear of the hand.
    const QRectF slot(0, 0, MenuBarHandLabel::slotSide, MenuBarHandLabel::slotSide);
    // inner is the slot inset by margin on all four sides; the count frame must sit flush against
    // its right and bottom edges, within 1e-9.
    const QRectF inner = slot.adjusted(MenuBarHandLabel::margin, MenuBarHandLabel::margin, -MenuBarHandLabel::margin,
                                       -MenuBarHandLabel::margin);
    EXPECT_NEAR(layout.countFrame.right(), inner.right(), 1e-9);
    EXPECT_NEAR(layout.countFrame.bottom(), inner.bottom(), 1e-9);
    // The hand keeps at least one unit of slot around it.
    EXPECT_TRUE(slot.adjusted(1, 1, -1, -1).contains(layout.hand));
    EXPECT_TRUE(inner.contains(layout.countFrame));
    // Only the hand's bottom edge is pushed down by gap, so a count frame that overlaps it
    // horizontally must start at least gap below the hand.
    EXPECT_FALSE(layout.hand.adjusted(0, 0, 0, MenuBarHandLabel::gap).intersects(layout.countFrame));
    EXPECT_GE(layout.textLeft, 0);
}

INSTANTIATE_TEST_SUITE_P(Views, LabelCases, ::testing::ValuesIn(kLabelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Heavy digits with equal advances: "1111" and "8888" take the same width, so the count's width
// depends only on how many characters it has.
TEST(MenuBarHandLabel, CountsFontIsHeavyWithEvenDigits)
{
    const QFont font = MenuBarHandLabel::countFont();
    EXPECT_GE(font.weight(), QFont::Bold);
    const QFontMetricsF metrics(font);
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QStringLiteral("1111")),
                     metrics.horizontalAdvance(QStringLiteral("8888")));
}

/// Pixels that are at least half covered.
int covered(const QImage& image, const QRect& area)
{
    // QRect's right and bottom are inclusive, so the loops visit every pixel of area; alpha of 128
    // or more counts as covered.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += qAlpha(image.pixel(x, y)) >= 128 ? 1 : 0;
        }
    }
    return count;
}

/// Pixels of the hand or the digits: light ones, where the tile is a deep pink.
int glyphPixels(const QImage& image, const QRect& area)
{
    // The tile is a deep pink with little green, so a green channel of 160 or more picks out the
    // light glyphs whatever their alpha.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += qGreen(image.pixel(x, y)) >= 160 ? 1 : 0;
        }
    }
    return count;
}

class IconSizes : public ::testing::TestWithParam<QSize> {};

TEST_P(IconSizes, DrawTheHandAndTheDigitsOnTheTileAtEveryTraySizeAndPixelRatio)
{
    // Each tray size is square, so its width is the side.
    const int side = GetParam().width();
    for (qreal ratio : {1.0, 2.0}) {
        const QImage zero = MenuBarHandLabel(0).image(side, ratio);
        const QImage many = MenuBarHandLabel(1234).image(side, ratio);
        // The image is side times ratio physical pixels, for example 44 by 44 for side 22 at ratio
        // 2.0, and carries that ratio.
        ASSERT_EQ(zero.size(), QSize(int(side * ratio), int(side * ratio)));
        EXPECT_EQ(zero.devicePixelRatio(), ratio);
        const QRect all = zero.rect();
        const int area = all.width() * all.height();
        // Over 90% but not all covered: only the tile's rounded corners stay transparent.
        EXPECT_GT(covered(zero, all), area * 9 / 10) << "the tile fills the icon but its rounded corners";
        EXPECT_LT(covered(zero, all), area);
        // Light pixels take between an eighth and a half of the icon, so something hand-sized is
        // drawn on a visible tile.
        EXPECT_GT(glyphPixels(zero, all), area / 8) << "the hand is drawn";
        EXPECT_LT(glyphPixels(zero, all), area / 2);
        // The digits differ, and only in the lower part of the icon, where the count sits.
        const QRect upper(0, 0, all.width(), all.height() * 8 / 22);
        // The top 8/22 of the height (8 rows at 22 px, 16 at 44) holds no digits, so its light
        // pixels match between count 0 and count 1234, while the whole images still differ.
        EXPECT_EQ(glyphPixels(zero, upper), glyphPixels(many, upper));
        EXPECT_NE(zero, many);
    }
}

// One case per size MenuBarExtra declares, named Px followed by the width.
INSTANTIATE_TEST_SUITE_P(Views, IconSizes, ::testing::ValuesIn(MenuBarExtra::iconSizes()),
                         [](const auto& info) { return "Px" + std::to_string(info.param.width()); });

/// The bounding boxes of the white shapes of an icon (pixels at least half opaque and light, where
/// the tile is a deep pink), joined where they touch, including corner to corner: the largest is
/// the hand, the others together the count.
struct Shapes {
    // Bounding box of the component with most pixels.
    QRect hand;
    // Union of the boxes of every other component; stays empty when there is only one shape.
    QRect count;
    bool countOnTile = true; // every pixel of the count's box is fully opaque
};

// Labels connected light pixels with an explicit stack flood fill over all eight neighbours; a
// pixel is labelled when pushed, so none is pushed twice.
Shapes shapesOf(const QImage& picture)
{
    // Converting first makes pixel() return plain ARGB whatever format the icon came in.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const auto white = [&image](int x, int y) {
        const QRgb p = image.pixel(x, y);
        return qAlpha(p) >= 128 && qGreen(p) >= 160;
    };
    // label holds each pixel's component index, row-major at y * w + x; -1 means not yet visited.
    std::vector<int> label(std::size_t(w * h), -1);
    std::vector<std::pair<QRect, int>> found; // box, pixels
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!white(x, y) || label[std::size_t(y * w + x)] >= 0) {
                continue;
            }
            const int id = int(found.size());
            QRect box(x, y, 1, 1);
            int pixels = 0;
            std::vector<QPoint> stack{{x, y}};
            label[std::size_t(y * w + x)] = id;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                ++pixels;
                box = box.united(QRect(p, QSize(1, 1)));
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = p.x() + dx;
                        const int ny = p.y() + dy;
                        if (nx >= 0 && ny >= 0 && nx < w && ny < h && label[std::size_t(ny * w + nx)] < 0 &&
                            white(nx, ny)) {
                            label[std::size_t(ny * w + nx)] = id;
                            stack.emplace_back(nx, ny);
                        }
                    }
                }
            }
            // found keeps each component's box with its pixel count, in the order components are
            // first met scanning rows top to bottom.
            found.emplace_back(box, pixels);
        }
    }
    Shapes shapes;
    // The hand is the component with most pixels; on a tie max_element keeps the first. With no
    // components at all, largest is end and both boxes stay empty.
    const auto largest =
        std::max_element(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (auto it = found.begin(); it != found.end(); ++it) {
        if (it == largest) {
            shapes.hand = it->first;
        } else {
            // The count starts as a null rect, so the first union is just that component's box.
            shapes.count = shapes.count.united(it->first);
        }
    }
    // Every pixel inside the count's box, pink gaps between digits included, must be fully opaque;
    // a box reaching into a rounded corner would find a partly transparent pixel.
    for (int y = shapes.count.top(); y <= shapes.count.bottom(); ++y) {
        for (int x = shapes.count.left(); x <= shapes.count.right(); ++x) {
            shapes.countOnTile = shapes.countOnTile && qAlpha(image.pixel(x, y)) == 255;
        }
    }
    return shapes;
}

struct LegibleCase {
    int side;
    int digitHeight; // the least, in pixels
};

// The least height, in pixels, that the digits must reach at each icon side.
const LegibleCase kLegibleSizes[] = {{16, 5}, {22, 7}, {32, 10}, {48, 15}};

class LegibleCounts : public ::testing::TestWithParam<LegibleCase> {};

// Every count up to 9999, and "9999+" past it, drawn in digits tall enough to read, whole and on
// the tile, apart from the hand, which keeps its place and size.
TEST_P(LegibleCounts, StayClearOfTheHandAtEveryTraySize)
{
    // handBefore holds the hand's box from the previous count, so every later count must leave the
    // hand exactly where the first drew it.
    const int side = GetParam().side;
    std::optional<QRect> handBefore;
    // Covers one to four digits, the widest and narrowest glyphs, and two counts past 9999 that
    // show "9999+".
    for (std::int64_t count : {0, 7, 42, 362, 1000, 4444, 8888, 9999, 10000, 123456789}) {
        const MenuBarHandLabel label(count);
        const QImage image = label.image(side, 1.0);
        ASSERT_EQ(image.size(), QSize(side, side));
        const Shapes shapes = shapesOf(image);
        const std::string what = std::to_string(count) + " at " + std::to_string(side) + " px";
        ASSERT_FALSE(shapes.count.isEmpty()) << what << ": no count apart from the hand";
        // Legible: full-height digits of a readable width, wholly inside the icon, on the tile.
        EXPECT_GE(shapes.count.height(), GetParam().digitHeight) << what;
        const int characters = int(label.shownText().size());
        // The least width grows with the shown characters: "9999+" at 16 px must span at least 5 *
        // 16 / 7 = 11 pixels, "42" at 48 px at least 13.
        EXPECT_GE(shapes.count.width(), characters * side / 7) << what << ": digits squeezed too far";
        // The digits must keep a pixel of margin on every side of the icon.
        EXPECT_TRUE(image.rect().adjusted(1, 1, -1, -1).contains(shapes.count)) << what << ": cut at the edge";
        EXPECT_TRUE(shapes.countOnTile) << what << ": reaches past the tile's rounded corner";
        // Clear of the hand: a row of tile at least between them.
        EXPECT_LT(shapes.hand.bottom() + 1, shapes.count.top()) << what << ": the count touches the hand";
        // At least two fifths of the side, for example 6 pixels at 16 px and 19 at 48 px.
        EXPECT_GE(shapes.hand.height(), side * 2 / 5) << what << ": the hand is too small to make out";
        if (handBefore) {
            EXPECT_EQ(shapes.hand, *handBefore) << what << ": the hand moved";
        }
        handBefore = shapes.hand;
    }
}

INSTANTIATE_TEST_SUITE_P(Views, LegibleCounts, ::testing::ValuesIn(kLegibleSizes),
                         [](const auto& info) { return "Px" + std::to_string(info.param.side); });

// trayThere is read through the availability callback, so tests set it before make() for the
// starting state and change it before checkTray() for a later one.
class TrayItemTest : public traytest::ViewModelFixture {
protected:
    bool trayThere = true;
    std::vector<QString> opened;
    int terminations = 0;
    std::unique_ptr<MenuBarExtra> extra;

    void make()
    {
        // The callbacks record each window id the tray item asks to open and each termination it
        // requests, instead of acting on them.
        extra = std::make_unique<MenuBarExtra>(
            *vm, [this](const QString& id) { opened.push_back(id); }, [this] { ++terminations; },
            [this] { return trayThere; });
    }
    void TearDown() override
    {
        // The tray item was built on *vm, so it is released before the base fixture's teardown.
        extra.reset();
        ViewModelFixture::TearDown();
    }
};

TEST_F(TrayItemTest, IconAndTooltipFollowTheSlapCount)
{
    make();
    EXPECT_EQ(extra->shownCount(), 0);
    EXPECT_EQ(extra->trayIcon().toolTip(), QStringLiteral("Bonkly \u2014 0 slaps"));
    EXPECT_FALSE(extra->trayIcon().icon().isNull());
    EXPECT_EQ(extra->trayIcon().contextMenu(), extra->menuView().menu());
    // A 22-pixel picture before any slap, to show the icon itself changes with the count.
    const QImage before = extra->trayIcon().icon().pixmap(22, 22).toImage();

    startListening();
    slap();
    ASSERT_EQ(vm->totalSlaps(), 1);
    EXPECT_EQ(extra->shownCount(), 1);
    EXPECT_EQ(extra->trayIcon().toolTip(), QStringLiteral("Bonkly \u2014 1 slaps"));
    EXPECT_NE(extra->trayIcon().icon().pixmap(22, 22).toImage(), before);
    // A HiDPI tray gets a sharp picture, not a scaled-up one.
    const QPixmap sharp = extra->trayIcon().icon().pixmap(QSize(22, 22), 2.0);
    // At ratio 2.0 the icon yields 44 by 44 physical pixels, so it must hold an image drawn for
    // that ratio.
    EXPECT_EQ(sharp.size(), QSize(44, 44));
}

/// WCAG relative luminance of an opaque colour.
double luminance(QRgb rgb)
{
    // The sRGB channel is linearised before weighting; for example white gives 1.0 and 0x1e about
    // 0.013.
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

/// The icon composited over `panel`: the contrast ratio against the panel of each pixel that is
/// at least half opaque, in ascending order.
std::vector<double> contrastsOver(const QImage& icon, QRgb panel)
{
    // The icon is flattened onto the opaque panel, so each pixel's colour is what the viewer sees,
    // partial alpha included.
    QImage flat(icon.size(), QImage::Format_RGB32);
    flat.fill(panel);
    QPainter painter(&flat);
    painter.drawImage(QPoint(0, 0), icon.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    painter.end();
    // Opacity is read from the icon before flattening; the flattened image is opaque everywhere.
    const QImage alpha = icon.convertToFormat(QImage::Format_ARGB32);
    const double back = luminance(panel);
    std::vector<double> ratios;
    for (int y = 0; y < alpha.height(); ++y) {
        for (int x = 0; x < alpha.width(); ++x) {
            if (qAlpha(alpha.pixel(x, y)) >= 128) {
                const double front = luminance(flat.pixel(x, y));
                // Contrast ratio is the lighter plus 0.05 over the darker plus 0.05, always at
                // least 1; white on the dark panel gives about 1.05 / 0.063, near 16.7.
                ratios.push_back((std::max(front, back) + 0.05) / (std::min(front, back) + 0.05));
            }
        }
    }
    // Sorted ascending, so a fraction of the size indexes a percentile.
    std::sort(ratios.begin(), ratios.end());
    return ratios;
}

struct PanelCase {
    const char* name;
    QRgb colour;
};

// Opaque ARGB values, one light and one dark panel.
const PanelCase kPanels[] = {{"LightPanel", 0xfff2f2f2}, {"DarkPanel", 0xff1e1e1e}};

// The icon reads on a light and a dark panel at every size it declares, whatever the palette:
// the 90th percentile of its opaque pixels' contrast with the panel is at least 3 : 1.
TEST_F(TrayItemTest, TheIconStandsOutFromLightAndDarkPanelsWhateverThePalette)
{
    make();
    const QIcon icon = extra->trayIcon().icon();
    // The icon holds an image for each declared size, in the same order.
    EXPECT_EQ(icon.availableSizes(), MenuBarExtra::iconSizes());
    for (const traytest::PaletteCase& palette : traytest::kPalettes) {
        QApplication::setPalette(palette.palette());
        // Lets the tray item react to the palette change and redraw before its pixmaps are read.
        drain();
        for (const QSize& size : MenuBarExtra::iconSizes()) {
            const QImage image = extra->trayIcon().icon().pixmap(size).toImage();
            ASSERT_EQ(image.size(), size);
            for (const PanelCase& panel : kPanels) {
                const std::vector<double> ratios = contrastsOver(image, panel.colour);
                ASSERT_FALSE(ratios.empty());
                // Index size * 9 / 10, clamped to the last element; for 484 opaque pixels that is
                // 435.
                const double p90 = ratios[std::min(ratios.size() - 1, ratios.size() * 9 / 10)];
                EXPECT_GE(p90, 3.0) << palette.name << " palette, " << size.width() << " px, " << panel.name;
                // Most of the icon, the tile, reaches it too, not only its most contrasting part.
                const double median = ratios[ratios.size() / 2];
                EXPECT_GE(median, 3.0) << palette.name << " palette, " << size.width() << " px, " << panel.name;
            }
        }
    }
}

// trayAtStart and trayLater set what the availability callback reports at construction and at
// checkTray(); the other fields are the expected outcomes.
struct NoTrayCase {
    const char* name;
    bool trayAtStart;
    bool trayLater;
    bool windowShown;
    bool quitsOnLastWindowClose;
    bool opensWindow;
};

// A window is opened only when the tray goes away while no window is shown; quitting on the last
// window close follows whether a tray remains.
const NoTrayCase kNoTrayCases[] = {
    {"TrayThroughout", true, true, false, false, false},
    {"NoTrayAtAll", false, false, false, true, false},
    {"TrayAppears", false, true, false, false, false},
    {"TrayGoesAwayWithTheWindowClosed", true, false, false, true, true},
    {"TrayGoesAwayWithTheWindowShown", true, false, true, true, false},
};

class NoTray : public TrayItemTest, public ::testing::WithParamInterface<NoTrayCase> {};

TEST_P(NoTray, KeepsTheApplicationReachable)
{
    trayThere = GetParam().trayAtStart;
    make();
    // Availability is consulted when the tray item is built: without a tray, closing the last
    // window must quit.
    EXPECT_EQ(extra->quitsWhenLastWindowCloses(), !GetParam().trayAtStart);
    QWidget window;
    if (GetParam().windowShown) {
        window.show();
    }
    trayThere = GetParam().trayLater;
    extra->checkTray();
    // checkTray() re-reads the callback and updates availability, quitting behaviour and, when
    // nothing else is left, opens a window.
    EXPECT_EQ(extra->isTrayAvailable(), GetParam().trayLater);
    EXPECT_EQ(extra->quitsWhenLastWindowCloses(), GetParam().quitsOnLastWindowClose);
    EXPECT_EQ(opened.size(), GetParam().opensWindow ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Views, NoTray, ::testing::ValuesIn(kNoTrayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// tray and trayLater set the callback's answer before and after the window is shown; quits is
// whether closing or minimizing the window must request termination.
struct CloseCase {
    const char* name;
    bool tray;      // at start
    bool trayLater; // once the window is shown
    bool secondWindow;
    bool minimizeInstead;
    bool quits;
};

const CloseCase kCloseCases[] = {
    {"WithATrayClosingTheWindowKeepsRunning", true, true, false, false, false},
    {"WithoutATrayClosingTheLastWindowQuits", false, false, false, false, true},
    {"WithoutATrayAnotherWindowKeepsItRunning", false, false, true, false, false},
    {"WithoutATrayMinimizingKeepsItRunning", false, false, false, true, false},
    {"TrayGoneMeanwhileClosingTheLastWindowQuits", true, false, false, false, true},
    {"TrayThereMeanwhileClosingTheWindowKeepsRunning", false, true, false, false, false},
};

class LastWindowClose : public TrayItemTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(LastWindowClose, QuitsOnlyWhenNothingIsLeftToReachTheApplication)
{
    trayThere = GetParam().tray;
    make();
    QWidget window;
    window.setAttribute(Qt::WA_QuitOnClose, false); // as the application's window
    window.show();
    QWidget other;
    if (GetParam().secondWindow) {
        other.show();
    }
    trayThere = GetParam().trayLater;
    extra->checkTray();
    // A menu that opens and closes is no window.
    extra->menuView().menu()->popup({0, 0});
    drain();
    extra->menuView().menu()->hide();
    drain();
    EXPECT_EQ(terminations, 0);
    // Minimizing leaves the window open, so the application stays reachable even without a tray.
    if (GetParam().minimizeInstead) {
        window.showMinimized();
    } else {
        window.close();
    }
    drain();
    // Termination is requested at most once, and only in the cases marked quits.
    EXPECT_EQ(terminations, GetParam().quits ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Views, LastWindowClose, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures of the icon at the tray's sizes with a few counts, on a light and a dark panel.
class TrayIconPictures : public ::testing::TestWithParam<PanelCase> {};

TEST_P(TrayIconPictures, Render)
{
    // Each row is one side; the first half of the columns draws the counts at ratio 1.0, the
    // second half the same counts at ratio 2.0.
    const QColor panel = QColor::fromRgba(GetParam().colour);
    const std::vector<int> sides{16, 22, 32, 48};
    const std::vector<std::int64_t> counts{0, 7, 42, 362, 9999, 12345};
    const int cell = 64;
    // With 6 counts and 4 sides in 64-pixel cells the sheet is 768 by 256.
    QImage sheet(cell * int(counts.size()) * 2, cell * int(sides.size()), QImage::Format_ARGB32);
    sheet.fill(panel);
    QPainter painter(&sheet);
    for (std::size_t row = 0; row < sides.size(); ++row) {
        for (std::size_t column = 0; column < counts.size() * 2; ++column) {
            const qreal ratio = column < counts.size() ? 1.0 : 2.0;
            const MenuBarHandLabel label(counts[column % counts.size()]);
            const QImage image = label.image(sides[row], ratio);
            // Each icon is centred in its cell and drawn into a side by side rectangle, so a ratio
            // 2.0 image is shown at its logical size.
            const QPoint origin(int(column) * cell + (cell - sides[row]) / 2,
                                int(row) * cell + (cell - sides[row]) / 2);
            painter.drawImage(QRect(origin, QSize(sides[row], sides[row])), image);
        }
    }
    painter.end();
    ASSERT_TRUE(sheet.save(traytest::screenshotPath(QStringLiteral("tray-icons-%1").arg(GetParam().name))));
    // Each size once more at its own scale, 1:1 and magnified four times, for a close look.
    for (int side : sides) {
        // Counts side by side with 4 pixels around and between them: at 16 px, 6 counts give a 124
        // by 24 strip.
        QImage strip((side + 4) * int(counts.size()) + 4, side + 8, QImage::Format_ARGB32);
        strip.fill(panel);
        QPainter p(&strip);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            p.drawImage(QPoint(4 + int(i) * (side + 4), 4), MenuBarHandLabel(counts[i]).image(side, 1.0));
        }
        p.end();
        const QString name = QStringLiteral("tray-icon-%1px-%2").arg(side).arg(GetParam().name);
        ASSERT_TRUE(strip.save(traytest::screenshotPath(name)));
        // scaled() defaults to fast transformation, so the four-times copy keeps each pixel as a
        // sharp 4 by 4 block.
        ASSERT_TRUE(strip.scaled(strip.size() * 4).save(traytest::screenshotPath(name + QStringLiteral("-x4"))));
    }
}

INSTANTIATE_TEST_SUITE_P(Views, TrayIconPictures, ::testing::ValuesIn(kPanels),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
