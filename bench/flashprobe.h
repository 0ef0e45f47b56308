// Watches the flashing from outside the program: the moment each tick of
// the timer is delivered, the signal panel's paints between ticks, and the
// process's CPU time and resident memory.
#pragma once

#include <QObject>

#include <functional>
#include <vector>

class QTimer;

namespace bench {

class FlashProbe final : public QObject {
public:
    // paints() tells how many times the signal panel has been painted.
    FlashProbe(QTimer* timer, std::function<int()> paints);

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
    double startWall_;
    double startCpu_;
    std::vector<double> tickTimes_;
    int paintsAtBase_ = 0;
    int paintsAtLast_ = 0;
    long residentAtBase_ = 0;
    double wallAtBase_ = 0;
    double cpuAtBase_ = 0;
    long switchesAtBase_ = 0;
    int bracketTicks_ = 0;
};

}  // namespace bench
