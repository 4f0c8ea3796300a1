// A settings folder where every save fails: the user is told once for each cause, not at every
// save (a slap may save several times).
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include "support/NoFileOverride.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using foundation::PlistValue;
using foundation::UserDefaults;

namespace {

std::mutex linesLock;
std::vector<std::string> written;

void record(foundation::log::Level, std::string_view, std::string_view line)
{
    const std::lock_guard lock(linesLock);
    written.emplace_back(line);
}

enum class Step {
    readOnly,      ///< the folder is there and read-only
    writable,      ///< the folder is there and the owner's
    folderIsAFile, ///< a regular file stands where the folder belongs
    unreadable,    ///< the settings file holds no property list
    saves,         ///< five saves of a new value each
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<const char*> lines; // after "UserDefaults: {file}: "; {folder} stands for the folder
};
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

const char* const kReadOnly = "cannot create a file in {folder}: Permission denied";
const char* const kNotAFolder = "cannot create {folder}: Not a directory";
const char* const kStuck = "unreadable, and it cannot be moved aside (Permission denied); not saved";

using enum Step;
const Scenario kScenarios[] = {
    {"AReadOnlyFolderIsToldOnce", {readOnly, saves, saves, saves, saves}, {kReadOnly}},
    {"AgainAfterASuccessfulSave", {readOnly, saves, writable, saves, readOnly, saves}, {kReadOnly, kReadOnly}},
    {"EachNewCause",
     {folderIsAFile, saves, readOnly, saves, saves, folderIsAFile, saves},
     {kNotAFolder, kReadOnly, kNotAFolder}},
    {"NothingWhileSavesSucceed", {writable, saves, saves}, {}},
    {"AnUnreadableFileThatCannotBeMovedAside", {writable, unreadable, readOnly, saves, saves}, {kStuck}},
};

class UserDefaultsSaveFailure : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        written.clear();
        foundation::log::setSink(record);
    }
    void TearDown() override
    {
        foundation::log::setSink(nullptr);
        ::chmod(folder.c_str(), 0700); // so that the temporary folder can be removed
    }

    void makeFolder(mode_t mode)
    {
        if (!fs::is_directory(folder)) {
            fs::remove(folder);
            fs::create_directory(folder);
        }
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    }

    testsupport::TempDir dir;
    fs::path folder = dir.path() / "ThwackoApp";
    fs::path file = folder / "Domain.plist";
};

TEST_P(UserDefaultsSaveFailure, TellsEachCauseOnce)
{
    UserDefaults defaults(file);
    int value = 0;
    {
        const testsupport::NoFileOverride asUser; // root writes into a read-only folder anyway
        for (const Step step : GetParam().steps) {
            switch (step) {
            case readOnly:
                makeFolder(0500);
                break;
            case writable:
                makeFolder(0700);
                break;
            case folderIsAFile:
                ::chmod(folder.c_str(), 0700);
                fs::remove_all(folder);
                dir.write("ThwackoApp", "");
                break;
            case unreadable:
                dir.write("ThwackoApp/Domain.plist", "not a property list");
                break;
            case saves:
                for (int i = 0; i < 5; ++i) {
                    defaults.set("count", PlistValue(std::int64_t{++value}));
                }
                break;
            }
        }
    }
    std::vector<std::string> expected;
    for (std::string line : GetParam().lines) {
        if (const auto at = line.find("{folder}"); at != std::string::npos) {
            line.replace(at, 8, folder.string());
        }
        expected.push_back("UserDefaults: " + file.string() + ": " + line);
    }
    const std::lock_guard lock(linesLock);
    EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(All, UserDefaultsSaveFailure, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// A read-only folder is one cause for every domain in it: told once, with the first file.
TEST(UserDefaultsSaveFailures, OfTheDomainsOfOneFolderAreToldOnce)
{
    testsupport::TempDir dir;
    const fs::path folder = dir.mkdir("ThwackoApp");
    written.clear();
    foundation::log::setSink(record);
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    {
        const testsupport::NoFileOverride asUser;
        UserDefaults first(folder / "First.plist");
        UserDefaults second(folder / "Second.plist");
        for (int i = 0; i < 5; ++i) {
            first.set("count", PlistValue(std::int64_t{i}));
            second.set("count", PlistValue(std::int64_t{i}));
        }
    }
    foundation::log::setSink(nullptr);
    ::chmod(folder.c_str(), 0700);
    const std::string reason = ": cannot create a file in " + folder.string() + ": Permission denied";
    EXPECT_EQ(written, std::vector<std::string>{"UserDefaults: " + (folder / "First.plist").string() + reason});
}

} // namespace
