// The application's real dependencies for the view model, the About card's sensor they name, and
// the folder dialog driven as a user would: offscreen, with a real widget application.
#include "app/RealServices.h"

#include "platform/qt/QtMainQueue.h"
#include "support/TempDir.h"
#include "views/SettingsView.h"
#include "views/Widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QTextDocument>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <ostream>

namespace {

/// Runs `act` on the folder dialog as soon as it is open (from the dialog's own event loop).
void whenTheDialogOpens(std::function<void(QFileDialog&)> act)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}

struct ChooserCase {
    const char* name;
    std::function<void(QFileDialog&, const std::filesystem::path& folder)> act;
    bool accepted;
};

const ChooserCase kChooserCases[] =
    {
        {"AnExistingFolderIsTaken",
         [](QFileDialog& dialog, const std::filesystem::path& folder) {
    dialog.selectFile(QString::fromStdString(folder.string()));
    static_cast<QDialog&>(dialog).accept(); // as the Open button does
         },
         true},
        {"CancelChangesNothing",
         [](QFileDialog& dialog, const std::filesystem::path& folder) {
    dialog.selectFile(QString::fromStdString(folder.string()));
    dialog.reject();
         },
         false},
                  };

class FolderDialog : public ::testing::TestWithParam<ChooserCase> {};

} // namespace

TEST_P(FolderDialog, OffersSingleFoldersUnderTheMessage)
{
    testsupport::TempDir dir;
    const auto folder = dir.mkdir("clips");
    dir.write("clips/one.mp3", "");
    QString title;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool dirsOnly = false;
    whenTheDialogOpens([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        mode = dialog.fileMode();
        dirsOnly = dialog.testOption(QFileDialog::ShowDirsOnly);
        GetParam().act(dialog, folder);
    });

    const auto choice = chooseFolderWithDialog("Select a directory containing MP3 files", std::nullopt);

    EXPECT_EQ(title, "Select a directory containing MP3 files");
    EXPECT_EQ(mode, QFileDialog::Directory); // folders only, one at a time
    EXPECT_TRUE(dirsOnly);
    EXPECT_EQ(choice.accepted, GetParam().accepted);
    if (GetParam().accepted) {
        ASSERT_TRUE(choice.folder);
        EXPECT_EQ(std::filesystem::canonical(*choice.folder), std::filesystem::canonical(folder));
    } else {
        EXPECT_FALSE(choice.folder);
    }
}

INSTANTIATE_TEST_SUITE_P(All, FolderDialog, ::testing::ValuesIn(kChooserCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct StartCase {
    const char* name;
    const char* current; // the folder chosen now, below the test's folder; nullptr for none
    bool opensInCurrent; // else in the home folder
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

const StartCase kStartCases[] = {
    {"NoneChosenYet", nullptr, false},
    {"TheChosenFolder", "clips", true},
    {"TheChosenFolderWithANewlineInItsName", "new\nclips", true},
    {"AChosenFolderSinceRemoved", "gone", false},
};

class FolderDialogStart : public ::testing::TestWithParam<StartCase> {};

} // namespace

// Never in the working directory: that is "/" for a launch from the desktop's menu.
TEST_P(FolderDialogStart, OpensInTheFolderChosenElseInTheHomeFolder)
{
    testsupport::TempDir dir;
    std::optional<std::filesystem::path> current;
    if (GetParam().current) {
        current = dir.path() / GetParam().current;
        if (GetParam().opensInCurrent) {
            std::filesystem::create_directory(*current);
        }
    }
    QString opened;
    whenTheDialogOpens([&](QFileDialog& dialog) {
        opened = dialog.directory().absolutePath();
        dialog.reject();
    });

    chooseFolderWithDialog("Select a directory containing MP3 files", current);

    const QString expected = GetParam().opensInCurrent ? QString::fromStdString(current->string()) : QDir::homePath();
    EXPECT_EQ(QDir(opened).canonicalPath(), QDir(expected).canonicalPath());
}

INSTANTIATE_TEST_SUITE_P(All, FolderDialogStart, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealServices, BuildAViewModelWhoseBrowseOpensTheDialog)
{
    ::setenv("THWACKO_SENSOR", "none", 1);
    QObject context;
    platform::ScopedQtMainQueue mainQueue(&context);
    testsupport::TempDir dir;
    const auto folder = dir.mkdir("clips");

    ThwackoViewModel vm(makeRealDependencies());
    EXPECT_FALSE(vm.accelerometer().isAvailable());

    whenTheDialogOpens([&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(folder.string()));
        static_cast<QDialog&>(dialog).accept();
    });
    vm.selectCustomDirectory();
    ASSERT_TRUE(vm.customDirectory());
    EXPECT_EQ(std::filesystem::canonical(*vm.customDirectory()), std::filesystem::canonical(folder));

    // Browsing again starts where the user left off.
    QString opened;
    whenTheDialogOpens([&](QFileDialog& dialog) {
        opened = dialog.directory().canonicalPath();
        dialog.reject();
    });
    vm.selectCustomDirectory();
    EXPECT_EQ(opened.toStdString(), std::filesystem::canonical(folder).string());
    EXPECT_EQ(std::filesystem::canonical(*vm.customDirectory()), std::filesystem::canonical(folder));
}

namespace {

struct SensorRowCase {
    const char* name;
    const char* sensor; // THWACKO_SENSOR, or nullptr
    const char* replay; // THWACKO_SENSOR_REPLAY, or nullptr
    const char* shown;  // the About card's Sensor row
};
void PrintTo(const SensorRowCase& c, std::ostream* out) { *out << c.name; }

const SensorRowCase kSensorRows[] = {
    {"Automatic", nullptr, nullptr, "Built-in accelerometer"},
    {"Named", "iio", "/tmp/unused.replay", "Built-in accelerometer"},
    {"Recording", "replay", "/home/someone/desk knocks.replay", "Recorded sensor (desk knocks.replay)"},
    {"RecordingInAnyCase", "Replay", "relative/knocks.replay", "Recorded sensor (knocks.replay)"},
    {"RecordingAlone", nullptr, "/home/someone/alone.replay", "Recorded sensor (alone.replay)"},
    {"RecordingWithANewlineAndMarkup", "replay", "/tmp/<b>desk\nknocks.replay",
     "Recorded sensor (<b>desk\\nknocks.replay)"},
    {"NoSensor", "none", nullptr, "None"},
};

class AboutSensorRow : public ::testing::TestWithParam<SensorRowCase> {};

} // namespace

// The About card names what the real dependencies read: the laptop's sensor only when one is read.
TEST_P(AboutSensorRow, NamesWhatTheSensorIs)
{
    const auto set = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
    set("THWACKO_SENSOR", GetParam().sensor);
    set("THWACKO_SENSOR_REPLAY", GetParam().replay);
    QObject context;
    platform::ScopedQtMainQueue mainQueue(&context);
    {
        ThwackoViewModel vm(makeRealDependencies());
        SettingsView sheet(vm);
        const auto* row = sheet.findChild<widgets::TextLabel*>(QStringLiteral("info.Sensor"));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), QString::fromUtf8(GetParam().shown));
        // Its tooltip, for a name cut in the middle, shows the same text, not markup rendered.
        QTextDocument tip;
        tip.setHtml(row->toolTip());
        EXPECT_EQ(tip.toPlainText(), QString::fromUtf8(GetParam().shown));
    }
    set("THWACKO_SENSOR", nullptr);
    set("THWACKO_SENSOR_REPLAY", nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, AboutSensorRow, ::testing::ValuesIn(kSensorRows),
                         [](const auto& info) { return std::string(info.param.name); });
