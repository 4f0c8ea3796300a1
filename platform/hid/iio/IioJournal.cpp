#include "IioJournal.h"

#include "HidLogging.h"
#include "IioSysfs.h"
#include "Permissions.h"
#include "SysfsFile.h"
#include "platform/foundation/ScopedFd.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace hid::detail::iio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "thwacko-sensor-record 1";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// Fields are separated by single spaces; an empty field is a value too (an empty trigger).
std::string escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ' ':
            out += "\\s";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        const auto space = line.find(' ', at);
        out.push_back(line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) {
            return out;
        }
        at = space + 1;
    }
}

// The record's file name: the device's path hashed (FNV-1a), as device paths may be long.
std::string recordName(const fs::path& device)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : device.string()) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "iio-%016llx.record", static_cast<unsigned long long>(hash));
    return name;
}

std::string bootId() { return readText("/proc/sys/kernel/random/boot_id"); }

// When the process `pid` started, in clock ticks after boot: a pid can be reused, a start time
// with it cannot. nullopt when there is no such process, or it has ended and only waits to be
// reaped (a zombie holds no file and will never put anything back).
std::optional<std::uint64_t> startTime(pid_t pid)
{
    const auto text = detail::readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) {
        return std::nullopt;
    }
    // The command name may hold spaces and parentheses; the fields after it do not.
    const auto close = text->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    const auto after = fields(detail::trimmed(std::string_view(*text).substr(close + 1)));
    // After the name come the state (field 3) ... the start time (field 22).
    if (after.size() < 20 || after[0] == "Z" || after[0] == "X") {
        return std::nullopt;
    }
    const auto value = detail::parseInteger(after[19]);
    return value && *value >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*value)) : std::nullopt;
}

bool alive(pid_t pid, std::uint64_t start)
{
    if (pid <= 0) {
        return false;
    }
    const auto started = startTime(pid);
    return started && *started == start;
}

bool privateFolder(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The journal folder, opened without following a link and only when it is this user's alone;
// -1 when it cannot be (or, unless `make`, does not exist).
int openFolder(const fs::path& folder, bool make)
{
    if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && !privateFolder(fd)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

std::optional<std::string> readRecord(int folderFd, const std::string& name, int& error)
{
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        static_cast<std::size_t>(info.st_size) <= kMaxRecordBytes) {
        text.emplace();
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0 && text->size() <= kMaxRecordBytes;) {
            text->append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    error = text ? 0 : EINVAL;
    return text;
}

struct Record {
    std::string boot;
    pid_t pid = 0;
    std::uint64_t start = 0;
    std::string device;
    struct Set {
        fs::path file;
        std::string before;
        std::string after;
    };
    std::vector<Set> sets;
    std::vector<fs::path> made;
};

// Within `folder` and below it, by name alone: a record names no file elsewhere.
bool inside(const fs::path& file, const fs::path& folder)
{
    const fs::path relative = file.lexically_relative(folder);
    if (relative.empty() || relative.is_absolute()) {
        return false;
    }
    for (const fs::path& part : relative) {
        if (part == ".." || part == ".") {
            return false;
        }
    }
    return true;
}

std::optional<Record> parseRecord(const std::string& text, const fs::path& folder, const fs::path& hrtimers)
{
    Record record;
    std::string_view rest = text;
    bool first = true;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt; // every line ends: a cut file is no record
        }
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (first) {
            if (line != kMagic) {
                return std::nullopt;
            }
            first = false;
            continue;
        }
        const auto parts = fields(line);
        std::vector<std::string> values;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            auto value = unescaped(parts[i]);
            if (!value) {
                return std::nullopt;
            }
            values.push_back(std::move(*value));
        }
        if (parts[0] == "boot" && values.size() == 1) {
            record.boot = values[0];
        } else if (parts[0] == "owner" && values.size() == 2) {
            const auto pid = detail::parseInteger(values[0]);
            const auto start = detail::parseInteger(values[1]);
            if (!pid || !start || *pid <= 0 || *pid > INT32_MAX || *start < 0) {
                return std::nullopt;
            }
            record.pid = static_cast<pid_t>(*pid);
            record.start = static_cast<std::uint64_t>(*start);
        } else if (parts[0] == "device" && values.size() == 1) {
            record.device = values[0];
        } else if (parts[0] == "set" && values.size() == 3 && inside(values[0], folder)) {
            record.sets.push_back({values[0], values[1], values[2]});
        } else if (parts[0] == "mkdir" && values.size() == 1 && fs::path(values[0]).parent_path() == hrtimers &&
                   fs::path(values[0]).filename().string().starts_with("thwacko-")) {
            record.made.emplace_back(values[0]);
        } else {
            return std::nullopt;
        }
    }
    if (first || record.pid == 0 || record.device != folder.string()) {
        return std::nullopt;
    }
    return record;
}

// sysfs may print a number otherwise than it was written ("100" reads "100.000000").
bool sameValue(const std::string& a, const std::string& b)
{
    if (a == b) {
        return true;
    }
    const auto x = detail::parseNumber(a);
    const auto y = detail::parseNumber(b);
    return x && y && *x == *y;
}

void forget(int folderFd, const std::string& name) { ::unlinkat(folderFd, name.c_str(), 0); }

} // namespace

fs::path defaultJournalFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        return fs::path(runtime) / "thwacko-sensor";
    }
    return fallbackJournalFolder();
}

fs::path fallbackJournalFolder()
{
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error) {
        temporary = "/tmp";
    }
    return temporary / ("thwacko-" + std::to_string(::getuid())) / "thwacko-sensor";
}

JournalRecord::JournalRecord(fs::path journalFolder, fs::path device, fs::path hrtimers)
    : folder(std::move(journalFolder))
    , device(std::move(device))
    , hrtimers(std::move(hrtimers))
{
}

JournalRecord::~JournalRecord()
{
    if (folderFd >= 0) {
        ::close(folderFd);
    }
}

JournalRecord::Claim JournalRecord::claim()
{
    lines.clear();
    taken = false;
    if (folder.empty() || !startTime(::getpid())) {
        return Claim::unkept; // without /proc a later start could not tell this process gone
    }
    const auto unkept = [this](const std::string& why) {
        if (detail::firstNotice("journal " + folder.string())) {
            qCWarning(lcHid).noquote() << QString::fromStdString(
                "iio: cannot keep records of buffer set-ups in " + folder.string() + " (" + why +
                "): a crash would leave the buffer set up until the next boot");
        }
        return Claim::unkept;
    };
    // Opened afresh for each set-up: the folder may have been removed and made anew since.
    if (folderFd >= 0) {
        ::close(folderFd);
    }
    // Without XDG_RUNTIME_DIR the folder sits in one of this user's own in the shared temporary
    // folder, which anyone could have made first.
    bool usable = true;
    if (folder == fallbackJournalFolder()) {
        const int parentFd = openFolder(folder.parent_path(), true);
        usable = parentFd >= 0;
        if (usable) {
            ::close(parentFd);
        }
    }
    folderFd = usable ? openFolder(folder, true) : -1;
    if (folderFd < 0) {
        return unkept("it must be a folder of this user's alone");
    }
    if (save(true)) {
        taken = true;
        return Claim::taken;
    }
    if (errno != EEXIST) {
        return unkept(std::strerror(errno));
    }
    // A record is there already: a living owner's, or one a start could not put back (it named
    // values set by someone else since, or a write failed), whose place this set-up takes.
    int error = 0;
    const auto text = readRecord(folderFd, recordName(device), error);
    const auto record = text ? parseRecord(*text, device, hrtimers) : std::nullopt;
    if (record && record->boot == bootId() && alive(record->pid, record->start)) {
        return Claim::held;
    }
    if (!save(false)) {
        return unkept(std::strerror(errno));
    }
    taken = true;
    return Claim::taken;
}

void JournalRecord::willSet(const fs::path& file, const std::string& before, const std::string& after)
{
    if (taken) {
        lines.push_back("set " + escaped(file.string()) + " " + escaped(before) + " " + escaped(after));
        save(false);
    }
}

void JournalRecord::willMake(const fs::path& made)
{
    if (taken) {
        lines.push_back("mkdir " + escaped(made.string()));
        save(false);
    }
}

void JournalRecord::release()
{
    if (taken) {
        forget(folderFd, recordName(device));
        taken = false;
    }
    lines.clear();
}

// Writes the whole record to a file of its own and moves it into place: a reader finds the old
// record or the new one, never a part. The first save links, so that it never replaces another's.
bool JournalRecord::save(bool first)
{
    const std::string name = recordName(device);
    const std::string scratch = name + "." + std::to_string(::getpid()) + ".new";
    std::string text = std::string(kMagic) + "\n";
    text += "boot " + escaped(bootId()) + "\n";
    text += "owner " + std::to_string(::getpid()) + " " + std::to_string(startTime(::getpid()).value_or(0)) + "\n";
    text += "device " + escaped(device.string()) + "\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    ::unlinkat(folderFd, scratch.c_str(), 0); // left by a process of the same pid
    const int fd = ::openat(folderFd, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    bool placed = false;
    int error = EIO;
    if (written && closed) {
        placed = first ? ::linkat(folderFd, scratch.c_str(), folderFd, name.c_str(), 0) == 0
                       : ::renameat(folderFd, scratch.c_str(), folderFd, name.c_str()) == 0;
        error = placed ? 0 : errno;
    }
    ::unlinkat(folderFd, scratch.c_str(), 0);
    errno = error;
    return placed;
}

void recoverLeftover(const fs::path& journalFolder, const fs::path& folder, const fs::path& node,
                     const fs::path& hrtimers, const IioBackend::NodeOpener& opener,
                     const IioBackend::WriteObserver& observer)
{
    if (journalFolder.empty() || !startTime(::getpid())) {
        return; // without /proc no owner can be told gone
    }
    const foundation::ScopedFd folderFd(openFolder(journalFolder, false));
    if (folderFd.get() < 0) {
        return;
    }
    const std::string name = recordName(folder);
    const QString where = QString::fromStdString(folder.string());
    int error = 0;
    const auto text = readRecord(folderFd.get(), name, error);
    if (!text) {
        if (error != ENOENT) {
            qCWarning(lcHid).noquote() << "iio:" << where << "- its set-up record is no file of this user's: removed";
            forget(folderFd.get(), name);
        }
        return;
    }
    const auto record = parseRecord(*text, folder, hrtimers);
    if (!record) {
        qCWarning(lcHid).noquote() << "iio:" << where << "- its set-up record cannot be read: removed,"
                                   << "the device left as it is";
        forget(folderFd.get(), name);
        return;
    }
    if (record->boot != bootId()) {
        forget(folderFd.get(), name); // the device was set up anew at boot
        return;
    }
    if (alive(record->pid, record->start)) {
        return; // its owner reads the buffer, this process or another
    }
    // Holding the node keeps any other reader out while the values go back; one that has it
    // open already is waited for: the values go back once it lets go.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    const foundation::ScopedFd nodeFd(opener ? opener(node, flags) : ::open(node.c_str(), flags));
    if (nodeFd.get() < 0 && errno == EBUSY) {
        return;
    }
    for (const Record::Set& set : record->sets) {
        const auto now = detail::readSmallFile(set.file);
        const std::string value(now ? detail::trimmed(*now) : std::string_view());
        if (!now || !(sameValue(value, set.after) || sameValue(value, set.before))) {
            qCWarning(lcHid).noquote() << "iio:" << where << "- set up by process" << record->pid
                                       << "which ended, and changed since by another: left as it is";
            forget(folderFd.get(), name);
            return;
        }
    }
    int failures = 0;
    for (auto set = record->sets.rbegin(); set != record->sets.rend(); ++set) {
        if (!sameValue(readText(set->file), set->before) && writeAttribute(set->file, set->before, observer) != 0) {
            ++failures;
        }
    }
    for (const fs::path& made : record->made) {
        if (observer) {
            observer(made, "rmdir");
        }
        ::rmdir(made.c_str());
    }
    if (failures == 0) {
        qCInfo(lcHid).noquote() << "iio:" << where << "- put back what process" << record->pid
                                << "set up and left when it ended";
        forget(folderFd.get(), name);
    } else if (detail::firstNotice("iio restore " + folder.string())) {
        qCWarning(lcHid).noquote() << "iio:" << where << "- cannot put back" << failures << "values that process"
                                   << record->pid << "set up and left";
    }
}

} // namespace hid::detail::iio
