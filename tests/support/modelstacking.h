// The one check of how the program's windows stack on the display: against
// the reference model after the same actions, never a list written by hand.
#pragma once

#include "model.h"
#include "xsession.h"

namespace xtest {

// Whether the window manager's _NET_CLIENT_LIST_STACKING must agree too.
enum class ManagerList {
    Unread,
    // Where it follows restacks at all and lists the windows there are.
    MustAgree
};

// The model's windows front to back, less the windows gone: those the case
// itself took from the screen, which the model knows nothing of.
inline QList<Window> modelStacking(const model::Model& m, const QList<Window>& gone = {})
{
    QList<Window> expected = m.stacking();
    expected.removeIf([&](Window w) { return gone.contains(w); });
    return expected;
}

// Waits until the X server's tree (what shows) holds the program's windows
// as modelStacking has them.
inline bool stackedAsModel(XSession& x, const model::Model& m, ManagerList list = ManagerList::Unread,
                           const QList<Window>& gone = {})
{
    const QList<Window> expected = modelStacking(m, gone);
    return x.waitUntil([&] {
        if (x.stackingFromTree() != expected)
            return false;
        if (list == ManagerList::Unread || !x.managerListTracksStacking())
            return true;
        const QList<Window> listed = x.stackingFromManager();
        return listed.size() != expected.size() || listed == expected;
    });
}

}  // namespace xtest
