/*
 * Checks the onboarding screen that AppWindow shows on a first launch, using the ViewsTest
 * fixture's view model, fake services, fake sensor and knock(). Each test opens the window, then
 * pumps the event loop until the view reaches a state: the sensor check done, waiting for a slap,
 * or a slap detected. It then checks the text on screen, the view model and the fakes. The steps
 * run in order: sensor check, slap test, "Start Slapping", then the main window in the same
 * AppWindow. Two parameterized suites cover every sensor-card outcome and the handover with
 * animations on and off.
 */
#include "ViewQueries.h"
#include "ViewsFixture.h"
#include "WarningRecorder.h"

#include "views/AppWindow.h"
#include "views/ContentView.h"
#include "views/OnboardingView.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {

using testsupport::pumpUntil;
using viewtest::button;
using viewtest::showsText;

// Owns the window under test, while the base fixture provides vm, services, sensor() and the
// settle and knock helpers.
class OnboardingTest : public viewtest::ViewsTest {
protected:
    std::unique_ptr<AppWindow> window;

    void TearDown() override
    {
        // The window is built on *vm, so it is destroyed before the base fixture's teardown runs.
        window.reset();
        ViewsTest::TearDown();
    }

    AppWindow& open()
    {
        // A view model is made only when none exists, so a test may call make() and prepare it
        // (start listening, knock) before the window first sees it.
        if (!vm) {
            make();
        }
        // Any earlier window is replaced, and settle() lets the first layout and queued steps run
        // before the caller inspects it.
        window = std::make_unique<AppWindow>(*vm);
        window->open();
        settle();
        return *window;
    }
    OnboardingView* onboarding() const { return window->onboardingView(); }
};

TEST_F(OnboardingTest, AFirstLaunchOpensTheOnboardingAt440By640)
{
    // With no completed-onboarding flag the window shows the onboarding, not the content view, and
    // the "Start Slapping" button does not exist before a slap is counted.
    open();
    ASSERT_NE(onboarding(), nullptr);
    EXPECT_EQ(window->contentView(), nullptr);
    EXPECT_EQ(window->size(), QSize(440, 640));
    EXPECT_EQ(window->windowTitle(), "Bonkly");
    EXPECT_TRUE(showsText(onboarding(), "Checking..."));
    EXPECT_TRUE(showsText(onboarding(), "Your laptop is waiting. Nervously."));
    EXPECT_EQ(button(onboarding(), "Start Slapping"), nullptr);
}

TEST_F(OnboardingTest, AKnockPassesTheSlapTestAndStartSlappingOpensTheMainWindowListening)
{
    open();
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->waitingForSlap(); }));
    EXPECT_TRUE(onboarding()->sensorAvailable());
    EXPECT_TRUE(vm->isRunning());
    EXPECT_TRUE(showsText(onboarding(), "Your laptop can feel. Sorry, laptop."));
    EXPECT_TRUE(showsText(onboarding(), "Waiting for a slap..."));

    // A knock of 1.5 is strong enough to count as the test slap, so slapDetected() turns true
    // while waitingForSlap() stays true.
    knock(1.5);
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->slapDetected(); }));
    EXPECT_TRUE(onboarding()->waitingForSlap());
    EXPECT_TRUE(showsText(onboarding(), "Ouch! That hurt."));
    EXPECT_FALSE(showsText(onboarding(), "Waiting for a slap..."));
    EXPECT_GT(vm->totalSlaps(), 0);

    OnboardingView* before = onboarding();
    QWidget* start = button(before, "Start Slapping");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(viewtest::accessibleName(start), "Start Slapping");
    static_cast<QAbstractButton*>(start)->click();
    // The flag is set by the click itself, while the switch to the content view happens later in
    // the event loop, hence the pump below.
    EXPECT_TRUE(vm->hasCompletedOnboarding());
    ASSERT_TRUE(pumpUntil([&] { return window->contentView() != nullptr; }));
    settle();
    EXPECT_EQ(window->onboardingView(), nullptr);
    EXPECT_TRUE(window->isVisible()); // switched in place
    EXPECT_TRUE(vm->isRunning());
    // After the switch the count starts again from zero, so the test slap does not carry into the
    // main window's history.
    EXPECT_EQ(vm->totalSlaps(), 0);
    EXPECT_TRUE(vm->slapEvents().empty());
    EXPECT_GE(services->audio->stopAlls, 1); // a clip of the test slap stops
    EXPECT_TRUE(showsText(window->contentView(), "Listening for slaps..."));

    // Closed and opened again, the window takes the main window's size.
    window->resize(800, 600);
    // The 800 by 600 size set above is not kept: reopening after the switch uses the main window's
    // 720 by 520.
    window->close();
    window->open();
    EXPECT_EQ(window->size(), QSize(720, 520));

    // The next launch opens the main window at its own size.
    window.reset();
    // The window goes first because it holds *vm, and the fresh view model reads the persisted
    // flag, so the onboarding is skipped.
    vm.reset();
    make();
    open();
    EXPECT_NE(window->contentView(), nullptr);
    EXPECT_EQ(window->size(), QSize(720, 520));
}

TEST_F(OnboardingTest, WithoutASensorTheOnboardingOffersNoWayForward)
{
    // With the sensor list empty before open(), the check finds nothing and the slap test never
    // starts listening.
    sensor().services.clear();
    open();
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->sensorCheckDone(); }));
    EXPECT_FALSE(onboarding()->sensorAvailable());
    EXPECT_TRUE(showsText(onboarding(), "No accelerometer found."));
    EXPECT_TRUE(showsText(onboarding(), "Go ahead. Hit it."));
    testsupport::pumpFor(std::chrono::milliseconds(700)); // past the slap test's delay
    EXPECT_FALSE(onboarding()->waitingForSlap());
    EXPECT_FALSE(vm->isRunning());
    EXPECT_EQ(button(onboarding(), "Start Slapping"), nullptr);
}

// One sensor-card outcome: whether the sensor exists, whether it is listed, whether it is
// unreadable, and whether a broken recording is played; result and hint are the texts expected on
// the card.
struct SensorCardCase {
    const char* name;
    bool listed;
    bool unreadable;
    bool present;
    bool badRecording;  // the backend plays a recording it cannot read
    const char* result; // the red line
    const char* hint;   // the secondary line under it, if any
};

// Both ways to the recorded sensor: the menu entry's action and the option.
const char* const kNoSensorHint = "This machine may have no motion sensor. To try Bonkly anyway, choose \u201cTry with "
                                  "a recorded sensor\u201d from its menu entry, or start it with --sensor replay.";

const char* const kBadRecording = "Cannot read the sensor recording /tmp/knocks.replay: file is empty";

// In each row, only result and hint may show among the five card texts; for example,
// UnreadableRecording has no hint, so only kBadRecording appears.
const SensorCardCase kSensorCards[] = {
    {"NoSensor", true, false, false, false, "No accelerometer found.", kNoSensorHint},
    {"UnreadableLeftOut", false, true, true, false, "Found a motion sensor, but this user may not read it.",
     "Install 70-thwacko-sensors.rules (see the README), then open this window again."},
    {"UnreadableListed", true, true, true, false, "Found a motion sensor, but this user may not read it.",
     "Install 70-thwacko-sensors.rules (see the README), then open this window again."},
    // Not "no sensor", whose hint would point to the recorded sensor already chosen.
    {"UnreadableRecording", true, false, false, true, kBadRecording, nullptr},
};

class OnboardingSensorCard : public OnboardingTest, public ::testing::WithParamInterface<SensorCardCase> {};

TEST_P(OnboardingSensorCard, SaysWhatTheCheckFoundAndWhatToDo_ThenReopeningWithAccessGoesOn)
{
    const auto& param = GetParam();
    if (param.badRecording) {
        sensor().problem = hid::RecordingProblem{"/tmp/knocks.replay", "file is empty"};
    }
    if (!param.present) {
        sensor().services.clear();
    } else {
        sensor().services[0].listed = param.listed;
        sensor().services[0].unreadable = param.unreadable;
        // A listed sensor's open fails with -13 and an unlisted one's succeeds, so the card must
        // not depend on the open result alone; UnreadableLeftOut still expects the unreadable
        // text.
        sensor().services[0].openResult = param.listed ? -13 : 0;
    }
    open();
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->sensorCheckDone(); }));
    EXPECT_FALSE(onboarding()->sensorAvailable());
    EXPECT_EQ(onboarding()->sensorUnreadable(), param.unreadable);
    const std::vector<QString> lines = {"No accelerometer found.",
                                        "Found a motion sensor, but this user may not read it.", kNoSensorHint,
                                        "Install 70-thwacko-sensors.rules (see the README), then open this window "
                                        "again.",
                                        kBadRecording};
    for (const QString& line : lines) {
        // Each known text shows exactly when it is the case's result or hint, so a wrong extra
        // line fails as surely as a missing one; for NoSensor the two "Found..." and "Install..."
        // lines and kBadRecording must be absent.
        EXPECT_EQ(showsText(onboarding(), line), line == param.result || (param.hint && line == param.hint))
            << line.toStdString();
    }
    EXPECT_TRUE(sensor().created.empty());                // the check opened nothing
    testsupport::pumpFor(std::chrono::milliseconds(700)); // past the slap test's delay
    EXPECT_FALSE(onboarding()->waitingForSlap());
    EXPECT_FALSE(vm->isRunning());

    // Access granted (or the sensor plugged in): closing the window and opening it again checks
    // anew and goes on to the slap test.
    sensor().services = {testsupport::FakeHidService::sensor(1)};
    sensor().problem.reset();
    window->close();
    settle();
    window->open();
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->waitingForSlap(); }));
    EXPECT_TRUE(onboarding()->sensorAvailable());
    EXPECT_FALSE(onboarding()->sensorUnreadable());
    EXPECT_TRUE(showsText(onboarding(), "Your laptop can feel. Sorry, laptop."));
    for (const QString& line : lines) {
        EXPECT_FALSE(showsText(onboarding(), line)) << line.toStdString();
    }
    knock(1.5);
    EXPECT_TRUE(pumpUntil([&] { return onboarding()->slapDetected(); }));
}

INSTANTIATE_TEST_SUITE_P(Views, OnboardingSensorCard, ::testing::ValuesIn(kSensorCards),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnboardingTest, TheColumnLeaves48PointsAboveTheHeroAndTheLogoFillsIts200By170Frame)
{
    open();
    auto* hero = onboarding()->findChild<QWidget*>("heroIcon");
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->y(), 48);
    EXPECT_EQ(hero->height(), 176);
    // The logo keeps its aspect ratio inside a 200 by 170 frame, so the larger of its two scale
    // factors is 1; a 200 by 150 logo gives max(1.0, 0.88) = 1.0.
    const QRectF logo = onboarding()->logoFrame();
    EXPECT_NEAR(std::max(logo.width() / 200.0, logo.height() / 170.0), 1.0, 0.01)
        << logo.width() << "x" << logo.height();
    EXPECT_NEAR(logo.center().x(), hero->width() / 2.0, 0.5);

    // Below the last card: the same 28 + 20 points before the column's end.
    auto* slapCard = onboarding()->findChild<QWidget*>("slapTestSection");
    ASSERT_NE(slapCard, nullptr);
    auto* gapBelow = onboarding()->findChild<QWidget*>("bottomGap");
    ASSERT_NE(gapBelow, nullptr);
    // 28 points of space after the slap card, then a 20-point bottomGap, end the column.
    EXPECT_EQ(gapBelow->y() - (slapCard->y() + slapCard->height()), 28);
    EXPECT_EQ(gapBelow->height(), 20);
}

TEST_F(OnboardingTest, AtItsDefaultSizeTheColumnFitsWithoutAScrollBarBeforeAndAfterTheTestSlap)
{
    open();
    ASSERT_EQ(window->size(), QSize(440, 640));
    auto* scroll = onboarding()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // settle() runs first so the scroll range reflects the layout after the latest change; a
    // maximum of 0 means the column fits.
    const auto overflow = [&] {
        settle();
        return scroll->verticalScrollBar()->maximum();
    };
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->waitingForSlap(); }));
    EXPECT_EQ(overflow(), 0) << "before the test slap";
    knock(1.5);
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->slapDetected(); }));
    EXPECT_EQ(overflow(), 0) << "after the test slap";
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    auto* go = onboarding()->findChild<QWidget*>("goButton");
    ASSERT_NE(go, nullptr);
    // The go button's rectangle is mapped into the onboarding's coordinates, so it is tested
    // against the visible area and not its parent.
    const QRect shown(go->mapTo(onboarding(), QPoint(0, 0)), go->size());
    EXPECT_TRUE(onboarding()->rect().contains(shown)) << "Start Slapping lies past the window";
}

TEST_F(OnboardingTest, EachAppearanceSendsOnboardingShownOnce)
{
    open();
    EXPECT_EQ(analyticsCount("onboarding_shown"), 1);
    // The event carries no properties.
    EXPECT_TRUE(analytics->named("onboarding_shown").front().second.empty());
    // Hiding then opening counts as a second appearance, so the count rises to 2 without a new
    // window.
    window->hide();
    settle();
    window->open();
    settle();
    EXPECT_EQ(analyticsCount("onboarding_shown"), 2);
}

TEST_F(OnboardingTest, StepsDueAfterTheViewLeftDoNotRun)
{
    open();
    window->hide(); // before the 0.6 s check
    // 1300 ms covers both the 0.6 s sensor check and the slap test's delay, yet neither may run
    // once the view is hidden.
    testsupport::pumpFor(std::chrono::milliseconds(1300));
    EXPECT_FALSE(onboarding()->sensorCheckDone());
    EXPECT_FALSE(vm->isRunning());
}

TEST_F(OnboardingTest, LeavingDuringTheSlapTestStopsListening)
{
    open();
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->waitingForSlap(); }));
    window->close();
    settle();
    // Closing during the slap test must both end waiting and stop the view model, leaving no
    // listener behind.
    EXPECT_FALSE(onboarding()->waitingForSlap());
    EXPECT_FALSE(vm->isRunning());
}

TEST_F(OnboardingTest, ACountAboveZeroFromAnEarlierTestStillCountsTheNextSlap)
{
    // A counted test slap, then the window closes and opens again: the baseline is read after
    // start() has reset the count, so the next slap is the test slap. The transitions run here.
    widgets::setAnimationsEnabled(true);
    open();
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->waitingForSlap(); }));
    knock(1.5);
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->slapDetected(); }));
    // Destroying the window ends the first session with one counted slap, the non-zero baseline
    // the reopened view must cope with.
    window.reset();
    ASSERT_FALSE(vm->isRunning());
    ASSERT_EQ(vm->totalSlaps(), 1);
    open();
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->waitingForSlap(); }));
    knock(1.5);
    EXPECT_TRUE(pumpUntil([&] { return onboarding()->slapDetected(); }));
}

TEST_F(OnboardingTest, ListeningAlreadyOnCountsTheNextSlap)
{
    // The view model listens and has counted one slap before any window exists, so the onboarding
    // starts with the count already at 1.
    make();
    startListening();
    knock(1.5);
    open();
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->waitingForSlap(); }));
    EXPECT_EQ(vm->totalSlaps(), 1); // start() changed nothing
    knock(1.5);
    EXPECT_TRUE(pumpUntil([&] { return onboarding()->slapDetected(); }));
}

// One handover run, named for the test suffix, with animations on or off.
struct HandoverCase {
    const char* name;
    bool animations;
};

const HandoverCase kHandoverCases[] = {{"Animated", true}, {"Still", false}};

class OnboardingHandover : public OnboardingTest, public ::testing::WithParamInterface<HandoverCase> {};

TEST_P(OnboardingHandover, FromTheFirstLaunchToTheMainWindowQtLogsNoWarning)
{
    widgets::setAnimationsEnabled(GetParam().animations);
    // The recorder collects the Qt warnings logged from here until it is destroyed, covering the
    // whole path from launch to main window.
    const viewtest::WarningRecorder recorder;
    open();
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->waitingForSlap(); }));
    knock(1.5);
    ASSERT_TRUE(pumpUntil([&] { return onboarding()->slapDetected(); }));
    QWidget* start = button(onboarding(), "Start Slapping");
    ASSERT_NE(start, nullptr);
    static_cast<QAbstractButton*>(start)->click();
    ASSERT_TRUE(pumpUntil([&] { return window->contentView() != nullptr; }));
    settle();
    EXPECT_TRUE(recorder.warnings().isEmpty()) << recorder.text();
    // This is reached only when every assertion above passed, since a failed ASSERT returns from
    // the test first.
    widgets::setAnimationsEnabled(false);
}

INSTANTIATE_TEST_SUITE_P(Views, OnboardingHandover, ::testing::ValuesIn(kHandoverCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
