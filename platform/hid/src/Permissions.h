#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hid::detail {

/// The udev rules file that grants the logged-in user access to the sensors.
inline constexpr std::string_view kUdevRulesName = "70-thwacko-sensors.rules";
/// The group the rules let set up an IIO accelerometer's buffer.
inline constexpr std::string_view kBufferGroup = "bonkly";

/// The rules file of the install in use, and whether udev reads it where it lies.
struct RulesLocation {
    std::filesystem::path file;
    bool readByUdev = false;
};

/// The folders udev reads rules from.
const std::vector<std::filesystem::path>& udevRuleFolders();
/// Where the rules file lies: `<resources>/udev/` in a build or the source tree, else
/// `lib/udev/rules.d/` of the prefix whose `lib/bonkly/` holds the launcher (`executableFolder`),
/// as the package and `cmake --install` put it; nullopt when neither has it.
std::optional<RulesLocation> findRulesFile(const std::optional<std::filesystem::path>& resources,
                                           const std::filesystem::path& executableFolder,
                                           const std::vector<std::filesystem::path>& udevFolders = udevRuleFolders());
/// What to do with the rules file at `location` (nullopt: none found) to grant read access to
/// a sensor, or the right to set its buffer up when `write`.
std::string rulesAdvice(const std::optional<RulesLocation>& location, bool write = false);

/// What to tell the user about `file` that this user may not open (for writing, when `write`):
/// its owner group and mode, and what grants access (the group, where joining it would do, and
/// the udev rules file of this install).
std::string permissionAdvice(const std::filesystem::path& file, bool write = false);
/// Logs a warning that the `kind` sensor at `file` cannot be opened for lack of permission.
void warnAboutPermission(std::string_view kind, const std::filesystem::path& file);
/// Whether this process may open `file` for reading (and writing, when `write`); false sets
/// errno as access(2) does.
bool mayOpen(const std::filesystem::path& file, bool write = false);
/// True the first time it is asked about `key` in this process; for saying a thing once.
bool firstNotice(const std::string& key);

} // namespace hid::detail
