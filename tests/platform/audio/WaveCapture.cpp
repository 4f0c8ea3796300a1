/*
 * Turns the sound OpenAL Soft's wave backend writes to a file into frames a test can check, and
 * redirects a file descriptor to a file so a test can read what was printed. The constructor
 * writes an alsoft.conf into a temporary folder and sets the environment so the backend writes to
 * wavePath. Each mark() appends the bytes added since the last call to pending, parses the header
 * once through readHeader(), then turns whole frames into a channel mean and a channel peak.
 * waitForBursts() and waitForOutput() call mark() repeatedly while the event loop runs, and
 * findBursts(), innerLevel() and toneAmplitude() analyse the mean frames. OutputCapture swaps a
 * descriptor for a file with dup/dup2 and puts the original back when destroyed.
 */
#include "WaveCapture.h"

#include "support/EventLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace audiotest {

namespace {

// Builds the value from bytes least significant first, so the result does not depend on the host's
// byte order.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

} // namespace

std::filesystem::path fixture(const std::string& name)
{
    return testsupport::sourceDir() / "tests/platform/audio/fixtures" / name;
}

WaveCapture& WaveCapture::instance(const WaveFormat& format)
{
    // A function-local static is built only on the first call, so the format of any later call is
    // ignored.
    static WaveCapture capture(format);
    return capture;
}

// dir is declared before wavePath, so the folder exists when wavePath is formed from it.
WaveCapture::WaveCapture(const WaveFormat& format)
    : wavePath(dir.path() / "output.wav")
{
    // Plain samples at a fixed rate (16-bit stereo unless asked otherwise), with nothing between
    // the mixer and the file that would change levels but the output limiter the application asks
    // for (no dither or headphone filter).
    std::string settings = "[general]\n";
    // With no channels named, no channels line is written and the layout is left to OpenAL's
    // default or to moreSettings.
    if (!format.channels.empty()) {
        settings += "channels = " + format.channels + "\n";
    }
    // moreSettings lands inside [general], just before the [wave] header, so each of its lines
    // must end in a newline or the last one runs into "[wave]".
    settings += "sample-type = " + format.sampleType +
                "\n"
                "frequency = 44100\n"
                "stereo-mode = speakers\n"
                "hrtf = false\n"
                "dither = false\n" +
                format.moreSettings +
                "[wave]\n"
                "file = " +
                wavePath.string() + "\n";
    const auto config = dir.write("alsoft.conf", settings);
    ::setenv("ALSOFT_DRIVERS", "wave", 1);
    // OpenAL Soft reads $XDG_CONFIG_HOME/alsoft.conf as the user's file; ALSOFT_CONF is removed so
    // it cannot replace that file.
    if (format.asUsersOwn) {
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        ::unsetenv("ALSOFT_CONF");
    } else {
        ::setenv("ALSOFT_CONF", config.c_str(), 1);
    }
}

WaveCapture::~WaveCapture()
{
    // The file is opened only by mark(), so it may still be closed here.
    if (file != nullptr) {
        std::fclose(file);
    }
}

std::size_t WaveCapture::framesFor(std::chrono::milliseconds duration) const
{
    // Rounded to the nearest frame: at 44100 Hz, 150 ms gives 6615 frames. Before the header is
    // read the rate is 0 and every duration gives 0.
    return static_cast<std::size_t>(std::llround(double(sampleRate) * double(duration.count()) / 1000.0));
}

// Returns false while more bytes are needed and true once the data chunk's header is consumed.
// Nothing is removed from pending until then, so each call parses again from byte 12.
bool WaveCapture::readHeader()
{
    // RIFF, WAVE, then chunks up to "data", whose size stays a placeholder while the device is open.
    std::size_t at = 12;
    if (pending.size() < at) {
        return false;
    }
    if (std::memcmp(pending.data(), "RIFF", 4) != 0 || std::memcmp(pending.data() + 8, "WAVE", 4) != 0) {
        throw std::runtime_error("the wave backend wrote no RIFF/WAVE header");
    }
    // Each chunk starts with a four-byte id and a four-byte little-endian size.
    while (pending.size() >= at + 8) {
        const unsigned char* chunk = pending.data() + at;
        const std::uint32_t size = le32(chunk + 4);
        // The data chunk's size is not used. Everything up to its first sample is removed, so
        // pending then holds only sample bytes.
        if (std::memcmp(chunk, "data", 4) == 0) {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at + 8));
            // Only 16-bit integer and 32-bit float samples are accepted, the two kinds mark() can
            // decode.
            if (channels <= 0 || sampleRate <= 0 || !((bits == 16 && !isFloat) || (bits == 32 && isFloat))) {
                throw std::runtime_error("unexpected wave format");
            }
            return true;
        }
        // A chunk other than data is read only once it is wholly buffered, so the fmt fields below
        // are never read past the end.
        if (pending.size() < at + 8 + size) {
            return false;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            const unsigned char* fmt = chunk + 8;
            std::uint16_t tag = le16(fmt);
            channels = le16(fmt + 2);
            sampleRate = static_cast<int>(le32(fmt + 4));
            bits = le16(fmt + 14);
            // 0xFFFE is the extensible format, whose real tag opens the sub-format at byte 24 of
            // the fmt body; tag 3 is IEEE float.
            if (tag == 0xFFFE && size >= 26) {
                tag = le16(fmt + 24); // the sub-format's first two bytes are the plain tag
            }
            isFloat = tag == 3;
        }
        // Chunks are padded to an even length: a 17-byte chunk moves `at` on by 8 + 17 + 1 = 26.
        at += 8 + size + (size & 1);
    }
    return false;
}

std::size_t WaveCapture::mark()
{
    if (file == nullptr) {
        file = std::fopen(wavePath.c_str(), "rb");
        if (file == nullptr) {
            return 0; // no device opened yet
        }
    }
    unsigned char chunk[65536];
    // Clears the end-of-file flag from the last call so fread sees bytes the backend has appended
    // since.
    std::clearerr(file);
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        pending.insert(pending.end(), chunk, chunk + got);
    }
    if (!headerRead) {
        headerRead = readHeader();
        if (!headerRead) {
            return 0;
        }
    }
    // For 16-bit stereo a frame is 4 bytes, so 4099 pending bytes give 1024 frames and leave 3
    // bytes for the next call.
    const std::size_t sampleBytes = static_cast<std::size_t>(bits / 8);
    const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(channels);
    const std::size_t whole = pending.size() / frameBytes;
    for (std::size_t f = 0; f < whole; ++f) {
        double sum = 0.0;
        double most = 0.0;
        for (int c = 0; c < channels; ++c) {
            const unsigned char* p = pending.data() + f * frameBytes + static_cast<std::size_t>(c) * sampleBytes;
            double value = 0.0;
            if (isFloat) {
                float sample;
                std::memcpy(&sample, p, sizeof sample);
                value = sample;
            } else {
                // Divides by 32768, so -32768 becomes -1.0 and 16384 becomes 0.5.
                value = static_cast<std::int16_t>(le16(p)) / 32768.0;
            }
            sum += value;
            most = std::max(most, std::fabs(value));
        }
        // Opposite-phase channels cancel in the mean but still show in the peaks.
        mono.push_back(static_cast<float>(sum / channels));
        peaks.push_back(static_cast<float>(most));
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole * frameBytes));
    return mono.size();
}

std::vector<Burst> WaveCapture::waitForBursts(std::size_t from, std::size_t count, std::chrono::milliseconds quiet,
                                              std::chrono::milliseconds timeout)
{
    std::vector<Burst> bursts;
    std::size_t seen = 0;
    testsupport::pumpUntil(
        [&] {
        const std::size_t now = mark();
        if (now == seen) {
            return false;
        }
        seen = now;
        bursts = findBursts(mono, from, now, sampleRate);
        // Quiet is counted from the last burst's end, or from `from` when count is 0 and no bursts
        // are wanted. At 44100 Hz the default 150 ms needs 6615 frames after that end.
        return bursts.size() >= count && (bursts.empty() ? now - from : now - bursts.back().end) >= framesFor(quiet);
        },
        timeout);
    // On timeout this holds whatever the last scan found.
    return bursts;
}

bool WaveCapture::waitForOutput(std::size_t from, std::chrono::milliseconds duration)
{
    // mark() first: it reads the header that gives the rate.
    return testsupport::pumpUntil(
        [&] {
        const std::size_t seen = mark();
        // The rate check is needed because framesFor() gives 0 before the header is read, which
        // would make any count of frames enough.
        return sampleRate > 0 && seen >= from + framesFor(duration);
        },
        std::chrono::seconds(15));
}

std::vector<Burst> findBursts(const std::vector<float>& frames, std::size_t from, std::size_t to, int rate)
{
    // At 44100 Hz a window is 441 frames and the bridge 1323. Below 100 Hz the window is 0 and no
    // bursts are found. A partial window at the end is skipped.
    const std::size_t window = static_cast<std::size_t>(rate / 100);
    const std::size_t bridge = static_cast<std::size_t>(rate * 3 / 100);
    const double threshold = 0.01; // -40 dBFS
    std::vector<Burst> bursts;
    for (std::size_t at = from; window > 0 && at + window <= to; at += window) {
        double energy = 0.0;
        for (std::size_t i = at; i < at + window; ++i) {
            energy += double(frames[i]) * frames[i];
        }
        if (std::sqrt(energy / double(window)) < threshold) {
            continue;
        }
        // Windows only move forward, so `at` is never before the last end. With the last end at
        // 4410 and a loud window at 5292, the gap of 882 is under 1323, so the burst grows to
        // 5733.
        if (!bursts.empty() && at - bursts.back().end < bridge) {
            bursts.back().end = at + window;
        } else {
            bursts.push_back({at, at + window});
        }
    }
    return bursts;
}

double innerLevel(const std::vector<float>& frames, const Burst& burst, int rate)
{
    const std::size_t margin = static_cast<std::size_t>(rate * 3 / 100);
    // At 44100 Hz the margin is 1323 frames, so a burst of 2646 frames or fewer gives 0.0.
    if (burst.length() <= 2 * margin) {
        return 0.0;
    }
    double energy = 0.0;
    for (std::size_t i = burst.begin + margin; i < burst.end - margin; ++i) {
        energy += double(frames[i]) * frames[i];
    }
    return std::sqrt(energy / double(burst.length() - 2 * margin));
}

double toneAmplitude(const std::vector<float>& frames, std::size_t begin, std::size_t end, int rate, double hz)
{
    // Goertzel filter at `hz`: the magnitude of that frequency's component over the stretch.
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double s0 = frames[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // For a sine of amplitude A that fills a whole number of cycles, the bin magnitude is about
    // A·N/2, so doubling and dividing by N gives back A. max() keeps a slightly negative power
    // from rounding out of sqrt.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(end - begin);
}

OutputCapture::OutputCapture(int fd)
    : path(dir.path() / "output.txt")
    , target(fd)
{
    // Flushing first sends output buffered before the capture to the old destination.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // The duplicate keeps the original destination open so the destructor can restore it. After
    // dup2 the target refers to the file, and the extra descriptor is closed.
    saved = ::dup(target);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, target);
    ::close(file);
}

OutputCapture::~OutputCapture()
{
    // Flushing again puts everything printed during the capture into the file before the target is
    // restored.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved, target);
    ::close(saved);
}

std::string OutputCapture::text() const
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

} // namespace audiotest
