/*
 * Checks the tray menu view against its view model: in each run state (stopped, listening, paused)
 * its items and actions must match a table exactly, and choosing an item must drive the view model
 * and refresh the menu at once. The window item either brings an existing window forward or asks
 * for the main scene, and quit calls only the termination callback. The fixture builds the view
 * with two callbacks that record opened scene ids and count terminations, so each test can check
 * that nothing else was called. Pictures of the menu in each state and palette are saved for a
 * person to look at.
 */
#include "TrayFixture.h"

#include "support/EventLoop.h"
#include "views/MenuBarExtraView.h"

#include <QAction>
#include <QMenu>
#include <QWidgetAction>

using Kind = MenuBarMenuItem::Kind;

namespace {

// The three run states; enter() reaches each one from a stopped, unpaused view model.
enum class State { stopped, listening, paused };

struct MenuCase {
    const char* name;
    State state;
    // Stopped has 5 rows and the running states 6, because Pause or Resume sits between the
    // start/stop row and the divider.
    std::vector<std::pair<const char*, const char*>> items; ///< title and symbol; "-" is the divider
};

const MenuCase kMenuCases[] = {
    {"Stopped",
     State::stopped,
     {{"Stopped", "moon.zzz"},
      {"Start listening", "play.circle"},
      {"-", ""},
      {"Open Bonkly window", "macwindow"},
      {"Quit Bonkly", "power"}}},
    {"Listening",
     State::listening,
     {{"Listening \u2014 slap away", "dot.radiowaves.left.and.right"},
      {"Stop listening", "stop.circle"},
      {"Pause", "pause.fill"},
      {"-", ""},
      {"Open Bonkly window", "macwindow"},
      {"Quit Bonkly", "power"}}},
    {"Paused",
     State::paused,
     {{"Paused", "pause.circle"},
      {"Stop listening", "stop.circle"},
      {"Resume", "play.fill"},
      {"-", ""},
      {"Open Bonkly window", "macwindow"},
      {"Quit Bonkly", "power"}}},
};

class MenuBarExtraViewTest : public traytest::ViewModelFixture {
protected:
    // Scene ids passed to the open callback, in call order; tests expect it empty unless a scene
    // had to be opened.
    std::vector<QString> opened;
    // Counts calls to the termination callback.
    int terminations = 0;
    std::unique_ptr<MenuBarExtraView> view;

    void SetUp() override
    {
        ViewModelFixture::SetUp();
        // Built after the base SetUp so that vm exists; both callbacks only record into this
        // fixture's fields.
        view = std::make_unique<MenuBarExtraView>(
            *vm, [this](const QString& id) { opened.push_back(id); }, [this] { ++terminations; });
    }
    void TearDown() override
    {
        // Reset first so the view is gone before the base fixture tears down the view model it was
        // built on.
        view.reset();
        ViewModelFixture::TearDown();
    }

    // Assumes the view model starts stopped and unpaused. Paused is reached by starting and then
    // toggling pause, so the pause applies to a running model.
    void enter(State state)
    {
        if (state != State::stopped) {
            startListening();
        }
        if (state == State::paused) {
            vm->togglePause();
        }
        drain();
    }

    // A failed ASSERT here returns only from this helper, not from the calling test.
    void choose(Kind kind)
    {
        QAction* action = view->action(kind);
        ASSERT_NE(action, nullptr);
        action->trigger();
        drain();
    }
};

class MenuStates : public MenuBarExtraViewTest, public ::testing::WithParamInterface<MenuCase> {};

// For every index: divider rows are separator actions, the other rows carry the table's title and
// symbol in both the item and the action text, and every action is enabled with no shortcut. Only
// quit is destructive.
TEST_P(MenuStates, ShowTheStateTableExactlyWithNothingDisabledAndNoShortcuts)
{
    enter(GetParam().state);
    const auto& expected = GetParam().items;
    const auto& items = view->items();
    ASSERT_EQ(items.size(), expected.size());
    const QList<QAction*> actions = view->menu()->actions();
    ASSERT_EQ(actions.size(), qsizetype(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const bool divider = std::string(expected[i].first) == "-";
        EXPECT_EQ(items[i].kind == Kind::divider, divider) << i;
        EXPECT_EQ(actions[qsizetype(i)]->isSeparator(), divider) << i;
        if (!divider) {
            EXPECT_EQ(items[i].title, QString::fromUtf8(expected[i].first)) << i;
            EXPECT_EQ(items[i].symbol, QString::fromUtf8(expected[i].second)) << i;
            EXPECT_EQ(actions[qsizetype(i)]->text(), QString::fromUtf8(expected[i].first)) << i;
        }
        EXPECT_TRUE(actions[qsizetype(i)]->isEnabled()) << i;
        EXPECT_TRUE(actions[qsizetype(i)]->shortcut().isEmpty()) << i;
        EXPECT_EQ(items[i].destructive, items[i].kind == Kind::quit) << i;
    }
    // The pause/resume action exists exactly when the menu is not stopped.
    EXPECT_EQ(view->action(Kind::pauseResume) != nullptr, GetParam().state != State::stopped);
}

INSTANTIATE_TEST_SUITE_P(Views, MenuStates, ::testing::ValuesIn(kMenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A D-Bus host draws the menu from its exported description, which has no inert row: there the
// status row goes out disabled, in every state, and only there.
TEST_F(MenuBarExtraViewTest, AnExportedMenuHasItsStatusRowDisabledAndNothingElse)
{
    // The same view is checked exported first, then drawn. vm->stop() resets the model before each
    // enter(), which needs a stopped start.
    for (bool exported : {true, false}) {
        view->setExported(exported);
        for (State state : {State::stopped, State::listening, State::paused}) {
            vm->stop();
            enter(state);
            const QList<QAction*> actions = view->menu()->actions();
            ASSERT_FALSE(actions.isEmpty());
            for (const QAction* action : actions) {
                const bool status = action == view->action(Kind::status);
                // Only the exported status row is disabled. For example, exported while listening,
                // the status row is off and Stop, Pause, the divider, Open and Quit stay on.
                EXPECT_EQ(action->isEnabled(), !(exported && status))
                    << (exported ? "exported, " : "drawn, ") << action->text().toStdString();
            }
            EXPECT_EQ(view->action(Kind::status)->text(), view->items().front().title);
            EXPECT_FALSE(view->action(Kind::status)->icon().isNull()) << "the exported row shows its symbol";
        }
    }
}

TEST(MenuBarMenuItems, ReadThePauseFlagOnlyWhileRunning)
{
    // Not running but with the pause flag set still yields the plain stopped menu of 5 rows.
    const auto items = menuBarMenuItems(false, true);
    EXPECT_EQ(items.front().title, QStringLiteral("Stopped"));
    EXPECT_EQ(items.size(), 5u);
}

// Starting state, item chosen, and the running and paused flags expected afterwards.
struct ActionCase {
    const char* name;
    State from;
    Kind choose;
    bool running;
    bool paused;
};

const ActionCase kActionCases[] = {
    {"StartWhileStopped", State::stopped, Kind::startStop, true, false},
    {"StopWhileListening", State::listening, Kind::startStop, false, false},
    {"StopWhilePaused", State::paused, Kind::startStop, false, false},
    {"Pause", State::listening, Kind::pauseResume, true, true},
    {"Resume", State::paused, Kind::pauseResume, true, false},
    {"StatusRowDoesNothing", State::listening, Kind::status, true, false},
};

class MenuActions : public MenuBarExtraViewTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(MenuActions, DriveTheViewModel)
{
    enter(GetParam().from);
    choose(GetParam().choose);
    EXPECT_EQ(vm->isRunning(), GetParam().running);
    EXPECT_EQ(vm->isPaused(), GetParam().paused);
    // The menu follows at once: the next time it opens it shows the new state.
    EXPECT_EQ(view->items().front().title, QString::fromUtf8(!GetParam().running ? "Stopped"
                                                             : GetParam().paused ? "Paused"
                                                                                 : "Listening \u2014 slap away"));
    // The pause/resume action follows the new running state immediately.
    EXPECT_EQ(view->action(Kind::pauseResume) != nullptr, GetParam().running);
    // No action here may open a scene or quit.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(terminations, 0);
}

INSTANTIATE_TEST_SUITE_P(Views, MenuActions, ::testing::ValuesIn(kActionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuBarExtraViewTest, ARefusedStartLeavesTheMenuStopped)
{
    vm->setSelectedMode(SoundPackType::sexy); // no clips in the fixture bundle
    // Start is refused because of the mode above, so the menu stays Stopped and the model carries
    // an error.
    choose(Kind::startStop);
    EXPECT_FALSE(vm->isRunning());
    EXPECT_EQ(view->items().front().title, QStringLiteral("Stopped"));
    EXPECT_TRUE(vm->errorMessage().has_value());
}

TEST_F(MenuBarExtraViewTest, QuitCallsTheApplicationsTerminationAndNothingElse)
{
    startListening();
    choose(Kind::quit);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(vm->isRunning()); // stopping is the will-terminate observer's business
}

TEST_F(MenuBarExtraViewTest, QuitWhileListeningEndsTheEventLoopAndTheWillTerminatePathStopsTheSensor)
{
    // Built without a termination callback. The test expects exec() to return 0 after Quit is
    // triggered, so this view's Quit has to end the event loop.
    MenuBarExtraView real(*vm, [](const QString&) {});
    startListening();
    // When the loop is about to end, the fixture's notification center posts the will-terminate
    // notification, so the view model's own stop path runs.
    const auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                                             [this] { services->center.post(foundation::kApplicationWillTerminate); });
    // Queued so the trigger runs inside the loop that exec() starts below.
    QMetaObject::invokeMethod(
        qApp, [&real] { real.action(Kind::quit)->trigger(); }, Qt::QueuedConnection);
    EXPECT_EQ(QApplication::exec(), 0);
    // Disconnected so later loops in the same process post nothing.
    QObject::disconnect(connection);
    EXPECT_FALSE(vm->isRunning());
    EXPECT_EQ(vm->statusMessage(), "Stopped");
    ASSERT_NE(sensor->lastDevice(), nullptr);
    // The stop path closed the sensor's device exactly once.
    EXPECT_EQ(sensor->lastDevice()->closes, 1);
}

struct WindowCase {
    const char* name;
    // The state the test window is left in before Open is chosen.
    enum { open, hidden, closed, minimized, minimizedFromMaximized } window;
    bool opensScene;
};

const WindowCase kWindowCases[] = {
    {"OpenWindowComesForward", WindowCase::open, false},
    {"MinimizedWindowComesBack", WindowCase::minimized, false},
    {"MinimizedMaximizedWindowComesBackMaximized", WindowCase::minimizedFromMaximized, false},
    {"HiddenWindowOpensTheMainScene", WindowCase::hidden, true},
    {"ClosedWindowOpensTheMainScene", WindowCase::closed, true},
};

class WindowItem : public MenuBarExtraViewTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowItem, BringsTheWindowForwardOrOpensTheMainScene)
{
    // Held by pointer so the closed case can destroy it outright.
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Bonkly"));
    window->resize(300, 200);
    window->show();
    QWidget other;
    other.resize(100, 100);
    switch (GetParam().window) {
    case WindowCase::open:
        other.show(); // another window on top
        other.activateWindow();
        break;
    case WindowCase::minimized:
        window->showMinimized();
        break;
    case WindowCase::minimizedFromMaximized:
        window->showMaximized();
        // Minimizing on top of the maximized flag means a restore must bring the window back
        // maximized, as checked below.
        window->setWindowState(window->windowState() | Qt::WindowMinimized);
        break;
    case WindowCase::hidden:
        window->hide();
        break;
    case WindowCase::closed:
        // With no window left, Open must fall back to requesting the "main" scene.
        window.reset();
        break;
    }
    drain();
    choose(Kind::openWindow);
    if (GetParam().opensScene) {
        EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("main")});
    } else {
        EXPECT_TRUE(opened.empty());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        // Only the window that was minimized from maximized comes back maximized.
        EXPECT_EQ(window->isMaximized(), GetParam().window == WindowCase::minimizedFromMaximized);
        // Activation can arrive late, so the test polls until this window is active.
        EXPECT_TRUE(testsupport::pumpUntil([&] { return QApplication::activeWindow() == window.get(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Views, WindowItem, ::testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuBarExtraViewTest, TheMenuAndPopupsAreNoWindowThatCanBecomeKey)
{
    // The menu is actually shown before it is asked whether it can become key.
    view->menu()->popup({0, 0});
    drain();
    EXPECT_FALSE(MenuBarExtraView::canBecomeKeyWindow(view->menu()));
    view->menu()->hide();
    // With the menu hidden and no window, Open still requests exactly one scene.
    choose(Kind::openWindow);
    EXPECT_EQ(opened.size(), 1u);
}

} // namespace

namespace {

// The menu in each of its states, in both palettes.
struct MenuPictureCase {
    const char* name;
    State state;
    // Called in each test to get the palette under which the menu is drawn.
    QPalette (*palette)();
};

const MenuPictureCase kMenuPictures[] = {
    {"stopped_light", State::stopped, &theme::lightPalette},
    {"listening_light", State::listening, &theme::lightPalette},
    {"paused_light", State::paused, &theme::lightPalette},
    {"stopped_dark", State::stopped, &theme::darkPalette},
    {"listening_dark", State::listening, &theme::darkPalette},
    {"paused_dark", State::paused, &theme::darkPalette},
};

class MenuPictures : public MenuBarExtraViewTest, public ::testing::WithParamInterface<MenuPictureCase> {};

TEST_P(MenuPictures, Render)
{
    QApplication::setPalette(GetParam().palette());
    // The view is rebuilt after the application palette is set, this time with callbacks that do
    // nothing.
    view.reset();
    view = std::make_unique<MenuBarExtraView>(
        *vm, [](const QString&) {}, [] {});
    enter(GetParam().state);
    view->menu()->popup({20, 20});
    drain();
    // Grabbing needs the popup actually shown.
    ASSERT_TRUE(view->menu()->isVisible());
    ASSERT_TRUE(
        view->menu()->grab().save(traytest::screenshotPath(QStringLiteral("tray-menu-%1").arg(GetParam().name))));
    view->menu()->hide();
}

INSTANTIATE_TEST_SUITE_P(Views, MenuPictures, ::testing::ValuesIn(kMenuPictures),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
