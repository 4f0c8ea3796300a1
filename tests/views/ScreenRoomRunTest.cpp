// The real application on small screens and at a large scale factor, under a virtual X server
// of that size, driven with xdotool: every window (the onboarding, the main window, the settings
// sheet and the window a second launch reopens) lies within the screen, and the last control of
// each is reached with the mouse, scrolled to if need be, and takes effect. The controls are
// found by their colours in the window's pixels. Skipped where Xvfb or xdotool is not installed.
#include "RealRunSupport.h"
#include "ScreenshotPath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <optional>

namespace {

using realrun::waitFor;
using testsupport::TempDir;

struct ScreenCase {
    const char* name;
    int width;
    int height;
    int scale;
};

const ScreenCase screenCases[] = {
    {"Scale2On1600x1000", 1600, 1000, 2},
    {"Laptop1366x768", 1366, 768, 1},
    {"Netbook1024x600", 1024, 600, 1},
};

/// A band of rows (top to bottom inclusive) and the columns they span.
struct Band {
    int top = -1;
    int bottom = -1;
    int left = 0;
    int right = 0;
    QPoint centre() const { return {(left + right) / 2, (top + bottom) / 2}; }
};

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
        display = screen.start(tools.xvfb, screenRect().size());
        ASSERT_FALSE(display.isEmpty()) << "no display for Xvfb";
        connection = xcb_connect(display.toLatin1().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
    }

    void TearDown() override
    {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
        realrun::end(app);
        realrun::end(second);
        screen.stop();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = realrun::appEnvironment(display, home.path());
        env.insert("QT_SCALE_FACTOR", QString::number(GetParam().scale));
        return env;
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

    /// The window's geometry on the root window, from outside.
    QRect geometry(const QString& window)
    {
        QRect rect;
        for (const QString& line : xdo({"getwindowgeometry", "--shell", window}).split('\n')) {
            const QString value = line.section('=', 1);
            if (line.startsWith("X=")) {
                rect.moveLeft(value.toInt());
            } else if (line.startsWith("Y=")) {
                rect.moveTop(value.toInt());
            } else if (line.startsWith("WIDTH=")) {
                rect.setWidth(value.toInt());
            } else if (line.startsWith("HEIGHT=")) {
                rect.setHeight(value.toInt());
            }
        }
        return rect;
    }

    QRect screenRect() const { return {0, 0, GetParam().width, GetParam().height}; }

    /// The window's pixels as the X server has them.
    QImage pixels(const QString& window)
    {
        const auto id = xcb_window_t(window.toULong());
        xcb_get_geometry_reply_t* shape = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
        if (shape == nullptr) {
            return {};
        }
        const int width = shape->width;
        const int height = shape->height;
        free(shape);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, uint16_t(width), uint16_t(height), ~0u),
            nullptr);
        if (reply == nullptr) {
            return {};
        }
        QImage image;
        if (xcb_get_image_data_length(reply) == width * height * 4) {
            image = QImage(xcb_get_image_data(reply), width, height, QImage::Format_RGB32).copy();
        }
        free(reply);
        return image;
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

    /// Keeps a picture of a window as the X server shows it, for a person to look at.
    void keep(const QImage& image, const char* window)
    {
        image.save(viewtest::screenshotPath(QStringLiteral("run-%1-%2").arg(GetParam().name, window)));
    }

    TempDir home;
    realrun::Tools tools;
    realrun::VirtualDisplay screen;
    QString display;
    QProcess app;
    QProcess second;
    xcb_connection_t* connection = nullptr;
};

TEST_P(ScreenRoomRun, EveryWindowFitsTheScreenAndItsLastControlCanBeClicked)
{
    const ScreenCase& screen = GetParam();
    const int s = screen.scale;
    app.setProcessEnvironment(environment());
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QString::fromStdString((home.path() / "app.err").string()));
    app.start(THWACKO_LAUNCHER, {});
    ASSERT_TRUE(app.waitForStarted());

    // The onboarding: 440 x 640 where that fits, never past the screen.
    QString window;
    ASSERT_TRUE(waitFor([&] { return !(window = findWindow("Bonkly")).isEmpty(); }, 30000)) << "no window";
    const QSize onboarding = QSize(440, 640).boundedTo(screenRect().size() / s) * s;
    ASSERT_TRUE(waitFor([&] { return geometry(window).size() == onboarding; }, 10000))
        << "the onboarding is not " << onboarding.width() << " x " << onboarding.height();
    EXPECT_TRUE(screenRect().contains(geometry(window))) << "the onboarding lies past the screen";

    // "Start Slapping", pink across the column, comes once the recorded knocks pass the test
    // slap; it is the lowest control, scrolled to if the screen is short.
    const QRgb darkPink = qRgb(0xff, 0x37, 0x5f);
    std::optional<Band> go;
    const QPoint middle(onboarding.width() / 2, onboarding.height() / 2);
    ASSERT_TRUE(waitFor(
        [&] {
        const bool ended = scrollToEnd(window, middle, QRect(QPoint(0, 0), onboarding));
        go = lowestBand(settled(window), darkPink, onboarding.width() / 2);
        return ended && go.has_value();
        },
        60000))
        << "no Start Slapping button, even scrolled to the end";
    keep(settled(window), "onboarding");
    click(window, go->centre());
    ASSERT_TRUE(waitFor([&] { return geometry(window).width() >= 720 * s; }, 10000))
        << "the click did not reach Start Slapping";

    // The main window, listening, widened to its least width: its Pause button is the last of
    // its controls.
    ASSERT_TRUE(waitFor([&] { return geometry(window).size() == QSize(720 * s, onboarding.height()); }, 10000))
        << "the main window is " << geometry(window).width() << " x " << geometry(window).height();
    EXPECT_TRUE(screenRect().contains(geometry(window)))
        << "the main window lies past the screen at " << geometry(window).x() << ", " << geometry(window).y();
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
    keep(settled(window), "main");
    // Pause turns into Resume: its pixels change for good once the click is over.
    const int buttonWidth = stop->right - stop->left + 1;
    const QRect pause(stop->right + 12 * s, stop->top, buttonWidth, stop->bottom - stop->top + 1);
    xdo({"mousemove", "--window", window, QString::number(pause.center().x()), QString::number(pause.center().y())});
    const QImage before = settled(window).copy(pause);
    click(window, pause.center());
    EXPECT_TRUE(waitFor([&] { return settled(window).copy(pause) != before; }, 10000))
        << "the click did not reach Pause";

    // The settings sheet from the header's gear: its last control is the lid's creak switch,
    // pink while on; the About card below it is the end of the column.
    // The header stays where it is; only the column below it scrolls.
    click(window, QPoint(345 * s, 28 * s));
    QString sheet;
    ASSERT_TRUE(waitFor([&] { return !(sheet = findWindow("Settings")).isEmpty(); }, 10000)) << "no sheet";
    const QSize sheetSize = QSize(420, 720).boundedTo(screenRect().size() / s) * s;
    ASSERT_TRUE(waitFor([&] { return geometry(sheet).size() == sheetSize; }, 10000))
        << "the sheet is " << geometry(sheet).width() << " x " << geometry(sheet).height();
    EXPECT_TRUE(screenRect().contains(geometry(sheet))) << "the sheet lies past the screen";
    ASSERT_TRUE(
        scrollToEnd(sheet, QPoint(sheetSize.width() / 2, sheetSize.height() / 2), QRect(QPoint(0, 0), sheetSize)));
    const QRgb pink = qRgb(0xd8, 0x1b, 0x60);
    keep(settled(sheet), "settings");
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
    const QSize reopened = QSize(720, 520).boundedTo(screenRect().size() / s) * s;
    EXPECT_TRUE(waitFor([&] { return geometry(window).size() == reopened; }, 10000))
        << "the reopened window is " << geometry(window).width() << " x " << geometry(window).height();
    EXPECT_TRUE(screenRect().contains(geometry(window))) << "the reopened window lies past the screen";

    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(20000));
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenRoomRun, ::testing::ValuesIn(screenCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
