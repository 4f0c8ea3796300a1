#pragma once
// SoundLatency --sound-server: report -> the clip's first sample at a private PipeWire's null-sink
// monitor, by the case a slap meets (a running device, one paused for 2 or 5 s, the first of a
// session, a paused one while another program plays), each case in processes of its own.
#include "platform/foundation/Bundle.h"

#include <filesystem>
#include <string>

namespace serverlatency {

/// The whole run: starts the server, runs every case in both modes through `self`, prints the
/// table and one "case ..." line per case and mode. `knocks` sets the running case's count; the
/// others scale with it. With `awake`, a thread per CPU spins at the lowest priority (SCHED_IDLE,
/// yielding to any other thread) throughout, so that no CPU halts: on a VM, waking a halted vCPU
/// can take milliseconds, where a laptop's CPU leaves its idle state in microseconds.
int runAll(const char* self, int knocks, bool awake);

/// One process of a case (started by runAll through `self --segment ...`): listens in `mode`
/// ("normal" or "fast") to `knocks` knocks, `rounds` times over (stopping and starting again),
/// in the server at `serverDir`, and writes what it measured to `out`.
struct Segment {
    std::string caseName;
    std::string mode;
    int knocks = 1;
    int rounds = 1;
    std::filesystem::path serverDir;
    std::filesystem::path out;
};
int runSegment(const Segment& segment, const foundation::Bundle& bundle, const std::filesystem::path& home);

/// Parses `--segment CASE MODE KNOCKS ROUNDS DIR OUT` from argv at `i` (pointing at --segment).
bool parseSegment(int argc, char** argv, int& i, Segment& segment);

} // namespace serverlatency
