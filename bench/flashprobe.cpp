#include "flashprobe.h"

#include "process.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/socket.h>

#include <xcb/xcb.h>

// Where a profiler zeroes its counts and dumps them (callgrind's
// --zero-before and --dump-before). Not inlined, and different, so that
// both stay distinct functions in the binary.
namespace {
volatile int markerCalls = 0;
}
extern "C" [[gnu::noinline]] void lane_bench_open_bracket()
{
    markerCalls = markerCalls + 1;
}
extern "C" [[gnu::noinline]] void lane_bench_close_bracket()
{
    markerCalls = markerCalls + 2;
}

namespace bench {

namespace {

// The tick from which the flashing is taken as settled: the presentation's
// own paints and first allocations happen before it, so figures compare
// this tick with the end ("after the third tick").
constexpr int BaseTick = 4;
constexpr double IntervalSeconds = 0.250;
constexpr double JitterQuantile = 0.95;

// The process at the other end of Qt's X connection: the server, when it
// runs on this machine.
int serverProcess()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return 0;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(xcb_get_file_descriptor(x11->connection()), SOL_SOCKET, SO_PEERCRED, &peer,
                   &size)
        != 0)
        return 0;
    return peer.pid;
}

}  // namespace

FlashProbe::FlashProbe(QTimer* timer, std::function<int()> paints,
                       std::function<long()> pictureBytes)
    : QObject(timer),
      paints_(std::move(paints)),
      pictureBytes_(std::move(pictureBytes)),
      server_(serverProcess()),
      startWall_(nowSeconds()),
      startCpu_(cpuSeconds())
{
    timer->installEventFilter(this);
}

void FlashProbe::reportAfter(int seconds)
{
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, this, [this] { report(); });
}

void FlashProbe::bracket(int ticks)
{
    bracketTicks_ = ticks;
}

bool FlashProbe::eventFilter(QObject*, QEvent* event)
{
    if (event->type() != QEvent::Timer)
        return false;
    // Before the tick's handler runs: the moment the tick is delivered.
    tickTimes_.push_back(nowSeconds());
    const int tick = int(tickTimes_.size());
    paintsAtLast_ = paints_();
    if (tick == BaseTick) {
        paintsAtBase_ = paintsAtLast_;
        residentAtBase_ = residentKib();
        wallAtBase_ = nowSeconds();
        cpuAtBase_ = cpuSeconds();
        serverCpuAtBase_ = cpuSecondsOf(server_);
        switchesAtBase_ = contextSwitches();
        if (bracketTicks_ > 0)
            lane_bench_open_bracket();
    }
    if (bracketTicks_ > 0 && tick == BaseTick + bracketTicks_) {
        lane_bench_close_bracket();
        char line[64];
        std::snprintf(line, sizeof line, "bracket ticks=%d", bracketTicks_);
        reportAndExit(line);
    }
    return false;
}

void FlashProbe::report()
{
    const int ticks = int(tickTimes_.size());
    const double now = nowSeconds();
    const double cpuNow = cpuSeconds();
    const double wall = now - startWall_;
    const double cpu = cpuNow - startCpu_;
    // The same from the third tick on: the flashing alone, without the
    // presentation that starts it.
    const double settledCpu =
        ticks > BaseTick ? 100 * (cpuNow - cpuAtBase_) / (now - wallAtBase_) : 0;
    const long resident = residentKib();
    const ContextSwitches switches = contextSwitches();
    const double serverCpuNow = cpuSecondsOf(server_);

    std::vector<double> intervals;
    std::vector<double> jitter;
    for (size_t i = 1; i < tickTimes_.size(); ++i) {
        const double interval = tickTimes_[i] - tickTimes_[i - 1];
        intervals.push_back(interval * 1000);
        jitter.push_back(std::fabs(interval - IntervalSeconds) * 1000);
    }
    std::sort(intervals.begin(), intervals.end());
    std::sort(jitter.begin(), jitter.end());
    auto quantile = [](const std::vector<double>& sorted, double q) {
        if (sorted.empty())
            return 0.0;
        // Nearest rank.
        const size_t rank = size_t(std::ceil(q * double(sorted.size())));
        return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
    };
    const int settled = ticks - BaseTick;
    const double paintsPerTick = settled > 0 ? double(paintsAtLast_ - paintsAtBase_) / settled : 0;
    // Per tick from the third on: the flashing alone.
    const auto perTick = [settled](double amount) { return settled > 0 ? amount / settled : 0; };
    const double cpuPerTick = perTick(1e6 * (cpuNow - cpuAtBase_));
    // -1 where the server's time cannot be read (not on this machine).
    const double serverPerTick = server_ > 0 && serverCpuNow >= 0 && serverCpuAtBase_ >= 0
                                     ? perTick(1e6 * (serverCpuNow - serverCpuAtBase_))
                                     : -1;

    char line[768];
    std::snprintf(line, sizeof line,
                  "flash seconds=%.1f ticks=%d interval_median_ms=%.2f interval_min_ms=%.2f "
                  "interval_max_ms=%.2f jitter_p95_ms=%.2f paints_per_tick=%.2f cpu_pct=%.3f "
                  "cpu_settled_pct=%.3f cpu_us_per_tick=%.1f xserver_cpu_us_per_tick=%.1f "
                  "wakeups_per_tick=%.2f involuntary_per_tick=%.2f "
                  "rss_base_kib=%ld rss_end_kib=%ld rss_growth_kib=%ld pictures_kib=%.1f",
                  wall, ticks, quantile(intervals, 0.5), intervals.empty() ? 0 : intervals.front(),
                  intervals.empty() ? 0 : intervals.back(), quantile(jitter, JitterQuantile),
                  paintsPerTick, 100 * cpu / wall, settledCpu, cpuPerTick, serverPerTick,
                  perTick(double(switches.voluntary - switchesAtBase_.voluntary)),
                  perTick(double(switches.involuntary - switchesAtBase_.involuntary)),
                  residentAtBase_, resident, resident - residentAtBase_,
                  double(pictureBytes_()) / 1024);
    reportAndExit(line);
}

}  // namespace bench
