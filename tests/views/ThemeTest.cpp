/*
 * Checks the theme's colours, dark detection and text formats. Each named colour is checked
 * against a contrast floor on the window and control backgrounds of the light and dark palettes,
 * and again in the disabled colour group, which must dim it within the theme's floor and ceiling.
 * Number formats are built while a German default locale is set and must still use a full stop and
 * no grouping, and the time of day must follow each locale's short form without seconds. Each test
 * that changes the default locale puts back the one it found.
 */
#include "views/Theme.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QPalette>

#include <cmath>

namespace {

using theme::SystemColor;

/// The contrast ratio of `foreground` drawn over `background`, as the web's guidelines define it.
double contrast(QColor foreground, const QColor& background)
{
    // The foreground is blended over the background by its alpha, so a translucent colour is
    // judged as it looks; the background's own alpha is ignored, and an opaque foreground (a = 1)
    // stays as it is.
    const double a = foreground.alphaF();
    foreground = QColor::fromRgbF(float(foreground.redF() * a + background.redF() * (1 - a)),
                                  float(foreground.greenF() * a + background.greenF() * (1 - a)),
                                  float(foreground.blueF() * a + background.blueF() * (1 - a)));
    auto luminance = [](const QColor& c) {
        // Each channel is linearised (values at or below 0.03928 scale linearly, the rest by a 2.4
        // power), then weighted to a luminance between 0 and 1.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double l1 = luminance(foreground);
    const double l2 = luminance(background);
    // The lighter luminance goes on top, so the order of the arguments does not matter; black on
    // white gives (1 + 0.05) / (0 + 0.05) = 21, and any colour on itself gives 1.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

struct ContrastCase {
    const char* name;
    SystemColor color;
    // The least ratio allowed on every ground in both palettes.
    double least;
};

const ContrastCase kContrastCases[] = {
    {"Red", SystemColor::red, 3.0},
    {"Orange", SystemColor::orange, 3.0},
    {"Yellow", SystemColor::yellow, 2.6},
    {"Green", SystemColor::green, 3.0},
    {"Blue", SystemColor::blue, 3.0},
    {"Cyan", SystemColor::cyan, 3.0},
    {"Purple", SystemColor::purple, 3.0},
    {"Pink", SystemColor::pink, 3.0},
    {"Gray", SystemColor::gray, 2.7},
    {"Primary", SystemColor::primary, 10.0},
    {"Secondary", SystemColor::secondary, 4.0},
    {"Tertiary", SystemColor::tertiary, 3.0},
    {"Quaternary", SystemColor::quaternary, 2.0},
};

class ReadableColour : public ::testing::TestWithParam<ContrastCase> {};

TEST_P(ReadableColour, OnTheWindowAndControlBackgroundsOfBothPalettes)
{
    for (const auto& [name, palette] :
         {std::pair{"light", theme::lightPalette()}, std::pair{"dark", theme::darkPalette()}}) {
        for (SystemColor ground : {SystemColor::windowBackground, SystemColor::controlBackground}) {
            // Two palettes by two grounds: four checks per colour, each failure naming its palette
            // and the ground's enum value.
            const double ratio = contrast(theme::color(GetParam().color, palette), theme::color(ground, palette));
            EXPECT_GE(ratio, GetParam().least) << name << " palette, ground " << int(ground);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, ReadableColour, ::testing::ValuesIn(kContrastCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Disabled, every colour reads dimmer than enabled but still at 3 : 1, in both palettes: strong
// text falls to 4.5 : 1 at most, weaker colours by a third down to 3.3 : 1, and those below that
// already keep their look.
TEST_P(ReadableColour, DisabledDimmerButStillReadable)
{
    for (const auto& [name, palette] :
         {std::pair{"light", theme::lightPalette()}, std::pair{"dark", theme::darkPalette()}}) {
        QPalette disabled = palette;
        // Only the copy's current group becomes Disabled, while `window` below still comes from
        // the enabled palette, so both ratios are measured against the same ground.
        disabled.setCurrentColorGroup(QPalette::Disabled);
        const QColor window = theme::color(SystemColor::windowBackground, palette);
        const double enabled = contrast(theme::color(GetParam().color, palette), window);
        const double ratio = contrast(theme::color(GetParam().color, disabled), window);
        SCOPED_TRACE(std::string(name) + " palette: " + std::to_string(enabled) + " : 1 enabled, " +
                     std::to_string(ratio) + " : 1 disabled");
        // No disabled colour may exceed the ceiling, with 0.05 of slack for rounding.
        EXPECT_LE(ratio, theme::disabledContrastCeiling + 0.05);
        if (enabled >= theme::disabledContrast) {
            EXPECT_GE(ratio, theme::disabledContrast - 0.05);
            // Colours that start above the floor must drop by at least 15% or end within 0.05 of
            // the floor; with a floor of 3, an enabled 6.0 allows at most 5.1, and an enabled 3.2
            // allows max(2.72, 3.05) = 3.05.
            EXPECT_LE(ratio, std::max(enabled * 0.85, theme::disabledContrast + 0.05));
        } else {
            // Colours already under the floor keep their enabled contrast, within 0.05.
            EXPECT_NEAR(ratio, enabled, 0.05);
        }
    }
}

TEST(Theme, TellsDarkFromLight)
{
    EXPECT_FALSE(theme::isDark(theme::lightPalette()));
    EXPECT_TRUE(theme::isDark(theme::darkPalette()));
}

struct FormatCase {
    const char* name;
    // The formatted text, made when the table is built rather than inside the test.
    QString shown;
    const char* expected;
};

class NumberFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NumberFormat, UsesAFullStopAndNoGroupingWhateverTheLocale)
{
    EXPECT_EQ(GetParam().shown, QString::fromLatin1(GetParam().expected));
}

// Built while a German locale is the default, which writes 1.234,5.
const FormatCase* formatCases()
{
    // The static builds the table once; the default locale is saved, set to German for the
    // formatting calls, then put back, so a formatter that followed the default locale would write
    // "1,2346g" instead of "1.2346g".
    static const std::vector<FormatCase> cases = [] {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        std::vector<FormatCase> made{
            {"AmplitudeRounds", theme::amplitude(1.23456), "1.2346g"},
            {"AmplitudeZero", theme::amplitude(0.0), "0.0000g"},
            {"AmplitudeSmall", theme::amplitude(0.05), "0.0500g"},
            {"AmplitudeLong", theme::amplitude(0.12345678), "0.1235g"},
            {"ThreeDecimals", theme::fixed(0.3, 3), "0.300"},
            {"Ratio", theme::ratio(1.5), "1.5x"},
            {"RatioRounds", theme::ratio(0.75), "0.8x"},
            {"CountWithoutGrouping", theme::count(1234567), "1234567"},
            {"CountZero", theme::count(0), "0"},
        };
        QLocale::setDefault(before);
        return made;
    }();
    // The static vector outlives every caller, so the pointer and the range built from it stay
    // valid.
    return cases.data();
}

// The 9 must equal the number of rows in `made`; both calls return the same pointer because the
// table is built only once.
INSTANTIATE_TEST_SUITE_P(German, NumberFormat, ::testing::ValuesIn(formatCases(), formatCases() + 9),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
    const char* name;
    QLocale locale;
    const char* shown; // 09:05:07 local time
};

class TimeOfDay : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeOfDay, ShowsHoursAndMinutesInTheLocaleWithoutSeconds)
{
    const QLocale before;
    QLocale::setDefault(GetParam().locale);
    // The time is built in local time, so whatever the machine's zone, converting to seconds and
    // back gives 09:05:07 again.
    const QDateTime when(QDate(2024, 3, 5), QTime(9, 5, 7));
    // The 7 seconds must not appear in any of the expected texts.
    EXPECT_EQ(theme::timeOfDay(foundation::Date(double(when.toSecsSinceEpoch()))), QString::fromUtf8(GetParam().shown));
    QLocale::setDefault(before);
}

INSTANTIATE_TEST_SUITE_P(Locales, TimeOfDay,
                         ::testing::Values(TimeCase{"C", QLocale::c(), "09:05"},
                                           TimeCase{"English_US", QLocale("en_US"), "9:05 AM"},
                                           TimeCase{"German", QLocale("de_DE"), "09:05"},
                                           TimeCase{"Finnish", QLocale("fi_FI"), "9.05"},
                                           TimeCase{"Bulgarian", QLocale("bg_BG"), "9:05 ч."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Theme, TheTimeOfDayHasNoDate)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // 2023-11-14 22:13:20 UTC, shown in local time: hours and minutes only.
    const QString shown = theme::timeOfDay(foundation::Date(1.7e9));
    // The expected text comes from the same instant in local time, so the test holds in any time
    // zone; 22:13 UTC on 14 November is still 2023 in every zone, so the year check below does not
    // depend on the zone either.
    EXPECT_EQ(shown, QLocale().toString(QDateTime::fromSecsSinceEpoch(1700000000).time(), QLocale::ShortFormat));
    EXPECT_FALSE(shown.contains(QStringLiteral("2023")));
    QLocale::setDefault(before);
}

} // namespace
