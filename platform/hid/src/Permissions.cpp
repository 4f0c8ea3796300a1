/*
 * Builds advice for sensor device files the user cannot open, from the file's group and mode and
 * the udev rules file. findRulesFile looks for that rules file in the resources or beside a prefix
 * install and notes whether it already sits in a folder udev reads. rulesAdvice turns that into
 * steps, and permissionAdvice adds them to the file's group and mode. warnAboutPermission logs the
 * advice, mayOpen checks access beforehand, and firstNotice lets callers say something only once
 * per key, across threads.
 */
#include "Permissions.h"

#include "HidLogging.h"
#include "platform/foundation/Bundle.h"

#include <cstdio>
#include <grp.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace hid::detail {

namespace fs = std::filesystem;

namespace {

fs::path canonicalOrSelf(const fs::path& path)
{
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    // A path that cannot be resolved is compared as given.
    return error ? path : resolved;
}

} // namespace

const std::vector<fs::path>& udevRuleFolders()
{
    static const std::vector<fs::path> folders = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                                  "/lib/udev/rules.d"};
    return folders;
}

std::optional<RulesLocation> findRulesFile(const std::optional<fs::path>& resources, const fs::path& executableFolder,
                                           const std::vector<fs::path>& udevFolders)
{
    std::vector<fs::path> candidates;
    if (resources) {
        candidates.push_back(*resources / "udev" / kUdevRulesName);
    }
    // Only an executable in a folder with this name inside lib gets a prefix candidate:
    // prefix/lib/<name> is looked for in prefix/lib/udev/rules.d.
    if (executableFolder.filename() == "bonkly" && executableFolder.parent_path().filename() == "lib") {
        candidates.push_back(executableFolder.parent_path() / "udev/rules.d" / kUdevRulesName);
    }
    // The first candidate that exists wins, with the resources copy tried first.
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (!fs::is_regular_file(candidate, error)) {
            continue;
        }
        // Folders are compared after resolving links, so a rules folder reached through a symlink
        // still matches the udev folder it points to.
        const fs::path folder = canonicalOrSelf(candidate.parent_path());
        bool readByUdev = false;
        for (const fs::path& udevFolder : udevFolders) {
            readByUdev = readByUdev || canonicalOrSelf(udevFolder) == folder;
        }
        return RulesLocation{candidate, readByUdev};
    }
    return std::nullopt;
}

std::string rulesAdvice(const std::optional<RulesLocation>& location, bool write)
{
    const std::string group(kBufferGroup);
    const std::string join = "join the group " + group + " (sudo adduser $USER " + group + ", then log in again)";
    // Rules that udev already reads only need to be triggered; write access also needs the group
    // membership.
    if (location && location->readByUdev) {
        return "the udev rules " + location->file.string() +
               (write ? " give it to the group " + group + " once udev has applied them (sudo udevadm trigger): " + join
                      : std::string(" grant it to the user at the seat once udev has applied them (sudo udevadm "
                                    "trigger)"));
    }
    // A build's or prefix's copy is installed with udev told; without one, the README says how.
    const std::string install =
        location
            ? "copy " + location->file.string() +
                  " into /etc/udev/rules.d/, run sudo udevadm control --reload && sudo udevadm trigger"
            : "install resources/udev/" + std::string(kUdevRulesName) + " into /etc/udev/rules.d/ (see the README)";
    if (!write) {
        return install;
    }
    // The group must exist before the rules apply, or they cannot give it the files.
    return "create the group " + group + " (sudo groupadd --system " + group + "), " + install + ", and " + join;
}

std::string permissionAdvice(const fs::path& file, bool write)
{
    std::string advice = file.string();
    struct stat info {};
    std::string group;
    // If stat fails, the group stays empty and no mode is shown.
    if (::stat(file.c_str(), &info) == 0) {
        if (const struct group* entry = ::getgrgid(info.st_gid)) {
            group = entry->gr_name;
        } else {
            group = std::to_string(info.st_gid);
        }
        char mode[8];
        // All twelve permission bits, including setuid, setgid and sticky, in four octal digits:
        // 0640 prints as "0640".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        advice += " (group " + group + ", mode " + mode + ")";
    }
    advice += write ? " is not writable by this user: " : " is not readable by this user: ";
    if (write && group == kBufferGroup) {
        // The rules have applied; only the membership is missing.
        return advice + "join the group " + group + " (sudo adduser $USER " + group + ", then log in again)";
    }
    // Looked up once per process, on the first call.
    static const std::optional<RulesLocation> rules =
        findRulesFile(foundation::Bundle::main().resourcePath(), foundation::executableDirectory());
    advice += rulesAdvice(rules, write);
    // Joining the group only helps where the group may read and it is not a system-wide one.
    if (!write && !group.empty() && group != "root" && (info.st_mode & S_IRGRP)) {
        advice += ", or join the group " + group;
    }
    return advice;
}

void warnAboutPermission(std::string_view kind, const fs::path& file)
{
    qCWarning(lcHid).noquote() << QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size())) + ":"
                               << QString::fromStdString(permissionAdvice(file));
}

// Write access is checked together with read access. access tests against the real user and group
// ids.
bool mayOpen(const fs::path& file, bool write) { return ::access(file.c_str(), write ? (R_OK | W_OK) : R_OK) == 0; }

bool firstNotice(const std::string& key)
{
    static std::mutex lock;
    static std::set<std::string> said;
    const std::lock_guard guard(lock);
    // True only on the first call with a given key; the lock keeps this true across threads. The
    // set keeps every key ever given.
    return said.insert(key).second;
}

} // namespace hid::detail
