// A custom folder whose clip is named to forge a log line and to look like markup, chosen with
// "Browse..." in the real application under a virtual X server and played while it listens to
// the recorded sensor, all driven from outside with xdotool: every line on standard error is one
// event with its category, and the slaps and the error name the clip escaped. Skipped where Xvfb
// or xdotool is not installed.
#include "RealRunSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <csignal>

namespace {

using realrun::run;
using realrun::waitFor;

constexpr const char* kClip = "<h1>BIG <font color=red>RED\nthwacko.app: fake line.mp3";
constexpr const char* kShownClip = "<h1>BIG <font color=red>RED\\nthwacko.app: fake line.mp3";

class NamesRealRun : public realrun::XRun {
protected:
    QString visibleWindow(const QString& title)
    {
        return xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}).section('\n', 0, 0);
    }
    void clickAt(const QString& window, int x, int y)
    {
        xdo({"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
    }
    QByteArray errors() const
    {
        QFile file(errorFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString errorFile = QString::fromStdString((home.path() / "app.err").string());
};

TEST_F(NamesRealRun, AClipNamedToForgeALineStaysOnItsLineAndShowsAsText)
{
    home.write("config/ThwackoApp/ThwackoApp.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>Bonkly.hasCompletedOnboarding</key><true/></dict></plist>\n");
    const std::filesystem::path folder = home.mkdir("clips");
    home.write(std::filesystem::path("clips") / kClip, "not sound at all\n");
    QProcessEnvironment env = realrun::appEnvironment(display, home.path());
    env.insert("HOME", QString::fromStdString(home.path().string()));
    app.setProcessEnvironment(env);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(errorFile); // read at the end: nothing reads a pipe while the test waits
    app.start(THWACKO_LAUNCHER, {});
    ASSERT_TRUE(app.waitForStarted());
    QString window;
    ASSERT_TRUE(waitFor(
        [&] {
        window = visibleWindow("Bonkly");
        return !window.isEmpty();
        },
        30000))
        << "no main window";

    // The mode "Custom", then "Browse...": the folder dialog; the folder typed in and taken.
    const QString dialogTitle = "Select a directory containing MP3 files";
    QString dialog;
    ASSERT_TRUE(waitFor(
        [&] {
        clickAt(window, 319, 283);
        clickAt(window, 297, 381);
        dialog = visibleWindow(dialogTitle);
        return !dialog.isEmpty();
        },
        20000))
        << "no folder dialog";
    xdo({"windowfocus", "--sync", dialog});
    xdo({"type", "--delay", "10", QString::fromStdString(folder.string())});
    xdo({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return visibleWindow(dialogTitle).isEmpty(); }, 10000)) << "the dialog stays open";

    // Start: the recorded knocks are slaps, each answered with the clip that cannot play.
    const QByteArray error = "thwacko.status: error: Audio playback error: cannot decode " +
                             QByteArray::fromStdString(folder.string()) + "/" + kShownClip + ": no audio data";
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        clickAt(window, 99, 447);
        started = waitFor([&] { return errors().contains("thwacko.status: Starting sensor..."); }, 10000);
    }
    ASSERT_TRUE(started) << errors().toStdString();
    ASSERT_TRUE(waitFor([&] { return errors().contains(error); }, 60000)) << errors().toStdString();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000));
    const QByteArray all = errors();
    bool slapNamed = false;
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty() || line.startsWith("==") || line.startsWith("Tracer caught signal") ||
            line.contains("LeakSanitizer")) {
            continue; // the sanitizer's own, when its tracer fails on a loaded machine
        }
        EXPECT_TRUE(line.startsWith("thwacko.")) << line.toStdString();
        EXPECT_FALSE(line.startsWith("thwacko.app: fake")) << line.toStdString();
        slapNamed = slapNamed || (line.startsWith("thwacko.slaps: slap 1: ") && line.endsWith(kShownClip));
    }
    EXPECT_TRUE(slapNamed) << all.toStdString();
    EXPECT_TRUE(all.split('\n').contains(error)) << all.toStdString();
}

} // namespace
