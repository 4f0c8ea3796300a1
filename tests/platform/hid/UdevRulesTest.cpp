// The sensor rules as udev would run them on an IIO accelerometer: the commands of the rules file
// itself, with udev's substitutions, against a scratch tree shaped like the device's sysfs folder.
// Nothing may end up writable by others; the files the IIO backend writes go to the group.
#include "support/TempDir.h"

#include <fnmatch.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = "bonkly";

struct Rule {
    std::vector<std::tuple<std::string, std::string, std::string>> keys; // key, operator, value
};

std::vector<Rule> readRules(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<Rule> rules;
    std::string line;
    std::string joined;
    const std::regex key(R"re(\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$))re");
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\\') {
            joined += line.substr(0, line.size() - 1);
            continue;
        }
        joined += line;
        const auto start = joined.find_first_not_of(" \t");
        if (start != std::string::npos && joined[start] != '#') {
            Rule rule;
            auto rest = joined.cbegin() + static_cast<std::ptrdiff_t>(start);
            std::smatch match;
            while (rest != joined.cend() &&
                   std::regex_search(rest, joined.cend(), match, key, std::regex_constants::match_continuous)) {
                rule.keys.emplace_back(match[1], match[2], match[3]);
                rest = match[0].second;
            }
            EXPECT_EQ(rest, joined.cend()) << "cannot read the rule: " << joined;
            rules.push_back(rule);
        }
        joined.clear();
    }
    return rules;
}

// udev's substitutions in RUN: %p the device path below /sys, %k the kernel name, %% and $$.
std::string substitute(const std::string& text, const std::string& devpath, const std::string& kernel)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c == '%' || c == '$') && i + 1 < text.size()) {
            const char next = text[++i];
            if (next == c) {
                out += c;
            } else if (c == '%' && next == 'p') {
                out += devpath;
            } else if (c == '%' && next == 'k') {
                out += kernel;
            } else {
                ADD_FAILURE() << "a substitution the test does not know: " << c << next << " in " << text;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Splits a command line into words as udev does: blanks separate, quotes group.
std::vector<std::string> words(const std::string& command)
{
    std::vector<std::string> argv;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (const char c : command) {
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) {
                argv.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        argv.push_back(word);
    }
    return argv;
}

// A match as udev's: a glob, or several separated by '|'.
bool udevMatches(const std::string& pattern, const std::string& value)
{
    for (std::size_t at = 0;;) {
        const auto bar = pattern.find('|', at);
        if (::fnmatch(pattern.substr(at, bar == std::string::npos ? bar : bar - at).c_str(), value.c_str(), 0) == 0) {
            return true;
        }
        if (bar == std::string::npos) {
            return false;
        }
        at = bar + 1;
    }
}

// The RUN commands of the rules that match an IIO accelerometer in `device` for the uevent `action`;
// checks on the way that no MODE lets others write.
std::vector<std::string> commandsFor(const std::vector<Rule>& rules, const fs::path& device, const std::string& action)
{
    std::vector<std::string> run;
    for (const Rule& rule : rules) {
        bool matches = true;
        std::vector<std::string> commands;
        for (const auto& [key, op, value] : rule.keys) {
            if (key == "MODE") {
                EXPECT_EQ(std::stoul(value, nullptr, 8) & 0002u, 0u) << "MODE=\"" << value << "\" lets others write";
            } else if (key == "RUN") {
                commands.push_back(value);
            } else if (op == "==" || op == "!=") {
                bool equal = false;
                if (key == "SUBSYSTEM") {
                    equal = udevMatches(value, "iio");
                } else if (key == "KERNEL") {
                    equal = udevMatches(value, "iio:device0");
                } else if (key == "ACTION") {
                    equal = udevMatches(value, action);
                } else if (key == "TEST") {
                    equal = fs::exists(device / value);
                } else {
                    // A key of another kind of device: this rule is not the IIO device's.
                    equal = op == "!=";
                }
                matches = matches && (equal == (op == "=="));
            }
        }
        if (matches) {
            run.insert(run.end(), commands.begin(), commands.end());
        }
    }
    return run;
}

// Runs `argv`; its exit status, and what it wrote to stderr in `errors`.
int run(const std::vector<std::string>& argv, std::string& errors)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char chunk[512];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        errors.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Owner {
    unsigned mode;
    gid_t group;
    bool operator==(const Owner&) const = default;
};

std::map<std::string, Owner> owners(const fs::path& folder)
{
    std::map<std::string, Owner> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
        files[fs::relative(entry.path(), folder).string()] = {info.st_mode & 07777u, info.st_gid};
    }
    return files;
}

// Files the IIO backend writes to set the buffer up.
bool writtenByTheApplication(const std::string& file)
{
    return file == "buffer/enable" || file == "buffer/length" || file == "buffer/watermark" ||
           file == "trigger/current_trigger" || file == "sampling_frequency" ||
           (file.starts_with("scan_elements/") && file.ends_with("_en"));
}

struct RulesCase {
    const char* name;
    bool groupExists;
    unsigned writableMode; // of the attributes the kernel lets root write
};

void PrintTo(const RulesCase& row, std::ostream* out) { *out << row.name; }

const RulesCase kCases[] = {
    {"AsTheKernelMadeThem", true, 0644},
    {"AsAnEarlierRuleLeftThem", true, 0666},
    {"BeforeTheGroupExists", false, 0644},
    {"BeforeTheGroupExistsAfterAnEarlierRule", false, 0666},
};

class UdevRules : public ::testing::TestWithParam<RulesCase> {};

TEST_P(UdevRules, LeaveNothingWritableByOthersAndGiveTheBufferToTheGroup)
{
    const RulesCase& row = GetParam();
    // The group as this machine can have it: any number for root, else a group of this user's own.
    std::string group = "thwacko-no-such-group";
    gid_t groupId = 0;
    if (row.groupExists) {
        if (::geteuid() == 0) {
            groupId = 4242;
        } else {
            gid_t groups[64];
            const int count = ::getgroups(64, groups);
            for (int i = 0; i < count; ++i) {
                groupId = groups[i] != ::getegid() ? groups[i] : groupId;
            }
            if (groupId == 0) {
                GTEST_SKIP() << "this user belongs to one group only: no group to give the files to";
            }
        }
        group = std::to_string(groupId);
    }

    testsupport::TempDir dir;
    const std::string devpath = "/devices/platform/accel/iio:device0";
    const fs::path device = dir.mkdir("sys" + devpath);
    auto attribute = [&](const std::string& name, unsigned mode) {
        const fs::path file = dir.write(device / name, "0\n");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    };
    for (const char* name :
         {"name", "in_accel_x_raw", "in_accel_y_raw", "in_accel_z_raw", "sampling_frequency_available",
          "buffer/data_available", "scan_elements/in_accel_x_index", "scan_elements/in_accel_x_type"}) {
        attribute(name, 0444);
    }
    attribute("in_accel_scale", 0644); // writable by root, and none of the rules' business
    for (const char* name : {"sampling_frequency", "buffer/enable", "buffer/length", "buffer/watermark",
                             "trigger/current_trigger", "scan_elements/in_accel_x_en", "scan_elements/in_accel_y_en",
                             "scan_elements/in_accel_z_en", "scan_elements/in_timestamp_en"}) {
        attribute(name, row.writableMode);
    }
    const auto before = owners(device);

    // %p is the device's path below /sys; through /sys/.. it leads into the scratch tree.
    const std::string scratchDevpath = "/.." + (dir.path() / "sys").string() + devpath;
    int ran = 0;
    const auto rules = readRules(testsupport::sourceDir() / "resources/udev/70-thwacko-sensors.rules");
    // A device added and one whose rules are applied again (udevadm trigger) are set alike.
    for (const char* action : {"add", "change"}) {
        for (const std::string& command : commandsFor(rules, device, action)) {
            std::string line = substitute(command, scratchDevpath, "iio:device0");
            for (std::size_t at; (at = line.find(kGroup)) != std::string::npos;) {
                line.replace(at, std::string(kGroup).size(), group);
            }
            std::string errors;
            const int status = run(words(line), errors);
            ++ran;
            if (row.groupExists) {
                EXPECT_EQ(status, 0) << line << "\n" << errors;
            } else {
                // udev logs a failed program with its output: the unknown group is named there.
                EXPECT_NE(status, 0) << line;
                EXPECT_NE(errors.find(group), std::string::npos) << errors;
            }
        }
    }
    ASSERT_GT(ran, 0) << "no rule ran a command for an IIO accelerometer";

    const auto after = owners(device);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [file, owner] : after) {
        const Owner was = before.at(file);
        EXPECT_EQ(owner.mode & 0002u, 0u) << file << " is writable by others: " << std::oct << owner.mode;
        if (row.groupExists && writtenByTheApplication(file)) {
            EXPECT_EQ(owner.group, groupId) << file;
            // The group may do what the owner may; others keep only what they had but write.
            const unsigned expected = (was.mode & 07700u) | ((was.mode & 0700u) >> 3) | (was.mode & 0005u);
            EXPECT_EQ(owner.mode, expected) << file << ": " << std::oct << owner.mode;
        } else {
            EXPECT_EQ(owner.group, was.group) << file;
            EXPECT_EQ(owner.mode, was.mode & ~0002u) << file << ": " << std::oct << owner.mode;
        }
    }
}

// On removal the device's folder is gone: a command there could only fail, and udev would log it.
TEST(UdevRulesActions, NoCommandRunsWhenTheDeviceIsRemoved)
{
    testsupport::TempDir dir;
    const fs::path device = dir.mkdir("sys/devices/platform/accel/iio:device0");
    for (const char* name : {"in_accel_x_raw", "scan_elements/in_accel_x_en"}) {
        dir.write(device / name, "0\n");
    }
    const auto rules = readRules(testsupport::sourceDir() / "resources/udev/70-thwacko-sensors.rules");
    EXPECT_FALSE(commandsFor(rules, device, "add").empty());
    EXPECT_EQ(commandsFor(rules, device, "change"), commandsFor(rules, device, "add"));
    EXPECT_EQ(commandsFor(rules, device, "remove"), std::vector<std::string>{});
    EXPECT_EQ(commandsFor(rules, device, "bind"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Trees, UdevRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
