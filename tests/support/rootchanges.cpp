/*
 * Records when a few chosen properties of the root window change, and answers which changes fell
 * between two server times. The constructor asks the server for property events on its own
 * connection. After that events pile up unread until between() makes a round trip, has read()
 * drain the queue into changes_, and filters that list by time.
 */
#include "rootchanges.h"

#include "xquery.h"

#include <algorithm>

namespace xtest {

using namespace x;

namespace {

// Kept to the last so many: a row asks about the few around its presses.
constexpr qsizetype MostChanges = 1000;

}  // namespace

RootChanges::RootChanges(xcb_connection_t* connection) : connection_(connection)
{
    if (xcb_connection_has_error(connection_))
        return;
    const std::vector<xcb_atom_t> atoms = internAtoms(connection_);
    for (Atom a : {Atom::NET_CLIENT_LIST, Atom::NET_CLIENT_LIST_STACKING, Atom::NET_ACTIVE_WINDOW})
        watched_.push_back(atoms[size_t(a)]);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, mask);
    // The round trip makes sure the server has taken the event mask before the constructor
    // returns, so a change made after that is reported.
    roundTrip(connection_);
}

RootChanges::~RootChanges()
{
    xcb_disconnect(connection_);
}

void RootChanges::read()
{
    while (const auto event = own(xcb_poll_for_event(connection_))) {
        // The top bit marks an event sent by another client, so it is masked off before the type
        // is compared.
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            continue;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (std::find(watched_.begin(), watched_.end(), notify->atom) != watched_.end())
            changes_.append({notify->atom, notify->time});
    }
    if (changes_.size() > MostChanges)
        changes_.remove(0, changes_.size() - MostChanges);
}

QStringList RootChanges::between(quint32 from, quint32 to)
{
    if (xcb_connection_has_error(connection_))
        return {};
    // Everything the server sent up to now is in once a round trip is back.
    roundTrip(connection_);
    read();
    QStringList found;
    for (const Change& c : changes_) {
        // The start is left out and the end counted: from 100 to 200, a change at 100 is dropped
        // and one at 200 is listed.
        if (c.time > from && c.time <= to)
            found << QStringLiteral("%1 at %2").arg(atomName(connection_, c.atom)).arg(c.time);
    }
    return found;
}

}  // namespace xtest
