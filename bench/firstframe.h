// Watches a shown window for its first frame: once the first paint has been
// drawn, flushed and taken in by the display server, calls back once, before
// anything else the program has queued meanwhile. The floor and the program
// use this same watcher, so that both stop at the same point of their
// start-up.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace bench {

class FirstFrame final : public QObject {
public:
    FirstFrame(QWidget* window, std::function<void()> then);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> then_;
    bool painted_ = false;
    bool delivering_ = false;
    bool done_ = false;
};

// The line both programs print at their first frame.
[[noreturn]] void reportFirstFrameAndExit();

}  // namespace bench
