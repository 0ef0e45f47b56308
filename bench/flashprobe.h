// Watches the flashing from outside the program: the moment each tick of
// the timer is delivered, the signal panel's paints between ticks, the
// process's CPU time, wake-ups and resident memory, the X server's CPU
// time meanwhile, and what the panel's pictures take in the X server.
#pragma once

#include "process.h"

#include <QObject>

#include <functional>
#include <vector>

class QTimer;

namespace bench {

class FlashProbe final : public QObject {
public:
    // paints() tells how many times the signal panel has been painted,
    // pictureBytes() what its pictures take in the X server.
    FlashProbe(QTimer* timer, std::function<int()> paints, std::function<long()> pictureBytes);

    // Prints the flashing's figures seconds after now, and ends the process.
    void reportAfter(int seconds);
    // Brackets ticks ticks, their repaints and everything else the process
    // does meanwhile between two marker calls that a profiler can stop at,
    // then ends the process.
    void bracket(int ticks);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[noreturn]] void report();

    std::function<int()> paints_;
    std::function<long()> pictureBytes_;
    // The X server's process, where the connection tells it (a local one).
    int server_ = 0;
    double startWall_;
    double startCpu_;
    std::vector<double> tickTimes_;
    int paintsAtBase_ = 0;
    int paintsAtLast_ = 0;
    long residentAtBase_ = 0;
    double wallAtBase_ = 0;
    double cpuAtBase_ = 0;
    double serverCpuAtBase_ = 0;
    ContextSwitches switchesAtBase_;
    int bracketTicks_ = 0;
};

}  // namespace bench
