// What the benchmark reads about its own process: resident memory and CPU
// time, both as the kernel accounts them.
#pragma once

namespace bench {

// Resident set now, and its peak since the process started, in KiB.
long residentKib();
long peakResidentKib();

// CPU time of every thread of the process, user and system, in seconds.
double cpuSeconds();

// Context switches of every thread of the process so far: each is a
// wake-up of a thread, voluntary when it had waited (for a timer, a reply,
// another thread) and involuntary when it was preempted.
struct ContextSwitches {
    long voluntary = 0;
    long involuntary = 0;
};
ContextSwitches contextSwitches();

// CPU time of every thread of another process of the same user, in
// seconds; -1 when it cannot be read.
double cpuSecondsOf(int pid);

// A monotonic clock, in seconds.
double nowSeconds();

// Writes one line to stdout at once and ends the process without running
// any destructor: the measurement stops exactly here.
[[noreturn]] void reportAndExit(const char* line);

}  // namespace bench
