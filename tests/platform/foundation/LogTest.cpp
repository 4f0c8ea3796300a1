// The foundation layer's lines: on standard error as they are for a program without a sink, and
// through the sink (which the application binds to its log categories) once one is set.
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using foundation::log::Level;

struct Received {
    Level level;
    std::string area;
    std::string line;
};
std::mutex receivedLock;
std::vector<Received> received;

void record(Level level, std::string_view area, std::string_view line)
{
    const std::lock_guard lock(receivedLock);
    received.push_back({level, std::string(area), std::string(line)});
}

class FoundationLog : public ::testing::Test {
protected:
    void SetUp() override { received.clear(); }
    void TearDown() override { foundation::log::setSink(nullptr); }

    /// Damages the settings file and writes a value, which sets the file aside with a warning.
    static fs::path setAsideASettingsFile(const testsupport::TempDir& dir)
    {
        const fs::path file = dir.write("Domain.plist", "not a property list");
        foundation::UserDefaults defaults(file);
        defaults.set("new", 1);
        return file;
    }
};

TEST_F(FoundationLog, WithoutASinkALineGoesToStandardErrorAsItIs)
{
    testsupport::TempDir dir;
    testing::internal::CaptureStderr();
    const fs::path file = setAsideASettingsFile(dir);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "UserDefaults: " + file.string() + ": unreadable; moved aside to Domain.plist.corrupt\n");
}

TEST_F(FoundationLog, WithASinkEveryLineGoesThereAndNoneToStandardError)
{
    foundation::log::setSink(record);
    testsupport::TempDir dir;
    testing::internal::CaptureStderr();
    const fs::path file = setAsideASettingsFile(dir);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].level, Level::Warning);
    EXPECT_EQ(received[0].area, "foundation");
    EXPECT_EQ(received[0].line, "UserDefaults: " + file.string() + ": unreadable; moved aside to Domain.plist.corrupt");

    foundation::log::setSink(nullptr); // back to standard error
    testing::internal::CaptureStderr();
    foundation::log::write(Level::Critical, "analytics", "the last words");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the last words\n");
    EXPECT_EQ(received.size(), 1u);
}

} // namespace
