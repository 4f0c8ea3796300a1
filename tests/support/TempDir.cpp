/*
 * Gives each TempDir a uniquely named folder under the system temporary folder and helpers to
 * create files and folders in it. On destruction the whole tree is removed, after owner rights are
 * restored so that locked-up folders can be emptied. Also reads the source and resource folders
 * from the environment.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "thwacko-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so pattern ends up holding the created
    // folder's name.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
}

namespace {

// Tests take rights away from folders they make (unreadable, read-only); without them back, a
// user other than root could not empty those folders.
void giveRightsBack(const fs::path& folder)
{
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    // Rights are added before listing, so a folder made unreadable can still be entered;
    // symlink_status keeps the walk from following links out of the tree.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code statusError;
        if (fs::is_directory(entry->symlink_status(statusError))) {
            giveRightsBack(entry->path());
        }
    }
}

} // namespace

TempDir::~TempDir()
{
    giveRightsBack(root);
    std::error_code error;
    fs::remove_all(root, error);
}

fs::path TempDir::write(const fs::path& relative, const std::string& contents) const
{
    // Under std::filesystem's / rules an absolute relative replaces root, so callers may pass a
    // path that is already inside the folder.
    const fs::path full = root / relative;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << contents;
    return full;
}

fs::path TempDir::mkdir(const fs::path& relative) const
{
    const fs::path full = root / relative;
    fs::create_directories(full);
    return full;
}

static fs::path fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset or empty variable counts as missing.
    if (!value || !*value) {
        throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
    }
    return value;
}

fs::path sourceDir() { return fromEnvironment("THWACKO_SOURCE_DIR"); }

fs::path builtResourceDir() { return fromEnvironment("THWACKO_RESOURCE_DIR"); }

} // namespace testsupport
