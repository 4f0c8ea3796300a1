// Pictures of every screen in a light and a dark palette, written as PNG files into the build
// folder (screenshots/) for a person to look at. Each case also checks that the picture is not
// blank.
#include "ViewsFixture.h"

#include "platform/foundation/Printable.h"
#include "support/LogCapture.h"
#include "views/AppWindow.h"
#include "views/ContentView.h"
#include "views/OnboardingView.h"
#include "views/SettingsSheetPresenter.h"
#include "views/SettingsView.h"
#include "views/Symbols.h"
#include "views/Theme.h"

#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <iostream>
#include <set>

namespace {

using viewtest::ViewsTest;

// One parameter of the Screenshots suite: name goes into both the test name and every picture's
// name, and palette is a function called in SetUp, so each test gets a freshly built QPalette.
struct PaletteCase {
    const char* name;
    QPalette (*palette)();
};

// Each test opens the window through the fixture, drives the view model into one state, then calls
// shoot, which saves a PNG named after the state, the palette and the scale, and checks that the
// grab is not blank.
class Screenshots : public viewtest::WindowTest, public ::testing::WithParamInterface<PaletteCase> {
protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        // The palette is set for the whole application before any test opens a window, so widgets
        // made by open() use it from their first paint.
        QApplication::setPalette(GetParam().palette());
        // QDir::mkpath also succeeds when the folder already exists, so every test can call it
        // whatever order the tests run in.
        QDir().mkpath(THWACKO_SCREENSHOT_DIR);
    }
    void TearDown() override
    {
        window.reset(); // before the palette changes back
        // A default-constructed QPalette puts back the application default, so the next test,
        // which may use the other palette, starts from a neutral state.
        QApplication::setPalette(QPalette());
        WindowTest::TearDown();
    }

    // The one-argument form grabs the main window; the other takes any widget, such as the
    // settings sheet or a tooltip window.
    void shoot(const std::string& name) { shoot(name, window.get()); }
    void shoot(const std::string& name, QWidget* shown)
    {
        // settle lets pending events run and repaint paints at once, so the grab shows the state
        // after the last change rather than an older frame.
        settle();
        shown->repaint();
        const QImage image = shown->grab().toImage();
        // A run at a scale factor of 2 (the Screenshots2x test) keeps its pictures apart.
        const std::string scale = shown->devicePixelRatioF() > 1 ? "-2x" : "";
        // For example "main-stopped" in the dark palette at scale 1 is saved as
        // main-stopped-dark.png in the screenshot folder.
        const std::string file =
            std::string(THWACKO_SCREENSHOT_DIR) + "/" + name + "-" + GetParam().name + scale + ".png";
        // ASSERT_TRUE inside a helper returns only from shoot, so a failed save skips the blank
        // check but the test body carries on.
        ASSERT_TRUE(image.save(QString::fromStdString(file))) << file;
        // The blank check samples every seventh pixel both ways and counts distinct colours: a
        // 720×520 grab at scale 1 gives 103 × 75 = 7725 samples, and more than 20 distinct values
        // means real content was drawn.
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 20u) << name << " looks blank";
    }
};

TEST_P(Screenshots, MainWindowStoppedWithNoEvents)
{
    // In these tests open(true) leads to the main window and open(false) to onboarding, as the
    // sizes checked here and in the onboarding cases show.
    open(true);
    EXPECT_EQ(window->size(), QSize(720, 520));
    shoot("main-stopped");
}

TEST_P(Screenshots, MainWindowListeningWithSlaps)
{
    open(true);
    startListening();
    // Each pair is a strength and a width passed to knock; strengths run from 0.06 to 4.0 so the
    // event list holds a mix of entries.
    const std::pair<double, int> knocks[] = {{0.08, 1}, {2.5, 6},  {0.3, 1}, {1.2, 4}, {0.06, 1}, {4.0, 8},
                                             {0.5, 2},  {0.15, 1}, {3.0, 5}, {0.9, 3}, {0.1, 1},  {1.8, 1}};
    for (const auto& [strength, width] : knocks) {
        knock(strength, width);
    }
    // The set drops duplicates, so the printed count is the number of distinct severities the
    // knocks produced.
    std::set<std::string> severities;
    for (const auto& event : vm->slapEvents()) {
        severities.insert(event.severity());
    }
    std::cout << vm->totalSlaps() << " slaps of " << severities.size() << " severities\n";
    shoot("main-listening");
}

TEST_P(Screenshots, MainWindowPaused)
{
    open(true);
    startListening();
    knock(1.5);
    // The knock comes before the pause, so the paused window is shot with one event already in its
    // list.
    vm->togglePause();
    shoot("main-paused");
}

TEST_P(Screenshots, MainWindowSensorError)
{
    // With the sensor's services cleared there is no sensor to open, so start leaves the window in
    // the error state that is shot.
    sensor().services.clear();
    open(true);
    vm->start();
    settle();
    shoot("main-sensor-error");
}

TEST_P(Screenshots, MainWindowRecordingThatCannotBeRead)
{
    sensor().services.clear();
    // The path and reason given here come back in the error message checked below, as "Cannot read
    // the sensor recording <path>: <reason>".
    sensor().problem =
        hid::RecordingProblem{"/home/someone/Recordings/desk knocks, second try.replay", "file is empty"};
    open(true);
    vm->start();
    settle();
    EXPECT_EQ(
        vm->errorMessage(),
        "Cannot read the sensor recording /home/someone/Recordings/desk knocks, second try.replay: file is empty");
    shoot("main-recording-error");
}

TEST_P(Screenshots, MainWindowSoundErrorWhileListening)
{
    open(true);
    startListening();
    knock(1.5);
    // The audio error is reported while listening; the status check shows the error does not
    // replace "Listening for slaps...", so both appear in the picture.
    services->audio->report(
        "cannot decode /home/someone/Music/Sound effects/a clip with a long name.mp3: no audio data");
    settle();
    EXPECT_EQ(vm->statusMessage(), "Listening for slaps...");
    shoot("main-sound-error");
}

TEST_P(Screenshots, MainWindowCustomFolderThatCannotBeRead)
{
    open(true);
    // The chosen folder is a path outside the test's temporary tree, so the custom mode starts
    // with a folder it cannot read.
    services->choice = {true, std::filesystem::path("/media/someone/USB stick/Sound effects/slaps")};
    vm->setSelectedMode(SoundPackType::custom);
    vm->selectCustomDirectory();
    {
        // The capture lives only in this block, so it covers the lines logged under
        // "thwacko.audio" during start and nothing after.
        const testsupport::LogCapture packLine("thwacko.audio");
        vm->start();
    }
    shoot("main-unreadable-folder");
}

// Hostile names from outside: a folder and a clip with a newline in their names, and a message
// naming a clip that looks like markup, with its tooltip shown as it stands.
TEST_P(Screenshots, MainWindowNamesFromOutside)
{
    // dir.mkdir returns the folder's path, used below as the chosen folder; the empty clip gives
    // the folder one entry whose name also holds a newline.
    const std::filesystem::path folder = dir.mkdir("My\nClips");
    dir.write("My\nClips/new\nline.mp3", "");
    open(true);
    services->choice = {true, folder};
    vm->setSelectedMode(SoundPackType::custom);
    vm->selectCustomDirectory();
    startListening();
    knock(1.5);
    // The path goes through foundation::printable before joining the message, and the error label
    // is later matched on exactly "Audio playback error: " plus this message.
    const std::string message =
        "cannot decode " + foundation::printable(folder) + "/<h1>BIG <font color=red>RED.mp3: no audio data";
    services->audio->report(message);
    settle();
    // One knock must give exactly one slap event, so the pictures are only taken when the odd
    // names did not disturb detection.
    ASSERT_EQ(vm->slapEvents().size(), 1u);
    shoot("main-names-from-outside");

    widgets::TextLabel* error = nullptr;
    // The loop keeps the last visible label whose text matches in full, so a hidden label with the
    // same text is never picked.
    for (auto* label : window->findChildren<widgets::TextLabel*>()) {
        if (label->isVisible() && label->text() == QString::fromStdString("Audio playback error: " + message)) {
            error = label;
        }
    }
    ASSERT_NE(error, nullptr);
    // A synthetic ToolTip event at (4, 4) inside the label, with the matching global position,
    // asks the label for its tooltip without moving the mouse.
    QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), error->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(error, &hover);
    QWidget* tip = nullptr;
    // Qt puts a tooltip in a top-level widget named "qtooltip_label"; events are pumped until a
    // visible one exists, and that window is grabbed on its own.
    ASSERT_TRUE(testsupport::pumpUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) {
                tip = top;
            }
        }
        return tip != nullptr;
    }));
    shoot("main-names-from-outside-tooltip", tip);
    // Hiding the tip keeps it from lingering on screen into later tests.
    tip->hide();
}

TEST_P(Screenshots, MainWindowCustomModeWithALongFolder)
{
    open(true);
    // A path with non-ASCII letters, far wider than the 720 px window, shows how the folder row
    // copes with both.
    services->choice = {true,
                        std::filesystem::path("/home/someone/Music/Sound effects/Ünïcödé clips/very long folder name "
                                              "that goes on and on/and a little further/slaps")};
    vm->setSelectedMode(SoundPackType::custom);
    vm->selectCustomDirectory();
    shoot("main-custom-folder");
}

// Listening in the custom mode: the mode selector and "Browse..." are disabled.
TEST_P(Screenshots, MainWindowCustomModeListening)
{
    open(true);
    services->choice = {true, dir.path() / "res" / "Audio" / "pain"};
    vm->setSelectedMode(SoundPackType::custom);
    vm->selectCustomDirectory();
    startListening();
    EXPECT_EQ(vm->statusMessage(), "Listening for slaps...");
    shoot("main-custom-listening");
}

TEST_P(Screenshots, SettingsSheetScrolledToItsEnd)
{
    open(true);
    // The presenter exists before setShowSettings(true), so it can react to that change and put up
    // the sheet that findChild then finds.
    new SettingsSheetPresenter(*window, *vm);
    window->contentView()->setShowSettings(true);
    settle();
    auto* sheet = window->findChild<SettingsView*>();
    ASSERT_NE(sheet, nullptr);
    shoot("settings-top", sheet);
    // Scrolling to the bar's maximum brings the last cards into view for the second picture.
    sheet->scrollArea()->verticalScrollBar()->setValue(sheet->scrollArea()->verticalScrollBar()->maximum());
    shoot("settings-end", sheet);
    // The sheet is dismissed and settled before TearDown destroys the window.
    sheet->dismiss();
    settle();
}

TEST_P(Screenshots, UsbTabWithEvents)
{
    open(true);
    // Three changes, the first and last on the same volume with a differing first flag, and one
    // with a long name, fill the USB tab with varied rows.
    volumeChange("/media/someone/BACKUP", "BACKUP", true, true);
    volumeChange("/media/someone/A volume with a rather long name indeed", "A volume with a rather long name indeed",
                 true, false);
    volumeChange("/media/someone/BACKUP", "BACKUP", false, true);
    window->contentView()->setEventLogTab(EventLogTab::usbVolumes);
    shoot("main-usb-tab");
}

TEST_P(Screenshots, PowerTabWithEvents)
{
    open(true);
    // Two power changes with opposite flags give the power tab two differing rows.
    powerChange(true, true, 42);
    powerChange(false, false, 41);
    window->contentView()->setEventLogTab(EventLogTab::power);
    shoot("main-power-tab");
}

TEST_P(Screenshots, PowerTabWithMonitoringOff)
{
    open(true);
    // With power monitoring off, the power tab is shot in its off state rather than with rows.
    vm->setPowerMonitoring(false);
    window->contentView()->setEventLogTab(EventLogTab::power);
    shoot("main-power-off");
}

TEST_P(Screenshots, OnboardingChecking)
{
    open(false);
    EXPECT_EQ(window->size(), QSize(440, 640));
    shoot("onboarding-checking");
}

TEST_P(Screenshots, OnboardingWaitingForTheSlap)
{
    open(false);
    // Shooting waits until the onboarding view is waiting for a slap; shooting earlier would catch
    // the checking step instead.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return window->onboardingView()->waitingForSlap(); }));
    shoot("onboarding-waiting");
}

TEST_P(Screenshots, OnboardingAfterTheSlap)
{
    open(false);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return window->onboardingView()->waitingForSlap(); }));
    // The knock is sent only once the view waits for it, and the picture only once it reports a
    // slap detected.
    knock(1.5);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return window->onboardingView()->slapDetected(); }));
    shoot("onboarding-slapped");
}

TEST_P(Screenshots, OnboardingWithoutASensor)
{
    sensor().services.clear();
    open(false);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return window->onboardingView()->sensorCheckDone(); }));
    shoot("onboarding-no-sensor");
}

TEST_P(Screenshots, OnboardingWithAnUnreadableRecording)
{
    sensor().services.clear();
    sensor().problem = hid::RecordingProblem{"/usr/share/bonkly/sensor/knocks.replay", "file is truncated"};
    open(false);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return window->onboardingView()->sensorCheckDone(); }));
    shoot("onboarding-bad-recording");
}

TEST_P(Screenshots, OnboardingWithASensorThisUserMayNotRead)
{
    // Unlike the other sensor cases, the first service is kept but marked not listed and
    // unreadable.
    sensor().services[0].listed = false;
    sensor().services[0].unreadable = true;
    open(false);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return window->onboardingView()->sensorCheckDone(); }));
    shoot("onboarding-sensor-unreadable");
}

// Every test above runs once per case, and the case name ("light" or "dark") ends both the test
// name and each picture's name.
INSTANTIATE_TEST_SUITE_P(Palettes, Screenshots,
                         ::testing::Values(PaletteCase{"light", theme::lightPalette},
                                           PaletteCase{"dark", theme::darkPalette}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Every symbol the views use at 16, 20, 24 and 32 px, on a light and a dark ground, for a person
// to check that each reads at menu and button sizes.
TEST(SymbolSheet, DrawsEveryUsedSymbolAtEverySize)
{
    // This test has no fixture SetUp, so it makes the folder itself.
    QDir().mkpath(THWACKO_SCREENSHOT_DIR);
    const auto& names = symbols::usedSymbolNames();
    const std::array<int, 4> sizes{16, 20, 24, 32};
    const int cell = 40;
    // One row per symbol, 40 px tall; four size columns on white for dark symbols, then four on a
    // dark ground for light ones, so the sheet is 4 × 2 × 40 = 320 px wide.
    QImage sheet(int(sizes.size()) * 2 * cell, int(names.size()) * cell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.fillRect(QRect(int(sizes.size()) * cell, 0, int(sizes.size()) * cell, sheet.height()),
                     QColor(0x26, 0x26, 0x28));
    for (std::size_t row = 0; row < names.size(); ++row) {
        for (std::size_t column = 0; column < sizes.size(); ++column) {
            const int px = sizes[column];
            // Each pixmap is centred in its 40 px cell: at 24 px the offset is (40 − 24) / 2 = 8,
            // so row 2 draws at y = 2 × 40 + 8 = 88.
            const int y = int(row) * cell + (cell - px) / 2;
            painter.drawPixmap(int(column) * cell + (cell - px) / 2, y,
                               symbols::symbolPixmap(names[row], px, QColor(0x1d, 0x1d, 0x1f)));
            // The dark half begins at sizes.size() × cell = 160, so its column 0 sits at 160 plus
            // the same centring offset.
            painter.drawPixmap(int(sizes.size() + column) * cell + (cell - px) / 2, y,
                               symbols::symbolPixmap(names[row], px, QColor(0xf2, 0xf2, 0xf7)));
        }
    }
    // Painting is ended before save, so the image is no longer being painted on when it is written
    // out.
    painter.end();
    EXPECT_TRUE(sheet.save(THWACKO_SCREENSHOT_DIR "/symbols.png"));
}

} // namespace
