// While listening the sound-mode section is disabled. Read off the rendered window's pixels, its
// texts and symbols must then look dimmer than when it is enabled and still stand out from the
// panel by 3 : 1 or more, in the light and the dark palette.
#include "ScreenshotPath.h"
#include "ViewQueries.h"
#include "ViewsFixture.h"

#include "views/ContentView.h"
#include "views/Theme.h"

#include <QAbstractButton>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <vector>

namespace {

/// WCAG relative luminance of an opaque colour.
double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double ratio(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// The most frequent colour of `area`.
QRgb backgroundOf(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> frequency;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++frequency[image.pixel(x, y) | 0xff000000];
        }
    }
    return std::max_element(frequency.begin(), frequency.end(), [](auto& a, auto& b) { return a.second < b.second; })
        ->first;
}

/// How the ink of `area` (a text or a symbol) stands out from what lies behind it: the area's most
/// frequent colour is taken as the background, and the ink's colour is that of its most
/// contrasting pixel, the glyphs' own colour where they cover a whole pixel.
struct Ink {
    double contrast = 1;
    double saturation = 0; // of the ink's colour, 0 (grey) to 1
    int pixels = 0;        // that differ from the background
};

Ink inkOf(const QImage& image, const QRect& area)
{
    const QRgb background = backgroundOf(image, area);
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xff000000;
            const double r = ratio(pixel, background);
            if (r > 1.1) {
                ++ink.pixels;
            }
            if (r > ink.contrast) {
                ink.contrast = r;
                ink.saturation = QColor(pixel).hsvSaturationF();
            }
        }
    }
    return ink;
}

/// The bands of rows of `area` that hold ink, top to bottom.
std::vector<QRect> inkBands(const QImage& image, const QRect& area)
{
    const QRgb background = backgroundOf(image, area);
    std::vector<QRect> bands;
    bool inBand = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool ink = false;
        for (int x = area.left(); x <= area.right() && !ink; ++x) {
            ink = ratio(image.pixel(x, y) | 0xff000000, background) > 1.1;
        }
        if (ink && !inBand) {
            bands.emplace_back(area.left(), y, area.width(), 1);
        } else if (ink) {
            bands.back().setBottom(y);
        }
        inBand = ink;
    }
    return bands;
}

struct Part {
    std::string name;
    QRect area; // in the window
    enum class Dims {
        inContrast,         // its contrast falls by 15 % or more
        inContrastOrColour, // that, or its colour loses a third of its saturation
        notAtAll,           // a text already near 3 : 1 when enabled may keep its look
    } dims;
};

struct PaletteCase {
    const char* name;
    QPalette (*palette)();
};

class DisabledSoundModes : public viewtest::WindowTest, public ::testing::WithParamInterface<PaletteCase> {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QApplication::setPalette(GetParam().palette());
    }
    void TearDown() override
    {
        window.reset(); // before the palette changes back
        QApplication::setPalette(QPalette());
        WindowTest::TearDown();
    }

    QImage picture()
    {
        settle();
        window->repaint();
        return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    /// The section's title, each mode's symbol and label, and the description line, found on the
    /// enabled section's picture.
    std::vector<Part> parts(const QImage& image)
    {
        auto* selector = window->findChild<QWidget*>(QStringLiteral("modeSelector"));
        EXPECT_NE(selector, nullptr);
        if (selector == nullptr) {
            return {};
        }
        const auto inWindow = [this](const QWidget* widget, QRect rect) {
            return rect.translated(widget->mapTo(window.get(), QPoint(0, 0)));
        };
        std::vector<Part> found;
        for (const auto* label : selector->findChildren<widgets::TextLabel*>()) {
            const bool title = label->text() == QStringLiteral("Sound Mode");
            found.push_back({title ? "title" : "description", inWindow(label, label->rect()),
                             title ? Part::Dims::inContrast : Part::Dims::notAtAll});
        }
        for (const auto* button : selector->findChildren<QAbstractButton*>()) {
            // Inside the rounded outline: the symbol's band of ink above, the label's below.
            const std::vector<QRect> bands = inkBands(image, inWindow(button, button->rect().adjusted(4, 4, -4, -4)));
            EXPECT_EQ(bands.size(), 2u) << button->text().toStdString();
            // The selected mode's pink is near 3 : 1 on its pink fill already: it may dim by
            // losing colour instead.
            const Part::Dims dims = button->isChecked() ? Part::Dims::inContrastOrColour : Part::Dims::inContrast;
            if (bands.size() == 2) {
                found.push_back({button->text().toStdString() + " symbol", bands[0], dims});
                found.push_back({button->text().toStdString() + " label", bands[1], dims});
            }
        }
        return found;
    }
};

TEST_P(DisabledSoundModes, LookDimmerButReadableWhileListening)
{
    open(true);
    const QImage enabled = picture();
    const std::vector<Part> areas = parts(enabled);
    ASSERT_EQ(areas.size(), 2u + 2u * 5u) << "title, description and five modes";
    startListening();
    ASSERT_FALSE(window->findChild<QWidget*>(QStringLiteral("modeSelector"))->isEnabled());
    const QImage listening = picture();
    const QString file = QStringLiteral("sound-modes-%1-%2");
    ASSERT_TRUE(enabled.save(
        viewtest::screenshotPath(file.arg(QStringLiteral("enabled"), QString::fromLatin1(GetParam().name)))));
    ASSERT_TRUE(listening.save(
        viewtest::screenshotPath(file.arg(QStringLiteral("disabled"), QString::fromLatin1(GetParam().name)))));

    for (const Part& part : areas) {
        const Ink before = inkOf(enabled, part.area);
        const Ink after = inkOf(listening, part.area);
        std::cout << GetParam().name << " " << part.name << ": " << before.contrast << " : 1 enabled, "
                  << after.contrast << " : 1 disabled (saturation " << before.saturation << " to " << after.saturation
                  << ")\n";
        ASSERT_GT(before.pixels, 10) << part.name << ": nothing drawn";
        EXPECT_GT(after.pixels, before.pixels / 2) << part.name << ": mostly gone while disabled";
        EXPECT_GE(after.contrast, 3.0) << part.name;
        // Plainly dimmer: strong text falls to the ceiling, weaker text by 15 % at least.
        EXPECT_LE(after.contrast, theme::disabledContrastCeiling * 1.03) << part.name;
        const bool dimmer = after.contrast <= before.contrast * 0.85;
        switch (part.dims) {
        case Part::Dims::inContrast:
            EXPECT_TRUE(dimmer) << part.name << ": not visibly dimmer";
            break;
        case Part::Dims::inContrastOrColour:
            EXPECT_TRUE(dimmer || after.saturation <= before.saturation * 2 / 3)
                << part.name << ": neither dimmer nor paler, saturation " << before.saturation << " to "
                << after.saturation;
            EXPECT_LE(after.contrast, before.contrast * 1.02) << part.name << ": brighter while disabled";
            break;
        case Part::Dims::notAtAll:
            EXPECT_LE(after.contrast, before.contrast * 1.02) << part.name << ": brighter while disabled";
            break;
        }
    }

    // Stopped again, the section looks as before.
    vm->stop();
    const QImage stopped = picture();
    for (const Part& part : areas) {
        EXPECT_NEAR(inkOf(stopped, part.area).contrast, inkOf(enabled, part.area).contrast, 0.01) << part.name;
    }
}

// The custom mode's "Browse..." is disabled while listening too; the style draws it, from the
// palette's disabled colours.
TEST_P(DisabledSoundModes, BrowseStaysReadableWhileListening)
{
    open(true);
    services->choice = {true, dir.path() / "res" / "Audio" / "pain"};
    vm->setSelectedMode(SoundPackType::custom);
    vm->selectCustomDirectory();
    settle();
    auto* browse = viewtest::button(window.get(), QStringLiteral("Browse..."));
    ASSERT_NE(browse, nullptr);
    const auto area = [&] {
        return browse->rect().adjusted(6, 6, -6, -6).translated(browse->mapTo(window.get(), QPoint(0, 0)));
    };
    const Ink before = inkOf(picture(), area());
    startListening();
    ASSERT_FALSE(browse->isEnabled());
    const Ink after = inkOf(picture(), area());
    std::cout << GetParam().name << " Browse...: " << before.contrast << " : 1 enabled, " << after.contrast
              << " : 1 disabled\n";
    EXPECT_GE(after.contrast, 3.0);
    EXPECT_LE(after.contrast, before.contrast * 0.85) << "not visibly dimmer";
    // Near-black (or near-white) text turns a plain grey, not a slightly lighter black.
    EXPECT_LE(after.contrast, theme::disabledContrastCeiling * 1.03) << "not plainly dimmer";
    // A new palette brings its own enabled colours, which the disabled ones follow.
    QApplication::setPalette(GetParam().palette() == theme::darkPalette() ? theme::lightPalette()
                                                                          : theme::darkPalette());
    EXPECT_GE(inkOf(picture(), area()).contrast, 3.0) << "after a change of palette";
}

INSTANTIATE_TEST_SUITE_P(Palettes, DisabledSoundModes,
                         ::testing::Values(PaletteCase{"light", &theme::lightPalette},
                                           PaletteCase{"dark", &theme::darkPalette},
                                           PaletteCase{"QtDefault", [] { return QPalette(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
