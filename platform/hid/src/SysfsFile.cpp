/*
 * Reads and parses small sysfs-style files and lists numbered device entries in a folder, for a
 * backend answering sensor service queries. readSmallFile gives the raw text; trimmed,
 * parseInteger and parseNumber turn it into values. numberedEntries scans a folder for names of
 * the form prefix plus digits and returns the numbers sorted. numberedServices filters those
 * numbers through a caller's predicate, but only for the sensor class. surveyedServices wraps
 * numberedServices, judging each device, counting each verdict into a SearchSurvey and logging why
 * a device was passed over.
 */
#include "SysfsFile.h"

#include "HidLogging.h"
#include "platform/foundation/Printable.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace hid::detail {

std::optional<std::string> readSmallFile(const std::filesystem::path& path, int* errorNumber)
{
    // A file of exactly 64 KiB is read whole; one more byte makes the read fail with EFBIG instead
    // of returning a truncated content.
    constexpr std::size_t limit = 64 * 1024;
    const auto failed = [errorNumber](int error) -> std::optional<std::string> {
        if (errorNumber) {
            *errorNumber = error;
        }
        return std::nullopt;
    };
    // O_CLOEXEC keeps the descriptor from leaking into a process started by exec while the file is
    // open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return failed(errno);
    }
    std::string content;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried rather than reported as a failure.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || content.size() + static_cast<std::size_t>(n) > limit) {
            // errno is taken before close() so close cannot overwrite the reason that is reported.
            const int error = n < 0 ? errno : EFBIG;
            ::close(fd);
            return failed(error);
        }
        // End of file is tested after the size check, but a zero-length read adds nothing, so it
        // never trips the limit.
        if (n == 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    // For "  42\n" this gives "42"; text that is all white space, or empty, gives an empty view.
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    text = trimmed(text);
    std::int64_t value = 0;
    // from_chars accepts a leading '-' but not a leading '+' or embedded spaces, and reports
    // overflow past int64 as an error, so such text yields nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end-pointer check rejects trailing garbage: "12abc" parses 12 but stops early, so it is
    // refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseNumber(std::string_view text)
{
    text = trimmed(text);
    double value = 0;
    // The double overload takes the general format, so "1e-3", "-2" and "0.009576806" all parse;
    // "inf" and "nan" are also accepted by from_chars.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::uint64_t>> numberedEntries(const std::filesystem::path& folder, std::string_view prefix,
                                                          int& errorNumber)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        errorNumber = errno;
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // An entry that is exactly the prefix, with no digits after it, is skipped, as is any name
        // not starting with the prefix.
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
            continue;
        }
        const std::string_view digits = name.substr(prefix.size());
        // Only ASCII digits are allowed after the prefix, which rules out signs and suffixes
        // before parsing.
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // A digit run too long for uint64 fails here and the entry is dropped. Leading zeros
        // parse, so "prefix01" and "prefix1" both give 1.
        if (error == std::errc() && end == digits.data() + digits.size()) {
            numbers.push_back(number);
        }
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting numerically puts 9 before 10, where a name sort
    // would not.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

ReturnCode numberedServices(std::string_view className, const std::filesystem::path& folder, std::string_view prefix,
                            std::vector<ServiceId>& services, const std::function<bool(std::uint64_t)>& keep)
{
    // The output list is cleared up front, so it is empty on every early return, including
    // failure.
    services.clear();
    if (className != kSensorServiceClass) {
        return kSuccess;
    }
    int error = 0;
    const auto numbers = numberedEntries(folder, prefix, error);
    if (!numbers) {
        // A missing folder means no such devices and is not an error; any other errno comes back
        // negated, such as -EACCES.
        return error == ENOENT ? kSuccess : -error;
    }
    for (const std::uint64_t number : *numbers) {
        if (keep(number)) {
            services.push_back(number);
        }
    }
    return kSuccess;
}

ReturnCode surveyedServices(std::string_view label, std::string_view className, const std::filesystem::path& folder,
                            std::string_view prefix, std::vector<ServiceId>& services,
                            std::optional<SearchSurvey>& survey, const std::function<Verdict(std::uint64_t)>& judge)
{
    // For a class other than the sensor class the survey is left as it was, not reset.
    if (className != kSensorServiceClass) {
        services.clear();
        return kSuccess;
    }
    SearchSurvey counted;
    const QString name = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())) + ":";
    const ReturnCode result = numberedServices(className, folder, prefix, services, [&](std::uint64_t number) {
        const Verdict verdict = judge(number);
        // Every entry that reaches the judge is counted here; usable ones get no count of their
        // own, so they are devices minus the other three counts.
        ++counted.devices;
        const QString device =
            QString::fromStdString(foundation::printable(folder / (std::string(prefix) + std::to_string(number))));
        switch (verdict.kind) {
        case Verdict::Kind::usable:
            qCDebug(lcHid).noquote() << name << device << "- a candidate";
            break;
        case Verdict::Kind::notSensor:
            ++counted.notSensors;
            break;
        case Verdict::Kind::noAccess:
            ++counted.noAccess;
            break;
        case Verdict::Kind::unusable:
            ++counted.unusable;
            break;
        }
        if (verdict.kind != Verdict::Kind::usable) {
            qCDebug(lcHid).noquote() << name << device << "- passed over:" << QString::fromStdString(verdict.why);
        }
        // Whether an entry is listed comes from verdict.listed, not from its kind, so a
        // passed-over device can still be listed.
        return verdict.listed;
    });
    // The "no device" line appears only when the folder was listed and no numbered entry was found
    // at all.
    if (result == kSuccess && counted.devices == 0) {
        qCDebug(lcHid).noquote() << name << "no device"
                                 << QString::fromStdString(foundation::printable(folder / (std::string(prefix) + "*")));
    }
    // The survey is filled only on success; after a listing failure it is reset to nullopt.
    survey = result == kSuccess ? std::optional<SearchSurvey>(counted) : std::nullopt;
    return result;
}

} // namespace hid::detail
