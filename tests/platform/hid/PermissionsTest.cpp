// What the permission hint says to do with the rules file, in each layout the application runs
// from: it names the file where that install keeps it.
#include "Permissions.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

namespace fs = std::filesystem;

// One row per install layout; readAdvice is what rulesAdvice gives for the found location, and
// writeAdvice what it gives when its second argument is true. Both are templates that expand fills
// in before the comparison.
struct LayoutCase {
    const char* name;
    const char* executableFolder; // below the scratch folder
    const char* resources;        // below the scratch folder; "" for none
    const char* rulesFile;        // where the layout puts the rules; "" for nowhere
    const char* udevFolder;       // the folder udev reads, below the scratch folder
    const char* readAdvice;       // {rules} stands for the rules file's full path
    const char* writeAdvice;
};

// Lets gtest show a failing row by its name rather than by its bytes.
void PrintTo(const LayoutCase& row, std::ostream* out) { *out << row.name; }

const char* const kReload = "run sudo udevadm control --reload && sudo udevadm trigger";
const char* const kJoin = "join the group bonkly (sudo adduser $USER bonkly, then log in again)";

// The two package rows keep the rules in usr/lib/udev/rules.d, a folder udev reads, so the advice
// only asks for a trigger. The build and prefix rows keep them elsewhere, so the advice says to
// copy them into /etc. NoRulesFile has neither resources nor rules, so its advice names the rules'
// path in the source tree.
const LayoutCase kLayouts[] = {
    {"ABuild", "build/bin", "build/bin/resources", "build/bin/resources/udev/70-thwacko-sensors.rules",
     "usr/lib/udev/rules.d", "copy {rules} into /etc/udev/rules.d/, {reload}",
     "create the group bonkly (sudo groupadd --system bonkly), copy {rules} into /etc/udev/rules.d/, {reload}, and "
     "{join}"},
    {"ThePackage", "usr/lib/bonkly", "usr/share/bonkly", "usr/lib/udev/rules.d/70-thwacko-sensors.rules",
     "usr/lib/udev/rules.d",
     "the udev rules {rules} grant it to the user at the seat once udev has applied them (sudo udevadm trigger)",
     "the udev rules {rules} give it to the group bonkly once udev has applied them (sudo udevadm trigger): {join}"},
    {"ThePackageWhereUdevReadsLib", "usr/lib/bonkly", "usr/share/bonkly",
     "usr/lib/udev/rules.d/70-thwacko-sensors.rules", "lib/udev/rules.d",
     "the udev rules {rules} grant it to the user at the seat once udev has applied them (sudo udevadm trigger)",
     "the udev rules {rules} give it to the group bonkly once udev has applied them (sudo udevadm trigger): {join}"},
    {"AnInstallIntoAPrefix", "opt/bonkly/lib/bonkly", "opt/bonkly/share/bonkly",
     "opt/bonkly/lib/udev/rules.d/70-thwacko-sensors.rules", "usr/lib/udev/rules.d",
     "copy {rules} into /etc/udev/rules.d/, {reload}",
     "create the group bonkly (sudo groupadd --system bonkly), copy {rules} into /etc/udev/rules.d/, {reload}, and "
     "{join}"},
    {"NoRulesFile", "elsewhere/bin", "", "", "usr/lib/udev/rules.d",
     "install resources/udev/70-thwacko-sensors.rules into /etc/udev/rules.d/ (see the README)",
     "create the group bonkly (sudo groupadd --system bonkly), install resources/udev/70-thwacko-sensors.rules into "
     "/etc/udev/rules.d/ (see the README), and {join}"},
};

// Each placeholder is replaced everywhere before the next one is looked at. For ABuild, "copy
// {rules} into /etc/udev/rules.d/, {reload}" becomes "copy
// <scratch>/build/bin/resources/udev/70-thwacko-sensors.rules into /etc/udev/rules.d/, run sudo
// udevadm control --reload && sudo udevadm trigger".
std::string expand(std::string text, const std::string& rules)
{
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"{rules}", rules}, {"{reload}", kReload}, {"{join}", kJoin}}) {
        // The search starts again from the front after each replacement, so it ends only because
        // no value contains the placeholder it replaces.
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

class RulesAdvice : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RulesAdvice, NamesTheRulesFileOfTheInstallInUse)
{
    const LayoutCase& row = GetParam();
    testsupport::TempDir dir;
    dir.mkdir(row.executableFolder);
    dir.mkdir("usr/lib/udev/rules.d");
    // With lib linked to usr/lib, the udev folder "lib/udev/rules.d" of
    // ThePackageWhereUdevReadsLib reaches the same folder that holds the packaged rules file.
    fs::create_directory_symlink("usr/lib", dir.path() / "lib"); // a merged /usr
    // Stays empty for a row whose resources is "", so findRulesFile gets no resources folder at
    // all.
    std::optional<fs::path> resources;
    if (*row.resources) {
        resources = dir.mkdir(row.resources);
    }
    if (*row.rulesFile) {
        dir.write(row.rulesFile, "# rules\n");
    }
    // The udev folders are given with the /etc one first, then the layout's own.
    const auto location = hid::detail::findRulesFile(resources, dir.path() / row.executableFolder,
                                                     {dir.path() / "etc/udev/rules.d", dir.path() / row.udevFolder});
    // A location must be found exactly when the row puts a rules file somewhere.
    ASSERT_EQ(location.has_value(), *row.rulesFile != '\0');
    // For NoRulesFile this is just the scratch folder, but that row's templates have no {rules},
    // so it goes unused.
    const std::string rules = (dir.path() / row.rulesFile).string();
    EXPECT_EQ(hid::detail::rulesAdvice(location), expand(row.readAdvice, rules));
    EXPECT_EQ(hid::detail::rulesAdvice(location, true), expand(row.writeAdvice, rules));
}

INSTANTIATE_TEST_SUITE_P(Layouts, RulesAdvice, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
