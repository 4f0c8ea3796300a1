// Names from outside as the log and the window show them: one line that says nothing more than
// the name, and the name whole.
#include "platform/foundation/Printable.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct PrintableCase {
    const char* name;
    std::string text;
    std::string shown;
};
void PrintTo(const PrintableCase& c, std::ostream* out) { *out << c.name; }

using namespace std::string_literals;

const PrintableCase kCases[] = {
    {"PlainAscii", "clips/slap 1.mp3", "clips/slap 1.mp3"},
    {"Empty", "", ""},
    {"NewlineForgingALine", "/tmp/evil\nthwacko.app: fake line", "/tmp/evil\\nthwacko.app: fake line"},
    {"CarriageReturnAndTab", "a\rb\tc", "a\\rb\\tc"},
    {"NulAndEscape", "a\0b\x1b[31mred"s, "a\\u0000b\\u001b[31mred"},
    {"Delete", "a\x7f", "a\\u007f"},
    {"C1NextLineAndCsi", "a\u0085b\u009b", "a\\u0085b\\u009b"},
    {"LineAndParagraphSeparators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
    {"BidiOverrideAndIsolate", "txt.\u202egpj\u2066x\u2069", "txt.\\u202egpj\\u2066x\\u2069"},
    {"LettersOfOtherScripts", "Schläge – ぽかっ 🖐️.mp3", "Schläge – ぽかっ 🖐️.mp3"},
    {"JoinersInEmojiStay", "👨‍👩‍👧.mp3", "👨‍👩‍👧.mp3"},
    {"MarkupStaysAsText", "<h1>BIG <font color=red>RED.mp3", "<h1>BIG <font color=red>RED.mp3"},
    {"BackslashesStay", "C:\\clips\\n.mp3", "C:\\clips\\n.mp3"},
    {"Latin1Byte", "caf\xe9.mp3", "caf\\xe9.mp3"},
    {"LoneContinuationByte", "a\x85", "a\\x85"},
    {"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
    {"OverlongNewline", "\xe0\x80\x8a", "\\xe0\\x80\\x8a"},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"PastTheLastCodePoint", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"CutShortAtTheEnd", "ok\xe2\x80", "ok\\xe2\\x80"},
    {"CutShortBeforeANewline", "\xe2\x80\n", "\\xe2\\x80\\n"},
};

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, EscapesWhatWouldChangeTheTextAroundIt)
{
    const std::string shown = foundation::printable(GetParam().text);
    EXPECT_EQ(shown, GetParam().shown);
    // What is shown is shown again as it is: a message that carries an escaped name and is
    // escaped once more on its way is not mangled.
    EXPECT_EQ(foundation::printable(shown), shown);
}

INSTANTIATE_TEST_SUITE_P(All, Printable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintablePath, TakesTheNativeBytes)
{
    EXPECT_EQ(foundation::printable(std::filesystem::path("/tmp/new\nline.mp3")), "/tmp/new\\nline.mp3");
}

} // namespace
