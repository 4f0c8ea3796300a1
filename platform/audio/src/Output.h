#pragma once

#include "platform/audio/AudioPlayer.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio::detail {

using SteadyClock = std::chrono::steady_clock;

/// A device and its context as opened, or none and why.
struct OpenedDevice {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr; // current, when there is one
    bool canPause = false;         // the device may be paused while nothing plays
    std::string error;
};

/// Opens OpenAL's default device and makes a context for it current.
OpenedDevice openWithOpenAl();

// The one device and context of the process. Every AL call of every player runs under `mutex`:
// OpenAL's error state is per context, so unserialised calls could read each other's errors.
// Lock order: a stream's mutex, or the cache's, before this one.
struct Output {
    std::mutex mutex;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    int players = 0;
    bool closed = false;
    // The device is opened without the mutex held (it takes tens of ms, and the server's answer
    // more); meanwhile `opening` is set and others wait on `opened` for the outcome.
    bool opening = false;
    bool openWanted = false; // openAhead() asked the worker to open it
    std::condition_variable opened;
    int awaitingOpen = 0; // clips waiting for the opening under way
    // What opens the device, called without the mutex; a test holds an opening with its own.
    std::function<OpenedDevice()> open = openWithOpenAl;
    bool canPause = false;
    bool paused = false;
    SteadyClock::time_point lastPlay{}; // the last two play() calls
    SteadyClock::time_point previousPlay{};
    std::vector<ALuint> sources;                               // of every player
    std::vector<std::shared_ptr<AudioPlayer::Stream>> streams; // of every streaming player
    // The worker refills streams and pauses the device when nothing has played for a while.
    std::thread worker;
    std::condition_variable wake;
    bool kick = false;
    bool stopping = false;
};

/// The process's output, never destroyed: players may still be released by other threads while
/// statics are torn down.
Output& output();

/// Caller holds the mutex through `lock`. Opens the device and its context unless they are open
/// (waiting for an opening already under way), and starts the worker; retries on every call until
/// a device opens, so a sound card that appears later is used. The lock is let go while opening.
bool ensureOpen(Output& out, std::unique_lock<std::mutex>& lock, std::string& error);

/// Has the worker open the device unless it is open or opening; returns at once.
void openAhead(Output& out);

/// Caller holds the mutex: the device runs again before a source starts.
void resume(Output& out);

std::string alErrorText(ALenum code);

} // namespace audio::detail
