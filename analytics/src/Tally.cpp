/*
 * Gives static entry points into the process-wide TallyManager: creating named instances, looking
 * them up, choosing and removing the main one, and shutting delivery down. Both initialize
 * overloads build the same options through commonOptions. They differ only in where the server URL
 * comes from and whether a proxy delegate is set. mainInstance aborts when no main instance
 * exists, while safeMainInstance only warns and may return null.
 */
#include "analytics/Tally.h"

#include "analytics/TallyLogger.h"
#include "analytics/TallyManager.h"
#include "platform/foundation/Log.h"

#include <cstdlib>

namespace tally {

namespace {

// What both initializers set alike.
TallyInstance::Options commonOptions(const std::string& token, double flushInterval,
                                     const std::optional<std::string>& instanceName, bool optOutTrackingByDefault,
                                     bool useUniqueDistinctId, const std::optional<Properties>& superProperties,
                                     bool useGzipCompression)
{
    TallyInstance::Options options;
    options.apiToken = token;
    options.flushInterval = flushInterval;
    // Without a name the instance is registered under its token, so two initializations with the
    // same token and no name use the same name.
    options.name = instanceName.value_or(token);
    // Automatic events are always off; neither overload takes a setting for them.
    options.trackAutomaticEvents = false;
    options.optOutTrackingByDefault = optOutTrackingByDefault;
    options.useUniqueDistinctId = useUniqueDistinctId;
    options.superProperties = superProperties;
    options.useGzipCompression = useGzipCompression;
    return options;
}

} // namespace

std::shared_ptr<TallyInstance> Tally::initialize(const std::string& token, double flushInterval,
                                                 const std::optional<std::string>& instanceName,
                                                 bool optOutTrackingByDefault, bool useUniqueDistinctId,
                                                 const std::optional<Properties>& superProperties,
                                                 const std::optional<std::string>& serverURL, bool useGzipCompression)
{
    TallyInstance::Options options = commonOptions(token, flushInterval, instanceName, optOutTrackingByDefault,
                                                   useUniqueDistinctId, superProperties, useGzipCompression);
    // An absent URL is passed on unset.
    options.serverURL = serverURL;
    return TallyManager::sharedInstance().initialize(options);
}

std::shared_ptr<TallyInstance> Tally::initialize(const std::string& token, double flushInterval,
                                                 const std::optional<std::string>& instanceName,
                                                 bool optOutTrackingByDefault, bool useUniqueDistinctId,
                                                 const std::optional<Properties>& superProperties,
                                                 const ProxyServerConfig& proxyServerConfig, bool useGzipCompression)
{
    TallyInstance::Options options = commonOptions(token, flushInterval, instanceName, optOutTrackingByDefault,
                                                   useUniqueDistinctId, superProperties, useGzipCompression);
    // The proxy variant takes its URL from the config and also hands over the config's delegate.
    options.serverURL = proxyServerConfig.serverUrl;
    options.proxyServerDelegate = proxyServerConfig.delegate;
    return TallyManager::sharedInstance().initialize(options);
}

std::shared_ptr<TallyInstance> Tally::getInstance(const std::string& name)
{
    return TallyManager::sharedInstance().getInstance(name);
}

std::shared_ptr<TallyInstance> Tally::mainInstance()
{
    auto main = TallyManager::sharedInstance().getMainInstance();
    // A missing main instance is treated as a programming error: it is logged as critical and the
    // process aborts.
    if (!main) {
        foundation::log::write(foundation::log::Level::Critical, "analytics",
                               "You have to call initialize(token:trackAutomaticEvents:) before calling the main "
                               "instance, or define a new main instance if removing the main one");
        std::abort();
    }
    return main;
}

std::shared_ptr<TallyInstance> Tally::safeMainInstance()
{
    auto main = TallyManager::sharedInstance().getMainInstance();
    if (!main) {
        // The message is built only if the logger asks for it; the null pointer is still returned,
        // so callers must check it.
        TallyLogger::warn(
            [] {
            return std::string("WARNING: Tally main instance is NOT initialized. Call Tally.initialize(...) first.");
            },
            __FILE__, "safeMainInstance()");
    }
    return main;
}

void Tally::setMainInstance(const std::string& name) { TallyManager::sharedInstance().setMainInstance(name); }

void Tally::removeInstance(const std::string& name) { TallyManager::sharedInstance().removeInstance(name); }

void Tally::shutdown(std::chrono::milliseconds deliveryLimit)
{
    // The delivery limit is passed through unchanged.
    TallyManager::sharedInstance().shutdown(deliveryLimit);
}

} // namespace tally
