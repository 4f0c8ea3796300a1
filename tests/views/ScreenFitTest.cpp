// The windows on a netbook's 1024 x 600 screen (the offscreen platform given that screen): each
// lies within the screen's available geometry, keeps its designed size where that fits, and
// scrolls to its last control where it does not; a control that Tab reaches is scrolled into view.
#include "ViewsFixture.h"

#include "views/AppWindow.h"
#include "views/ContentView.h"
#include "views/OnboardingView.h"
#include "views/ScreenFit.h"
#include "views/SettingsSheetPresenter.h"
#include "views/SettingsView.h"
#include "views/SwitchButton.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// Before main builds the application: the offscreen platform, with the small screen. A run on
// another platform (a real display) keeps it.
const bool netbookScreen = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::strcmp(platform, "offscreen") == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen:configfile=" THWACKO_NETBOOK_SCREEN, 1);
    }
    return true;
}();

using testsupport::pumpUntil;

class ScreenFit : public viewtest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            GTEST_SKIP() << "needs the offscreen platform's configured screen";
        }
        room = QGuiApplication::primaryScreen()->availableGeometry();
        ASSERT_EQ(room.size(), QSize(1024, 600));
    }

    /// Whether `widget` lies within `area`'s visible part once the area is scrolled to its end.
    static bool reachedAtTheEnd(QScrollArea* area, QWidget* widget)
    {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settle();
        const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
        return area->viewport()->rect().contains(shown);
    }

    /// Whether `widget` lies wholly within the visible part of `area`.
    static bool shown(QScrollArea* area, QWidget* widget)
    {
        return area->viewport()->rect().contains(QRect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size()));
    }

    static QScrollArea* areaHolding(QWidget* widget)
    {
        for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                return area;
            }
        }
        return nullptr;
    }

    QRect room;
};

TEST_F(ScreenFit, TheOnboardingIsAsHighAsTheScreenAndScrollsToStartSlapping)
{
    open(false);
    EXPECT_EQ(window->size(), QSize(440, 600));
    EXPECT_TRUE(room.contains(window->geometry()));
    EXPECT_NEAR(window->geometry().center().x(), room.center().x(), 1) << "not centred";
    ASSERT_TRUE(pumpUntil([&] { return window->onboardingView()->waitingForSlap(); }));
    knock(1.5);
    ASSERT_TRUE(pumpUntil([&] { return window->onboardingView()->slapDetected(); }));
    settle();
    auto* scroll = window->onboardingView()->findChild<QScrollArea*>();
    auto* go = window->onboardingView()->findChild<QWidget*>("goButton");
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(go, nullptr);
    EXPECT_TRUE(reachedAtTheEnd(scroll, go)) << "Start Slapping cannot be scrolled to";
}

TEST_F(ScreenFit, TheMainWindowKeeps720By520AndTheSheetIsAsHighAsTheScreen)
{
    open(true);
    EXPECT_EQ(window->size(), QSize(720, 520));
    EXPECT_TRUE(room.contains(window->geometry()));
    new SettingsSheetPresenter(*window, *vm);
    window->contentView()->setShowSettings(true);
    settle();
    SettingsView* sheet = window->findChild<SettingsView*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(SettingsView::sheetWidth, 600));
    EXPECT_TRUE(room.contains(sheet->geometry()));
    // The About card ends the column; the creak switch above it is the last control.
    auto* about = sheet->findChild<QWidget*>("card.About");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(reachedAtTheEnd(sheet->scrollArea(), about)) << "the About card cannot be scrolled to";
    SwitchButton* creak = sheet->toggle(QStringLiteral("Play wooden-door creak"));
    ASSERT_NE(creak, nullptr);
    EXPECT_TRUE(reachedAtTheEnd(sheet->scrollArea(), creak));
    sheet->dismiss();
    settle();
}

TEST_F(ScreenFit, AWindowReopenedLargerThanTheScreenFitsAgain)
{
    for (const bool completed : {false, true}) {
        open(completed);
        window->resize(1400, 900);
        settle();
        window->reopen();
        settle();
        EXPECT_EQ(window->size(), window->defaultSize().boundedTo(room.size())) << completed;
        EXPECT_TRUE(room.contains(window->geometry())) << completed;
    }
}

TEST_F(ScreenFit, TheMainWindowThatTakesOverFromTheOnboardingStaysOnTheScreen)
{
    open(false);
    ASSERT_TRUE(pumpUntil([&] { return window->onboardingView()->waitingForSlap(); }));
    vm->setHasCompletedOnboarding(true);
    settle();
    ASSERT_NE(window->contentView(), nullptr);
    EXPECT_GE(window->width(), 720);
    EXPECT_TRUE(room.contains(window->geometry()));
}

// In each scrolling window, every control that Tab reaches shows wholly once it has the focus,
// however far its column was scrolled the other way, and also where the focus comes from outside
// the column (the main window's header, the sheet's close button, or nowhere in the onboarding).
TEST_F(ScreenFit, EveryControlThatTabReachesIsScrolledIntoView)
{
    struct Case {
        const char* name;
        std::function<QWidget*()> open; // returns the window to press Tab in
    };
    const Case cases[] = {
        {"the onboarding",
         [&]() -> QWidget* {
             open(false);
             EXPECT_TRUE(pumpUntil([&] { return window->onboardingView()->waitingForSlap(); }));
             knock(1.5);
             EXPECT_TRUE(pumpUntil([&] { return window->onboardingView()->slapDetected(); }));
             return window.get();
         }},
        {"the main window",
         [&]() -> QWidget* {
             open(true);
             vm->setSelectedMode(SoundPackType::custom); // the folder row too
             // As short as a screen with room for 360 rows makes it, so the column scrolls.
             screenfit::boundMinimum(window->contentView(), QSize(720, 360));
             settle();
             window->resize(720, 360);
             return window.get();
         }},
        {"the settings sheet",
         [&]() -> QWidget* {
             open(true);
             new SettingsSheetPresenter(*window, *vm);
             window->contentView()->setShowSettings(true);
             settle();
             return window->findChild<SettingsView*>();
         }},
    };
    for (const Case& test : cases) {
        QWidget* shownWindow = test.open();
        ASSERT_NE(shownWindow, nullptr) << test.name;
        settle();
        QApplication::setActiveWindow(shownWindow);
        settle();
        const QList<QScrollArea*> areas = shownWindow->findChildren<QScrollArea*>();
        int hiddenBefore = 0;
        for (const bool fromTheEnd : {false, true}) {
            QWidget* first = nullptr;
            for (int presses = 0; presses < 40; ++presses) {
                for (QScrollArea* area : areas) {
                    QScrollBar* bar = area->verticalScrollBar();
                    bar->setValue(fromTheEnd ? bar->maximum() : bar->minimum());
                }
                settle();
                QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : shownWindow;
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
                QApplication::sendEvent(target, &press);
                QApplication::sendEvent(target, &release);
                settle();
                QWidget* focused = QApplication::focusWidget();
                ASSERT_NE(focused, nullptr) << test.name << ": Tab reaches no control";
                if (focused == first) {
                    break;
                }
                if (first == nullptr) {
                    first = focused;
                }
                if (QScrollArea* area = areaHolding(focused)) {
                    EXPECT_TRUE(shown(area, focused))
                        << test.name << ": " << focused->accessibleName().toStdString() << " has the focus out of view";
                    // Whether it was out of view before, with the column at the other end.
                    QScrollBar* bar = area->verticalScrollBar();
                    const int now = bar->value();
                    bar->setValue(fromTheEnd ? bar->maximum() : bar->minimum());
                    hiddenBefore += shown(area, focused) ? 0 : 1;
                    bar->setValue(now);
                }
            }
        }
        EXPECT_GT(hiddenBefore, 0) << test.name << ": no control had to be scrolled to";
        window.reset();
        settle();
    }
}

} // namespace
