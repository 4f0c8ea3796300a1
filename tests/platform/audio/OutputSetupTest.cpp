// The configuration that gives OpenAL Soft its update size: where it is written, what it holds,
// and when the environment is left alone. No device is opened here.
#include "platform/audio/OutputSetup.h"

#include "../foundation/ScopedEnvironment.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Used both in the expected configuration's period_size and in the buffer size asked of the sound
// server.
constexpr int kPeriodFrames = 128; // the mixer's update, in frames

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The lines OpenAL reads as settings: all but empty lines and comments.
std::vector<std::string> settings(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

// An unset variable gives nullopt, kept apart from one set to an empty string.
std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

class OutputSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration lands under the test's temporary folder. The three variables the setup
        // reads are cleared so the caller's own environment cannot change the results.
        env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
        env.set("ALSOFT_CONF", std::nullopt);
        env.set("PULSE_PROP", std::nullopt);
        env.set("ALSOFT_LOGLEVEL", std::nullopt);
    }

    fs::path ours() const { return dir.path() / "cache" / "ThwackoApp" / "openal.conf"; }

    testsupport::TempDir dir;
    ScopedEnvironment env;
};

struct SetupCase {
    const char* name;
    std::optional<std::string> alsoftConf;   // the variable before the call; nullopt: unset
    std::optional<std::string> existingFile; // what our file held before, if it existed
};

// An empty ALSOFT_CONF must act as unset, and an existing file with other settings, or with none,
// must be replaced.
const SetupCase kSetupCases[] = {
    {"Unset", std::nullopt, std::nullopt},
    {"EmptyMeansUnset", "", std::nullopt},
    {"StaleFileIsReplaced", std::nullopt, "[general]\nperiod_size = 4096\nperiods = 4\n"},
    {"EmptyFileIsReplaced", std::nullopt, ""},
};

class OutputSetupWrites : public OutputSetupTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(OutputSetupWrites, TheUpdateSizeAndPointsOpenAlAtIt)
{
    // SetUp already left ALSOFT_CONF unset, so only a case that names a value sets it.
    if (GetParam().alsoftConf) {
        env.set("ALSOFT_CONF", GetParam().alsoftConf);
    }
    if (GetParam().existingFile) {
        // The file is written at the same place relative to the temporary folder, since dir.write
        // takes a name within it.
        dir.write(ours().lexically_relative(dir.path()), *GetParam().existingFile);
    }
    testsupport::LogCapture log("thwacko.audio");

    const audio::OutputSetup setup = audio::prepareOutput();

    EXPECT_EQ(setup.configuration, ours());
    EXPECT_EQ(audio::outputConfigurationPath(), ours());
    EXPECT_FALSE(setup.usersOwn);
    EXPECT_EQ(setup.warning, "");
    EXPECT_EQ(variable("ALSOFT_CONF"), ours().string());
    // Only the update size and the output limiter: every other setting stays the system's or the user's.
    EXPECT_EQ(settings(ours()), (std::vector<std::string>{"[general]", "period_size = " + std::to_string(kPeriodFrames),
                                                          "periods = 2", "output-limiter = true"}));
    // Writing the file successfully logs nothing.
    EXPECT_TRUE(log.lines().empty());
    // Nothing of the atomic replacement is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(ours().parent_path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputSetupWrites, ::testing::ValuesIn(kSetupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputSetupTest, TheUsersOwnConfigurationWinsAndNothingIsWritten)
{
    // Naming a file of one's own in ALSOFT_CONF leaves everything to the user: not even the cache
    // folder is created.
    const std::string theirs = (dir.path() / "mine.conf").string();
    env.set("ALSOFT_CONF", theirs);

    const audio::OutputSetup setup = audio::prepareOutput();

    EXPECT_EQ(setup.configuration, theirs);
    EXPECT_TRUE(setup.usersOwn);
    EXPECT_EQ(setup.warning, "");
    EXPECT_EQ(variable("ALSOFT_CONF"), theirs);
    EXPECT_FALSE(fs::exists(ours().parent_path()));
}

TEST_F(OutputSetupTest, AFileThatIsRightIsNotRewrittenAndALaterCallChangesNothing)
{
    audio::prepareOutput();
    // Same inode and same modification time afterwards mean the second and third calls left the
    // right file as it was.
    struct stat before {};
    ASSERT_EQ(::stat(ours().c_str(), &before), 0);

    const audio::OutputSetup again = audio::prepareOutput(); // ALSOFT_CONF already ours
    EXPECT_EQ(again.configuration, ours());
    EXPECT_FALSE(again.usersOwn);
    // Clearing the variable makes the third call take the path a fresh process would.
    env.set("ALSOFT_CONF", std::nullopt); // as at the next start
    EXPECT_EQ(audio::prepareOutput().configuration, ours());

    struct stat after {};
    ASSERT_EQ(::stat(ours().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced though it was right";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(OutputSetupTest, AFolderThatCannotBeWrittenGivesOneWarningAndLeavesOpenAlItsDefaults)
{
    // A file where the caches folder should be: no folder can be made below it, even by root.
    const fs::path blocked = dir.write("cache", "not a folder");
    testsupport::LogCapture log("thwacko.audio");

    const audio::OutputSetup setup = audio::prepareOutput();

    EXPECT_EQ(setup.configuration, fs::path());
    EXPECT_FALSE(setup.usersOwn);
    // On failure the warning names the blocking path, is logged once under the logger's name, and
    // ALSOFT_CONF stays unset so OpenAL keeps its defaults.
    EXPECT_NE(setup.warning.find(blocked.string()), std::string::npos) << setup.warning;
    EXPECT_EQ(variable("ALSOFT_CONF"), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines().front(), "thwacko.audio: " + setup.warning);
    EXPECT_EQ(contents(blocked), "not a folder");
}

struct ServerCase {
    const char* name;
    std::optional<std::string> before; // PULSE_PROP before the call; nullopt: unset
    std::string after;
    bool asked;
};

// Asks for a minimum request and quantum of 128 frames at 48000 Hz.
const std::string kRequest = "pulse.min.req=" + std::to_string(kPeriodFrames) +
                             "/48000 pulse.min.quantum=" + std::to_string(kPeriodFrames) + "/48000";

// The request is appended after any properties already there, with a space between. A minimum the
// user set leaves the variable alone, and serverAsked stays false.
const ServerCase kServerCases[] = {
    {"Unset", std::nullopt, kRequest, true},
    {"Empty", "", kRequest, true},
    {"OtherPropertiesAreKept", "media.role=event", "media.role=event " + kRequest, true},
    {"TheUsersOwnMinimumWins", "pulse.min.req=512/48000", "pulse.min.req=512/48000", false},
};

class OutputSetupAsksTheServer : public OutputSetupTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(OutputSetupAsksTheServer, ForABufferAsSmallAsTheUpdateUnlessTheUserSaidOtherwise)
{
    env.set("PULSE_PROP", GetParam().before);

    EXPECT_EQ(audio::prepareOutput().serverAsked, GetParam().asked);
    EXPECT_EQ(variable("PULSE_PROP"), GetParam().after);
    // A later call adds nothing.
    EXPECT_FALSE(audio::prepareOutput().serverAsked);
    EXPECT_EQ(variable("PULSE_PROP"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputSetupAsksTheServer, ::testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LogLevelCase {
    const char* name;
    std::optional<std::string> before; // ALSOFT_LOGLEVEL before the call; nullopt: unset
    std::string after;
};

// The setup sets the level to 0 only when the variable is unset. A level the user chose stays,
// even one that is already 0.
const LogLevelCase kLogLevelCases[] = {
    {"Unset", std::nullopt, "0"},
    {"TheUsersLevelWins", "3", "3"},
    {"TheUsersSilenceToo", "0", "0"},
};

class OutputSetupQuietsOpenAl : public OutputSetupTest, public ::testing::WithParamInterface<LogLevelCase> {};

TEST_P(OutputSetupQuietsOpenAl, UnlessTheUserChoseALogLevel)
{
    env.set("ALSOFT_LOGLEVEL", GetParam().before);

    audio::prepareOutput();
    EXPECT_EQ(variable("ALSOFT_LOGLEVEL"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputSetupQuietsOpenAl, ::testing::ValuesIn(kLogLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
