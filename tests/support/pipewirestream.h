// A compositor's screen as a PipeWire video stream: connects to the node a
// screen cast offers (on the PipeWire daemon of the session's runtime
// folder), links it to itself as a session manager would, and keeps the
// latest frame. A compositor sends a frame whenever the screen changes, so
// the latest one is what the screen shows now, give or take its lag.
#pragma once

#include "compositor.h"

#include <QImage>
#include <QString>

#include <memory>

namespace xtest {

class PipeWireStream final : public CompositorScreen {
public:
    PipeWireStream();
    ~PipeWireStream() override;
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Connects to the node, in the PipeWire daemon of runtimeDir; false,
    // saying why, when the daemon or the node is not there.
    bool connect(const QString& runtimeDir, quint32 node, QString* why);
    // Waits (bounded by ms) for the first frame; false, saying what the
    // stream did instead.
    bool waitForFrame(int ms, QString* why);
    // The latest frame, null before the first.
    QImage latest() const;
    QImage grab() override { return latest(); }
    // How many frames have come, for a wait for one after now.
    quint64 frames() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace xtest
