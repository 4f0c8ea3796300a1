// The real application on small screens and at a large scale factor, under a virtual X server
// of that size, bare and with a window manager (openbox, with and without a panel across the
// top), driven with xdotool: every window (the onboarding, the main window, the settings sheet,
// the window a second launch reopens and the main window of a later launch) lies within the
// screen's work area, frame and title bar included, from the moment it shows; Tab brings "Start
// Slapping" into view; the last control of each window is reached with the mouse, scrolled to if
// need be, and takes effect; the main window keeps its place when the onboarding gives way to it
// and when listening starts. The controls are found by their colours in the window's pixels.
// Skipped where Xvfb, xdotool or (for its runs) openbox is not installed.
#include "RealRunSupport.h"
#include "ScreenshotPath.h"
#include "WindowManagerSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

using realrun::waitFor;
using testsupport::TempDir;

struct ScreenCase {
    const char* name;
    int width;
    int height;
    int scale;
    bool windowManager = false;
    int panel = 0;     // the height of a panel across the top of the screen
    bool dark = false; // the desktop's palette
};

const ScreenCase screenCases[] = {
    {"Scale2On1600x1000", 1600, 1000, 2},
    {"Laptop1366x768", 1366, 768, 1},
    {"Netbook1024x600", 1024, 600, 1},
    {"OpenboxScale2On1600x1000", 1600, 1000, 2, true},
    {"OpenboxScale2On1600x1000Dark", 1600, 1000, 2, true, 0, true},
    {"OpenboxLaptop1366x768Dark", 1366, 768, 1, true, 0, true},
    {"OpenboxNetbook1024x600", 1024, 600, 1, true},
    {"OpenboxNetbook1024x600Panel", 1024, 600, 1, true, 32},
};

/// A dark desktop palette as Qt's KDE platform theme reads it (Qt's own code, no KDE needed).
const char* const darkColours = "[Colors:Window]\nBackgroundNormal=32,32,34\nForegroundNormal=235,235,240\n"
                                "[Colors:View]\nBackgroundNormal=28,28,30\nForegroundNormal=235,235,240\n"
                                "[Colors:Button]\nBackgroundNormal=58,58,60\nForegroundNormal=235,235,240\n"
                                "[Colors:Selection]\nBackgroundNormal=10,132,255\nForegroundNormal=255,255,255\n";

/// A band of rows (top to bottom inclusive) and the columns they span.
struct Band {
    int top = -1;
    int bottom = -1;
    int left = 0;
    int right = 0;
    QPoint centre() const { return {(left + right) / 2, (top + bottom) / 2}; }
};

std::string text(const QRect& rect)
{
    return QString("%1, %2, %3 x %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

bool near(QRgb pixel, QRgb colour, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

/// The lowest band of rows in which at least `least` pixels between columns `from` and `to` are
/// near `colour`.
std::optional<Band> lowestBand(const QImage& image, QRgb colour, int least, int from = 0, int to = -1)
{
    if (to < 0) {
        to = image.width();
    }
    Band band;
    for (int y = image.height() - 1; y >= 0; --y) {
        int count = 0;
        int left = to;
        int right = from;
        for (int x = from; x < to; ++x) {
            if (near(image.pixel(x, y), colour, 40)) {
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        if (count >= least) {
            if (band.bottom < 0) {
                band = {y, y, left, right};
            } else {
                band.top = y;
                band.left = std::min(band.left, left);
                band.right = std::max(band.right, right);
            }
        } else if (band.bottom >= 0) {
            break;
        }
    }
    return band.bottom < 0 ? std::nullopt : std::optional<Band>(band);
}

class ScreenRoomRun : public ::testing::TestWithParam<ScreenCase> {
protected:
    void SetUp() override
    {
        if (!tools.installed()) {
            GTEST_SKIP() << realrun::kNotInstalled;
        }
        if (GetParam().windowManager && wmrun::openboxProgram().isEmpty()) {
            GTEST_SKIP() << "openbox is not installed (scripts/setup installs it)";
        }
        display = screen.start(tools.xvfb, QSize(GetParam().width, GetParam().height));
        ASSERT_FALSE(display.isEmpty()) << "no display for Xvfb";
        connection = xcb_connect(display.toLatin1().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        if (GetParam().windowManager) {
            ASSERT_TRUE(openbox.start(display, home.path() / "openbox", connection)) << "openbox did not start";
        }
        if (GetParam().panel > 0) {
            ASSERT_TRUE(wmrun::showTopPanel(connection, GetParam().panel)) << "the panel left no work area";
        }
        area = wmrun::workArea(connection);
        ASSERT_TRUE(watch.start(display));
    }

    void TearDown() override
    {
        realrun::end(app);
        realrun::end(second);
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
        screen.stop();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = realrun::appEnvironment(display, home.path());
        env.insert("QT_SCALE_FACTOR", QString::number(GetParam().scale));
        env.remove("QT_QPA_PLATFORMTHEME");
        if (GetParam().dark) {
            std::filesystem::create_directories(home.path() / "config");
            std::ofstream(home.path() / "config" / "kdeglobals") << darkColours;
            env.insert("QT_QPA_PLATFORMTHEME", "kde");
            env.insert("KDE_SESSION_VERSION", "5");
        }
        return env;
    }

    void launch()
    {
        app.setProcessEnvironment(environment());
        app.setStandardOutputFile(QProcess::nullDevice());
        app.setStandardErrorFile(QString::fromStdString((home.path() / "app.err").string()), QIODevice::Append);
        app.start(THWACKO_LAUNCHER, {});
        ASSERT_TRUE(app.waitForStarted());
    }

    /// What the application wrote on standard error, for a failure's message.
    std::string appLog() const
    {
        std::ifstream file(home.path() / "app.err");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    QString xdo(const QStringList& args)
    {
        return realrun::run(tools.xdotool, args, realrun::displayEnvironment(display));
    }

    /// The visible window titled `title`, or empty.
    QString findWindow(const QString& title)
    {
        return xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}).section('\n', 0, 0);
    }

    /// The window's geometry on the root window (its frame left out), from outside. (xdotool
    /// counts a window manager's frame twice in the position.)
    QRect geometry(const QString& window)
    {
        const auto id = xcb_window_t(window.toULong());
        xcb_get_geometry_reply_t* shape = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, id, wmrun::firstScreen(connection)->root, 0, 0), nullptr);
        QRect rect;
        if (shape != nullptr && origin != nullptr) {
            rect = QRect(origin->dst_x, origin->dst_y, shape->width, shape->height);
        }
        free(shape);
        free(origin);
        return rect;
    }

    /// Where the window is with its frame and title bar, as the X server has it.
    QRect frame(const QString& window) { return watch.placeOf(watch.topLevelOf(xcb_window_t(window.toULong()))); }

    /// The size `window` takes for `designed`: as designed where that fits the work area with
    /// the window's frame, else as much as fits (in the application's pixels, as Qt rounds the
    /// frame into them).
    QSize fitted(const QString& window, QSize designed)
    {
        const int s = GetParam().scale;
        const QMargins frame = wmrun::frameExtents(connection, xcb_window_t(window.toULong()));
        const auto logical = [s](int pixels) { return qRound(double(pixels) / s); };
        const QSize room(area.width() / s - logical(frame.left()) - logical(frame.right()),
                         area.height() / s - logical(frame.top()) - logical(frame.bottom()));
        return designed.boundedTo(room) * s;
    }

    /// Waits until `window` (`what`) takes the size fitted() gives it for `designed`, and returns
    /// that size; fails the test, saying both sizes, where it does not within 10 s.
    std::optional<QSize> awaitFitted(const QString& window, QSize designed, const char* what)
    {
        QSize wanted;
        if (waitFor([&] { return geometry(window).size() == (wanted = fitted(window, designed)); }, 10000)) {
            return wanted;
        }
        ADD_FAILURE() << what << " is " << geometry(window).width() << " x " << geometry(window).height() << ", not "
                      << wanted.width() << " x " << wanted.height();
        return std::nullopt;
    }

    /// Expects every place a window took since `from` (a mark of the watch) to lie within the
    /// work area, frame and title bar included, and `window` to be among them, in its frame.
    void expectInside(size_t from, const QString& window, const char* what)
    {
        EXPECT_TRUE(watch.sync()) << what << ": the window manager did not answer";
        const xcb_window_t topLevel = watch.topLevelOf(xcb_window_t(window.toULong()));
        bool seen = false;
        for (const wmrun::FrameWatch::Place& place : watch.since(from)) {
            seen = seen || place.window == topLevel;
            EXPECT_TRUE(area.contains(place.rect))
                << what << ": a window showed at " << text(place.rect) << ", past the work area " << text(area);
        }
        EXPECT_TRUE(seen) << what << ": not seen showing";
        // Under a window manager the frame is the larger, with the title bar above the window.
        const QRect client = geometry(window);
        EXPECT_TRUE(frame(window).contains(client))
            << what << ": the frame " << text(frame(window)) << " does not hold the window at " << text(client);
        if (GetParam().windowManager) {
            EXPECT_LT(frame(window).top(), client.top()) << what << ": no title bar";
        }
    }

    /// Expects the window's frame to have kept `place` since `from` (a mark of the watch).
    void expectKept(const QString& window, const QRect& place, size_t from, const char* what)
    {
        EXPECT_TRUE(watch.sync()) << what << ": the window manager did not answer";
        const xcb_window_t topLevel = watch.topLevelOf(xcb_window_t(window.toULong()));
        for (const wmrun::FrameWatch::Place& moved : watch.since(from)) {
            if (moved.window == topLevel) {
                EXPECT_EQ(text(moved.rect), text(place)) << what;
            }
        }
        EXPECT_EQ(text(frame(window)), text(place)) << what;
    }

    /// The pixels of `rect` on `drawable` as the X server has them.
    QImage pixels(xcb_drawable_t drawable, const QRect& rect)
    {
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(rect.x()),
                                              int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
                                nullptr);
        if (reply == nullptr) {
            return {};
        }
        QImage image;
        if (xcb_get_image_data_length(reply) == rect.width() * rect.height() * 4) {
            image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(), QImage::Format_RGB32).copy();
        }
        free(reply);
        return image;
    }

    /// The window's pixels as the X server has them.
    QImage pixels(const QString& window)
    {
        const auto id = xcb_window_t(window.toULong());
        xcb_get_geometry_reply_t* shape = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
        if (shape == nullptr) {
            return {};
        }
        const QRect rect(0, 0, shape->width, shape->height);
        free(shape);
        return pixels(id, rect);
    }

    /// The window's pixels once two reads in a row agree (it has finished drawing).
    QImage settled(const QString& window)
    {
        QImage before;
        QImage now;
        waitFor(
            [&] {
            before = now;
            now = pixels(window);
            return !now.isNull() && now == before;
            },
            20000);
        return now;
    }

    void click(const QString& window, QPoint at)
    {
        xdo({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }

    /// Whether the scroll bar at the right edge of `area` (window pixels) has its thumb at the
    /// bottom, or shows none: the column below is at its end.
    bool atTheEnd(const QImage& image, const QRect& area) const
    {
        const int s = GetParam().scale;
        if (image.isNull() || !image.rect().contains(area)) {
            return false;
        }
        // The thumb is a few pixels wide; a line that merely ends a pixel short is none.
        const auto thumbIn = [&](int y) {
            const QRgb ground = image.pixel(area.right() - 16 * s, y); // in the column's margin
            int differing = 0;
            for (int x = area.right() - 12 * s; x <= area.right(); ++x) {
                differing += near(image.pixel(x, y), ground, 24) ? 0 : 1;
            }
            return differing >= 3 * s;
        };
        if (thumbIn(area.bottom() - 8 * s)) {
            return true;
        }
        for (int y = area.top() + 4 * s; y < area.bottom(); y += s) {
            if (thumbIn(y)) {
                return false; // a thumb, above the bottom
            }
        }
        return true;
    }

    /// Turns the mouse wheel over `at` until the scroll bar of `area` shows the column's end.
    bool scrollToEnd(const QString& window, QPoint at, const QRect& area)
    {
        return waitFor(
            [&] {
            if (atTheEnd(pixels(window), area)) {
                return true;
            }
            xdo({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
                 "5", "--delay", "1", "5"});
            return false;
            },
            30000);
    }

    /// Keeps a picture of the screen with `window` settled on it, as a user sees it, for a
    /// person to look at.
    void keep(const QString& window, const char* name)
    {
        settled(window);
        const xcb_screen_t* root = wmrun::firstScreen(connection);
        pixels(root->root, QRect(0, 0, root->width_in_pixels, root->height_in_pixels))
            .save(viewtest::screenshotPath(QStringLiteral("run-%1-%2").arg(GetParam().name, name)));
    }

    TempDir home;
    realrun::Tools tools;
    realrun::VirtualDisplay screen;
    wmrun::Openbox openbox;
    wmrun::FrameWatch watch;
    QString display;
    QRect area;
    QProcess app;
    QProcess second;
    xcb_connection_t* connection = nullptr;
};

TEST_P(ScreenRoomRun, EveryWindowFitsTheWorkAreaWithItsFrameAndItsLastControlCanBeClicked)
{
    const ScreenCase& screen = GetParam();
    const int s = screen.scale;
    launch();

    // The onboarding: 440 x 640 where that fits, never past the work area.
    QString window;
    ASSERT_TRUE(waitFor([&] { return !(window = findWindow("Bonkly")).isEmpty(); }, 30000)) << "no window";
    const std::optional<QSize> fittedOnboarding = awaitFitted(window, {440, 640}, "the onboarding");
    ASSERT_TRUE(fittedOnboarding);
    const QSize onboarding = *fittedOnboarding;
    expectInside(0, window, "the onboarding");

    // "Start Slapping", pink across the column, comes once the recorded knocks pass the test
    // slap; it is the only control, so Tab gives it the focus, which brings it wholly into view
    // where the screen is too short for the column.
    const QRgb darkPink = qRgb(0xff, 0x37, 0x5f);
    const auto whole = [&](const std::optional<Band>& band) {
        return band && band->bottom - band->top + 1 >= 30 * s && band->bottom < onboarding.height() - 4 * s;
    };
    std::optional<Band> go;
    EXPECT_TRUE(waitFor(
        [&] {
        xdo({"key", "--window", window, "Tab"});
        go = lowestBand(settled(window), darkPink, onboarding.width() / 2);
        return whole(go);
        },
        60000))
        << "Tab did not bring Start Slapping into view\n"
        << appLog();
    keep(window, "onboarding");
    // It is the lowest control: scrolled to the end, the column shows it too.
    const QPoint middle(onboarding.width() / 2, onboarding.height() / 2);
    ASSERT_TRUE(waitFor(
        [&] {
        const bool ended = scrollToEnd(window, middle, QRect(QPoint(0, 0), onboarding));
        go = lowestBand(settled(window), darkPink, onboarding.width() / 2);
        return ended && whole(go);
        },
        60000))
        << "no Start Slapping button, even scrolled to the end\n"
        << appLog();
    const QRect onboardingFrame = frame(window);
    size_t from = watch.mark();
    click(window, go->centre());
    ASSERT_TRUE(waitFor([&] { return geometry(window).width() >= 720 * s; }, 10000))
        << "the click did not reach Start Slapping";

    // The main window, listening, widened to its least width in the onboarding's place: its
    // Pause button is the last of its controls.
    ASSERT_TRUE(waitFor([&] { return geometry(window).size() == QSize(720 * s, onboarding.height()); }, 10000))
        << "the main window is " << geometry(window).width() << " x " << geometry(window).height();
    expectInside(from, window, "the main window");
    const QRect mainFrame = frame(window);
    EXPECT_EQ(mainFrame.top(), onboardingFrame.top()) << "the main window moved from the onboarding's place";
    EXPECT_EQ(mainFrame.height(), onboardingFrame.height()) << "the main window is not as high as the onboarding";
    from = watch.mark();
    const QSize main = geometry(window).size();
    const QRgb red = qRgb(0xe0, 0x34, 0x2a); // Stop
    std::optional<Band> stop;
    ASSERT_TRUE(waitFor(
        [&] {
        stop = lowestBand(pixels(window), red, 100 * s, 0, 380 * s);
        return stop.has_value();
        },
        10000))
        << "no Stop button";
    ASSERT_TRUE(scrollToEnd(window, QPoint(190 * s, main.height() - 20 * s), QRect(0, 0, 380 * s, main.height())));
    stop = lowestBand(settled(window), red, 100 * s, 0, 380 * s);
    ASSERT_TRUE(stop.has_value()) << "Stop went out of reach";
    keep(window, "main");
    // Pause turns into Resume: its pixels change for good once the click is over.
    const int buttonWidth = stop->right - stop->left + 1;
    const QRect pause(stop->right + 12 * s, stop->top, buttonWidth, stop->bottom - stop->top + 1);
    xdo({"mousemove", "--window", window, QString::number(pause.center().x()), QString::number(pause.center().y())});
    const QImage before = settled(window).copy(pause);
    click(window, pause.center());
    EXPECT_TRUE(waitFor([&] { return settled(window).copy(pause) != before; }, 10000))
        << "the click did not reach Pause";
    expectKept(window, mainFrame, from, "the main window moved or changed its size while listening");

    // The settings sheet from the header's gear: its last control is the lid's creak switch,
    // pink while on; the About card below it is the end of the column.
    // The header stays where it is; only the column below it scrolls.
    from = watch.mark();
    click(window, QPoint(345 * s, 28 * s));
    QString sheet;
    ASSERT_TRUE(waitFor([&] { return !(sheet = findWindow("Settings")).isEmpty(); }, 10000)) << "no sheet";
    const std::optional<QSize> fittedSheet = awaitFitted(sheet, {420, 720}, "the sheet");
    ASSERT_TRUE(fittedSheet);
    const QSize sheetSize = *fittedSheet;
    expectInside(from, sheet, "the settings sheet");
    ASSERT_TRUE(
        scrollToEnd(sheet, QPoint(sheetSize.width() / 2, sheetSize.height() / 2), QRect(QPoint(0, 0), sheetSize)));
    const QRgb pink = qRgb(0xd8, 0x1b, 0x60);
    keep(sheet, "settings");
    const int switches = sheetSize.width() - 100 * s; // the switches' column, right of every title
    const std::optional<Band> creak = lowestBand(settled(sheet), pink, 8 * s, switches);
    ASSERT_TRUE(creak.has_value()) << "no switch that is on";
    EXPECT_LT(creak->bottom, sheetSize.height() - 60 * s) << "the About card is not below the last switch";
    click(sheet, creak->centre());
    EXPECT_TRUE(waitFor(
        [&] {
        const std::optional<Band> lowest = lowestBand(pixels(sheet), pink, 8 * s, switches);
        return lowest && lowest->bottom < creak->top;
        },
        10000))
        << "the click did not turn the creak switch off";
    xdo({"key", "--window", sheet, "Escape"});
    ASSERT_TRUE(waitFor([&] { return findWindow("Settings").isEmpty(); }, 10000)) << "the sheet stayed";

    // Made larger than the screen, the window a second launch (as the tray's "Open") reopens
    // fits again.
    xdo({"windowsize", window, QString::number(screen.width + 300), QString::number(screen.height + 300)});
    ASSERT_TRUE(waitFor([&] { return geometry(window).height() > screen.height; }, 10000));
    second.setProcessEnvironment(environment());
    second.setStandardOutputFile(QProcess::nullDevice());
    second.setStandardErrorFile(QProcess::nullDevice());
    second.start(THWACKO_LAUNCHER, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    awaitFitted(window, {720, 520}, "the reopened window");
    EXPECT_TRUE(watch.sync()) << "the window manager did not answer";
    EXPECT_TRUE(area.contains(frame(window))) << "the reopened window lies past the work area";

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000));

    // A later launch opens the main window directly, within the work area, and its first Start
    // neither moves nor resizes it.
    from = watch.mark();
    launch();
    ASSERT_TRUE(waitFor([&] { return !(window = findWindow("Bonkly")).isEmpty(); }, 30000)) << "no window";
    awaitFitted(window, {720, 520}, "the main window");
    std::optional<Band> start;
    ASSERT_TRUE(waitFor(
        [&] {
        start = lowestBand(settled(window), pink, 100 * s, 0, 380 * s);
        return start.has_value();
        },
        10000))
        << "no Start button\n"
        << appLog();
    expectInside(from, window, "the main window of a later launch");
    const QRect laterFrame = frame(window);
    from = watch.mark();
    click(window, start->centre());
    ASSERT_TRUE(waitFor([&] { return lowestBand(settled(window), red, 100 * s, 0, 380 * s).has_value(); }, 10000))
        << "the click did not reach Start\n"
        << appLog();
    expectKept(window, laterFrame, from, "the first Start moved or resized the main window");
    keep(window, "later");

    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(20000));
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenRoomRun, ::testing::ValuesIn(screenCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
