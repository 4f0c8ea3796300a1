// The real application under a virtual X server, driven from outside: a first launch shows the
// onboarding, the recorded sensor's knocks pass the slap test, a click on "Start Slapping" (sent
// with xdotool) switches the window to the main window in place, and the slaps that follow are
// heard in OpenAL's wave writer. Skipped where Xvfb or xdotool is not installed.
#include "RealRunSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QSize>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

namespace {

using realrun::run;
using realrun::waitFor;

/// Whether the wave file holds any sample louder than near-silence.
bool waveHasSound(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray data = file.readAll();
    const auto* samples = reinterpret_cast<const qint16*>(data.constData() + 44);
    const qsizetype count = (data.size() - 44) / 2;
    for (qsizetype i = 0; i < count; ++i) {
        if (std::abs(int(samples[i])) > 300) {
            return true;
        }
    }
    return false;
}

class RealRun : public realrun::XRun {
protected:
    QProcessEnvironment xEnv() const { return realrun::displayEnvironment(display); }

    /// The window's size, from outside.
    std::optional<QSize> windowSize(const QString& window)
    {
        QSize size(-1, -1);
        for (const QString& line : xdo({"getwindowgeometry", "--shell", window}).split('\n')) {
            if (line.startsWith("WIDTH=")) {
                size.setWidth(line.mid(6).toInt());
            } else if (line.startsWith("HEIGHT=")) {
                size.setHeight(line.mid(7).toInt());
            }
        }
        return size.isValid() ? std::optional(size) : std::nullopt;
    }
    std::optional<int> windowWidth(const QString& window)
    {
        const auto size = windowSize(window);
        return size ? std::optional(size->width()) : std::nullopt;
    }

    QProcessEnvironment appEnvironment() const { return realrun::appEnvironment(display, home.path()); }
};

TEST_F(RealRun, OnboardingThenStartSlappingListensAndPlays)
{
    const QString wave = QString::fromStdString((home.path() / "out.wav").string());
    const auto config = home.write("alsoft.conf", "[general]\nchannels = stereo\nsample-type = int16\n"
                                                  "frequency = 44100\n[wave]\nfile = " +
                                                      wave.toStdString() + "\n");
    QProcessEnvironment env = appEnvironment();
    env.insert("ALSOFT_DRIVERS", "wave");
    env.insert("ALSOFT_CONF", QString::fromStdString(config.string()));
    app.setProcessEnvironment(env);
    // Kept in a file, read at the end: nothing reads a pipe while the test waits.
    const QString errorFile = QString::fromStdString((home.path() / "app.err").string());
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(errorFile);
    app.start(THWACKO_LAUNCHER, {});
    ASSERT_TRUE(app.waitForStarted());

    QString window;
    ASSERT_TRUE(waitFor(
        [&] {
        window = xdo({"search", "--onlyvisible", "--name", "^Bonkly$"}).section('\n', 0, 0);
        return !window.isEmpty();
        },
        30000))
        << "no window titled Bonkly";
    ASSERT_TRUE(waitFor([&] { return windowWidth(window) == 440; }, 10000)) << "the onboarding is not 440 wide";

    // The go button spans the column below the two cards once the test slap is counted; click
    // down that band until the window has switched to the main window (which is 720 wide).
    const bool switched = waitFor(
        [&] {
        for (int y : {540, 556, 570, 585}) {
            xdo({"mousemove", "--window", window, "220", QString::number(y), "click", "1"});
            if (windowWidth(window) >= 720) {
                return true;
            }
        }
        return false;
        },
        60000);
    ASSERT_TRUE(switched) << "the window never switched to the main window";
    EXPECT_EQ(xdo({"search", "--onlyvisible", "--name", "^Bonkly$"}).section('\n', 0, 0), window) << "not in place";

    // The flag persists for the next launch.
    const QString defaults = QString::fromStdString((home.path() / "config").string());
    QStringList plists;
    for (const QString& entry : QDir(defaults).entryList(QStringList{"*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString& file : QDir(defaults + "/" + entry).entryList({"*.plist"}, QDir::Files)) {
            plists << defaults + "/" + entry + "/" + file;
        }
    }
    bool flagged = false;
    for (const QString& plist : plists) {
        QFile file(plist);
        flagged = flagged || (file.open(QIODevice::ReadOnly) && file.readAll().contains("hasCompletedOnboarding"));
    }
    EXPECT_TRUE(flagged) << "no defaults file holds the onboarding flag";

    // The replay keeps knocking: the main window listens and answers with sound.
    EXPECT_TRUE(waitFor([&] { return waveHasSound(wave); }, 60000)) << "no sound in " << wave.toStdString();
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000));
    QFile errorLog(errorFile);
    const QByteArray errors = errorLog.open(QIODevice::ReadOnly) ? errorLog.readAll() : QByteArray();
    // LeakSanitizer's own tracer can crash while it stops the exiting process's threads on a
    // loaded machine; then no leak check ran, and the application did nothing wrong.
    const bool tracerCrashed =
        errors.contains("Tracer caught signal") && errors.contains("LeakSanitizer has encountered a fatal error");
    if (!tracerCrashed) {
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(app.exitCode(), 0) << errors.toStdString();
    }
    EXPECT_TRUE(waveHasSound(wave)) << "no sound in " << wave.toStdString();
}

} // namespace

namespace {

// The main window's keyboard, as a user meets it: a later launch (the onboarding done) opens
// the main window; the window's pixels are read from the X server.
class RealRunKeyboard : public RealRun {
protected:
    void SetUp() override
    {
        RealRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        home.write("config/ThwackoApp/ThwackoApp.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>Bonkly.hasCompletedOnboarding</key><true/></dict></plist>\n");
        app.setProcessEnvironment(appEnvironment());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(THWACKO_LAUNCHER, {});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(waitFor(
            [&] {
            window = xdo({"search", "--onlyvisible", "--name", "^Bonkly$"}).section('\n', 0, 0);
            return !window.isEmpty() && windowWidth(window) == 720;
            },
            30000))
            << "no main window";
    }

    /// How many pixels of `area` in the window are clearly red and clearly blue, read from the
    /// X server; nullopt where the read failed.
    std::optional<std::pair<int, int>> redAndBlue(const QRect& area)
    {
        const QStringList words = run(THWACKO_XWINDOWTOOL,
                                      {"tints", window, QString::number(area.x()), QString::number(area.y()),
                                       QString::number(area.width()), QString::number(area.height())},
                                      xEnv())
                                      .split(' ');
        if (words.size() != 6 || words[0] != "red" || words[4] != "blue") {
            return std::nullopt;
        }
        return std::pair(words[1].toInt(), words[5].toInt());
    }
    /// Waits until the clearly blue pixels of `area` satisfy `wanted`.
    bool blueBecomes(const QRect& area, const std::function<bool(int)>& wanted)
    {
        return waitFor(
            [&] {
            const auto tints = redAndBlue(area);
            return tints && wanted(tints->second);
            },
            10000);
    }
    void clickAt(int x, int y)
    {
        xdo({"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
    }
    QString sheet() { return xdo({"search", "--onlyvisible", "--name", "^Settings$"}).section('\n', 0, 0); }
    /// Opens the settings sheet with the header's gear.
    bool openSheet()
    {
        clickAt(345, 28);
        return waitFor([&] { return !sheet().isEmpty(); }, 10000);
    }

    QString window;
};

// The ring is read where it must be drawn: it is the only clearly blue paint in the window, and a
// selected mode's outline, symbol and label are pink.
TEST_F(RealRunKeyboard, TheFocusRingShowsForTheKeyboardAndNotForAClick)
{
    const auto size = windowSize(window);
    ASSERT_TRUE(size);
    const QRect whole(QPoint(0, 0), *size);
    const QRect sexy(86, 256, 62, 62); // the mode "Sexy"; its neighbours' rings fall outside

    clickAt(120, 286); // selects and focuses it
    ASSERT_TRUE(waitFor(
        [&] {
        const auto tints = redAndBlue(sexy);
        return tints && tints->first > 300;
        },
        10000))
        << "the click did not select the mode";
    const auto clicked = redAndBlue(whole);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->second, 0) << "a ring after a click";

    // Tab away and back: the same button, focused by the keyboard, shows its ring.
    xdo({"key", "--window", window, "Tab", "shift+Tab"});
    ASSERT_TRUE(blueBecomes(sexy, [](int blue) { return blue > 150; })) << "no ring after Tab";
    // A click on it hides the ring again (on a fast machine it completes a double click with the
    // first, which the ring must not miss either).
    clickAt(120, 286);
    EXPECT_TRUE(blueBecomes(whole, [](int blue) { return blue == 0; })) << "the ring stayed after a click";
}

TEST_F(RealRunKeyboard, EscapeClosesTheSettingsSheetAlsoAfterAClickOnTheWindowBelow)
{
    for (const bool clickBelow : {false, true}) {
        ASSERT_TRUE(openSheet()) << "the gear opened no sheet";
        if (clickBelow) {
            clickAt(600, 400); // the window the sheet blocks
        } else {
            xdo({"key", "Tab", "Tab"});
        }
        xdo({"key", "Escape"});
        EXPECT_TRUE(waitFor([&] { return sheet().isEmpty(); }, 10000))
            << "Escape left the sheet open" << (clickBelow ? " after a click on the window" : "");
    }
}

} // namespace
