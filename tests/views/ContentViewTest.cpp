/*
 * Tests the main content view against the view model supplied by the views fixture. SetUp creates
 * the model with make(), then builds a 720 by 520 ContentView over it, shows it and settles. Each
 * test changes state either by clicking a button found by its title or by calling vm directly, and
 * calls settle() before reading anything back. Results are checked through object names,
 * accessible names and visible texts. Two tables drive parameterized suites: one per listening
 * state, checking the status card and the control row, and one per length of clip error, checking
 * that the layout does not move.
 */
#include "ViewQueries.h"
#include "ViewsFixture.h"

#include "views/ContentView.h"
#include "views/Theme.h"

#include <QLocale>
#include <QPushButton>

#include <clocale>

namespace {

using theme::SystemColor;
using viewtest::accessibleDescription;
using viewtest::accessibleName;
using viewtest::button;
using viewtest::showsText;
using viewtest::visibleTexts;

class ContentViewTest : public viewtest::ViewsTest {
protected:
    std::unique_ptr<ContentView> view;

    void SetUp() override
    {
        ViewsTest::SetUp();
        make();
        // make() has to come first, because *vm is dereferenced here.
        view = std::make_unique<ContentView>(*vm);
        view->resize(720, 520);
        view->show();
        settle();
    }
    void TearDown() override
    {
        // The view is destroyed before the base teardown runs, so it never outlives the model it
        // was built over.
        view.reset();
        ViewsTest::TearDown();
    }

    // Returns nullptr when no child has that object name. Most callers use the result directly, so
    // these names must match the ones the view assigns.
    QWidget* child(const char* name) const { return view->findChild<QWidget*>(QString::fromLatin1(name)); }
    QWidget* statusCard() const { return child("statusCard"); }
};

enum class ListeningState { stopped, running, paused };

// One listening state, with its expected status colour and text and the title, symbol and tint of
// the first button, followed by the second button's title and symbol.
struct ControlCase {
    const char* name;
    ListeningState state;
    SystemColor statusColor;
    const char* status;
    const char* firstTitle;
    const char* firstSymbol;
    SystemColor firstTint;
    const char* secondTitle; // nullptr: no second button
    const char* secondSymbol;
};

// Only Stopped has no second button. A running or paused view offers Stop, plus Pause or Resume.
const ControlCase kControlCases[] = {
    {"Stopped", ListeningState::stopped, SystemColor::gray, "Ready", "Start", "play.fill", SystemColor::pink, nullptr,
     nullptr},
    {"Running", ListeningState::running, SystemColor::green, "Listening for slaps...", "Stop", "stop.fill",
     SystemColor::red, "Pause", "pause.fill"},
    {"Paused", ListeningState::paused, SystemColor::yellow, "Paused", "Stop", "stop.fill", SystemColor::red, "Resume",
     "play.fill"},
};

class ControlRow : public ContentViewTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlRow, FollowsTheListeningState)
{
    const ControlCase& c = GetParam();
    // Reaching Paused takes both steps in order: start listening, then toggle pause.
    if (c.state != ListeningState::stopped) {
        startListening();
    }
    if (c.state == ListeningState::paused) {
        vm->togglePause();
    }
    settle();
    EXPECT_EQ(view->statusColor(), c.statusColor);
    EXPECT_TRUE(showsText(statusCard(), QString::fromLatin1(c.status)));
    EXPECT_EQ(accessibleName(statusCard()), QString::fromLatin1(c.status));

    // The first button is looked up by title and cast to PillButton so its symbol and tint can be
    // read. The ASSERT catches both a missing button and a button of another class.
    auto* first = dynamic_cast<widgets::PillButton*>(button(view.get(), QString::fromLatin1(c.firstTitle)));
    ASSERT_NE(first, nullptr) << c.firstTitle;
    EXPECT_EQ(first->symbol(), c.firstSymbol);
    // The expected tint is resolved against the button's own palette, so the comparison works
    // under any palette.
    EXPECT_EQ(first->currentTint(), theme::color(c.firstTint, first->palette()));
    // The pause button exists in every state and is only hidden when stopped. isVisibleTo(view)
    // checks visibility relative to the view itself.
    auto* second = child("pauseButton");
    if (c.secondTitle) {
        ASSERT_TRUE(second->isVisibleTo(view.get()));
        EXPECT_EQ(accessibleName(second), QString::fromLatin1(c.secondTitle));
        EXPECT_EQ(static_cast<widgets::PillButton*>(second)->symbol(), c.secondSymbol);
    } else {
        EXPECT_FALSE(second->isVisibleTo(view.get()));
    }
    // The selector and Browse... are disabled exactly while listening.
    EXPECT_EQ(child("modeSelector")->isEnabled(), c.state == ListeningState::stopped);
}

// The name generator gives the test names a suffix from the row, such as "Stopped".
INSTANTIATE_TEST_SUITE_P(States, ControlRow, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs a full cycle using the buttons alone. After Stop the status reads "Stopped", not the
// "Ready" a fresh view shows.
TEST_F(ContentViewTest, TheButtonsDriveTheViewModel)
{
    button(view.get(), "Start")->click();
    settle();
    ASSERT_TRUE(vm->isRunning());
    button(view.get(), "Pause")->click();
    settle();
    EXPECT_TRUE(vm->isPaused());
    ASSERT_NE(button(view.get(), "Resume"), nullptr);
    button(view.get(), "Resume")->click();
    settle();
    EXPECT_FALSE(vm->isPaused());
    button(view.get(), "Stop")->click();
    settle();
    EXPECT_FALSE(vm->isRunning());
    EXPECT_EQ(vm->statusMessage(), "Stopped");
    EXPECT_NE(button(view.get(), "Start"), nullptr);
}

TEST_F(ContentViewTest, ARefusedStartShowsTheReasonAndKeepsTheStartButton)
{
    // Custom mode with no folder chosen, so the start is refused. The status stays gray, and the
    // reason appears both as text and as the card's accessible description.
    vm->setSelectedMode(SoundPackType::custom);
    button(view.get(), "Start")->click();
    settle();
    EXPECT_FALSE(vm->isRunning());
    EXPECT_EQ(view->statusColor(), SystemColor::gray);
    EXPECT_TRUE(showsText(statusCard(), "Select a custom audio directory first"));
    EXPECT_EQ(accessibleDescription(statusCard()), "Select a custom audio directory first");
    EXPECT_NE(button(view.get(), "Start"), nullptr);
    EXPECT_FALSE(child("pauseButton")->isVisibleTo(view.get()));
}

TEST_F(ContentViewTest, ASensorErrorShowsErrorAndItsTextUntilTheNextStart)
{
    // With no services listed there is no sensor, so the start fails with an error.
    sensor().services.clear();
    button(view.get(), "Start")->click();
    settle();
    EXPECT_FALSE(vm->isRunning());
    EXPECT_TRUE(showsText(statusCard(), "Error"));
    ASSERT_TRUE(vm->errorMessage());
    EXPECT_TRUE(showsText(statusCard(), QString::fromStdString(*vm->errorMessage())));
    EXPECT_NE(button(view.get(), "Start"), nullptr);

    // Putting a sensor back (service 1) lets the next start succeed. Exactly one visible text is
    // left, which shows the error row has gone.
    sensor().services = {testsupport::FakeHidService::sensor(1)};
    button(view.get(), "Start")->click();
    settle();
    EXPECT_TRUE(vm->isRunning());
    EXPECT_EQ(visibleTexts(statusCard()), QStringList{"Listening for slaps..."}); // no error row left
}

struct ErrorCase {
    const char* name;
    const char* failure;
};

// The same check with failure texts of one line, two lines and more than the card can hold.
const ErrorCase kErrorCases[] = {
    {"OneLine", "no audio data"},
    {"TwoLines", "cannot decode /home/someone/Music/clip.mp3: no audio data in the file"},
    {"LongerThanTheRoom",
     "cannot decode /home/someone/Music/Sound effects/a clip with a rather long name indeed, and then some.mp3: "
     "no audio data, and the decoder has a great deal more to say about it than fits in the card"},
};

class ContentViewErrorRow : public ContentViewTest, public ::testing::WithParamInterface<ErrorCase> {};

// A clip that cannot be played shows a red row in the status card, and the next good one takes it
// away: the controls and cards below must not move under the user's pointer.
TEST_P(ContentViewErrorRow, TheControlsStayWhereTheyAreWhileAnErrorComesAndGoes)
{
    button(view.get(), "Start")->click();
    settle();
    ASSERT_TRUE(vm->isRunning());
    // Settles first, then collects the rectangles, in view coordinates, of the four named controls
    // and of the first card whose accessible name is "Total Slaps". The size check of 5 confirms
    // that card was found.
    const auto places = [this] {
        settle();
        QList<QRect> rects;
        for (const char* name : {"statusCard", "modeSelector", "startStopButton", "pauseButton"}) {
            QWidget* widget = child(name);
            rects << QRect(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
        }
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            if (widget->accessibleName() == "Total Slaps") { // the first statistics card
                rects << QRect(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
                break;
            }
        }
        return rects;
    };
    const QList<QRect> before = places();
    ASSERT_EQ(before.size(), 5);
    // A failure string stands for a clip that could not play and shows the error row. std::nullopt
    // stands for a good clip and clears it.
    services->audio->report(std::string(GetParam().failure));
    settle();
    ASSERT_TRUE(vm->errorMessage());
    EXPECT_EQ(accessibleDescription(statusCard()), QString::fromStdString(*vm->errorMessage()));
    EXPECT_EQ(places(), before) << "with the error row";
    services->audio->report(std::nullopt);
    settle();
    ASSERT_FALSE(vm->errorMessage());
    EXPECT_EQ(places(), before) << "after the error row went";
}

INSTANTIATE_TEST_SUITE_P(Views, ContentViewErrorRow, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentViewTest, ModeButtonsChooseTheModeOnlyWhileStopped)
{
    auto* halo = button(view.get(), "Halo");
    ASSERT_NE(halo, nullptr);
    halo->click();
    settle();
    EXPECT_EQ(vm->selectedMode(), SoundPackType::halo);
    EXPECT_TRUE(halo->isChecked());
    EXPECT_FALSE(button(view.get(), "Pain")->isChecked());
    EXPECT_TRUE(showsText(view.get(), "Random Halo death sounds on each slap"));
    EXPECT_TRUE(showsText(view.get(), "Halo")); // the Mode card

    // While listening, a click on another mode is ignored. After stop the same click takes effect.
    startListening();
    button(view.get(), "Lizard")->click();
    settle();
    EXPECT_EQ(vm->selectedMode(), SoundPackType::halo);
    vm->stop();
    settle();
    button(view.get(), "Lizard")->click();
    settle();
    EXPECT_EQ(vm->selectedMode(), SoundPackType::lizard);
}

TEST_F(ContentViewTest, TheModeButtonsAreInOrderWithCustomLast)
{
    QStringList titles;
    for (auto* candidate : child("modeSelector")->findChildren<QAbstractButton*>()) {
        titles << accessibleName(candidate);
    }
    // Five modes are expected, in this order, with Custom last.
    EXPECT_EQ(titles, (QStringList{"Pain", "Sexy", "Halo", "Lizard", "Custom"}));
}

TEST_F(ContentViewTest, TheFolderRowShowsOnlyInCustomModeWithThePathAsItIs)
{
    QWidget* row = child("customDirectoryPicker");
    EXPECT_FALSE(row->isVisibleTo(view.get()));
    vm->setSelectedMode(SoundPackType::custom);
    settle();
    ASSERT_TRUE(row->isVisibleTo(view.get()));
    EXPECT_TRUE(showsText(row, "No directory selected"));

    // A cancelled dialog leaves the label unchanged.
    services->choice = {false, std::nullopt}; // cancelled
    button(row, "Browse...")->click();
    settle();
    EXPECT_TRUE(showsText(row, "No directory selected"));

    // A path with spaces, non-ASCII letters and "%20" must be shown exactly as written. Writing a
    // file inside it also creates the folder.
    const auto folder = dir.path() / "My Clips" / "Ünïcode %20 folder";
    dir.write(std::filesystem::path("My Clips") / "Ünïcode %20 folder" / "x.mp3", "");
    services->choice = {true, folder};
    button(row, "Browse...")->click();
    settle();
    EXPECT_TRUE(showsText(row, QString::fromStdString(folder.string())));

    startListening();
    EXPECT_FALSE(static_cast<QPushButton*>(button(row, "Browse..."))->isEnabled());
    vm->stop();
    vm->setSelectedMode(SoundPackType::pain);
    settle();
    EXPECT_FALSE(row->isVisibleTo(view.get()));
}

TEST_F(ContentViewTest, StatisticsShowNumbersWithAFullStopUnderAGermanLocale)
{
    // The locales are saved so they can be restored. Because only EXPECTs follow, the restore code
    // always runs. setlocale returns null when de_DE.UTF-8 is not installed; then only the Qt
    // locale is German, and the C locale is left alone.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* numeric = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    startListening();
    knock(1.5);
    knock(1.5);
    EXPECT_EQ(vm->totalSlaps(), 2);
    const QString amplitude = theme::amplitude(vm->lastAmplitude());
    EXPECT_TRUE(showsText(view.get(), amplitude));
    EXPECT_TRUE(amplitude.contains(u'.')) << amplitude.toStdString();
    EXPECT_TRUE(showsText(view.get(), "2"));
    // Amplitudes use four decimals and a "g" suffix, ratios one decimal and an "x" suffix, and
    // counts have no group separator. A full stop is expected under the German locale too.
    EXPECT_EQ(theme::amplitude(1.23456), "1.2346g");
    EXPECT_EQ(theme::amplitude(0.0), "0.0000g");
    EXPECT_EQ(theme::fixed(0.05, 3), "0.050");
    EXPECT_EQ(theme::ratio(1.25), "1.2x");
    EXPECT_EQ(theme::count(12345), "12345");
    if (numeric) {
        std::setlocale(LC_NUMERIC, "C");
    }
    QLocale::setDefault(before);
}

TEST_F(ContentViewTest, AtLaunchTheCardsReadZeroAndPain)
{
    EXPECT_TRUE(showsText(view.get(), "0"));
    EXPECT_TRUE(showsText(view.get(), "0.0000g"));
    EXPECT_TRUE(showsText(view.get(), "Pain"));
    for (const char* title : {"Total Slaps", "Last Amplitude", "Mode"}) {
        EXPECT_TRUE(showsText(view.get(), title)) << title;
    }
}

TEST_F(ContentViewTest, TheGearAsksForTheSettingsAndChangesNothingElse)
{
    // The gear only sets showSettings. The signal is counted only when it reports true, so the
    // second click after resetting to false brings the count to 2, while vm stays stopped
    // throughout.
    EXPECT_FALSE(view->showSettings());
    int signalled = 0;
    QObject::connect(view.get(), &ContentView::showSettingsChanged, [&](bool shown) { signalled += shown ? 1 : 0; });
    auto* gear = button(view.get(), "Settings");
    ASSERT_NE(gear, nullptr);
    gear->click();
    EXPECT_TRUE(view->showSettings());
    EXPECT_EQ(signalled, 1);
    EXPECT_FALSE(vm->isRunning());
    view->setShowSettings(false);
    gear->click();
    EXPECT_EQ(signalled, 2);
}

TEST_F(ContentViewTest, TheWindowContentHasItsMinimumSizes)
{
    // The content keeps a 720 by 480 minimum even though SetUp resized it to 720 by 520.
    EXPECT_EQ(view->minimumSize(), QSize(720, 480));
    EXPECT_GE(child("mainPanel")->minimumWidth(), 340);
    EXPECT_GE(child("eventLogPanel")->minimumWidth(), 300);
    EXPECT_EQ(view->eventLogTab(), EventLogTab::slaps);
}

TEST_F(ContentViewTest, EveryControlHasAName)
{
    // The class name printed on failure identifies a button that has no text.
    for (auto* candidate : view->findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(accessibleName(candidate).isEmpty()) << candidate->metaObject()->className();
    }
}

} // namespace

namespace {

TEST_F(ContentViewTest, AnimationsNeverDelayTheStateAReaderSees)
{
    // Animations are switched on for this test alone and switched off again at the end. Only
    // EXPECTs come in between, so the switch-off is always reached.
    widgets::setAnimationsEnabled(true);
    button(view.get(), "Start")->click();
    settle();
    // At once, while the row and the indicator are still on their way.
    EXPECT_NE(button(view.get(), "Stop"), nullptr);
    EXPECT_NE(button(view.get(), "Pause"), nullptr);
    EXPECT_EQ(view->statusColor(), SystemColor::green);
    // The selector is disabled while running, so this click leaves the mode at Pain.
    button(view.get(), "Halo")->click(); // disabled while running
    settle();
    EXPECT_EQ(vm->selectedMode(), SoundPackType::pain);
    button(view.get(), "Stop")->click();
    settle();
    EXPECT_NE(button(view.get(), "Start"), nullptr);
    EXPECT_FALSE(child("pauseButton")->isVisibleTo(view.get()));
    button(view.get(), "Halo")->click();
    settle();
    EXPECT_TRUE(showsText(view.get(), "Random Halo death sounds on each slap"));
    // Lets the animations started above run to completion, then checks that the state they end in
    // still matches.
    testsupport::pumpFor(std::chrono::milliseconds(400)); // the animations run out without harm
    EXPECT_TRUE(button(view.get(), "Halo")->isChecked());
    widgets::setAnimationsEnabled(false);
}

} // namespace
