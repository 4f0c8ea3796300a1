// The real launcher slapped by its replayed recording on a machine without a sound card, through
// OpenAL Soft's ALSA backend, as CI runs it: the sound libraries write nothing of their own on
// standard error, and the missing device is told once, by the application.
#include "AppProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <ostream>

using apptest::appEnvironment;
using apptest::terminate;
using testsupport::TempDir;

namespace {

const QByteArray kSlap = "thwacko.slaps: ";
const QByteArray kNoDevice = "thwacko.audio: Audio playback error: cannot open the sound device\n";
const QByteArray kShown = "thwacko.status: error: Audio playback error: cannot open the sound device\n";
// ALSA's line for the default device it cannot find, as routed to the application's log.
const QByteArray kRoutedAlsa = "thwacko.audio: ALSA: ";

/// True when ALSA knows a sound card here (/proc/asound/cards names none on a machine without).
bool machineHasACard()
{
    QFile cards("/proc/asound/cards");
    if (!cards.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = cards.readAll();
    return !text.trimmed().isEmpty() && !text.contains("no soundcards");
}

QByteArray linesWithout(const QByteArray& text, const QByteArray& prefix)
{
    QByteArray others;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty() && !line.startsWith(prefix)) {
            others += line + '\n';
        }
    }
    return others;
}

struct RulesCase {
    const char* name;
    const char* rules; // QT_LOGGING_RULES; empty: unset
    bool alsaShown;    // ALSA's own lines appear, under thwacko.audio
};
void PrintTo(const RulesCase& c, std::ostream* out) { *out << c.name; }

const RulesCase kRulesCases[] = {
    {"DefaultRules", "", false},
    {"AudioDebugOn", "thwacko.audio.debug=true", true},
};

class NoSoundDevice : public ::testing::TestWithParam<RulesCase> {};

TEST_P(NoSoundDevice, SlapsLeaveOneCategorisedReportAndNothingFromTheSoundLibraries)
{
    TempDir home;
    home.write("config/ThwackoApp/ThwackoApp.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>Bonkly.hasCompletedOnboarding</key><true/></dict></plist>\n");
    QProcessEnvironment env = appEnvironment(home);
    env.insert("ALSOFT_DRIVERS", "alsa");
    env.remove("ALSOFT_LOGLEVEL");
    env.remove("ALSOFT_LOGFILE");
    if (machineHasACard()) {
        // A configuration of ALSA's own whose default device is a card no machine has: what a
        // machine without cards meets, without the system's and the user's configuration (nor a
        // sound server's plugin) finding a device after all.
        const auto conf = home.write("alsa.conf", "pcm.!default { type hw card 31 }\n");
        env.insert("ALSA_CONFIG_PATH", QString::fromStdString(conf.string()));
    }
    if (*GetParam().rules) {
        env.insert("QT_LOGGING_RULES", GetParam().rules);
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(THWACKO_LAUNCHER, {"--sensor", "replay", "--start-listening"});

    // The first clip reports the missing device; two slaps later two more clips have tried it.
    QByteArray errors;
    qsizetype slapsThen = -1;
    const bool slapped = testsupport::pumpUntil(
        [&] {
        errors += app.readAllStandardError();
        if (slapsThen < 0 && errors.contains(kNoDevice)) {
            slapsThen = errors.count(kSlap);
        }
        return (slapsThen >= 0 && errors.count(kSlap) >= slapsThen + 2) || app.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    const apptest::Ending ending = terminate(app, errors);
    ASSERT_TRUE(slapped) << errors.toStdString();
    ASSERT_GE(slapsThen, 1) << errors.toStdString();
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();

    EXPECT_EQ(linesWithout(errors, "thwacko.").toStdString(), "");
    EXPECT_EQ(errors.count(kNoDevice), 1) << errors.toStdString();
    EXPECT_EQ(errors.count(kShown), 1) << errors.toStdString();
    EXPECT_EQ(errors.contains(kRoutedAlsa), GetParam().alsaShown) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, NoSoundDevice, ::testing::ValuesIn(kRulesCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
