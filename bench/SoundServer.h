#pragma once
// SoundLatency's sound server: a private PipeWire with its PulseAudio server and a null sink
// (bench/sound-server) and the graph's quantum read with pw-profiler; MonitorRecorder.h records
// the null sink's monitor.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mpg123.h>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace soundserver {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

constexpr int kMonitorRate = 48000;
// A clip's sound begins at its first sample of at least -48 dBFS: tinier ones at the edge of its
// lead-in may round away on the way (a 16-bit stage, the resamplers). OpenAL pans a mono clip to
// both channels at -3 dB and the mono recording averages them, so the monitor sees it 3 dB lower.
constexpr int kOnsetLevel16 = 128;
constexpr float kMonitorOnsetLevel = 0.70710678f * float(kOnsetLevel16) / 32768.0f;

[[noreturn]] inline void fail(const std::string& why)
{
    std::fprintf(stderr, "SoundLatency: %s\n", why.c_str());
    std::exit(1);
}

/// A child process, interrupted and reaped on destruction.
class Child {
public:
    explicit Child(std::vector<std::string> argv)
    {
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        const int result = posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ);
        if (result != 0) {
            fail("cannot start " + argv[0] + ": " + std::strerror(result));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGINT);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

/// The output of a shell command, or "" when it fails.
inline std::string run(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            text.append(buffer, n);
        }
        if (::pclose(pipe) != 0) {
            return {};
        }
    }
    return text;
}

/// The server, started under a private runtime folder and stopped on destruction, or one another
/// process started (attach). Construct it before any thread starts: it points this process's
/// PulseAudio clients (OpenAL Soft's backend) at it.
class Server {
public:
    explicit Server(std::filesystem::path script)
        : script_(std::move(script))
        , owner_(true)
    {
        char pattern[] = "/tmp/sound-latency.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            fail("cannot make a runtime folder");
        }
        dir_ = pattern;
        if (!call("start")) {
            call("stop");
            fail("the sound server did not start (logs in " + dir_.string() + ")");
        }
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "pulse" / "native").string()).c_str(), 1);
        ::setenv("ALSOFT_DRIVERS", "pulse", 1);
    }
    Server(std::filesystem::path script, std::filesystem::path running)
        : script_(std::move(script))
        , dir_(std::move(running))
        , owner_(false)
    {
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server()
    {
        if (!owner_) {
            return;
        }
        call("stop");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::filesystem::path& dir() const { return dir_; }

    /// CPU time the server's processes (PipeWire, its PulseAudio server, the session manager) have used, in ms.
    double cpuMs() const
    {
        double total = 0;
        for (const char* name : {"pipewire", "pipewire-pulse", "wireplumber"}) {
            std::ifstream pidFile(dir_ / (std::string(name) + ".pid"));
            long pid = 0;
            if (!(pidFile >> pid)) {
                continue;
            }
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string field;
            double ticks = 0;
            for (int i = 1; i <= 13 && fields >> field; ++i) {
                if (i >= 12) {
                    ticks += std::atof(field.c_str());
                }
            }
            total += ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
        }
        return total;
    }
    const std::filesystem::path& script() const { return script_; }

private:
    bool call(const char* command) const
    {
        return std::system((script_.string() + " " + command + " " + dir_.string()).c_str()) == 0;
    }

    std::filesystem::path script_;
    std::filesystem::path dir_;
    bool owner_;
};

/// pw-profiler over one run: the length of every cycle of the graph's driver (its quantum).
class QuantumLog {
public:
    QuantumLog(const Server& server, const std::string& name)
        : file_(server.dir() / ("profile-" + name + ".log"))
        , profiler_({server.script().string(), "profile", server.dir().string(), file_.string()})
    {
    }

    /// Stops the profiler; the quantum of every cycle it saw with a client in the graph, in ms.
    std::vector<double> finish()
    {
        profiler_.stop();
        std::vector<double> quanta;
        std::ifstream in(file_);
        std::string line;
        while (std::getline(in, line)) {
            // Tab-separated: the driver's signal interval, busy time, delay and quantum (µs), then
            // 8 columns per follower, blank while that follower is not in the graph.
            std::vector<std::string> columns;
            std::istringstream fields(line);
            for (std::string column; std::getline(fields, column, '\t');) {
                columns.push_back(column);
            }
            bool followed = false;
            for (std::size_t at = 4; at < columns.size(); at += 8) {
                followed = followed || columns[at].find_first_not_of(' ') != std::string::npos;
            }
            if (followed && columns.size() > 3) {
                quanta.push_back(std::atof(columns[3].c_str()) / 1000.0);
            }
        }
        return quanta;
    }

private:
    std::filesystem::path file_;
    Child profiler_;
};

/// Another program playing silence through the server in 1024-frame cycles, the server's default,
/// as a browser on a desktop would, while it lives.
class OtherPlayer {
public:
    OtherPlayer()
        : player_({"sh", "-c",
                   "exec pw-cat --playback --latency 1024 --rate 48000 --channels 2 --format s16 "
                   "--properties '{ node.name = bench-other-player }' - < /dev/zero"})
    {
        // Until its stream runs: the graph's driver is then busy.
        for (int i = 0; i < 100 && run("pw-cli ls Node").find("bench-other-player") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

private:
    Child player_;
};

/// Seconds before a clip's first sample of at least kOnsetLevel16, as the application's decoder
/// gives them (16-bit).
inline double leadInSeconds(const std::filesystem::path& file)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int code = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &code);
    double seconds = -1;
    if (handle != nullptr) {
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_open(handle, file.c_str()) == MPG123_OK &&
            mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK) {
            mpg123_format_none(handle);
            mpg123_format(handle, rate, channels, MPG123_ENC_SIGNED_16);
            std::vector<short> buffer(8192);
            long frames = 0;
            std::size_t done = 0;
            for (int result = MPG123_OK; seconds < 0 && (result == MPG123_OK || result == MPG123_NEW_FORMAT);) {
                result = mpg123_read(handle, reinterpret_cast<unsigned char*>(buffer.data()),
                                     buffer.size() * sizeof(short), &done);
                const std::size_t n = done / sizeof(short);
                const auto first = std::find_if(buffer.begin(), buffer.begin() + long(n),
                                                [](short s) { return std::abs(int(s)) >= kOnsetLevel16; });
                if (first != buffer.begin() + long(n)) {
                    seconds = double(frames + (first - buffer.begin()) / channels) / double(rate);
                }
                frames += long(n) / channels;
            }
            mpg123_close(handle);
        }
        mpg123_delete(handle);
    }
    return seconds;
}

} // namespace soundserver
