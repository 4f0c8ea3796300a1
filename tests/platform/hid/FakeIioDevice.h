#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>

namespace hidtest {

/// How a fake buffered accelerometer differs from one at rest.
struct FakeIioDevice {
    /// Files of the device folder that hold other than at rest (e.g. "buffer/enable" -> "1\n").
    std::map<std::string, std::string> state;
    /// A trigger of the device's own; without one only the hrtimer trigger folder exists.
    bool ownTrigger = true;
    /// Of the FIFO that stands in for the character device.
    unsigned nodeMode = 0600;
};

/// Writes iio:device0 below `dir` the way the kernel shows a buffered accelerometer at rest (buffer
/// off, no trigger set, every scan element off, a gyroscope channel among them), changed by
/// `device`; returns its folder.
inline std::filesystem::path addIioDevice(const testsupport::TempDir& dir, const FakeIioDevice& device = {})
{
    const std::filesystem::path folder = dir.mkdir("sys/bus/iio/devices/iio:device0");
    std::map<std::string, std::string> files = {
        {"name", "accel_3d\n"},
        {"in_accel_scale", "0.009576806\n"},
        {"in_accel_x_raw", "0\n"},
        {"in_accel_y_raw", "0\n"},
        {"in_accel_z_raw", "1024\n"},
        {"sampling_frequency", "10\n"},
        {"sampling_frequency_available", "10 50 100\n"},
        {"buffer/enable", "0\n"},
        {"buffer/length", "2\n"},
        {"buffer/watermark", "8\n"},
        {"trigger/current_trigger", "\n"},
    };
    int index = 0;
    for (const char* channel : {"in_accel_x", "in_accel_y", "in_accel_z", "in_anglvel_x", "in_timestamp"}) {
        const std::string scan = std::string("scan_elements/") + channel;
        files[scan + "_en"] = "0\n";
        files[scan + "_index"] = std::to_string(index++) + "\n";
        files[scan + "_type"] = std::string(channel) == "in_timestamp" ? "le:s64/64>>0\n" : "le:s16/16>>0\n";
    }
    for (const auto& [file, value] : device.state) {
        files[file] = value;
    }
    for (const auto& [file, value] : files) {
        dir.write(folder / file, value);
    }
    if (device.ownTrigger) {
        dir.write("sys/bus/iio/devices/trigger0/name", "accel_3d-dev0\n");
    } else {
        dir.mkdir("sys/kernel/config/iio/triggers/hrtimer");
    }
    const std::filesystem::path node = dir.mkdir("dev") / "iio:device0";
    EXPECT_EQ(::mkfifo(node.c_str(), device.nodeMode), 0);
    EXPECT_EQ(::chmod(node.c_str(), device.nodeMode), 0); // past the umask
    return folder;
}

} // namespace hidtest
