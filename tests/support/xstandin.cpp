// A window manager's stand-in (xsession.h says what it does), on a thread and
// a connection of its own.
#include "xsession.h"

#include "xquery.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <poll.h>

namespace xtest {

// Plays a window manager for tests: it claims the root window's redirect, grants map requests
// after a set delay and, as the options ask, acts out late focus, late showing and a list of
// managed windows. start() makes the connection and root properties, then launches run(), which
// polls the connection, passes events to handle() and grants the maps that handle() queued once
// they are due. The connection is used by start() before the thread exists and by the destructor
// after it has been joined. The activation log and the map times are read from outside the thread,
// so the records_ mutex guards both.
StandInManager::StandInManager(QString display, Options options)
    : display_(std::move(display)), options_(options)
{
}

StandInManager::~StandInManager()
{
    // The thread must end before the connection goes, as run() uses it on each pass. The flag is
    // seen within about 20 ms, the longest that run() sleeps.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (connection_)
        xcb_disconnect(connection_);
}

bool StandInManager::start(QString* why)
{
    // xcb_connect returns an object even when it fails, so failure shows only in the error check,
    // and the destructor still has a connection to release.
    connection_ = xcb_connect(qPrintable(display_), nullptr);
    if (xcb_connection_has_error(connection_)) {
        *why = QStringLiteral("cannot connect to ") + display_;
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // The X server lets just one client at a time select this mask on a window. The checked
    // request below therefore fails if a manager is already running.
    const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
    if (x::own(xcb_request_check(
            connection_,
            xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, mask)))) {
        *why = QStringLiteral("another window manager holds the display");
        return false;
    }
    root_ = root;
    atoms_ = x::internAtoms(connection_);
    if (options_.leavesEarlierWindows || options_.keepsActivations) {
        // A check window naming itself, as a manager that keeps the lists
        // has; its property changes tell the server's time.
        check_ = xcb_generate_id(connection_);
        // Selected at creation, so that the empty property change run() makes after a map comes
        // back as a PropertyNotify carrying the server's time.
        const uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, check_, root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          events);
        const xcb_atom_t name = atoms_[size_t(x::Atom::NET_SUPPORTING_WM_CHECK)];
        for (xcb_window_t on : {check_, root})
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, on, name, XCB_ATOM_WINDOW, 32,
                                1, &check_);
        // Takes the property off the root only: the check window still names itself, and owning
        // WM_S0 remains as a sign of a manager.
        if (options_.checkNameLost) {
            xcb_delete_property(connection_, root, name);
            xcb_set_selection_owner(connection_, check_, atoms_[size_t(x::Atom::WM_S0)],
                                    XCB_CURRENT_TIME);
        }
    }
    if (options_.leavesEarlierWindows)
        list();  // empty at first
    if (options_.keepsActivations) {
        const xcb_atom_t supported[] = {atoms_[size_t(x::Atom::NET_ACTIVE_WINDOW)]};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root,
                            atoms_[size_t(x::Atom::NET_SUPPORTED)], XCB_ATOM_ATOM, 32, 1,
                            supported);
    }
    // Set before the test goes on.
    x::roundTrip(connection_);
    // Last, because run() reads the atoms, root_ and check_ without a lock.
    thread_ = std::thread([this] { run(); });
    return true;
}

// Rewrites the whole client list from managed_, in the order the maps were granted. With nothing
// managed the property exists with zero length.
void StandInManager::list()
{
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_,
                        atoms_[size_t(x::Atom::NET_CLIENT_LIST)], XCB_ATOM_WINDOW, 32,
                        uint32_t(managed_.size()), managed_.data());
}

// Returns a copy made under the lock, so the caller can walk it while the thread adds more.
std::vector<StandInManager::Activation> StandInManager::activations() const
{
    const std::lock_guard lock(records_);
    return activations_;
}

// Gives 0 for a window without a recorded time, which includes one just mapped whose
// PropertyNotify has not been handled yet.
quint32 StandInManager::mappedAt(quint32 window) const
{
    const std::lock_guard lock(records_);
    const auto found = mappedAt_.find(window);
    return found == mappedAt_.end() ? 0 : found->second;
}

void StandInManager::activate(quint32 window, quint32 time)
{
    {
        // Logged before the window is touched, and the lock is dropped before any X request is
        // made.
        const std::lock_guard lock(records_);
        activations_.push_back({window, time});
    }
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    if (options_.knowsFocusLate) {
        focus(window);  // _NET_ACTIVE_WINDOW follows the server's FocusIn
        return;
    }
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_,
                        atoms_[size_t(x::Atom::NET_ACTIVE_WINDOW)], XCB_ATOM_WINDOW, 32, 1,
                        &window);
}

void StandInManager::show(quint32 window)
{
    // Counted even when quiet_ suppresses the raise and focus. run() moves this count into shown_
    // after a round trip.
    ++shownNow_;
    if (quiet_)
        return;
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_,
                        atoms_[size_t(x::Atom::NET_ACTIVE_WINDOW)], XCB_ATOM_WINDOW, 32, 1,
                        &window);
}

// Compares with what the manager believes, not with the server. If focused_ is A and a client has
// moved the focus to B, a call for A sends nothing until B's FocusIn has been handled.
void StandInManager::focus(quint32 window)
{
    if (window != focused_)
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
}

void StandInManager::handle(const void* generic, std::vector<Held>& held)
{
    using Clock = std::chrono::steady_clock;
    const auto* event = static_cast<const xcb_generic_event_t*>(generic);
    // The top bit marks events sent with SendEvent, as client messages are; masking it lets them
    // match their plain type.
    switch (event->response_type & 0x7F) {
    case XCB_MAP_REQUEST: {
        const auto* request = reinterpret_cast<const xcb_map_request_event_t*>(event);
        // Only queued here; run() maps it. With a delay of 0 it is granted in the same pass, since
        // run() reads the clock after draining the events.
        held.push_back(
            {request->window, Clock::now() + std::chrono::milliseconds(options_.mapDelayMs)});
        break;
    }
    case XCB_CONFIGURE_REQUEST: {
        const auto* request = reinterpret_cast<const xcb_configure_request_event_t*>(event);
        // Windows this manager has not mapped itself get no answer to their configure requests,
        // and that includes those still waiting in held.
        if (options_.leavesEarlierWindows
            && std::find(managed_.begin(), managed_.end(), request->window)
                   == managed_.end())
            break;
        // The values in the order of their bits in the mask.
        uint32_t values[7];
        // The server expects the values packed without gaps. A mask of X and WIDTH puts x in
        // values[0] and width in values[1]. Signed positions are widened first, so -5 is sent as
        // 0xFFFFFFFB.
        int n = 0;
        const uint16_t m = request->value_mask;
        if (m & XCB_CONFIG_WINDOW_X)
            values[n++] = uint32_t(int32_t(request->x));
        if (m & XCB_CONFIG_WINDOW_Y)
            values[n++] = uint32_t(int32_t(request->y));
        if (m & XCB_CONFIG_WINDOW_WIDTH)
            values[n++] = request->width;
        if (m & XCB_CONFIG_WINDOW_HEIGHT)
            values[n++] = request->height;
        if (m & XCB_CONFIG_WINDOW_BORDER_WIDTH)
            values[n++] = request->border_width;
        if (m & XCB_CONFIG_WINDOW_SIBLING)
            values[n++] = request->sibling;
        if (m & XCB_CONFIG_WINDOW_STACK_MODE)
            values[n++] = request->stack_mode;
        xcb_configure_window(connection_, request->window, m, values);
        if (options_.knowsFocusLate && (m & XCB_CONFIG_WINDOW_STACK_MODE)
            && !(m & XCB_CONFIG_WINDOW_SIBLING) && request->stack_mode == XCB_STACK_MODE_ABOVE)
            focus(request->window);  // a raise moves the focus too
        break;
    }
    case XCB_FOCUS_IN: {
        const auto* in = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        // Focus events caused by a keyboard grab or its release have other modes and do not change
        // what the manager knows.
        if (!options_.knowsFocusLate || in->mode != XCB_NOTIFY_MODE_NORMAL)
            break;
        focused_ = in->event;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_,
                            atoms_[size_t(x::Atom::NET_ACTIVE_WINDOW)], XCB_ATOM_WINDOW, 32, 1,
                            &focused_);
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // The format must be 32 before data32 is read; data32[1] holds the sender's timestamp.
        if (!options_.keepsActivations || message->format != 32
            || message->type != atoms_[size_t(x::Atom::NET_ACTIVE_WINDOW)])
            break;
        if (!options_.showsNewWindowsLate) {
            activate(message->window, message->data.data32[1]);
            break;
        }
        const auto unshown = [&](const auto& u) { return u.first == message->window; };
        // A request for a window still waiting to be shown is logged, but neither raises nor
        // focuses it.
        if (std::any_of(unshown_.begin(), unshown_.end(), unshown)) {
            const std::lock_guard lock(records_);
            activations_.push_back({message->window, message->data.data32[1]});
            break;  // dropped: nothing of it shows yet
        }
        activate(message->window, message->data.data32[1]);
        // Activating another window brings out the waiting ones at once, after it, so unless
        // quiet_ is set they land above it and the last takes the focus. The exchange empties the
        // list, so run() does not show them again.
        for (const auto& [window, due] : std::exchange(unshown_, {}))
            show(window);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        // The time of the change made after the last maps.
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        // The check window's own naming property raises notifies too, so the atom is compared as
        // well.
        if (notify->window != check_
            || notify->atom != atoms_[size_t(x::Atom::LANE_TEST_TIME)])
            break;
        const std::lock_guard lock(records_);
        for (quint32 w : mapsAwaitingTime_)
            mappedAt_[w] = notify->time;
        mapsAwaitingTime_.clear();
        break;
    }
    default:
        break;  // errors of windows gone meanwhile among them
    }
}

void StandInManager::run()
{
    using Clock = std::chrono::steady_clock;
    std::vector<Held> held;
    pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
    while (!stopping_ && !xcb_connection_has_error(connection_)) {
        // Woken for the next map due, and at least every 20 ms to see
        // whether it is to stop.
        auto wait = std::chrono::milliseconds(20);
        // Clamped at zero because a negative timeout makes poll wait without limit. A map due in 7
        // ms gives a wait of 7, one due in 300 ms leaves it at 20.
        const auto until = [](Clock::time_point due) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(due - Clock::now(), Clock::duration::zero()));
        };
        for (const Held& h : held)
            wait = std::min(wait, until(h.due));
        for (const auto& [window, due] : unshown_)
            wait = std::min(wait, until(due));
        ::poll(&readable, 1, int(wait.count()));
        // Drains all that is queued, since events xcb has already read no longer make the
        // descriptor readable.
        while (auto event = x::own(xcb_poll_for_event(connection_))) {
            if (!busyUntilActivated_) {
                handle(event.get(), held);
                continue;
            }
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
            // Only an activation message for the very window being waited for ends the busy spell.
            // The type is tested first, as the other fields mean nothing in other events.
            const bool ends = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE
                              && message->format == 32 && message->window == busyUntilActivated_
                              && message->type == atoms_[size_t(x::Atom::NET_ACTIVE_WINDOW)];
            // Ownership passes to busy_; xcb allocates events with malloc, hence free as the
            // deleter.
            busy_.emplace_back(event.release(), std::free);
            if (!ends)
                continue;
            busyUntilActivated_ = 0;
            // Replayed in order of arrival, ending with the activation itself, so older focus
            // changes and requests are handled before it.
            for (const std::shared_ptr<void>& e : std::exchange(busy_, {}))
                handle(e.get(), held);
        }
        const Clock::time_point now = Clock::now();
        // Runs before the grants below, so a window mapped in this pass is not shown until a later
        // one.
        for (auto it = unshown_.begin(); it != unshown_.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            show(it->first);
            it = unshown_.erase(it);
        }
        for (auto it = held.begin(); it != held.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
            xcb_configure_window(connection_, it->window, XCB_CONFIG_WINDOW_STACK_MODE, above);
            // The redirect does not apply to requests from the client holding it, so this one
            // really maps the window.
            xcb_map_window(connection_, it->window);
            if (options_.knowsFocusLate) {
                // Focused as it is taken in, and what it knows; then busy.
                const uint32_t events[] = {XCB_EVENT_MASK_FOCUS_CHANGE};
                xcb_change_window_attributes(connection_, it->window, XCB_CW_EVENT_MASK, events);
                xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, it->window,
                                    XCB_CURRENT_TIME);
                // Set without waiting for the FocusIn, which will sit in busy_ until the window is
                // activated. If two maps fall due in one pass, the later window is the one waited
                // for.
                focused_ = it->window;
                busyUntilActivated_ = it->window;
            }
            if (options_.showsNewWindowsLate)
                unshown_.emplace_back(it->window, now + std::chrono::milliseconds(500));
            if (options_.leavesEarlierWindows) {
                // From here on the window's configure requests are honoured.
                managed_.push_back(it->window);
                list();
            }
            if (options_.keepsActivations) {
                mapsAwaitingTime_.push_back(it->window);
                // Appending zero bytes leaves the property's contents alone but still makes the
                // server send a timed PropertyNotify, which handle() uses to fill mappedAt_.
                xcb_change_property(connection_, XCB_PROP_MODE_APPEND, check_,
                                    atoms_[size_t(x::Atom::LANE_TEST_TIME)], XCB_ATOM_STRING, 8,
                                    0, nullptr);
            }
            ++granted_;
            it = held.erase(it);
        }
        held_ = int(held.size());
        if (shownNow_) {
            x::roundTrip(connection_);  // counted once the server has done it
            shown_ += std::exchange(shownNow_, 0);
        }
        // Requests are buffered by xcb; without this they could stay unsent while the next poll
        // sleeps.
        xcb_flush(connection_);
    }
}

}  // namespace xtest
