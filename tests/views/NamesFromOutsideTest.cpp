// Clips and folders with hostile names in the custom folder, played by the real audio service
// through the real view model, as the main window and the log show them: every log line one
// event with its category, the slap log with the whole name, and the status card's message (and
// its tooltip) as plain text.
#include "ViewQueries.h"
#include "ViewsFixture.h"

#include "Services/AudioPlayerService.h"
#include "platform/foundation/Printable.h"
#include "support/LogCapture.h"
#include "views/ContentView.h"

#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using viewtest::visibleTexts;
using widgets::TextLabel;

/// What the folder holds: a clip that plays, a file that is no clip, a FIFO, or a link to a device.
enum class Kind { clip, junk, fifo, deviceLink };

struct NameCase {
    const char* name;
    const char* folder; // below the test's folder
    const char* file;
    Kind kind;
    const char* failure; // after "Audio playback error: cannot ... <path>: "; nullptr when it plays
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

const NameCase kCases[] = {
    {"ANewlineInAClip", "clips", "new\nline.mp3", Kind::clip, nullptr},
    {"AForgedLogLineInAClip", "clips", "x.mp3\nthwacko.app: fake line.mp3", Kind::clip, nullptr},
    {"MarkupInAClip", "clips", "<h1>BIG <font color=red>RED.mp3", Kind::junk, "no audio data"},
    {"ANewlineInTheFolder", "odd\nthwacko.app: fake folder", "x.mp3", Kind::junk, "no audio data"},
    {"AFifo", "clips", "pipe.mp3", Kind::fifo, "not a regular file"},
    {"ALinkToADevice", "clips", "null.mp3", Kind::deviceLink, "not a regular file"},
};

class NamesFromOutside : public viewtest::ViewsTest, public ::testing::WithParamInterface<NameCase> {
protected:
    std::unique_ptr<ContentView> view;

    void TearDown() override
    {
        view.reset();
        ViewsTest::TearDown();
    }

    /// The custom folder of the case, holding its one file.
    fs::path makeFolder()
    {
        const fs::path folder = dir.mkdir(GetParam().folder);
        const fs::path file = folder / GetParam().file;
        switch (GetParam().kind) {
        case Kind::clip:
            fs::copy_file(fs::path(std::getenv("THWACKO_RESOURCE_DIR")) / "Audio" / "pain" / "oof.mp3", file);
            break;
        case Kind::junk:
            dir.write(fs::path(GetParam().folder) / GetParam().file, "not sound at all\n");
            break;
        case Kind::fifo:
            EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        case Kind::deviceLink:
            fs::create_symlink("/dev/null", file);
            break;
        }
        return folder;
    }

    /// The main window's view on a view model that plays through the real audio service.
    void open()
    {
        ThwackoViewModel::Dependencies deps = services->dependencies();
        deps.audioPlayer = std::make_unique<AudioPlayerService>();
        vm = std::make_unique<ThwackoViewModel>(std::move(deps));
        view = std::make_unique<ContentView>(*vm);
        view->resize(720, 520);
        view->show();
        settle();
    }

    /// The visible label showing exactly `text`, or nullptr.
    TextLabel* labelShowing(const QString& text) const
    {
        for (TextLabel* label : view->findChildren<TextLabel*>()) {
            if (label->isVisibleTo(view.get()) && label->text() == text) {
                return label;
            }
        }
        return nullptr;
    }
};

TEST_P(NamesFromOutside, ShowWholeOnTheirLineAndAsPlainText)
{
    const fs::path folder = makeFolder();
    const fs::path file = folder / GetParam().file;
    const QString shownFile = QString::fromStdString(foundation::printable(std::string(GetParam().file)));
    const QString shownFolder = QString::fromStdString(foundation::printable(folder));
    ASSERT_FALSE(shownFile.contains(u'\n'));
    ASSERT_FALSE(shownFolder.contains(u'\n'));
    open();
    testsupport::LogCapture log("thwacko.");

    vm->setSelectedMode(SoundPackType::custom);
    services->choice = {true, folder};
    vm->selectCustomDirectory();
    settle();
    EXPECT_NE(labelShowing(shownFolder), nullptr) << visibleTexts(view.get()).join(" | ").toStdString();

    startListening();
    knock();
    ASSERT_EQ(vm->totalSlaps(), 1);
    // The slap log names the clip whole.
    EXPECT_NE(labelShowing(shownFile), nullptr) << visibleTexts(view.get()).join(" | ").toStdString();

    const bool fails = GetParam().failure != nullptr;
    if (fails) {
        ASSERT_TRUE(testsupport::pumpUntil([&] { return vm->errorMessage().has_value(); }));
        settle();
        const std::string verb = GetParam().kind == Kind::junk ? "decode " : "open ";
        const QString message = QString::fromStdString("Audio playback error: cannot " + verb +
                                                       foundation::printable(file) + ": " + GetParam().failure);
        EXPECT_EQ(QString::fromStdString(*vm->errorMessage()), message);
        TextLabel* error = labelShowing(message);
        ASSERT_NE(error, nullptr) << visibleTexts(view.get()).join(" | ").toStdString();

        // Hovering the message shows it as it stands, markup and all, not rendered.
        QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), error->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(error, &hover);
        QLabel* tip = nullptr;
        ASSERT_TRUE(testsupport::pumpUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) {
                    tip = qobject_cast<QLabel*>(top);
                }
            }
            return tip != nullptr;
        }));
        QTextDocument shown;
        shown.setHtml(tip->text());
        EXPECT_EQ(shown.toPlainText(), message);
        tip->hide();
    }
    vm->stop();
    settle();

    // Every line on standard error is one event under its category; the name shows escaped once.
    const std::vector<std::string> lines = log.lines();
    bool slapLogged = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_FALSE(line.starts_with("thwacko.app")) << line;
        slapLogged = slapLogged ||
                     (line.starts_with("thwacko.slaps: slap 1: ") && line.ends_with(" -> " + shownFile.toStdString()));
    }
    EXPECT_TRUE(slapLogged) << ::testing::PrintToString(lines);
    if (fails) {
        const std::string error = "thwacko.status: error: " + vm->errorMessage().value_or("");
        EXPECT_NE(std::find(lines.begin(), lines.end(), error), lines.end()) << ::testing::PrintToString(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(All, NamesFromOutside, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
