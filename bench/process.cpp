/*
 * Takes readings of memory, CPU time and context switches from /proc and the POSIX clocks. Nothing
 * is kept between calls, so a caller measures a stretch by subtracting two readings. reportAndExit
 * prints the result and ends the process.
 */
#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <unistd.h>

namespace bench {

namespace {

// One "Name:   N kB" field of a status file of /proc.
long statusField(const char* name, const char* path = "/proc/self/status")
{
    std::FILE* status = std::fopen(path, "r");
    if (!status)
        return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status)) {
        // Matching from the line's start, colon included, keeps "voluntary_ctxt_switches" from
        // matching the "nonvoluntary_ctxt_switches" line.
        if (!std::strncmp(line, name, length) && line[length] == ':') {
            // strtol skips the padding and stops at the unit: "VmRSS:   5120 kB" gives 5120.
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

long residentKib()
{
    return statusField("VmRSS");
}

long peakResidentKib()
{
    return statusField("VmHWM");
}

double cpuSeconds()
{
    return seconds(CLOCK_PROCESS_CPUTIME_ID);
}

// /proc/self/status counts the main thread's switches alone, hence the sum over the threads alive
// now.
ContextSwitches contextSwitches()
{
    ContextSwitches total;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return {-1, -1};
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/status", task->d_name);
        total.voluntary += statusField("voluntary_ctxt_switches", path);
        total.involuntary += statusField("nonvoluntary_ctxt_switches", path);
    }
    closedir(tasks);
    return total;
}

double cpuSecondsOf(int pid)
{
    clockid_t clock{};
    timespec t{};
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double nowSeconds()
{
    // Monotonic, so setting the system's clock cannot distort an interval.
    return seconds(CLOCK_MONOTONIC);
}

void reportAndExit(const char* line)
{
    const size_t length = std::strlen(line);
    [[maybe_unused]] auto written = ::write(STDOUT_FILENO, line, length);
    written = ::write(STDOUT_FILENO, "\n", 1);
    // Skips destructors, exit handlers and stdio flushing; write() has already bypassed stdio's
    // buffer.
    std::_Exit(0);
}

}  // namespace bench
