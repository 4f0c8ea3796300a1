// A test's temporary folder goes with everything in it, also where the test took rights away from
// folders in it and the tests do not run as root.
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(TempDir, GoesWithEverythingInItAlsoFoldersATestLockedUp)
{
    const std::string out = testsupport::asUnprivilegedUser([] {
        fs::path root;
        try {
            TempDir dir;
            root = dir.path();
            dir.write("unreadable/inside/file", "x");
            dir.write("readonly/inside/file", "x");
            dir.write("nothing", "x");
            fs::permissions(root / "unreadable", fs::perms::owner_write);
            fs::permissions(root / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
            fs::permissions(root / "nothing", fs::perms::none);
        } catch (const std::exception& error) {
            return std::string("cannot make the folder: ") + error.what();
        }
        std::error_code error;
        return fs::exists(root, error) || error ? "left behind: " + root.string() : std::string("gone");
    });
    EXPECT_EQ(out, "gone");
}

} // namespace
