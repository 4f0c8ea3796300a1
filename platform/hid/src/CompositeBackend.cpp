/*
 * Joins several backends into one, in the order given, by putting each part's index in the top 8
 * bits of a service id and leaving the low 56 bits for the part's own id. collect lists each
 * part's services in turn, and properties and createDevice split an id back through part and
 * forward it to that backend. When the parts have names, logSearch sums up each sensor search and
 * logChoice explains which part a created device came from. lastNoneFound keeps the last
 * none-found line, so an unchanged result is logged once.
 */
#include "CompositeBackend.h"

#include "HidLogging.h"

#include <QStringList>

#include <cstring>

namespace hid::detail {

namespace {

constexpr int kIndexShift = 56;
// The largest part id that can be carried. Example: id 5 from part 2 becomes 0x0200000000000005.
constexpr ServiceId kInnerMask = (ServiceId{1} << kIndexShift) - 1;

} // namespace

CompositeBackend::CompositeBackend(std::vector<std::unique_ptr<Backend>> parts)
    : parts(std::move(parts))
{
}

CompositeBackend::CompositeBackend(std::vector<std::unique_ptr<Backend>> parts, std::vector<std::string> names,
                                   std::string firstWhy)
    : parts(std::move(parts))
    , names(std::move(names))
    , firstWhy(std::move(firstWhy))
{
    // One name per part, padded or cut, so log lookups by index match the parts. With no parts the
    // names end up empty and nothing is logged.
    this->names.resize(this->parts.size());
}

ReturnCode CompositeBackend::matchingServices(std::string_view className, std::vector<ServiceId>& services)
{
    std::vector<ReturnCode> results;
    const ReturnCode result = collect(&Backend::matchingServices, className, services, &results);
    // Only sensor searches are summed up, and only when the parts are named.
    if (!names.empty() && className == kSensorServiceClass) {
        logSearch(results);
    }
    return result;
}

ReturnCode CompositeBackend::unreadableServices(std::string_view className, std::vector<ServiceId>& services)
{
    return collect(&Backend::unreadableServices, className, services);
}

ReturnCode CompositeBackend::collect(Enumeration enumerate, std::string_view className,
                                     std::vector<ServiceId>& services, std::vector<ReturnCode>* results)
{
    services.clear();
    ReturnCode firstFailure = kSuccess;
    // With no parts, the result is success with an empty list.
    bool anySucceeded = parts.empty();
    for (std::size_t index = 0; index < parts.size(); ++index) {
        std::vector<ServiceId> found;
        const ReturnCode result = (parts[index].get()->*enumerate)(className, found);
        if (results) {
            results->push_back(result);
        }
        if (result != kSuccess) {
            // The first part's failure is kept, not the last one's.
            firstFailure = firstFailure == kSuccess ? result : firstFailure;
            continue;
        }
        anySucceeded = true;
        for (const ServiceId inner : found) {
            if (inner <= kInnerMask) { // an id that does not fit could not be told apart
                services.push_back((ServiceId{index} << kIndexShift) | inner);
            }
        }
    }
    // One part succeeding hides the others' failures: if the first part fails and the second finds
    // nothing, the result is success with an empty list.
    return anySucceeded ? kSuccess : firstFailure;
}

Backend* CompositeBackend::part(ServiceId service, ServiceId& inner) const
{
    // An index past the last part, as in an id not made by collect, gives null.
    const std::size_t index = service >> kIndexShift;
    inner = service & kInnerMask;
    return index < parts.size() ? parts[index].get() : nullptr;
}

std::optional<PropertyDictionary> CompositeBackend::properties(ServiceId service)
{
    ServiceId inner = 0;
    Backend* backend = part(service, inner);
    return backend ? backend->properties(inner) : std::nullopt;
}

std::unique_ptr<Device> CompositeBackend::createDevice(ServiceId service)
{
    ServiceId inner = 0;
    Backend* backend = part(service, inner);
    if (!backend) {
        return nullptr;
    }
    auto device = backend->createDevice(inner);
    if (device) {
        // Only a device that was actually created is logged as the choice.
        logChoice(service);
    }
    return device;
}

void CompositeBackend::logChoice(ServiceId service)
{
    const std::size_t index = service >> kIndexShift;
    if (names.empty() || index >= names.size()) {
        return;
    }
    QString product;
    // part overwrites service with the part's own id, which is then passed to that part's
    // properties. The part exists because index is within names, which has one entry per part.
    if (const auto properties = part(service, service)->properties(service)) {
        if (const auto it = properties->find("Product"); it != properties->end()) {
            if (const auto* text = std::get_if<std::string>(&it->second)) {
                product = QString::fromStdString(*text);
            }
        }
    }
    QStringList before;
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
        before << QString::fromStdString(names[earlier]);
    }
    // Example: choosing the third part gives "no usable A, B sensor was found before it", naming
    // the two earlier parts. Choosing the first part uses firstWhy instead.
    const QString why = before.isEmpty() ? QString::fromStdString(firstWhy)
                                         : QStringLiteral("no usable ") + before.join(QStringLiteral(", ")) +
                                               QStringLiteral(" sensor was found before it");
    qCInfo(lcHid).noquote() << "sensor: using the" << QString::fromStdString(names[index]) << "sensor"
                            << (product.isEmpty() ? QStringLiteral("(unnamed)") : "\"" + product + "\"") << "-" << why;
}

namespace {

/// A search's finding in a few words: "no device", "3 devices: 3 not a motion sensor".
QString describe(const SearchSurvey& survey)
{
    if (survey.devices == 0) {
        return QStringLiteral("no device");
    }
    QStringList counts;
    const std::pair<int, const char*> kinds[] = {{survey.notSensors, "not a motion sensor"},
                                                 {survey.noAccess, "not readable by this user"},
                                                 {survey.unusable, "not usable this way"},
                                                 {survey.usable(), "usable"}};
    // Kinds with a count of zero are left out.
    for (const auto& [count, what] : kinds) {
        if (count > 0) {
            counts << QString::number(count) + " " + what;
        }
    }
    // Example: 3 devices, 2 of them not sensors and 1 usable, give "3 devices: 2 not a motion
    // sensor, 1 usable".
    return QString::number(survey.devices) + (survey.devices == 1 ? " device: " : " devices: ") + counts.join(", ");
}

} // namespace

void CompositeBackend::logSearch(const std::vector<ReturnCode>& results)
{
    QStringList findings;
    bool anyUsable = false;
    // Bounded by both sizes, so a results list shorter than the parts is not read past its end.
    for (std::size_t index = 0; index < parts.size() && index < results.size(); ++index) {
        QString finding;
        if (results[index] != kSuccess) {
            // A failure code is negated to get the errno that strerror describes.
            finding = "cannot list its devices (" + QString::fromLocal8Bit(std::strerror(-results[index])) + ")";
        } else if (const auto survey = parts[index]->lastSearch()) {
            finding = describe(*survey);
            anyUsable = anyUsable || survey->usable() > 0;
        } else {
            return; // a part that does not tell: no finding can be summed up
        }
        const QString name = QString::fromStdString(names[index]);
        qCDebug(lcHid).noquote() << "sensor:" << name << "-" << finding;
        findings << name + ": " + finding;
    }
    // A usable device anywhere clears the memory, so the next none-found line is logged even if it
    // matches an earlier one.
    if (anyUsable) {
        lastNoneFound.clear();
        return;
    }
    const QString line = "sensor: none found - " + findings.join("; ");
    // An unchanged none-found line is not logged again.
    if (line != lastNoneFound) {
        lastNoneFound = line;
        qCInfo(lcHid).noquote() << line;
    }
}

} // namespace hid::detail
