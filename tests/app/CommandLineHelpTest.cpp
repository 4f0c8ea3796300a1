/*
 * Checks the launcher's command-line helpers without starting the application: whether help was
 * asked for, which usage error a command line earns, which options are taken out before Qt sees
 * the rest, and how the help text names the program. CommandLine turns each table row into the
 * argc/argv pair main() receives, so the helpers see exactly what they would see at start-up. Each
 * suite is parameterised over a constant table, and each row's `name` becomes the name of its
 * test, so a failure names the case that broke.
 */
#include "app/CommandLineHelp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A command line as main() gets it: the program, then `args`, then a null.
struct CommandLine {
    // Owns the strings that `argv` points into; it is filled completely before `argv` is built and
    // is not changed afterwards, so those pointers stay valid.
    std::vector<std::string> words;
    // Holds `char*` rather than `const char*` because main's argv is `char**`, and takeOwnOptions
    // rewrites this array in place.
    std::vector<char*> argv;
    // `words` starts with the program name, so it lands in argv[0] as it would in a real run.
    CommandLine(const char* program, const std::vector<std::string>& args)
        : words{program}
    {
        // The row's arguments follow the program name in their given order.
        words.insert(words.end(), args.begin(), args.end());
        for (std::string& word : words) {
            // data() of a non-const std::string yields the `char*` the helpers expect.
            argv.push_back(word.data());
        }
        // argv[argc] must be null, as it is for main(); the TakeOwnOptions test checks it is still
        // null after options are removed.
        argv.push_back(nullptr);
    }
    // Counts the words only, not the closing null.
    int argc() const { return static_cast<int>(words.size()); }
};

struct HelpCase {
    const char* name;
    std::vector<std::string> args; // after the program name
    // Whether wantsHelp should report a request for help on this command line.
    bool wanted;
};

// Only a whole argument equal to --help or -h asks for help, and only when it is not the value of
// an option before it. With {"--sensor", "--help"}, --help is read as the sensor value, so the
// expected result is false; -qwindowtitle likewise takes the word after it.
const HelpCase kHelpCases[] = {
    {"Nothing", {}, false},
    {"Long", {"--help"}, true},
    {"Short", {"-h"}, true},
    {"AfterOtherOptions", {"--sensor", "replay", "--start-listening", "--help"}, true},
    {"BeforeQtOptions", {"-h", "-platform", "offscreen"}, true},
    {"ReplayFileNamedLikeTheOption", {"--sensor-replay", "-h"}, false},
    {"SensorValueNamedLikeTheOption", {"--sensor", "--help"}, false},
    {"OnlyWholeArguments", {"--helpful", "-hx", "--help=yes"}, false},
    {"QtValueNamedLikeTheOption", {"-qwindowtitle", "--help"}, false},
};

class WantsHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(WantsHelp, OnlyWhenAnArgumentAsksForIt)
{
    // The program name has no directory here; UsageError passes one.
    CommandLine line("bonkly", GetParam().args);
    // The helper receives argc and the argv array just as main() would pass them.
    EXPECT_EQ(wantsHelp(line.argc(), line.argv.data()), GetParam().wanted);
}

// The lambda makes each row's name the test's suffix, so a failure reads as
// All/WantsHelp.OnlyWhenAnArgumentAsksForIt/Short.
INSTANTIATE_TEST_SUITE_P(All, WantsHelp, ::testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> args; // after the program name
    // The expected message is compared after the program's base name and ": " have been put in
    // front of it.
    const char* error;             // after "bonkly: ", or nullptr for none
};

// String-literal concatenation adds this list of accepted values to every expected --sensor error
// below.
#define SENSOR_VALUES "; it takes auto, hidraw, iio, evdev, replay or none"

// Rows to note: Qt options that take a value consume the next word even when it looks like an
// option (-qwindowtitle -x); sensor values match in any case; the first problem found is the one
// reported; and --sensor-replay is rejected beside a sensor other than replay, judged by the last
// --sensor given. For that reason ARecordingWithTheLastSensorReplay passes even though it also
// contains --sensor none.
const UsageCase kUsageCases[] = {
    {"Nothing", {}, nullptr},
    {"EveryKnownValue",
     {"--sensor", "auto", "--sensor=hidraw", "--sensor", "iio", "--sensor=evdev", "--sensor", "none"},
     nullptr},
    {"AnyCase", {"--sensor", "Replay"}, nullptr},
    {"ReplayFileNamedLikeTheOption", {"--sensor-replay", "--sensor"}, nullptr},
    {"ReplayFileWithEquals", {"--sensor-replay=/tmp/a file.replay", "--start-listening"}, nullptr},
    {"QtOptionsWithTheirValues",
     {"-platform", "offscreen", "--style", "Fusion", "-stylesheet", "--bogus", "-qwindowtitle", "-x", "-reverse"},
     nullptr},
    {"QtOptionsWithAttachedValues", {"-style=Fusion", "--stylesheet=a.qss", "-qmljsdebugger=port:1"}, nullptr},
    {"QtFlagsWithTwoDashes", {"--reverse", "--widgetcount", "--nograb", "--dograb", "--testability"}, nullptr},
    {"X11Options",
     {"-display", ":0", "-name", "bonk", "-geometry", "10x10", "-visual", "33", "-session", "id"},
     nullptr},
    {"Unknown", {"--sensor", "hid"}, "invalid value 'hid' for option --sensor" SENSOR_VALUES},
    {"UnknownAfterAKnownOne", {"--sensor=replay", "--sensor=x"}, "invalid value 'x' for option --sensor" SENSOR_VALUES},
    {"Empty", {"--sensor="}, "invalid value '' for option --sensor" SENSOR_VALUES},
    {"Missing", {"--sensor"}, "option --sensor needs a value" SENSOR_VALUES},
    {"ReplayWithoutAFile",
     {"--sensor", "replay", "--sensor-replay"},
     "option --sensor-replay needs a value; it takes the file of a sensor recording"},
    {"ReplayWithAnEmptyFile",
     {"--sensor-replay="},
     "option --sensor-replay needs a value; it takes the file of a sensor recording"},
    {"UnknownOption", {"--start-listening", "--bogus"}, "unknown option --bogus; see bonkly --help"},
    {"UnknownShortOption", {"-x"}, "unknown option -x; see bonkly --help"},
    {"UnknownOptionWithAValue", {"--bogus=1"}, "unknown option --bogus=1; see bonkly --help"},
    {"OurOptionWithOneDash", {"-sensor", "replay"}, "unknown option -sensor; see bonkly --help"},
    {"AQtOptionWrittenWithEquals", {"-platform=offscreen"}, "unknown option -platform=offscreen; see bonkly --help"},
    {"AQtOptionXDoesNotHave", {"-sync"}, "unknown option -sync; see bonkly --help"},
    {"TheFirstErrorCounts", {"--bogus", "--sensor"}, "unknown option --bogus; see bonkly --help"},
    {"AnOperand", {"slap.replay"}, "unexpected argument 'slap.replay'; see bonkly --help"},
    {"ADashAlone", {"-"}, "unexpected argument '-'; see bonkly --help"},
    {"AFlagWithAValue", {"--start-listening=yes"}, "option --start-listening takes no value"},
    {"AQtOptionWithoutItsValue", {"--sensor", "none", "-platform"}, "option -platform needs a value"},
    {"ARecordingAlone", {"--sensor-replay", "a.replay"}, nullptr},
    {"ARecordingWithReplay", {"--sensor-replay=a.replay", "--sensor", "REPLAY"}, nullptr},
    {"ARecordingWithAnotherSensor",
     {"--sensor", "iio", "--sensor-replay", "a.replay"},
     "option --sensor-replay plays a recording, which --sensor iio does not; leave out --sensor or give --sensor "
     "replay"},
    {"ARecordingBeforeAnotherSensor",
     {"--sensor-replay", "a.replay", "--start-listening", "--sensor=auto"},
     "option --sensor-replay plays a recording, which --sensor auto does not; leave out --sensor or give --sensor "
     "replay"},
    {"ARecordingWithTheLastSensorReplay", {"--sensor", "none", "--sensor-replay", "a", "--sensor", "replay"}, nullptr},
    {"AnErrorInTheArgumentsComesFirst",
     {"--sensor", "iio", "--sensor-replay", "a.replay", "--bogus"},
     "unknown option --bogus; see bonkly --help"},
};

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, IsOneLineNamingTheOption)
{
    // The program is given with its directory, while the expected text starts with the base name
    // alone, so usageError must strip the path.
    CommandLine line("/usr/bin/bonkly", GetParam().args);
    const auto error = usageError(line.argc(), line.argv.data());
    // A null `error` marks a valid command line, for which no message may be returned.
    if (!GetParam().error) {
        EXPECT_EQ(error, std::nullopt);
        return;
    }
    // The expected value is the whole message: the base name, ": ", then the row's text, with no
    // newline at the end.
    EXPECT_EQ(error, "bonkly: " + std::string(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(All, UsageError, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TakeCase {
    const char* name;
    std::vector<std::string> args; // after the program name
    // The arguments still present after the call, in their original order, without the program
    // name.
    std::vector<std::string> left; // after the program name
    // Aggregate order is startListening, sensor, sensorReplay, as in {true, "replay", "a.replay"}.
    CommandLineOptions taken;
};

// WithEquals shows that a value after "=" is taken as written even when it starts with a dash.
// QtsStayInOrder shows that --start-listening is left in place, and not taken, when it follows
// -qwindowtitle as that option's value, so startListening stays false.
const TakeCase kTakeCases[] = {
    {"Nothing", {}, {}, {}},
    {"Ours",
     {"--sensor", "replay", "--sensor-replay", "a.replay", "--start-listening"},
     {},
     {true, "replay", "a.replay"}},
    {"WithEquals", {"--sensor=replay", "--sensor-replay=-b"}, {}, {false, "replay", "-b"}},
    {"TheLastCounts", {"--sensor", "iio", "--sensor=evdev"}, {}, {false, "evdev", std::nullopt}},
    {"QtsStayInOrder",
     {"-platform", "offscreen", "--sensor", "none", "--style=Fusion", "-qwindowtitle", "--start-listening", "-reverse"},
     {"-platform", "offscreen", "--style=Fusion", "-qwindowtitle", "--start-listening", "-reverse"},
     {false, "none", std::nullopt}},
};

class TakeOwnOptions : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakeOwnOptions, LeavesQtItsOwn)
{
    CommandLine line("bonkly", GetParam().args);
    // A local copy because takeOwnOptions lowers it to the number of arguments it left, and the
    // loop below reads the new count.
    int argc = line.argc();
    const CommandLineOptions taken = takeOwnOptions(argc, line.argv.data());
    std::vector<std::string> left;
    // Starts at 1 to skip the program name that stays in argv[0].
    for (int i = 1; i < argc; ++i) {
        left.emplace_back(line.argv[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(left, GetParam().left);
    // After removing options, the array must still end in a null at the new argc.
    EXPECT_EQ(line.argv[static_cast<std::size_t>(argc)], nullptr);
    EXPECT_EQ(taken.startListening, GetParam().taken.startListening);
    EXPECT_EQ(taken.sensor, GetParam().taken.sensor);
    EXPECT_EQ(taken.sensorReplay, GetParam().taken.sensorReplay);
}

INSTANTIATE_TEST_SUITE_P(All, TakeOwnOptions, ::testing::ValuesIn(kTakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelpText, NamesTheProgramAsItWasCalled)
{
    // rfind with position 0 can match only at the very start, so comparing with 0 checks that the
    // help text begins with the usage line naming the base name of the path given.
    EXPECT_EQ(helpText("/usr/bin/bonkly").rfind("Usage: bonkly [OPTION]...", 0), 0u);
    EXPECT_EQ(helpText("build/bin/ThwackoApp").rfind("Usage: ThwackoApp [OPTION]...", 0), 0u);
}

} // namespace
