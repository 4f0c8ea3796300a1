#pragma once

#include "platform/hid/Hid.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace hid::detail {

/// The services of several backends in turn, in the order given: the first backend's services
/// come first. Ids carry the backend's index in their top byte. An enumeration fails only when
/// every backend fails (with the first failure). Main thread only.
class CompositeBackend final : public Backend {
public:
    explicit CompositeBackend(std::vector<std::unique_ptr<Backend>> parts);
    /// The same with a name for each part, for the log: which sensor is used and why (`firstWhy`
    /// when it is the first part's), and when a search finds none, what each part found (once
    /// until that changes or a sensor is found; each part's finding at debug level always).
    CompositeBackend(std::vector<std::unique_ptr<Backend>> parts, std::vector<std::string> names,
                     std::string firstWhy = "the best kind of sensor");

    ReturnCode matchingServices(std::string_view className, std::vector<ServiceId>& services) override;
    std::optional<PropertyDictionary> properties(ServiceId service) override;
    std::unique_ptr<Device> createDevice(ServiceId service) override;
    ReturnCode unreadableServices(std::string_view className, std::vector<ServiceId>& services) override;

private:
    using Enumeration = ReturnCode (Backend::*)(std::string_view, std::vector<ServiceId>&);
    /// Each part's services in turn; `results` gets each part's own result.
    ReturnCode collect(Enumeration enumerate, std::string_view className, std::vector<ServiceId>& services,
                       std::vector<ReturnCode>* results = nullptr);
    Backend* part(ServiceId service, ServiceId& inner) const;
    void logChoice(ServiceId service);
    void logSearch(const std::vector<ReturnCode>& results);

    std::vector<std::unique_ptr<Backend>> parts;
    std::vector<std::string> names; // empty: nothing is logged
    std::string firstWhy;
    QString lastNoneFound; // the line last logged for a search that found no sensor
};

} // namespace hid::detail
