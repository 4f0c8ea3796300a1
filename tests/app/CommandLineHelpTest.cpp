#include "app/CommandLineHelp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A command line as main() gets it: the program, then `args`, then a null.
struct CommandLine {
    std::vector<std::string> words;
    std::vector<char*> argv;
    CommandLine(const char* program, const std::vector<std::string>& args)
        : words{program}
    {
        words.insert(words.end(), args.begin(), args.end());
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
};

struct HelpCase {
    const char* name;
    std::vector<std::string> args; // after the program name
    bool wanted;
};

const HelpCase kHelpCases[] = {
    {"Nothing", {}, false},
    {"Long", {"--help"}, true},
    {"Short", {"-h"}, true},
    {"AfterOtherOptions", {"--sensor", "replay", "--start-listening", "--help"}, true},
    {"BeforeQtOptions", {"-h", "-platform", "offscreen"}, true},
    {"ReplayFileNamedLikeTheOption", {"--sensor-replay", "-h"}, false},
    {"SensorValueNamedLikeTheOption", {"--sensor", "--help"}, false},
    {"OnlyWholeArguments", {"--helpful", "-hx"}, false},
};

class WantsHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(WantsHelp, OnlyWhenAnArgumentAsksForIt)
{
    CommandLine line("bonkly", GetParam().args);
    EXPECT_EQ(wantsHelp(line.argc(), line.argv.data()), GetParam().wanted);
}

INSTANTIATE_TEST_SUITE_P(All, WantsHelp, ::testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> args; // after the program name
    const char* error;             // after "bonkly: ", or nullptr for none
};

const UsageCase kUsageCases[] = {
    {"Nothing", {}, nullptr},
    {"EveryKnownValue",
     {"--sensor", "auto", "--sensor=hidraw", "--sensor", "iio", "--sensor=evdev", "--sensor", "none"},
     nullptr},
    {"AnyCase", {"--sensor", "Replay"}, nullptr},
    {"ReplayFileNamedLikeTheOption", {"--sensor-replay", "--sensor"}, nullptr},
    {"QtOptionsAlone", {"-platform", "offscreen", "--sensorish"}, nullptr},
    {"Unknown", {"--sensor", "hid"}, "invalid value 'hid' for option --sensor"},
    {"UnknownAfterAKnownOne", {"--sensor=replay", "--sensor=x"}, "invalid value 'x' for option --sensor"},
    {"Empty", {"--sensor="}, "invalid value '' for option --sensor"},
    {"Missing", {"--sensor"}, "option --sensor needs a value"},
};

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, NamesTheOptionAndTheValuesItTakes)
{
    CommandLine line("/usr/bin/bonkly", GetParam().args);
    const auto error = usageError(line.argc(), line.argv.data());
    if (!GetParam().error) {
        EXPECT_EQ(error, std::nullopt);
        return;
    }
    EXPECT_EQ(error,
              "bonkly: " + std::string(GetParam().error) + "; it takes auto, hidraw, iio, evdev, replay or none");
}

INSTANTIATE_TEST_SUITE_P(All, UsageError, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelpText, NamesTheProgramAsItWasCalled)
{
    EXPECT_EQ(helpText("/usr/bin/bonkly").rfind("Usage: bonkly [OPTION]...", 0), 0u);
    EXPECT_EQ(helpText("build/bin/ThwackoApp").rfind("Usage: ThwackoApp [OPTION]...", 0), 0u);
}

} // namespace
