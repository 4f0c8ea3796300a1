/*
 * Checks the settings sheet against its view model: sliders and toggles write settings at once and
 * follow changes made elsewhere, value texts keep their format in any locale, and the About card
 * reads from the bundle. SettingsViewTest builds a SettingsView over the fixture's view model and
 * bundle in make(); tests change the view model before make() to set what the sheet shows first,
 * or after it to watch the sheet follow. Table-driven suites cover each slider and toggle by
 * title. The picture suites write PNGs through traytest::screenshotPath for a person to look at.
 */
#include "TrayFixture.h"

#include "support/EventLoop.h"
#include "views/SettingsView.h"
#include "views/SwitchButton.h"
#include "views/Widgets.h"

#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTextDocument>

#include <clocale>
#include <cmath>

namespace {

// One row of the slider table: the range and step the setting must declare, how many thumb stops
// it has, the texts shown at start, minimum and maximum, and read, which pulls the matching number
// out of the view model.
struct SliderCase {
    const char* title;
    const char* sliderLabel;
    double minimum;
    double maximum;
    double step;
    int positions;
    const char* initialText;
    const char* lowText;
    const char* highText;
    int probePosition; ///< a position inside the range
    double probeValue; ///< the value the view model holds there
    const char* probeText;
    double (*read)(const ThwackoViewModel&);
};

// Positions follow from range and step: (0.5 − 0.01) / 0.005 + 1 = 99, (3000 − 100) / 50 + 1 = 59
// and (2.0 − 0.5) / 0.1 + 1 = 16. The probes are one more step each: 0.01 + 58 × 0.005 = 0.3, 100
// + 1 × 50 = 150 and 0.5 + 8 × 0.1 = 1.3.
const SliderCase kSliderCases[] = {
    {"Sensitivity", "Min Amplitude", 0.01, 0.5, 0.005, 99, "0.050", "0.010", "0.500", 58, 0.3, "0.300",
     [](const ThwackoViewModel& vm) { return vm.minAmplitude(); }},
    {"Cooldown", "Cooldown", 100, 3000, 50, 59, "750ms", "100ms", "3000ms", 1, 150, "150ms",
     [](const ThwackoViewModel& vm) { return double(vm.cooldownMs()); }},
    {"Playback Speed", "Speed", 0.5, 2.0, 0.1, 16, "1.0x", "0.5x", "2.0x", 8, 1.3, "1.3x",
     [](const ThwackoViewModel& vm) { return vm.speedRatio(); }},
};

class SettingsViewTest : public traytest::ViewModelFixture {
protected:
    // The sheet was built from vm and bundle, so TearDown resets it before the base fixture tears
    // those down.
    std::unique_ptr<SettingsView> sheet;

    void make()
    {
        sheet = std::make_unique<SettingsView>(*vm, *bundle);
        sheet->show();
        // drain runs pending events so the shown sheet has laid out and taken its values before
        // the test reads them.
        drain();
    }
    void TearDown() override
    {
        sheet.reset();
        ViewModelFixture::TearDown();
    }
};

class SliderRows : public SettingsViewTest, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(SliderRows, HaveTheirRangeStepAndValueTextsAndWriteTheViewModelAsTheyMove)
{
    const SliderCase& row = GetParam();
    // The setting's own description is checked against the table first, before any view exists.
    const SliderSetting& setting = sliderSetting(QString::fromUtf8(row.title));
    EXPECT_EQ(setting.sliderLabel, QString::fromUtf8(row.sliderLabel));
    EXPECT_DOUBLE_EQ(setting.minimum(), row.minimum);
    EXPECT_DOUBLE_EQ(setting.maximum(), row.maximum);
    EXPECT_DOUBLE_EQ(setting.step(), row.step);
    EXPECT_EQ(setting.positions(), row.positions);

    make();
    QSlider* slider = sheet->slider(setting.title);
    QLabel* value = sheet->valueLabel(setting.title);
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(slider->accessibleName(), setting.sliderLabel);
    // The slider's range counts thumb stops, not values: minimum to maximum inclusive must give
    // exactly positions stops.
    EXPECT_EQ(slider->maximum() - slider->minimum() + 1, row.positions);
    EXPECT_EQ(value->text(), QString::fromUtf8(row.initialText));
    EXPECT_TRUE(slider->isEnabled());

    slider->setValue(slider->minimum());
    EXPECT_EQ(row.read(*vm), row.minimum); // exactly
    EXPECT_EQ(value->text(), QString::fromUtf8(row.lowText));
    slider->setValue(slider->maximum());
    EXPECT_EQ(row.read(*vm), row.maximum);
    EXPECT_EQ(value->text(), QString::fromUtf8(row.highText));
    slider->setValue(row.probePosition);
    // The probe is compared exactly too: 58 steps from 0.01 must yield 0.3 itself, with no trace
    // of summed rounding.
    EXPECT_EQ(row.read(*vm), row.probeValue);
    EXPECT_EQ(value->text(), QString::fromUtf8(row.probeText));

    // The keyboard moves one step at a time.
    slider->setFocus();
    // One arrow press moves one position, so Sensitivity goes from 0.3 to 0.305; DOUBLE_EQ is used
    // because probeValue + step is itself a rounded sum.
    traytest::key(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), row.probePosition + 1);
    EXPECT_DOUBLE_EQ(row.read(*vm), row.probeValue + row.step);
}

// Test names drop the spaces, so "Playback Speed" becomes PlaybackSpeed, since gtest accepts only
// letters, digits and underscores in parameter names.
INSTANTIATE_TEST_SUITE_P(Views, SliderRows, ::testing::ValuesIn(kSliderCases), [](const auto& info) {
    std::string name = info.param.title;
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name;
});

TEST(SliderSettings, EveryPositionIsAWholeNumberOfStepsAndReadsBackAsItsOwnText)
{
    // For each setting every position must give a value equal to the number its text spells once
    // "ms" and "x" are stripped, and that value must map back to the same position.
    for (const SliderSetting& setting : sliderSettings()) {
        for (int position = 0; position < setting.positions(); ++position) {
            const double value = setting.valueAt(position);
            // The value is the literal its text names: no drift from adding steps up.
            EXPECT_EQ(
                value,
                std::stod(setting.valueText(value).remove(QStringLiteral("ms")).remove(QLatin1Char('x')).toStdString()))
                << setting.title.toStdString() << " at " << position;
            EXPECT_EQ(setting.positionOf(value), position);
        }
        // Values far outside the range clamp to the first or last position, and NaN maps to
        // position 0.
        EXPECT_EQ(setting.positionOf(-1e9), 0);
        EXPECT_EQ(setting.positionOf(1e9), setting.positions() - 1);
        EXPECT_EQ(setting.positionOf(std::nan("")), 0);
    }
    // Spot checks: 0.5 + 5 × 0.1 = 1.0, 0.01 + 8 × 0.005 = 0.05 and 100 + 13 × 50 = 750, the same
    // values the slider table shows at start.
    EXPECT_EQ(sliderSetting(QStringLiteral("Playback Speed")).valueAt(5), 1.0);
    EXPECT_EQ(sliderSetting(QStringLiteral("Sensitivity")).valueAt(8), 0.05);
    EXPECT_EQ(sliderSetting(QStringLiteral("Cooldown")).valueAt(13), 750.0);
}

TEST_F(SettingsViewTest, ValueTextsUseAFullStopWhateverTheLocale)
{
    // Both the Qt default locale and the C numeric locale are switched, since either could turn
    // 0.125 into "0,125"; EXPECT does not return early, so both are restored even when a check
    // fails.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // setlocale with nullptr only asks for the current setting, and the result is copied because a
    // later setlocale call may overwrite that buffer.
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = numeric ? numeric : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // where the machine has it
    vm->setMinAmplitude(0.125);
    vm->setSpeedRatio(1.5);
    vm->setCooldownMs(2500);
    make();
    EXPECT_EQ(sheet->valueLabel(QStringLiteral("Sensitivity"))->text(), QStringLiteral("0.125"));
    EXPECT_EQ(sheet->valueLabel(QStringLiteral("Playback Speed"))->text(), QStringLiteral("1.5x"));
    EXPECT_EQ(sheet->valueLabel(QStringLiteral("Cooldown"))->text(), QStringLiteral("2500ms"));
    std::setlocale(LC_NUMERIC, saved.c_str());
    QLocale::setDefault(before);
}

TEST_F(SettingsViewTest, ShowsAValueOffTheStepsAsItIsAndTheNearestThumbPosition)
{
    // 0.0512 lies between position 8 (0.050) and 9 (0.055), nearer 8, and shows as "0.051"; 777 ms
    // is (777 − 100) / 50 = 13.54 steps, so the thumb goes to 14.
    vm->setMinAmplitude(0.0512);
    vm->setCooldownMs(777);
    make();
    EXPECT_EQ(sheet->valueLabel(QStringLiteral("Sensitivity"))->text(), QStringLiteral("0.051"));
    EXPECT_EQ(sheet->slider(QStringLiteral("Sensitivity"))->value(), 8);
    EXPECT_EQ(sheet->valueLabel(QStringLiteral("Cooldown"))->text(), QStringLiteral("777ms"));
    EXPECT_EQ(sheet->slider(QStringLiteral("Cooldown"))->value(), 14);
    EXPECT_EQ(vm->minAmplitude(), 0.0512) << "showing a value writes nothing";
    EXPECT_EQ(vm->cooldownMs(), 777);
}

struct ToggleCase {
    const char* title;
    bool initial;
    bool (*read)(const ThwackoViewModel&);
};

// initial is the view model's starting value for each switch; the test checks both the button and
// the view model against it.
const ToggleCase kToggleCases[] = {
    {"Volume Scaling", false, [](const ThwackoViewModel& vm) { return vm.volumeScaling(); }},
    {"Fast Mode", false, [](const ThwackoViewModel& vm) { return vm.fastMode(); }},
    {"Log mounts & unmounts", true, [](const ThwackoViewModel& vm) { return vm.usbVolumeMonitoring(); }},
    {"Log AC & charging", true, [](const ThwackoViewModel& vm) { return vm.powerMonitoring(); }},
    {"Play sound on charger & battery", true, [](const ThwackoViewModel& vm) { return vm.powerEventSounds(); }},
    {"Detect lid open & close", true, [](const ThwackoViewModel& vm) { return vm.lidCreakMonitoring(); }},
    {"Play wooden-door creak", true, [](const ThwackoViewModel& vm) { return vm.lidCreakSounds(); }},
};

class ToggleRows : public SettingsViewTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleRows, FlipTheirSettingAtOnceAndFollowTheViewModel)
{
    make();
    SwitchButton* button = sheet->toggle(QString::fromUtf8(GetParam().title));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), QString::fromUtf8(GetParam().title));
    EXPECT_EQ(button->isChecked(), GetParam().initial);
    EXPECT_EQ(GetParam().read(*vm), GetParam().initial);

    // A click and then a Space press each flip the setting, so after both it is back at its
    // initial value.
    traytest::click(button);
    EXPECT_EQ(GetParam().read(*vm), !GetParam().initial);
    EXPECT_EQ(button->isChecked(), !GetParam().initial);
    button->setFocus();
    traytest::key(button, Qt::Key_Space);
    EXPECT_EQ(GetParam().read(*vm), GetParam().initial);

    // A change made elsewhere shows here.
    toggleSetting(QString::fromUtf8(GetParam().title)).write(*vm, !GetParam().initial);
    drain();
    EXPECT_EQ(button->isChecked(), !GetParam().initial);
}

// The name keeps only letters and digits, so "Log mounts & unmounts" becomes Logmountsunmounts;
// the cast to unsigned char keeps std::isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Views, ToggleRows, ::testing::ValuesIn(kToggleCases), [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.title)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        }
    }
    return name;
});

TEST_F(SettingsViewTest, TheMonitoringSwitchesStartAndStopTheMonitors)
{
    make();
    workspace->values["/media/stick"] = {true, true, "STICK"};
    // Before any switch moves, one live power change source and one lid read show the monitors are
    // running.
    EXPECT_EQ(powerSources->liveChangeSources(), 1);
    EXPECT_EQ(lid->reads, 1);

    traytest::click(sheet->toggle(QStringLiteral("Log mounts & unmounts")));
    traytest::click(sheet->toggle(QStringLiteral("Log AC & charging")));
    traytest::click(sheet->toggle(QStringLiteral("Detect lid open & close")));
    // With all three switched off the power source count drops to 0, and a mount posted now must
    // leave the USB log empty.
    EXPECT_EQ(powerSources->liveChangeSources(), 0);
    workspace->post("/media/stick", true);
    drain();
    EXPECT_TRUE(vm->usbVolumeEvents().empty());

    traytest::click(sheet->toggle(QStringLiteral("Log mounts & unmounts")));
    traytest::click(sheet->toggle(QStringLiteral("Log AC & charging")));
    traytest::click(sheet->toggle(QStringLiteral("Detect lid open & close")));
    EXPECT_EQ(powerSources->liveChangeSources(), 1);
    // Switching lid detection back on reads the lid again, taking the count to 2.
    EXPECT_EQ(lid->reads, 2) << "a fresh baseline";
    workspace->post("/media/stick", false);
    drain();
    // The unmount posted after the switch is back on is logged as the one USB event.
    EXPECT_EQ(vm->usbVolumeEvents().size(), 1u);
}

TEST_F(SettingsViewTest, TheFastModePresetBoundsTheValuesInForceAndChangesNoSetting)
{
    make();
    vm->setCooldownMs(100);
    vm->setMinAmplitude(0.3);
    traytest::click(sheet->toggle(QStringLiteral("Fast Mode")));
    EXPECT_TRUE(vm->fastMode());
    // With Fast Mode on the cooldown in force rises from 0.1 s to 0.35 s and the amplitude in
    // force drops from 0.3 to 0.18, while the stored settings and their labels keep 100 ms and
    // 0.300.
    EXPECT_DOUBLE_EQ(vm->effectiveCooldown(), 0.35);
    EXPECT_DOUBLE_EQ(vm->effectiveMinAmplitude(), 0.18);
    EXPECT_DOUBLE_EQ(vm->effectivePollInterval(), 0.004);
    EXPECT_EQ(vm->cooldownMs(), 100);
    EXPECT_EQ(vm->minAmplitude(), 0.3);
    drain();
    EXPECT_EQ(sheet->valueLabel(QStringLiteral("Sensitivity"))->text(), QStringLiteral("0.300"));
    EXPECT_EQ(sheet->valueLabel(QStringLiteral("Cooldown"))->text(), QStringLiteral("100ms"));
    traytest::click(sheet->toggle(QStringLiteral("Fast Mode")));
    EXPECT_DOUBLE_EQ(vm->effectiveCooldown(), 0.1);
    EXPECT_DOUBLE_EQ(vm->effectiveMinAmplitude(), 0.3);
    EXPECT_DOUBLE_EQ(vm->effectivePollInterval(), 0.01);
}

TEST_F(SettingsViewTest, CardsComeInOrderUnderAFixedHeader)
{
    make();
    EXPECT_EQ(sheet->cardTitles(),
              (QStringList{"Detection", "Audio", "Preset", "USB volumes", "Power & charging", "Lid creak", "About"}));
    // The sheet is 420 × 720 and its cards are taller, so it scrolls; the close button's position
    // must not move when scrolled to the end, which keeps the header out of the scrolled area.
    EXPECT_EQ(sheet->size(), QSize(420, 720));
    QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the cards are taller than the sheet";
    const QPoint headerAt = sheet->closeButton()->mapTo(sheet.get(), QPoint());
    bar->setValue(bar->maximum());
    drain();
    EXPECT_EQ(sheet->closeButton()->mapTo(sheet.get(), QPoint()), headerAt);
    EXPECT_TRUE(sheet->closeButton()->isVisible());
}

TEST_F(SettingsViewTest, ClosingKeepsEveryValueAndTellsThePresenterOnce)
{
    // A plain QWidget serves as the parent window; present shows the sheet window-modal over it
    // and calls the callback when it goes.
    QWidget window;
    window.resize(720, 520);
    window.show();
    int dismissed = 0;
    QPointer<SettingsView> shown = SettingsView::present(&window, *vm, [&dismissed] { ++dismissed; });
    drain();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    // Position 15 is 0.5 + 15 × 0.1 = 2.0, checked after closing to show the value outlives the
    // sheet.
    shown->slider(QStringLiteral("Playback Speed"))->setValue(15);
    traytest::click(shown->closeButton());
    // waitUntilGone pumps events until the QPointer is null, that is, until the sheet has been
    // deleted.
    EXPECT_TRUE(traytest::waitUntilGone([&] { return shown.isNull(); })) << "the sheet goes away";
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(vm->speedRatio(), 2.0);

    // A second sheet over the same window shows "2.0x" from the view model, and closing it with
    // Escape takes the count to 2, one call per close.
    shown = SettingsView::present(&window, *vm, [&dismissed] { ++dismissed; });
    drain();
    EXPECT_EQ(shown->valueLabel(QStringLiteral("Playback Speed"))->text(), QStringLiteral("2.0x"));
    traytest::key(shown.data(), Qt::Key_Escape);
    EXPECT_TRUE(traytest::waitUntilGone([&] { return shown.isNull(); }));
    EXPECT_EQ(dismissed, 2);
}

TEST_F(SettingsViewTest, EveryControlStaysUsableWhileListening)
{
    startListening();
    make();
    for (const SliderSetting& setting : sliderSettings()) {
        EXPECT_TRUE(sheet->slider(setting.title)->isEnabled());
    }
    for (const ToggleSetting& setting : toggleSettings()) {
        EXPECT_TRUE(sheet->toggle(setting.title)->isEnabled());
    }
    // Position 0 of Cooldown is 100 ms; the view model takes it while still running.
    sheet->slider(QStringLiteral("Cooldown"))->setValue(0);
    EXPECT_EQ(vm->cooldownMs(), 100);
    EXPECT_TRUE(vm->isRunning()) << "no control restarts listening";
}

TEST_F(SettingsViewTest, AboutRowsComeFromTheInformationDictionary)
{
    // aboutRows gives three rows in the order Version, Platform, Sensor, each read from the
    // bundle.
    const auto rows = SettingsView::aboutRows(*bundle);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].label, QStringLiteral("Version"));
    EXPECT_EQ(rows[0].value, QStringLiteral("2.3.4"));
    EXPECT_EQ(rows[1].label, QStringLiteral("Platform"));
    EXPECT_EQ(rows[1].value, QStringLiteral("Linux (test)"));
    EXPECT_EQ(rows[2].label, QStringLiteral("Sensor"));
    EXPECT_EQ(rows[2].value, QStringLiteral("Test sensor"));
    make();
    EXPECT_EQ(sheet->findChild<widgets::TextLabel*>(QStringLiteral("info.Version"))->text(), QStringLiteral("2.3.4"));
    EXPECT_EQ(SettingsView::credits().size(), 2);

    // Without the entries the rows still say something true.
    const foundation::Bundle bare(std::nullopt, "/nowhere");
    const auto fallback = SettingsView::aboutRows(bare);
    EXPECT_EQ(fallback[0].value, QStringLiteral("1.0"));
    EXPECT_FALSE(fallback[1].value.isEmpty());
    EXPECT_FALSE(fallback[2].value.isEmpty());

    // The shipped Info.plist names the running platform.
    const foundation::Bundle shipped(std::filesystem::path(std::getenv("THWACKO_RESOURCE_DIR")), "/opt/thwacko");
    const auto real = SettingsView::aboutRows(shipped);
    EXPECT_EQ(real[0].value, QStringLiteral("1.0.0"));
    EXPECT_EQ(real[1].value, QStringLiteral("Linux"));
}

// The Sensor row names the laptop's sensor only when it is the one read.
TEST_F(SettingsViewTest, TheSensorRowNamesARecordingThatStandsIn)
{
    using Kind = ThwackoViewModel::SensorSource::Kind;
    // Each case pairs a sensor source with its Sensor row text: built in shows the bundle's sensor
    // name, a recording with a path shows "Recorded sensor" with the file name in parentheses, a
    // recording without one shows just "Recorded sensor", and none shows "None".
    const std::pair<ThwackoViewModel::SensorSource, const char*> cases[] = {
        {{Kind::builtIn, {}}, "Test sensor"},
        {{Kind::recording, "/home/someone/Recordings/desk knocks.replay"}, "Recorded sensor (desk knocks.replay)"},
        {{Kind::recording, {}}, "Recorded sensor"},
        {{Kind::none, {}}, "None"},
    };
    for (const auto& [source, shown] : cases) {
        // The second argument of aboutRows sets the source; index 2 is the Sensor row, as the test
        // above checks.
        EXPECT_EQ(SettingsView::aboutRows(*bundle, source)[2].value, QString::fromUtf8(shown)) << shown;
    }
}

// The sheet scrolled from top to bottom, with Fast Mode off and on, in both palettes.
struct PictureCase {
    const char* name;
    QPalette (*palette)();
    bool fastMode;
};

// Four cases cross the two palettes with Fast Mode off and on.
const PictureCase kPictureCases[] = {
    {"light", &theme::lightPalette, false},
    {"dark", &theme::darkPalette, false},
    {"light_fastmode", &theme::lightPalette, true},
    {"dark_fastmode", &theme::darkPalette, true},
};

class SheetPictures : public SettingsViewTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(SheetPictures, ScrolledTopToBottom)
{
    // The palette is set before make, so the sheet is built in it.
    QApplication::setPalette(GetParam().palette());
    vm->setFastMode(GetParam().fastMode);
    make();
    QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
    // For example a maximum of 500 and a page step of 300 gives pages = 2: pictures at 0, 300 and
    // min(500, 600) = 500, then the loop stops; std::max keeps a page step of 0 from dividing by
    // zero.
    const int pages = bar->maximum() / std::max(1, bar->pageStep()) + 1;
    for (int page = 0; page <= pages; ++page) {
        bar->setValue(std::min(bar->maximum(), page * bar->pageStep()));
        drain();
        ASSERT_TRUE(sheet->grab().save(
            traytest::screenshotPath(QStringLiteral("settings-%1-%2").arg(GetParam().name).arg(page))));
        // The loop stops as soon as the bar sits at its maximum, so the last page is never saved
        // twice.
        if (bar->value() == bar->maximum()) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Views, SheetPictures, ::testing::ValuesIn(kPictureCases),
                         [](const auto& info) { return std::string(info.param.name); });

class AboutPictures : public SettingsViewTest, public ::testing::WithParamInterface<traytest::PaletteCase> {};

// The About card while a recording with a long name stands in for the sensor.
TEST_P(AboutPictures, WithARecordingStandingIn)
{
    QApplication::setPalette(GetParam().palette());
    // A fresh view model is built with a recording as its sensor source, replacing vm before make
    // so the sheet reads that source.
    ThwackoViewModel::Dependencies deps = services->dependencies();
    deps.sensorSource = {ThwackoViewModel::SensorSource::Kind::recording,
                         "/home/someone/Recordings/desk knocks, second try.replay"};
    vm = std::make_unique<ThwackoViewModel>(std::move(deps));
    make();
    QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    drain();
    const auto* row = sheet->findChild<widgets::TextLabel*>(QStringLiteral("info.Sensor"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), QStringLiteral("Recorded sensor (desk knocks, second try.replay)"));
    // The tooltip is parsed as HTML, so its plain text can be compared with the row's full text.
    QTextDocument tip;
    tip.setHtml(row->toolTip());
    EXPECT_EQ(tip.toPlainText(), row->text()); // the whole name, where the row cuts it
    EXPECT_TRUE(row->isVisible());
    // The name does not widen the sheet: the card stays inside the column.
    EXPECT_EQ(sheet->width(), SettingsView::sheetWidth);
    QWidget* card = sheet->findChild<QWidget*>(QStringLiteral("card.About"));
    ASSERT_NE(card, nullptr);
    QWidget* viewport = sheet->scrollArea()->viewport();
    // The card's right edge stays at least 24 px inside the viewport and the row's at least 16 px
    // inside the card, so the long name pushes neither outward.
    EXPECT_LE(card->mapTo(viewport, QPoint(card->width() - 1, 0)).x(), viewport->width() - 24);
    EXPECT_LE(row->mapTo(card, QPoint(row->width(), 0)).x(), card->width() - 16);
    ASSERT_TRUE(sheet->grab().save(
        traytest::screenshotPath(QStringLiteral("settings-about-recording-%1").arg(GetParam().name))));
}

// Runs once per palette in traytest::kPalettes, each named after its case.
INSTANTIATE_TEST_SUITE_P(Views, AboutPictures, ::testing::ValuesIn(traytest::kPalettes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
