/*
 * Finds the motion sensor through an hid::Backend by its usage page and usage, tells a readable
 * sensor from one this user may not read, then opens and configures it and registers static
 * callbacks that get `this` as context. Reports reach handleReport, which drops all but one in
 * imuDecimation and decodes three axes into g for the sample handler. Loss of the device goes
 * through handleDeviceLost, which frees the device and reports deviceLost. The three handlers sit
 * in shared pointers under stateLock; each is copied out under the lock and run after it is
 * released. A start() must be matched by stop(), which the destructor also does.
 */
#include "Services/AccelerometerService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

/// The integer value of a property, 0 when it is missing or not an integer.
std::int64_t integerProperty(const hid::PropertyDictionary& properties, const char* key)
{
    // A missing key yields 0, which never equals pageVendor, so isSensor rejects a service without
    // usage properties.
    const auto it = properties.find(key);
    if (it == properties.end()) {
        return 0;
    }
    if (const auto* value = std::get_if<std::int64_t>(&it->second)) {
        return *value;
    }
    return 0;
}

} // namespace

// DeviceNotFound and RecordingUnreadable carry no code and yield 0.
std::int32_t AccelerometerError::code() const
{
    if (const auto* open = std::get_if<CannotOpen>(&value)) {
        return open->code;
    }
    if (const auto* lost = std::get_if<DeviceLost>(&value)) {
        return lost->code;
    }
    return 0;
}

bool AccelerometerError::isPermissionDenied() const
{
    // Only a cannotOpen with the negated errno counts; a deviceLost with the same code does not.
    const auto* open = std::get_if<CannotOpen>(&value);
    return open && open->code == -EACCES;
}

std::string AccelerometerError::errorDescription() const
{
    if (isDeviceNotFound()) {
        return "Accelerometer not found. Make sure this laptop has a motion sensor.";
    }
    if (const auto* recording = std::get_if<RecordingUnreadable>(&value)) {
        return "Cannot read the sensor recording " + recording->file + ": " + recording->reason;
    }
    // The code prints as its unsigned 32-bit pattern, so -1 shows as "0xffffffff"; at most 11
    // characters with the terminator, well within 16.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(static_cast<std::uint32_t>(code())));
    if (isDeviceLost()) {
        return std::string("Lost the accelerometer (code: ") + hex + ").";
    }
    // Reached only for CannotOpen, the one alternative not handled above.
    std::string text = std::string("Cannot open accelerometer (code: ") + hex + ").";
    if (isPermissionDenied()) {
        text += " This user may not read the motion sensor; the udev rules file 70-thwacko-sensors.rules grants "
                "access.";
    }
    return text;
}

AccelerometerService::AccelerometerService(std::shared_ptr<hid::Backend> backend)
    : backend(std::move(backend))
{
}

AccelerometerService::~AccelerometerService()
{
    // The device layer calls back into this object with a raw context pointer; a started
    // service must never outlive its own registration.
    if (hidDevice) {
        stop();
    }
}

// Returns a copy, or an empty function when unset, so the caller can run it without holding the
// lock.
template <typename Handler> Handler AccelerometerService::read(const std::shared_ptr<const Handler>& field) const
{
    std::lock_guard lock(stateLock);
    return field ? *field : Handler();
}

template <typename Handler> void AccelerometerService::replace(std::shared_ptr<const Handler>& field, Handler handler)
{
    // An empty function is stored as nullptr, so readers need only test the pointer; the swap
    // leaves the previous handler in `shared`.
    std::shared_ptr<const Handler> shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    {
        std::lock_guard lock(stateLock);
        field.swap(shared);
    }
    // The old handler is destroyed here, after the lock is released, so its captures may call back in.
}

AccelerometerService::SampleHandler AccelerometerService::onSample() const { return read(sampleHandler); }
void AccelerometerService::setOnSample(SampleHandler handler) { replace(sampleHandler, std::move(handler)); }
AccelerometerService::ErrorHandler AccelerometerService::onError() const { return read(errorHandler); }
void AccelerometerService::setOnError(ErrorHandler handler) { replace(errorHandler, std::move(handler)); }
AccelerometerService::ReadyHandler AccelerometerService::onReady() const { return read(readyHandler); }
void AccelerometerService::setOnReady(ReadyHandler handler) { replace(readyHandler, std::move(handler)); }

bool AccelerometerService::isSensor(hid::ServiceId service) const
{
    const auto properties = backend->properties(service).value_or(hid::PropertyDictionary{});
    return integerProperty(properties, hid::kPrimaryUsagePageKey) == pageVendor &&
           integerProperty(properties, hid::kPrimaryUsageKey) == usageAccel;
}

AccelerometerService::SensorSearch AccelerometerService::findSensorService() const
{
    SensorSearch search;
    // Without a backend the search is empty, so availability() gives notFound and start() reports
    // deviceNotFound.
    if (!backend) {
        return search;
    }
    std::vector<hid::ServiceId> unreadable;
    // A failed permission query counts as "nothing unreadable", so every matching sensor is
    // treated as readable.
    if (backend->unreadableServices(hid::kSensorServiceClass, unreadable) != hid::kSuccess) {
        unreadable.clear();
    }
    std::vector<hid::ServiceId> services;
    if (backend->matchingServices(hid::kSensorServiceClass, services) == hid::kSuccess) {
        for (const hid::ServiceId service : services) {
            if (!isSensor(service)) {
                continue;
            }
            // The first sensor not in the unreadable list wins at once; in that case `unreadable`
            // stays false, which availability() never looks at because `readable` is checked
            // first.
            if (std::find(unreadable.begin(), unreadable.end(), service) == unreadable.end()) {
                search.readable = service;
                return search;
            }
            if (!search.listedUnreadable) {
                search.listedUnreadable = service;
            }
        }
    }
    // Also counts sensors that are only in the unreadable list. For example, matching [] and
    // unreadable [B] gives listedUnreadable empty and unreadable true, so findAndOpenDevice
    // reports -EACCES without touching B.
    search.unreadable =
        search.listedUnreadable ||
        std::any_of(unreadable.begin(), unreadable.end(), [this](hid::ServiceId service) { return isSensor(service); });
    return search;
}

SensorAvailability AccelerometerService::availability() const
{
    const SensorSearch search = findSensorService();
    if (search.readable) {
        return SensorAvailability::available;
    }
    return search.unreadable ? SensorAvailability::notReadable : SensorAvailability::notFound;
}

std::optional<std::string> AccelerometerService::unreadableRecording() const
{
    const auto problem = backend ? backend->recordingProblem() : std::nullopt;
    if (!problem) {
        return std::nullopt;
    }
    return AccelerometerError::recordingUnreadable(problem->file, problem->reason).errorDescription();
}

AccelerometerService::OpenOutcome AccelerometerService::findAndOpenDevice()
{
    const SensorSearch search = findSensorService();
    // A listed sensor is opened even when its permissions say no, so the error carries the
    // open call's own code; one left out of the list is reported without being touched.
    const std::optional<hid::ServiceId> service = search.readable ? search.readable : search.listedUnreadable;
    // Three outcomes without a device: an unreadable sensor is reported here with openFailed set;
    // no sensor at all returns a default outcome, which start() reports itself.
    if (!service) {
        if (search.unreadable) {
            if (const ErrorHandler handler = onError()) {
                handler(AccelerometerError::cannotOpen(-EACCES));
            }
            return {nullptr, true};
        }
        return {};
    }
    std::unique_ptr<hid::Device> device = backend->createDevice(*service);
    // A device that cannot be created falls through to start()'s deviceNotFound or recording
    // report.
    if (!device) {
        return {};
    }
    const hid::ReturnCode result = device->open();
    if (result != hid::kSuccess) {
        if (const ErrorHandler handler = onError()) {
            handler(AccelerometerError::cannotOpen(result));
        }
        return {nullptr, true};
    }
    return {std::move(device), false};
}

void AccelerometerService::start()
{
    if (hidDevice) {
        return;
    }
    OpenOutcome opened = findAndOpenDevice();
    // openFailed keeps start() from adding a second error after findAndOpenDevice has reported
    // one.
    if (!opened.device) {
        // A failed open has been reported already; each failed start reports exactly one error.
        if (!opened.openFailed) {
            if (const ErrorHandler handler = onError()) {
                const auto problem = backend ? backend->recordingProblem() : std::nullopt;
                handler(problem ? AccelerometerError::recordingUnreadable(problem->file, problem->reason)
                                : AccelerometerError::deviceNotFound());
            }
        }
        return;
    }
    std::unique_ptr<hid::Device> device = std::move(opened.device);
    hidDevice = std::move(device);
    // Reset so that the first sample is the eighth report after this start, not a count left over
    // from a lost device.
    decimationCounter = 0;

    hidDevice->setProperty("ReportInterval", 1000);
    hidDevice->setProperty("SensorPropertyReportingState", 1);
    hidDevice->setProperty("SensorPropertyPowerState", 1);

    // The buffer is handed to the device, so stop() and handleDeviceLost free it only after the
    // device is unscheduled and closed.
    reportBuffer = std::make_unique<std::uint8_t[]>(reportBufSize);
    {
        std::lock_guard lock(stateLock);
        // Set before registration so the first reports are not dropped by handleReport.
        acceptingCallbacks = true;
    }
    hidDevice->registerInputReportCallback(reportBuffer.get(), reportBufSize, &AccelerometerService::reportCallback,
                                           this);
    hidDevice->registerRemovalCallback(&AccelerometerService::removalCallback, this);
    hidDevice->scheduleWithMainLoop();

    if (const ReadyHandler handler = onReady()) {
        handler();
    }
}

void AccelerometerService::stop()
{
    // Handlers go first, so a report or removal arriving while the device closes finds
    // acceptingCallbacks false and reaches no handler.
    disableCallbacks();
    if (hidDevice) {
        hidDevice->unscheduleFromMainLoop();
        hidDevice->close();
    }
    hidDevice.reset();
    reportBuffer.reset();
}

void AccelerometerService::disableCallbacks()
{
    // The old handlers are moved into these locals and destroyed at the end of the function, after
    // the lock is released, as in replace.
    std::shared_ptr<const SampleHandler> oldSample;
    std::shared_ptr<const ErrorHandler> oldError;
    std::shared_ptr<const ReadyHandler> oldReady;
    {
        std::lock_guard lock(stateLock);
        acceptingCallbacks = false;
        oldSample.swap(sampleHandler);
        oldError.swap(errorHandler);
        oldReady.swap(readyHandler);
    }
}

double AccelerometerService::decodeAxis(const std::uint8_t* report, std::size_t offset)
{
    // The bytes assemble little-endian, and the int32 cast restores the sign: 00 00 01 00 gives
    // 65536 and 1.0 g, while 00 00 FF FF gives -65536 and -1.0 g.
    const std::uint32_t bits =
        static_cast<std::uint32_t>(report[offset]) | static_cast<std::uint32_t>(report[offset + 1]) << 8 |
        static_cast<std::uint32_t>(report[offset + 2]) << 16 | static_cast<std::uint32_t>(report[offset + 3]) << 24;
    return static_cast<double>(static_cast<std::int32_t>(bits)) / accelScale;
}

void AccelerometerService::handleReport(const std::uint8_t* report, std::ptrdiff_t length)
{
    // The handler is looked at and the report counted under the one lock of each report, and a
    // copy is taken only for the report that is decoded: the other seven cost no reference-count
    // steps.
    std::shared_ptr<const SampleHandler> handler;
    {
        std::lock_guard lock(stateLock);
        // Only reports exactly imuReportLen bytes long are decoded; the three axes read bytes 6 to
        // 17, inside the 22.
        if (!acceptingCallbacks || !sampleHandler || !*sampleHandler || length != imuReportLen) {
            return;
        }
        // Reports 1 to 7 only raise the counter; the 8th reaches 8, resets it to 0 and is decoded.
        if (++decimationCounter < imuDecimation) {
            return;
        }
        decimationCounter = 0;
        handler = sampleHandler;
    }
    (*handler)(decodeAxis(report, imuDataOffset), decodeAxis(report, imuDataOffset + 4),
               decodeAxis(report, imuDataOffset + 8));
}

void AccelerometerService::handleDeviceLost(hid::ReturnCode code)
{
    std::shared_ptr<const ErrorHandler> handler;
    {
        std::lock_guard lock(stateLock);
        // A loss after stop() or disableCallbacks() is not reported, and clearing the flag drops
        // any later reports until the next start().
        if (acceptingCallbacks) {
            handler = errorHandler;
        }
        acceptingCallbacks = false;
    }
    // Release the dead device (from inside its own callback, which devices allow), so that a
    // later start() finds and opens the sensor again; the handlers stay for the owner's stop().
    if (hidDevice) {
        hidDevice->unscheduleFromMainLoop();
        hidDevice->close();
        hidDevice.reset();
    }
    reportBuffer.reset();
    // Runs with the lock released and the device already gone, so the handler may call start()
    // again.
    if (handler && *handler) {
        (*handler)(AccelerometerError::deviceLost(code));
    }
}

void AccelerometerService::removalCallback(void* context, hid::ReturnCode code)
{
    // A null context is ignored rather than dereferenced.
    if (context) {
        static_cast<AccelerometerService*>(context)->handleDeviceLost(code);
    }
}

void AccelerometerService::reportCallback(void* context, hid::ReturnCode, void*, std::uint32_t, std::uint32_t,
                                          std::uint8_t* report, std::ptrdiff_t length)
{
    if (!context) {
        return;
    }
    // Result, sender, type and report ID are not used; handleReport filters by length alone.
    static_cast<AccelerometerService*>(context)->handleReport(report, length);
}
