// When the pointer's button 1 went down, by the server's clock: XInput 2's
// raw presses of every device, on the root, watched on a connection of its
// own. Raw events come as the device's input comes in, whoever grabs the
// pointer, so a row whose presses the test cannot bracket with the server
// held still (a compositor's input) still has each press's own time.
#pragma once

#include <QList>

#include <xcb/xcb.h>

namespace xtest {

class RawPresses {
public:
    // Watches the root of connection's screen; takes the connection.
    explicit RawPresses(xcb_connection_t* connection);
    ~RawPresses();
    RawPresses(const RawPresses&) = delete;
    RawPresses& operator=(const RawPresses&) = delete;

    // False where the server has no XInput 2.2 to watch with.
    bool watching() const { return opcode_ != 0; }
    // The times of the presses made after `after` (server time, in ms),
    // earliest first, as far as the server has sent them by now.
    QList<quint32> after(quint32 after);

private:
    xcb_connection_t* connection_;
    quint8 opcode_ = 0;
    QList<quint32> presses_;
};

}  // namespace xtest
