// When the window manager changed what stacks and what is active: the
// server's times of the root's _NET_CLIENT_LIST, _NET_CLIENT_LIST_STACKING
// and _NET_ACTIVE_WINDOW changes, watched on a connection of its own. A row
// about input faster than the window manager asks it whether one came
// between two of its own presses.
#pragma once

#include <QList>
#include <QString>

#include <xcb/xcb.h>

#include <vector>

namespace xtest {

class RootChanges {
public:
    // Watches the root of connection's screen; takes the connection.
    explicit RootChanges(xcb_connection_t* connection);
    ~RootChanges();
    RootChanges(const RootChanges&) = delete;
    RootChanges& operator=(const RootChanges&) = delete;

    // The changes after `from` up to `to` (server times, in ms), each as
    // "_NET_ACTIVE_WINDOW at 1234"; empty when none came between.
    QStringList between(quint32 from, quint32 to);

private:
    void read();  // what the server has sent so far

    struct Change {
        xcb_atom_t atom;
        quint32 time;
    };
    xcb_connection_t* connection_;
    std::vector<xcb_atom_t> watched_;
    QList<Change> changes_;
};

}  // namespace xtest
