/*
 * Runs a private display for the tests and watches the program on it from outside, as another X
 * client would. start() brings up Xvfb and a window manager, or weston with its XWayland, and
 * leaves display_, connection_ and root_ set; the other methods need them. launch() then starts
 * the program, whose windows are found afresh at each question by process id, title and size, so
 * no window id is kept between calls. Input goes through xdotool or XTEST, and waitUntil() polls
 * for what should follow. SlowMappingManager stands apart: a minimal window manager with a
 * connection and a thread of its own.
 */
#include "xsession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <signal.h>

namespace xtest {

namespace {

// Long enough for a loaded two-core machine to start a server or a window
// manager; a healthy one needs a fraction of it.
constexpr int StartTimeoutMs = 15000;

// The first argument of the request, 0, lets the server create an atom that does not exist yet, so
// XCB_ATOM_NONE comes back only when the request itself fails. Each call is a round trip to the
// server.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name),
                                        nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

// Reads at most 65536 units of 32 bits, 256 KiB; a longer value is cut there. A missing property,
// or a window that is gone, gives a null array, while one that is empty or of another type gives
// an empty array that is not null. title() depends on that difference.
QByteArray property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type)
{
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1 << 16),
                                         nullptr);
    QByteArray value;
    if (reply && reply->type != XCB_ATOM_NONE)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    free(reply);
    return value;
}

// Splits a property of format 32 into its numbers, in the byte order of this machine, which is how
// the server sends them. Bytes left over at the end are dropped: 10 bytes give two words.
QList<quint32> words(const QByteArray& bytes)
{
    QList<quint32> out;
    for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
        quint32 v;
        // Copied rather than cast, as the bytes of a QByteArray need not be aligned for a quint32.
        memcpy(&v, bytes.constData() + i, 4);
        out.append(v);
    }
    return out;
}

// The server lists children from the bottom of the stack to the top, and the callers keep that
// order: treeOrder() reads the stacking from it. A window that is gone has no children here.
QList<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w)
{
    QList<xcb_window_t> out;
    auto* reply = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!reply)
        return out;
    const xcb_window_t* kids = xcb_query_tree_children(reply);
    for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
        out.append(kids[i]);
    free(reply);
    return out;
}

// Viewable means mapped with all its ancestors mapped too, so a client inside an unmapped frame
// does not count. Input-only windows are left out because they show nothing, and a window that is
// gone gives no reply and so false.
bool viewable(xcb_connection_t* c, xcb_window_t w)
{
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE
                        && reply->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    free(reply);
    return result;
}

QString atomName(xcb_connection_t* c, xcb_atom_t a)
{
    auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
    QString name = reply ? QString::fromLatin1(xcb_get_atom_name_name(reply),
                                               xcb_get_atom_name_name_length(reply))
                         : QStringLiteral("?");
    free(reply);
    return name;
}

QString hexId(quint32 id)
{
    return QStringLiteral("0x") + QString::number(id, 16);
}

// Words for heldInput() about a grab the server answered but did not grant. Success gives a null
// string, so a caller has to sort that case out first or it would list an empty entry.
QString grabStatus(const char* what, quint8 status)
{
    switch (status) {
    case XCB_GRAB_STATUS_SUCCESS:
        return QString();
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return QStringLiteral("%1 grabbed by another client").arg(QLatin1String(what));
    case XCB_GRAB_STATUS_FROZEN:
        return QStringLiteral("%1 frozen by another client's grab").arg(QLatin1String(what));
    case XCB_GRAB_STATUS_INVALID_TIME:
        return QStringLiteral("%1 grabbed later than now").arg(QLatin1String(what));
    default:
        return QStringLiteral("%1 not grabbable (status %2)").arg(QLatin1String(what)).arg(status);
    }
}

// The ICCCM number for an iconic window. It is both the first word of the WM_STATE property and
// the payload of a WM_CHANGE_STATE request.
constexpr quint32 IconicState = 3;

}  // namespace

const char* roleName(Role role)
{
    switch (role) {
    case Role::Panel:
        return "Form1";
    case Role::Console:
        return "Form2";
    case Role::Backdrop:
        return "Form3";
    }
    return "?";
}

// Nothing is started here. An empty manager name means a display without a window manager, and a
// dpi of 0 or less leaves the server's own resolution alone.
XSession::XSession(QString windowManager, QSize screen, int dpi)
    : windowManager_(std::move(windowManager)), screen_(screen), dpi_(dpi)
{
}

// Ends things in the reverse order of need: the program first, then the managers, the bus, and the
// server last, so that none of them loses its display while it is still being asked to end.
XSession::~XSession()
{
    stopProgram();
    for (QProcess* p : {&manager_, &successor_, &bus_, &xvfb_}) {
        // A polite end first, a kill after 3 seconds: one stuck process can hold the destructor
        // for about 6 seconds, not for ever.
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
    for (auto& helper : helpers_)
        helper->waitForFinished(1000);
    // A connection that failed to open is an object too and is released the same way. By now the
    // server has usually ended, which does not matter, as this only closes the near end.
    if (connection_)
        xcb_disconnect(connection_);
}

// Returns false with the reason in *why, which must not be null; the tests turn that reason into a
// skip. The tools are looked for first, so a machine without them is told at once and not after a
// time-out.
bool XSession::start(QString* why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        *why = QStringLiteral("Xvfb is not installed");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        *why = QStringLiteral("xdotool is not installed");
        return false;
    }
    if (!home_.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    // weston brings its own X server and manages the windows itself, so neither Xvfb nor
    // startWindowManager() has a part in that session.
    if (windowManager_ == QLatin1String("weston"))
        return startWayland(why);
    // Xvfb picks a free display itself and writes its number to a file.
    const QString numberFile = home_.filePath(QStringLiteral("display"));
    xvfb_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The shell is there to open descriptor 3 on the number file, where -displayfd 3 writes. The
    // path comes in as $0, so it needs no quoting inside the script. exec puts Xvfb in the shell's
    // place, so xvfb_ holds the server's own pid and terminate() reaches it. -noreset keeps the
    // server's state, such as properties on the root, when its last client leaves.
    xvfb_.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec Xvfb -displayfd 3 -screen 0 %1x%2x24 %3 -nolisten tcp "
                                "-noreset 3>\"$0\" 2>/dev/null")
                     .arg(screen_.width())
                     .arg(screen_.height())
                     .arg(dpi_ > 0 ? QStringLiteral("-dpi %1").arg(dpi_) : QString()),
                 numberFile});
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        // The file may not exist yet, or may be caught half written. Only a closing newline shows
        // that the number is whole: "9" could still become "99\n", which then gives the display
        // ":99".
        QFile f(numberFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray number = f.readAll();
            if (number.endsWith('\n')) {
                display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
                break;
            }
        }
        // A server that has already ended will write nothing more, so the wait is cut short here.
        if (xvfb_.state() == QProcess::NotRunning) {
            *why = QStringLiteral("Xvfb did not start");
            return false;
        }
        QThread::msleep(20);
    }
    // Reached with an empty name only when the time ran out while the server was still running.
    if (display_.isEmpty()) {
        *why = QStringLiteral("Xvfb gave no display number");
        return false;
    }
    if (!connectDisplay(why))
        return false;
    if (dpi_ > 0) {
        // As a desktop tells its programs: toolkits read Xft.dpi rather
        // than the screen's size in millimetres.
        const QByteArray resources = "Xft.dpi:\t" + QByteArray::number(dpi_) + '\n';
        // Set before the window manager and the program start, so both find it already on the
        // root. A dpi of 144 is written as the single line "Xft.dpi:", a tab and 144.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_,
                            atom(connection_, "RESOURCE_MANAGER"), XCB_ATOM_STRING, 8,
                            uint32_t(resources.size()), resources.constData());
        xcb_flush(connection_);
    }
    return startWindowManager(why);
}

bool XSession::connectDisplay(QString* why)
{
    // xcb_connect gives back an object even when it fails, so the failure has to be asked for. The
    // object stays in connection_ and the destructor releases it.
    connection_ = xcb_connect(qPrintable(display_), nullptr);
    if (xcb_connection_has_error(connection_)) {
        *why = QStringLiteral("cannot connect to ") + display_;
        return false;
    }
    // The root of the first screen, the one screen that the server is started with.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    return true;
}

// Starts weston as manager_, learns the X display from its log, connects, and then finds the pid
// of the XWayland process that the connection brought up. The order matters: before a first client
// connects there is no XWayland to look for.
bool XSession::startWayland(QString* why)
{
    for (const char* binary : {"weston", "Xwayland"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(binary)).isEmpty()) {
            *why = QString::fromLatin1(binary) + QStringLiteral(" is not installed");
            return false;
        }
    }
    // weston's XWayland puts its socket where every X server does, in a
    // directory a desktop's boot makes (systemd-tmpfiles); without it weston
    // 14 crashes. A fresh root or container may lack it.
    const char* sockets = "/tmp/.X11-unix";
    // mkdir succeeds only when it has just made the directory, so one that was already there keeps
    // its mode. The mode given to mkdir is cut by the umask (022 would leave 01755), hence the
    // chmod after it.
    if (::mkdir(sockets, 01777) == 0)
        ::chmod(sockets, 01777);  // past the umask: sticky and open to all, as it is made
    // Its log names the X display it listens on for XWayland.
    waylandDisplay_ = QStringLiteral("lane-test-%1").arg(QCoreApplication::applicationPid());
    const QString log = home_.filePath(QStringLiteral("weston.log"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    // weston puts its Wayland socket in this directory, so a client that is to reach it by the
    // name in waylandDisplay_ needs the same XDG_RUNTIME_DIR. launch() gives the program that one.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral(".config")));
    // Without these two, weston knows nothing of the display the tests themselves may be run from.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    manager_.setProcessEnvironment(env);
    manager_.setProcessChannelMode(QProcess::MergedChannels);
    manager_.setStandardOutputFile(QProcess::nullDevice());
    manager_.start(QStringLiteral("weston"),
                   {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--xwayland"),
                    QStringLiteral("--socket=") + waylandDisplay_,
                    QStringLiteral("--width=%1").arg(screen_.width()),
                    QStringLiteral("--height=%1").arg(screen_.height()),
                    QStringLiteral("--log=") + log});
    // The log is read again from its start at each turn, since it may not exist yet or may lack
    // the line so far.
    const bool listening = waitUntil([&] {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : f.readAll().split('\n')) {
            // The text looked for is 29 characters long, so what follows from at + 29 is the
            // display's name, such as ":1".
            const qsizetype at = line.indexOf("xserver listening on display ");
            if (at >= 0)
                display_ = QString::fromLatin1(line.mid(at + 29).trimmed());
        }
        // The end of weston also ends the wait. A true result therefore does not yet mean a
        // display was found, and display_ is tested again below.
        return !display_.isEmpty() || manager_.state() == QProcess::NotRunning;
    }, StartTimeoutMs);
    if (!listening || display_.isEmpty()) {
        *why = QStringLiteral("weston did not offer an X display");
        return false;
    }
    // The first connection starts XWayland: weston's child.
    if (!connectDisplay(why))
        return false;
    // The kernel's list of the processes started by weston's main thread, as pids with spaces
    // between them. Both places of %1 are filled by the one arg().
    const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(manager_.processId());
    waitUntil([&] {
        QFile f(children);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // The list may end in a space, which gives an empty entry; no comm file opens for that,
        // and it is passed over. The process is known by its command name, as weston may have
        // other children.
        for (const QByteArray& pid : f.readAll().split(' ')) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Xwayland")
                xwaylandPid_ = pid.toLongLong();
        }
        return xwaylandPid_ != 0;
    }, StartTimeoutMs);
    // The result of the wait is not used: the pid, still 0 when nothing was found, tells the same.
    if (!xwaylandPid_) {
        *why = QStringLiteral("weston started no XWayland");
        return false;
    }
    return true;
}

bool XSession::startWindowManager(QString* why)
{
    return startWindowManagerIn(manager_, {}, why);
}

// Starts the manager in the given process, either manager_ or successor_, with its settings in the
// private home and extra as its last arguments. It returns true only after the manager has
// announced itself and has mapped two windows made for the test. With no manager asked for it
// returns true and starts nothing. On the way it settles listTracksStacking_ for this manager.
bool XSession::startWindowManagerIn(QProcess& process, const QStringList& extra, QString* why)
{
    if (windowManager_.isEmpty())
        return true;
    // "xfwm4-strict": xfwm4 with its focus-stealing prevention switched on.
    const bool strict = windowManager_ == QLatin1String("xfwm4-strict");
    // "xfwm4-strict" is no program's name: the binary is xfwm4, and the difference lies in the
    // settings written below.
    const QString binary = strict ? QStringLiteral("xfwm4") : windowManager_;
    if (QStandardPaths::findExecutable(binary).isEmpty()) {
        *why = binary + QStringLiteral(" is not installed");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
    // With the user's session manager, session bus and Wayland display out of the environment, the
    // manager cannot join the session the tests are run from.
    env.remove(QStringLiteral("SESSION_MANAGER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Each manager as it runs with nothing of the user's: no session
    // manager, no compositor, its settings in the private home.
    QStringList arguments;
    if (windowManager_ == QLatin1String("openbox")) {
        arguments << QStringLiteral("--sm-disable");
    } else if (binary == QLatin1String("xfwm4")) {
        // Its settings daemon is started on demand over a session bus.
        if (!startBus(why))
            return false;
        // startBus() has to come first: busAddress_ is empty until the bus has printed its
        // address.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
        arguments << QStringLiteral("--compositor=off") << QStringLiteral("--sm-client-disable");
        if (strict) {
            // Focus-stealing prevention: activations are judged by their
            // timestamps against the user's last input.
            const QString channels =
                home_.filePath(QStringLiteral(".config/xfce4/xfconf/xfce-perchannel-xml"));
            // Opening a file for writing does not make its folders. If this fails, the open below
            // fails as well and gives the reason.
            QDir().mkpath(channels);
            QFile settings(channels + QStringLiteral("/xfwm4.xml"));
            if (!settings.open(QIODevice::WriteOnly)) {
                *why = QStringLiteral("cannot write the xfwm4 settings");
                return false;
            }
            // The file object goes out of scope at the end of this block, which closes it and
            // writes it out before the manager is started further down.
            settings.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<channel name=\"xfwm4\" version=\"1.0\">\n"
                           "  <property name=\"general\" type=\"empty\">\n"
                           "    <property name=\"prevent_focus_stealing\" type=\"bool\" "
                           "value=\"true\"/>\n"
                           "  </property>\n"
                           "</channel>\n");
        }
    } else if (windowManager_ == QLatin1String("metacity")) {
        // The memory backend keeps the settings inside the process: the user's own are neither
        // read nor changed.
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        arguments << QStringLiteral("--sm-disable") << QStringLiteral("--compositor=none");
    } else if (windowManager_ == QLatin1String("mutter")
               || windowManager_ == QLatin1String("muffin")) {
        // Both always composite; their settings stay in memory.
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        arguments << QStringLiteral("--x11") << QStringLiteral("--replace")
                  << QStringLiteral("--sm-disable");
    } else if (windowManager_ == QLatin1String("kwin_x11")) {
        // It asks for a session bus and its shortcut daemon, and runs
        // without either.
        env.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("N"));
        // The compositor is switched off through the environment above, so no argument is needed
        // for it.
        arguments << QStringLiteral("--replace");
    } else if (windowManager_ == QLatin1String("marco")) {
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        arguments << QStringLiteral("--sm-disable") << QStringLiteral("--no-composite")
                  << QStringLiteral("--replace");
    } else if (windowManager_ == QLatin1String("icewm")) {
        // An empty folder of its own in the private home, in place of the one in which the user's
        // settings would lie.
        const QString config = home_.filePath(QStringLiteral("icewm"));
        QDir().mkpath(config);
        env.insert(QStringLiteral("ICEWM_PRIVCFG"), config);
    } else if (windowManager_ == QLatin1String("fluxbox")) {
        // A current configuration version, or it runs its updater first; a
        // style that sets no background, or it opens a message about it.
        const QString overlay = home_.filePath(QStringLiteral("fluxbox-overlay"));
        const QString rc = home_.filePath(QStringLiteral("fluxbox-init"));
        QFile o(overlay);
        QFile r(rc);
        // Both files are opened before either is written, and both are closed at the end of this
        // block, before fluxbox starts and reads them. The init file names the overlay by its full
        // path.
        if (!o.open(QIODevice::WriteOnly) || !r.open(QIODevice::WriteOnly)) {
            *why = QStringLiteral("cannot write the fluxbox configuration");
            return false;
        }
        o.write("background: unset\n");
        r.write("session.configVersion: 13\nsession.styleOverlay: " + overlay.toLocal8Bit() + '\n');
        arguments << QStringLiteral("-rc") << rc;
    }
    arguments << extra;
    process.setProcessEnvironment(env);
    // Output and errors go to one file, opened for appending, so a restarted or second manager
    // adds to what the first one said. windowManagerEnd() quotes its last lines.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Kept for a message, should it end.
    process.setStandardOutputFile(home_.filePath(QStringLiteral("window-manager.log")),
                                  QIODevice::Append);
    process.start(binary, arguments);
    // Judged by the display and not by the process: a manager that runs but has not yet taken the
    // root is not ready.
    if (!waitUntil([this] { return windowManagerReady(); }, StartTimeoutMs)) {
        *why = windowManager_ + QStringLiteral(" did not take the display");
        return false;
    }
    // Some drop the map requests that come before they are fully up: a
    // window is only sure to be managed once one mapped now is.
    QList<WindowId> probes;
    // Each try gives the manager up to a second and destroys its windows if they were not mapped,
    // so a dropped request is made up for by a new pair.
    QDeadlineTimer deadline(StartTimeoutMs);
    while (probes.isEmpty() && !deadline.hasExpired())
        probes = mapProbeWindows();
    if (probes.isEmpty()) {
        *why = windowManager_ + QStringLiteral(" did not manage a window");
        return false;
    }
    // This needs the probe windows alive and managed, so it comes before they are destroyed.
    listTracksStacking_ = stackingListFollows(probes);
    destroyWindows(probes);
    // Waits until the probes are out of the tree, so that they do not stand among the windows the
    // test looks at next. After 2 seconds it goes on regardless.
    waitUntil([&] { return treeOrder(probes).isEmpty(); }, 2000);
    return true;
}

// One bus serves the whole session: a second call finds the address and returns at once. xfwm4 and
// the program share it when both are used.
bool XSession::startBus(QString* why)
{
    if (!busAddress_.isEmpty())
        return true;
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        *why = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
    bus_.setProcessEnvironment(env);
    bus_.setStandardErrorFile(QProcess::nullDevice());
    // --nofork keeps the daemon as the direct child, so the destructor can end it. The address
    // goes to descriptor 1, which is the output read below.
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    QByteArray address;
    QDeadlineTimer deadline(StartTimeoutMs);
    // The address may arrive in pieces and is whole once its newline is there. The loop also ends
    // when the daemon does, and the test after it tells the two cases apart.
    while (!address.endsWith('\n') && !deadline.hasExpired()
           && bus_.state() != QProcess::NotRunning) {
        bus_.waitForReadyRead(100);
        address += bus_.readAllStandardOutput();
    }
    if (!address.endsWith('\n')) {
        *why = QStringLiteral("the private session bus did not start");
        return false;
    }
    busAddress_ = QString::fromLatin1(address.trimmed());
    return true;
}

// A single look with no waiting, made to be polled. The three signs are checked in turn: the root
// names a check window, that window still carries the same property, and some client has the
// root's map requests redirected to it.
bool XSession::windowManagerReady()
{
    static const char* check = "_NET_SUPPORTING_WM_CHECK";
    const QList<quint32> ids = words(property(connection_, root_, atom(connection_, check),
                                              XCB_ATOM_WINDOW));
    if (ids.isEmpty())
        return false;
    // The window it names must be live and name itself.
    if (words(property(connection_, ids.first(), atom(connection_, check), XCB_ATOM_WINDOW))
            .isEmpty())
        return false;
    // Some announce themselves before they take the root's map requests; a
    // window mapped in between would never be managed.
    auto* reply = xcb_get_window_attributes_reply(connection_,
                                                  xcb_get_window_attributes(connection_, root_),
                                                  nullptr);
    // all_event_masks joins what all clients have selected on the root. The server lets one client
    // at a time select the redirect, so the bit means that a manager is in place.
    const bool redirected = reply && (reply->all_event_masks
                                      & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    free(reply);
    return redirected;
}

// Reads the list a manager keeps on the root of the hints it honours. With no manager the property
// is missing and the answer is false.
bool XSession::managerSupports(const char* atomName)
{
    const QList<quint32> supported = words(
        property(connection_, root_, atom(connection_, "_NET_SUPPORTED"), XCB_ATOM_ATOM));
    return supported.contains(atom(connection_, atomName));
}

// Gets a current server timestamp. This connection must have selected property changes on the
// window, as mapProbeWindows() does for its own, or no event comes and the wait runs out with
// XCB_CURRENT_TIME.
quint32 XSession::serverTime(quint32 window)
{
    // The time of a property change made for the purpose.
    const xcb_atom_t name = atom(connection_, "_LANE_TEST_TIME");
    // Appending no bytes leaves the value as it is, but the server still reports a change, with
    // its time.
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window, name, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(connection_);
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        // Takes the events off the shared connection one by one; those that are not the awaited
        // one are thrown away.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            quint32 time = 0;
            // The top bit marks an event sent by another client and is masked off to compare the
            // type.
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->window == window && notify->atom == name)
                    time = notify->time;
            }
            free(event);
            if (time)
                return time;
        }
        QThread::msleep(5);
    }
    return XCB_CURRENT_TIME;
}

// Makes two windows of 100 by 100 at x 10 and x 50 and asks for them to be mapped. Under a manager
// the request goes to it, so the windows becoming viewable shows that it manages new ones. It
// returns both, lower id first, or an empty list after destroying them when a second has passed;
// the caller destroys those it was given.
QList<WindowId> XSession::mapProbeWindows()
{
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    QList<WindowId> probes;
    for (int i = 0; i < 2; ++i) {
        const xcb_window_t w = xcb_generate_id(connection_);
        // Property changes are selected for serverTime(), which stackingListFollows() calls on one
        // of these windows. The values stand in the order of their bits: the background pixel,
        // then the event mask.
        const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, root_, 10 + 40 * i, 10, 100, 100,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection_, w);
        probes.append(w);
    }
    xcb_flush(connection_);
    if (waitUntil([&] {
            return std::all_of(probes.begin(), probes.end(),
                               [this](WindowId w) { return viewable(connection_, w); });
        }, 1000))
        return probes;
    destroyWindows(probes);
    return {};
}

// An empty list is fine and just flushes, so callers need not check whether their probes were ever
// mapped.
void XSession::destroyWindows(const QList<WindowId>& ids)
{
    for (WindowId w : ids)
        xcb_destroy_window(connection_, w);
    xcb_flush(connection_);
}

// Finds out whether the manager's stacking list follows the real order of the windows. It raises
// the lower of the two probes and sees whether the list changes along with the window tree. False
// also covers a manager that does not offer the list, or never puts the probes in it.
bool XSession::stackingListFollows(const QList<WindowId>& probes)
{
    if (!managerSupports("_NET_CLIENT_LIST_STACKING"))
        return false;
    const xcb_atom_t listAtom = atom(connection_, "_NET_CLIENT_LIST_STACKING");
    // The manager's list cut down to the two probes, bottom to top as the manager gives it, so
    // that it can be compared with treeOrder().
    auto listed = [&] {
        QList<WindowId> ours;
        for (quint32 w : words(property(connection_, root_, listAtom, XCB_ATOM_WINDOW))) {
            if (probes.contains(w))
                ours.append(w);
        }
        return ours;
    };
    // A list that never shows the windows is no use either.
    if (!waitUntil([&] { return listed().size() == 2; }, StartTimeoutMs))
        return false;
    // Bring the one that is behind to the front, as a pager would.
    const QList<WindowId> before = treeOrder(probes);
    // Both probes have to be found in the tree, or there is no order to reverse.
    if (before.size() != 2)
        return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    // The lower window, first in a list that runs from bottom to top: activating the one already
    // in front would change nothing.
    message.window = before.first();
    message.type = atom(connection_, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;
    // A real timestamp, so that a manager that weighs activations by their time has no reason to
    // take this one for an old request.
    message.data.data32[1] = serverTime(before.first());
    // Sent to the root with these two masks, which is how a request to the window manager reaches
    // it: the manager is the client that selected the redirect there.
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    // The order expected afterwards: windows A, B from the bottom become B, A.
    const QList<WindowId> after{before.last(), before.first()};
    // Bounds a loaded machine never reaches: what is judged here is what
    // the manager does, not how soon.
    if (waitUntil([&] { return treeOrder(probes) == after; }, StartTimeoutMs))
        return waitUntil([&] { return listed() == after; }, StartTimeoutMs);
    // Nothing restacked to judge by: the list at least matches the tree.
    return listed() == treeOrder(probes);
}

// The property holds four numbers for each desktop, and the first four, those of the first
// desktop, are used. Without it, as with no manager, the whole screen is the work area.
QRect XSession::workArea()
{
    const QList<quint32> area = words(
        property(connection_, root_, atom(connection_, "_NET_WORKAREA"), XCB_ATOM_CARDINAL));
    if (area.size() < 4)
        return QRect(QPoint(), screen_);
    return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
}

// Starts the program, after ending one still running, and returns true once its panel window is
// mapped. An entry "NAME=value" sets a variable and "-NAME" removes one. They are applied after
// the defaults, so a test can bring back WAYLAND_DISPLAY, which is removed by default.
bool XSession::launch(const QStringList& extraEnvironment)
{
    stopProgram();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
    // Without these two the toolkit is left to choose its platform with just the X display on
    // offer.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("SESSION_MANAGER"));
    // A session bus of the display's own, as a desktop session has: without
    // one the D-Bus library would try to start one through the X server.
    QString why;
    // A missing dbus-daemon is no reason to fail here: the text in why is dropped and the program
    // runs without a bus address.
    if (startBus(&why))
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    else
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    for (const QString& entry : extraEnvironment) {
        if (entry.startsWith(QLatin1Char('-'))) {
            env.remove(entry.mid(1));
            continue;
        }
        // Split at the first equals sign, so the value may hold more of them:
        // "QT_LOGGING_RULES=lane.x11.debug=true" sets QT_LOGGING_RULES to "lane.x11.debug=true".
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    program_.setProcessEnvironment(env);
    program_.start(QStringLiteral(LANE_SIGNAL_EXE), {});
    if (!program_.waitForStarted(StartTimeoutMs))
        return false;
    if (waitUntil([this] { return window(Role::Panel).has_value(); }, StateTimeoutMs))
        return true;
    // Reading the errors here takes them out of the process's buffer, so a test that goes on after
    // a failed launch will not see them again.
    qWarning("the program's window did not come up: %s, exit %d, stderr: %s",
             programRunning() ? "still running" : "ended", program_.exitCode(),
             program_.readAllStandardError().constData());
    // What the server holds, to tell a window that never came from one
    // that was not recognised.
    run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    return false;
}

// waitForFinished() returns false for a process that has already ended, so that case is answered
// first.
bool XSession::waitForExit(int ms)
{
    if (program_.state() == QProcess::NotRunning)
        return true;
    return program_.waitForFinished(ms);
}

// Kills outright and gives the program no chance to close in its own way; a test of how it ends
// has to use waitForExit() instead. With nothing running it does nothing.
void XSession::stopProgram()
{
    if (program_.state() == QProcess::NotRunning)
        return;
    program_.kill();
    program_.waitForFinished(3000);
}

// Finds the program's top-level windows, mapped or not, by the process id they carry in
// _NET_WM_PID. The order is that of the tree, bottom to top. The list is empty when the program is
// not running.
QList<WindowId> XSession::clients()
{
    QList<WindowId> found;
    const qint64 pid = program_.processId();
    if (pid <= 0)
        return found;
    const xcb_atom_t netWmPid = atom(connection_, "_NET_WM_PID");
    // Top-level clients sit on the root or, framed, two or three levels down.
    std::function<void(xcb_window_t, int)> visit = [&](xcb_window_t w, int depth) {
        const QList<quint32> owner = words(property(connection_, w, netWmPid, XCB_ATOM_CARDINAL));
        if (!owner.isEmpty() && owner.first() == quint32(pid)) {
            found.append(w);
            // The search stops at the first window that carries the id, so windows inside a client
            // are not listed as further clients.
            return;
        }
        // Children of the root are depth 1, so windows are looked at down to depth 3, which takes
        // in a client inside two layers of frame.
        if (depth < 3) {
            for (xcb_window_t child : children(connection_, w))
                visit(child, depth + 1);
        }
    };
    for (xcb_window_t top : children(connection_, root_))
        visit(top, 1);
    return found;
}

// Those of clients() that can be seen: windows withdrawn, or minimised by unmapping, drop out.
// window(), rolesOf() and the focus queries build on this, so they do not see hidden windows.
QList<WindowId> XSession::windows()
{
    QList<WindowId> mapped = clients();
    mapped.removeIf([this](WindowId w) { return !viewable(connection_, w); });
    return mapped;
}

// Tells the windows apart by title first, then by size: at least nine tenths of the screen both
// ways is the backdrop, on a 1000x800 screen 900x720 or more. The rest is the panel, so a value
// always comes back and callers may dereference it; even a window that has just gone, with no
// title and no size, counts as the panel.
std::optional<Role> XSession::roleOf(WindowId w)
{
    if (title(w) == QLatin1String("Leds"))
        return Role::Console;
    const QRect g = clientGeometry(w);
    if (g.width() >= screen_.width() * 9 / 10 && g.height() >= screen_.height() * 9 / 10)
        return Role::Backdrop;
    return Role::Panel;
}

// The first match from the bottom of the stack, among mapped windows only. A window that is hidden
// or not yet mapped gives no value, which is what launch() polls for.
std::optional<WindowId> XSession::window(Role role)
{
    for (WindowId w : windows()) {
        if (roleOf(w) == role)
            return w;
    }
    return std::nullopt;
}

// Turns a list of ids from bottom to top into roles from front to back, leaving out windows that
// are not the program's or not mapped. Prepending does the reversing: panel, console from the
// bottom becomes console, panel.
QList<Role> XSession::rolesOf(const QList<WindowId>& bottomToTop)
{
    const QList<WindowId> ours = windows();
    QList<Role> frontToBack;
    for (WindowId w : bottomToTop) {
        if (ours.contains(w))
            frontToBack.prepend(*roleOf(w));
    }
    return frontToBack;
}

// The order as the window manager publishes it. It is empty when no such list is kept, and can lag
// behind the real order that stackingFromTree() reads.
QList<Role> XSession::stackingFromManager()
{
    return rolesOf(words(property(connection_, root_,
                                  atom(connection_, "_NET_CLIENT_LIST_STACKING"),
                                  XCB_ATOM_WINDOW)));
}

// Gives the real stacking of the given windows, bottom to top. A manager restacks its frames and
// not the clients inside them, so each top-level window is searched for the client it holds and
// takes its place in the order. One client at most is found in each, and top-level windows with
// none are skipped.
QList<WindowId> XSession::treeOrder(const QList<WindowId>& clients)
{
    QList<WindowId> bottomToTop;
    std::function<bool(xcb_window_t, int, xcb_window_t*)> holds = [&](xcb_window_t w, int depth,
                                                                       xcb_window_t* client) {
        if (clients.contains(w)) {
            *client = w;
            return true;
        }
        // The same depth as in clients(), so that a client found there is found here too.
        if (depth >= 3)
            return false;
        for (xcb_window_t child : children(connection_, w)) {
            if (holds(child, depth + 1, client))
                return true;
        }
        return false;
    };
    for (xcb_window_t top : children(connection_, root_)) {
        xcb_window_t client = 0;
        if (holds(top, 1, &client))
            bottomToTop.append(client);
    }
    return bottomToTop;
}

QList<Role> XSession::stackingFromTree()
{
    return rolesOf(treeOrder(windows()));
}

// Asks the manager's property when the manager says it keeps one, and the server's input focus
// otherwise, which is also the way with no manager at all.
std::optional<Role> XSession::activeWindow()
{
    if (!managerSupports("_NET_ACTIVE_WINDOW"))
        return inputFocus();
    const QList<quint32> active = words(
        property(connection_, root_, atom(connection_, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW));
    // The active window may be none, or belong to another program. Both give no value, as does a
    // window of the program's that is no longer mapped.
    if (active.isEmpty() || !windows().contains(active.first()))
        return std::nullopt;
    return roleOf(active.first());
}

std::optional<Role> XSession::inputFocus()
{
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    // Besides a window, the server can answer 0 for no focus or 1 for focus following the pointer.
    // Neither is the id of a window, so nothing matches below.
    const xcb_window_t focus = reply ? reply->focus : 0;
    free(reply);
    // The focus may sit on the client or on a window inside it.
    for (WindowId w : windows()) {
        std::function<bool(xcb_window_t, int)> contains = [&](xcb_window_t x, int depth) {
            if (x == focus)
                return true;
            // Looks at the client itself and at three levels of windows inside it.
            if (depth > 2)
                return false;
            for (xcb_window_t child : children(connection_, x)) {
                if (contains(child, depth + 1))
                    return true;
            }
            return false;
        };
        if (contains(w, 0))
            return roleOf(w);
    }
    return std::nullopt;
}

// The client area in screen coordinates, without the frame. A window's own position is relative to
// its parent, which is the frame when there is one, so the corner is translated to the root: a
// frame at 100,50 holding its client at 4,24 gives 104,74. A window that is gone gives a null
// rectangle.
QRect XSession::clientGeometry(WindowId w)
{
    auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr);
    auto* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, w, root_, 0, 0), nullptr);
    QRect r;
    if (geometry && origin)
        r = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    free(geometry);
    free(origin);
    return r;
}

std::optional<SizeHints> XSession::normalHints(WindowId w)
{
    // ICCCM's WM_SIZE_HINTS: flags, then x, y, width, height (the old
    // fields the place and size go in), ..., and last the window's gravity.
    const QList<quint32> hints =
        words(property(connection_, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS));
    // The full structure is 18 words long, and the gravity read below is the last of them. A
    // shorter property, or none, gives no hints.
    if (hints.size() < 18)
        return std::nullopt;
    constexpr quint32 USPosition = 1, USSize = 2, PPosition = 4, PSize = 8, PWinGravity = 512;
    SizeHints h;
    // Counts a place asked for by the user or by the program alike; the size is treated the same
    // way. Flags of 4 + 8 + 512 mean a position, a size and a gravity given by the program.
    h.position = hints[0] & (USPosition | PPosition);
    h.size = hints[0] & (USSize | PSize);
    h.staticGravity = (hints[0] & PWinGravity) && hints[17] == XCB_GRAVITY_STATIC;
    // Read as signed numbers, as a window may be asked for to the left of or above the screen:
    // 0xFFFFFFFF is -1.
    h.geometry = QRect(qint32(hints[1]), qint32(hints[2]), qint32(hints[3]), qint32(hints[4]));
    return h;
}

QString XSession::title(WindowId w)
{
    const QByteArray name = property(connection_, w, atom(connection_, "_NET_WM_NAME"),
                                     atom(connection_, "UTF8_STRING"));
    // An empty _NET_WM_NAME is still a title and is returned as such. The older Latin-1 WM_NAME is
    // read only when the newer property is not there at all.
    if (!name.isNull())
        return QString::fromUtf8(name);
    return QString::fromLatin1(property(connection_, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
}

// True when the manager reports a border or title bar on at least one side. A window without the
// property counts as having no frame.
bool XSession::hasFrame(WindowId w)
{
    const QList<quint32> extents = words(
        property(connection_, w, atom(connection_, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL));
    for (quint32 e : extents) {
        if (e != 0)
            return true;
    }
    return false;
}

QMargins XSession::frameExtents(WindowId w)
{
    const QList<quint32> e = words(
        property(connection_, w, atom(connection_, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL));
    if (e.size() < 4)
        return {};
    // The property's order is left, right, top, bottom, while QMargins takes left, top, right,
    // bottom. Extents of 1, 2, 20, 3 thus become left 1, top 20, right 2, bottom 3.
    return QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));  // left, top, right, bottom
}

namespace {

// Reads pixels straight from the server and gives a null image when the server refuses, as it does
// for a window that is not viewable or not wholly on the screen.
QImage imageOf(xcb_connection_t* connection, xcb_window_t window, QSize size)
{
    auto* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                      uint16_t(size.width()), uint16_t(size.height()), ~0u),
        nullptr);
    if (!reply)
        return {};
    // A 24-bit server keeps pixels as 32-bit words of 0x00RRGGBB.
    QImage image(xcb_get_image_data(reply), size.width(), size.height(), QImage::Format_RGB32);
    // The first image merely points into the reply's memory. The deep copy has to be made before
    // the reply is freed.
    QImage copy = image.copy();
    free(reply);
    return copy;
}

}  // namespace

QImage XSession::screenshot()
{
    return imageOf(connection_, root_, screen_);
}

// Asks for the size first, so a window resized between the two requests can give a null or partial
// image. Callers poll and compare the size.
QImage XSession::windowImage(WindowId window)
{
    return imageOf(connection_, window, clientGeometry(window).size());
}

// Runs a helper tool on the private display and waits for it to end, so that its input has been
// sent when this returns. Its output goes straight to the test's own. Past the time-out there is a
// warning, and the tool is killed as p goes out of scope.
void XSession::run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, arguments);
    // xdotool without --sync never waits on the display: one that has not
    // finished by now is stuck, and says so.
    if (!p.waitForFinished(StateTimeoutMs))
        qWarning("%s did not finish", qPrintable(program));
}

void XSession::click(QPoint onScreen)
{
    run(QStringLiteral("xdotool"),
        // No --sync: it waits for ever when the pointer is already there.
        {QStringLiteral("mousemove"), QString::number(onScreen.x()),
         QString::number(onScreen.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// Takes a point within the client area: with the client at 100,80, the point 20,20 is clicked at
// 120,100. When the window is not mapped nothing is clicked and nothing said, so a test waits for
// the window first.
void XSession::clickIn(Role role, QPoint inClient)
{
    if (std::optional<WindowId> w = window(role))
        click(clientGeometry(*w).topLeft() + inClient);
}

// Climbs from a window to its ancestor directly under the root, which is the frame of a framed
// client and the window itself of an unframed one. When a query fails, the climb ends with the
// last window known.
WindowId XSession::topLevelOf(WindowId w)
{
    xcb_window_t at = w;
    while (true) {
        auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, at), nullptr);
        const xcb_window_t parent = reply ? reply->parent : xcb_window_t(XCB_NONE);
        free(reply);
        if (parent == XCB_NONE || parent == root_)
            return at;
        at = parent;
    }
}

// Moves the pointer, notes what lies under it and clicks there, then returns the role of the
// program's window that was hit. No value means that the click met something else, such as a
// frame, another client or the bare root. Unlike click() it tells the test where the click went.
std::optional<Role> XSession::clickNow(QPoint onScreen)
{
    // Held still, no other client's request (a map, a restack) can come
    // between finding the window under the pointer and the press; only a
    // few round trips long, so as not to hold the window manager back.
    xcb_grab_server(connection_);
    // Detail 0 makes the motion absolute, in coordinates of the root.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        int16_t(onScreen.x()), int16_t(onScreen.y()), 0);
    // The innermost window there: a client, or a frame's title bar or
    // border, which is the window manager's.
    xcb_window_t under = root_;
    for (int depth = 0; depth < 4; ++depth) {
        auto* pointer = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, under),
                                                nullptr);
        const xcb_window_t child = pointer ? pointer->child : xcb_window_t(XCB_NONE);
        free(pointer);
        // No child under the pointer means that the last window found is the innermost. A failed
        // query ends the descent in the same way.
        if (child == XCB_NONE)
            break;
        under = child;
    }
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    // The flush belongs to the ungrab: until it reaches the server, the requests of all other
    // clients wait, the program's among them. So the window list is not read before this.
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
    if (windows().contains(under))
        return roleOf(under);
    return std::nullopt;
}

// Names the program's window at a point without moving the pointer. It descends from the root by
// asking each window in turn which of its mapped children covers the point. No grab is held, so
// the answer can be out of date if windows move meanwhile.
std::optional<Role> XSession::roleAt(QPoint onScreen)
{
    xcb_window_t under = root_;
    for (int depth = 0; depth < 4; ++depth) {
        auto* reply = xcb_translate_coordinates_reply(
            connection_,
            xcb_translate_coordinates(connection_, root_, under, int16_t(onScreen.x()),
                                      int16_t(onScreen.y())),
            nullptr);
        const xcb_window_t child = reply ? reply->child : xcb_window_t(XCB_NONE);
        free(reply);
        if (child == XCB_NONE)
            break;
        under = child;
    }
    if (windows().contains(under))
        return roleOf(under);
    return std::nullopt;
}

void XSession::key(const QString& keysym)
{
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), keysym});
}

// Does what the close button of a frame does, but without one: the message goes directly to the
// client, so it works with no window manager too. The window is asked to close and not destroyed,
// and the program decides.
void XSession::closeThroughFrame(Role role)
{
    const std::optional<WindowId> w = window(role);
    if (!w)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *w;
    message.type = atom(connection_, "WM_PROTOCOLS");
    message.data.data32[0] = atom(connection_, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever it has selected.
    xcb_send_event(connection_, 0, *w, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

// Finds out whether another client holds the pointer or the keyboard by trying to grab each and
// letting go at once. An empty string means that the input is free and no button is down. For a
// moment this takes the input itself, so it does not belong in the middle of a click.
QString XSession::heldInput()
{
    QStringList held;
    auto* pointer = xcb_grab_pointer_reply(
        connection_,
        xcb_grab_pointer(connection_, 0, root_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    if (!pointer)
        held << QStringLiteral("pointer grab refused");
    else if (pointer->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    else
        held << grabStatus("pointer", pointer->status);
    free(pointer);
    auto* keyboard = xcb_grab_keyboard_reply(
        connection_,
        xcb_grab_keyboard(connection_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                          XCB_GRAB_MODE_ASYNC),
        nullptr);
    if (!keyboard)
        held << QStringLiteral("keyboard grab refused");
    else if (keyboard->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    else
        held << grabStatus("keyboard", keyboard->status);
    free(keyboard);
    xcb_flush(connection_);
    auto* where = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_),
                                          nullptr);
    // Buttons 1 to 5 down: a release that never went through.
    const quint16 buttons = where ? (where->mask & 0x1F00) : 0;
    // Bits 8 to 12 of the mask are the buttons, so 0x100 is the first one held. The modifier keys
    // lie below them and do not count here, though the text shows the whole mask.
    if (buttons)
        held << QStringLiteral("pointer mask %1 (a button held down)").arg(hexId(where->mask));
    free(where);
    return held.join(QStringLiteral(", "));
}

// Lets go of the modifier keys and of the three buttons named here, for a test that follows one
// broken off in the middle of its input. Another key left down stays down.
void XSession::releaseInput()
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("keyup"), QStringLiteral("Alt_L"), QStringLiteral("Alt_R"),
         QStringLiteral("Shift_L"), QStringLiteral("Shift_R"), QStringLiteral("Control_L"),
         QStringLiteral("Control_R"), QStringLiteral("Super_L"), QStringLiteral("mouseup"),
         QStringLiteral("1"), QStringLiteral("mouseup"), QStringLiteral("2"),
         QStringLiteral("mouseup"), QStringLiteral("3")});
}

// Ends the manager and starts the same one again. The process object is used a second time, so the
// old run has to be over before startWindowManager() is called.
bool XSession::restartWindowManager(QString* why)
{
    if (windowManager_.isEmpty()) {
        *why = QStringLiteral("no window manager to restart");
        return false;
    }
    if (manager_.state() != QProcess::NotRunning) {
        manager_.terminate();
        // The state is asked again first, because waitForFinished() also returns false for a
        // process that is already over, and that would look like one that had to be killed.
        if (manager_.state() != QProcess::NotRunning && !manager_.waitForFinished(StartTimeoutMs)) {
            manager_.kill();
            manager_.waitForFinished(StartTimeoutMs);
        }
    }
    return startWindowManager(why);
}

// With no manager asked for, nothing can be missing, so that counts as running. After
// replaceWindowManager() it is the successor that keeps this true.
bool XSession::windowManagerRunning() const
{
    return windowManager_.isEmpty() || manager_.state() != QProcess::NotRunning
           || successor_.state() != QProcess::NotRunning;
}

// Stricter than windowManagerRunning(): the process has to be there and the display has to show a
// working manager, since a crashing one can lose its check window before its process ends.
bool XSession::windowManagerAlive()
{
    return windowManager_.isEmpty() || (windowManagerRunning() && windowManagerReady());
}

// Waits until the manager has mapped a new pair of windows, a sign that it has caught up with the
// requests made before. It gives up when the manager dies or the time runs out, and tells the
// caller nothing of either.
void XSession::settleWindowManager()
{
    if (windowManager_.isEmpty())
        return;
    QList<WindowId> probes;
    QDeadlineTimer deadline(StateTimeoutMs);
    while (probes.isEmpty() && windowManagerAlive() && !deadline.hasExpired())
        probes = mapProbeWindows();
    destroyWindows(probes);
}

QString XSession::windowManagerEnd() const
{
    // The connection of a crashing manager can close before the process is over, for instance
    // while a core is being written, and then there is no exit status to report yet.
    if (manager_.state() != QProcess::NotRunning)
        return QStringLiteral("its check window is gone, its process not yet ended");
    QFile log(home_.filePath(QStringLiteral("window-manager.log")));
    QStringList last;
    if (log.open(QIODevice::ReadOnly))
        last = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Quotes the last eight lines. With fewer than that the start is negative, and mid() then
    // returns the whole list: three lines give a start of -5 and all three.
    return (manager_.exitStatus() == QProcess::CrashExit
                ? QStringLiteral("it crashed")
                : QStringLiteral("it exited with status %1").arg(manager_.exitCode()))
           + QStringLiteral("; its last output: ") + last.mid(last.size() - 8).join(QStringLiteral(" | "));
}

// Pings the program's windows with _NET_WM_PING and waits for one to be returned, which shows that
// its event loop is turning and not just that the process exists. One answer from one window is
// enough. The wait ends early when the program does.
bool XSession::programAnswers(int ms)
{
    if (!programRunning())
        return false;
    // A connection of its own: Qt sends the pong to the root window, to
    // every client that selects its structure events, and the session's own
    // connection keeps out of that stream.
    xcb_connection_t* c = xcb_connect(qPrintable(display_), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // The pong is sent to the root. Selecting structure events there on this connection is what
    // brings it here.
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, mask);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    static quint32 stamp = 1;
    // A new number for each call, so a late answer to an earlier ping is not taken for an answer
    // to this one.
    const quint32 ours = ++stamp;
    QList<WindowId> pinged;
    bool answered = false;
    waitUntil([&] {
        // Windows come and go under a storm: each new one is pinged too.
        for (WindowId w : allWindows()) {
            if (pinged.contains(w))
                continue;
            // Noted before sending, so each window is pinged once per call however often the
            // condition is polled.
            pinged.append(w);
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = w;
            message.type = protocols;
            message.data.data32[0] = ping;
            message.data.data32[1] = ours;
            message.data.data32[2] = w;
            xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&message));
        }
        xcb_flush(c);
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);
                // Four things have to match: the protocol message, the ping, this call's number
                // and a window that was pinged. The number and the window are sent back unchanged
                // by the program.
                if (reply->type == protocols && reply->data.data32[0] == ping
                    && reply->data.data32[1] == ours && pinged.contains(reply->data.data32[2]))
                    answered = true;
            }
            free(event);
        }
        return answered || !programRunning();
    }, ms);
    xcb_disconnect(c);
    return answered;
}

// Minimises a window. With a manager it sends the ICCCM request and leaves the work to the
// manager, so a test has to wait for the result. Without one it does the manager's work itself.
void XSession::iconify(WindowId w)
{
    if (windowManager_.isEmpty()) {
        // A manager's part: the state property, then the unmap.
        const xcb_atom_t wmState = atom(connection_, "WM_STATE");
        // The state, and then the icon's window, of which there is none. The property's type is
        // the same atom as its name.
        const quint32 state[] = {IconicState, XCB_NONE};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, wmState, wmState, 32, 2,
                            state);
        xcb_unmap_window(connection_, w);
        xcb_flush(connection_);
        return;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = atom(connection_, "WM_CHANGE_STATE");
    message.data.data32[0] = IconicState;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

// The loosest of the three tests: a window unmapped for whatever reason counts, as does one that
// its manager marks as iconic. iconified() also asks for the state property.
bool XSession::minimised(WindowId w)
{
    return !viewable(connection_, w) || iconic(w);
}

bool XSession::iconified(WindowId w)
{
    const xcb_atom_t wmState = atom(connection_, "WM_STATE");
    const QList<quint32> state = words(property(connection_, w, wmState, wmState));
    // A window that was merely withdrawn is unmapped too, but is not in this state, so this line
    // tells the two apart.
    if (state.isEmpty() || state.first() != IconicState)
        return false;
    // A compositing manager keeps a minimised window mapped, for its
    // previews, and marks it hidden instead.
    return !viewable(connection_, w)
           || words(property(connection_, w, atom(connection_, "_NET_WM_STATE"), XCB_ATOM_ATOM))
                  .contains(atom(connection_, "_NET_WM_STATE_HIDDEN"));
}

// Asks the manager to bring a window to the front, as a task bar does. The 2 names the sender as a
// pager, which managers tell apart from a program asking for itself. With no manager nobody acts
// on it.
void XSession::activateAsPager(WindowId w)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = atom(connection_, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

bool XSession::iconic(WindowId w)
{
    // With no manager nobody keeps these properties up to date.
    if (windowManager_.isEmpty())
        return false;
    const xcb_atom_t wmState = atom(connection_, "WM_STATE");
    const QList<quint32> state = words(property(connection_, w, wmState, wmState));
    if (!state.isEmpty() && state.first() == IconicState)
        return true;
    // Either sign is enough here, the state property or the hidden mark, and whether the window is
    // mapped is left to the callers.
    return words(property(connection_, w, atom(connection_, "_NET_WM_STATE"), XCB_ATOM_ATOM))
        .contains(atom(connection_, "_NET_WM_STATE_HIDDEN"));
}

// Unlike windows() this includes unmapped windows.
QList<WindowId> XSession::allWindows()
{
    return programRunning() ? clients() : QList<WindowId>();
}

QString XSession::describeWindow(quint32 w)
{
    if (!w)
        return QStringLiteral("none");
    QString text = hexId(w);
    // The role is added only for the program's own windows. Others stay a bare id, such as the
    // manager's check window or a frame.
    if (allWindows().contains(w))
        text += QStringLiteral(" (%1)").arg(QLatin1String(roleName(*roleOf(w))));
    return text;
}

// Builds the report printed when a test fails: the manager, the program, its windows, the
// stacking, the focus and the input. It needs an open connection. It is not quite a passive look:
// it pings the program, which can take 2 seconds, and heldInput() grabs the pointer and keyboard
// for a moment.
QString XSession::describe()
{
    QStringList lines;
    // The window manager: its process, and whether its check window lives.
    QString manager = windowManager_.isEmpty() ? QStringLiteral("none") : windowManager_;
    if (!windowManager_.isEmpty()) {
        if (windowManagerRunning())
            manager += QStringLiteral(", running as pid %1").arg(manager_.processId());
        else
            manager += QStringLiteral(", not running: %1").arg(windowManagerEnd());
        const xcb_atom_t check = atom(connection_, "_NET_SUPPORTING_WM_CHECK");
        const QList<quint32> ids = words(property(connection_, root_, check, XCB_ATOM_WINDOW));
        // The same check window as in windowManagerReady(), but here a missing one and a dead one
        // are told apart, as the second points to a manager that ended without tidying up.
        if (ids.isEmpty())
            manager += QStringLiteral(", no supporting check window");
        else
            manager += QStringLiteral(", check window %1 %2")
                           .arg(hexId(ids.first()),
                                words(property(connection_, ids.first(), check, XCB_ATOM_WINDOW))
                                        .isEmpty()
                                    ? QStringLiteral("gone")
                                    : QStringLiteral("alive"));
    }
    lines << QStringLiteral("window manager: ") + manager;
    QString program = programRunning()
                          ? QStringLiteral("running as pid %1, %2")
                                .arg(program_.processId())
                                .arg(programAnswers(2000) ? QStringLiteral("answers a ping")
                                                          : QStringLiteral("answers no ping within 2 s"))
                          : QStringLiteral("ended, status %1").arg(program_.exitCode());
    lines << QStringLiteral("program: ") + program;
    const xcb_atom_t wmState = atom(connection_, "WM_STATE");
    // Unmapped windows are listed too, since a window that exists but does not show is often what
    // the failure is about.
    for (WindowId w : allWindows()) {
        const QRect g = clientGeometry(w);
        QStringList states;
        for (quint32 a : words(property(connection_, w, atom(connection_, "_NET_WM_STATE"),
                                        XCB_ATOM_ATOM)))
            states << atomName(connection_, a);
        const QList<quint32> state = words(property(connection_, w, wmState, wmState));
        lines << QStringLiteral("  %1 \"%2\" %3x%4+%5+%6 %7, WM_STATE %8, _NET_WM_STATE [%9]")
                     .arg(describeWindow(w), title(w))
                     .arg(g.width())
                     .arg(g.height())
                     .arg(g.x())
                     .arg(g.y())
                     .arg(viewable(connection_, w) ? QStringLiteral("mapped")
                                                   : QStringLiteral("unmapped"))
                     .arg(state.isEmpty() ? QStringLiteral("none") : QString::number(state.first()))
                     .arg(states.join(QLatin1Char(' ')));
    }
    auto list = [this](const QList<Role>& roles) {
        QStringList out;
        for (Role r : roles)
            out << QString::fromLatin1(roleName(r));
        return out.isEmpty() ? QStringLiteral("(none)") : out.join(QLatin1Char(' '));
    };
    // Both orders side by side: when they differ, the manager's list does not match what is on the
    // screen.
    lines << QStringLiteral("front to back: tree %1; manager's list %2")
                 .arg(list(stackingFromTree()), list(stackingFromManager()));
    const QList<quint32> active = words(
        property(connection_, root_, atom(connection_, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW));
    auto* focus = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    // The raw focus id is printed next to the role, because the focus may sit on a window of the
    // manager's that has no role.
    lines << QStringLiteral("active window %1; input focus %2 (%3)")
                 .arg(active.isEmpty() ? QStringLiteral("not kept") : describeWindow(active.first()),
                      focus ? hexId(focus->focus) : QStringLiteral("?"),
                      inputFocus() ? QLatin1String(roleName(*inputFocus()))
                                   : QLatin1String("none of the program's"));
    free(focus);
    auto* where = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_),
                                          nullptr);
    const QString held = heldInput();
    lines << QStringLiteral("pointer at %1,%2 mask %3 over %4; grabs: %5")
                 .arg(where ? where->root_x : -1)
                 .arg(where ? where->root_y : -1)
                 .arg(hexId(where ? where->mask : 0), hexId(where ? where->child : 0),
                      held.isEmpty() ? QStringLiteral("none, input free") : held);
    free(where);
    return lines.join(QLatin1Char('\n'));
}

// The condition is tried before the time, so it runs at least once even with 0 ms, and once more
// after the last pause. It may be called many times and should bear that.
bool XSession::waitUntil(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (true) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        // Events have to be processed here, or QProcess would not notice that a child has ended or
        // written, and conditions that ask for its state would wait in vain.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(15);
    }
}

// The same without the pause, for something that shows only briefly and could fall between two
// looks 15 ms apart. It keeps a processor busy as long as it waits.
bool XSession::waitUntilFast(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

namespace {

// With the server grabbed: the innermost window under the pointer, a
// client or a frame's part.
xcb_window_t innermostUnderPointer(xcb_connection_t* c, xcb_window_t root)
{
    // The caller holds the server, so the windows cannot change between the queries of one
    // descent. It goes down four levels at most and returns the root when nothing lies under the
    // pointer.
    xcb_window_t under = root;
    for (int depth = 0; depth < 4; ++depth) {
        auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, under), nullptr);
        const xcb_window_t child = pointer ? pointer->child : xcb_window_t(XCB_NONE);
        free(pointer);
        if (child == XCB_NONE)
            break;
        under = child;
    }
    return under;
}

}  // namespace

// Two clicks with no time between them and under one grab, so no client can raise, move or close a
// window between the first and the second. The role returned is that of the window under the
// pointer before the first press.
std::optional<Role> XSession::doubleClickNow(QPoint onScreen)
{
    xcb_grab_server(connection_);
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        int16_t(onScreen.x()), int16_t(onScreen.y()), 0);
    const xcb_window_t under = innermostUnderPointer(connection_, root_);
    for (int click = 0; click < 2; ++click) {
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    }
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
    if (windows().contains(under))
        return roleOf(under);
    return std::nullopt;
}

// Presses at one point and releases at another, as an unsteady hand does: from 100,100 moved by
// 3,0 the release comes at 103,100. The role returned is that of the window under the press, even
// if the release falls outside it.
std::optional<Role> XSession::clickNowMoving(QPoint onScreen, QPoint by)
{
    xcb_grab_server(connection_);
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        int16_t(onScreen.x()), int16_t(onScreen.y()), 0);
    const xcb_window_t under = innermostUnderPointer(connection_, root_);
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    const QPoint to = onScreen + by;
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        int16_t(to.x()), int16_t(to.y()), 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
    if (windows().contains(under))
        return roleOf(under);
    return std::nullopt;
}

// Makes a click that the program should not see: this connection grabs the pointer first, so press
// and release are reported to it. The role returned is the window the click would have hit. A
// refused grab gives no value, and so does a point outside the program's windows.
std::optional<Role> XSession::clickNowSwallowed(QPoint onScreen, QPoint by)
{
    xcb_grab_server(connection_);
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        int16_t(onScreen.x()), int16_t(onScreen.y()), 0);
    const xcb_window_t under = innermostUnderPointer(connection_, root_);
    auto* grab = xcb_grab_pointer_reply(
        connection_,
        xcb_grab_pointer(connection_, 0, root_,
                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                         XCB_CURRENT_TIME),
        nullptr);
    const bool grabbed = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
    free(grab);
    // Input is sent only under the grab; without it the press would reach the window after all.
    // The pointer is released after the button, so the program does not get the release alone.
    if (grabbed) {
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
        const QPoint to = onScreen + by;
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                            int16_t(to.x()), int16_t(to.y()), 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
        xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    }
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
    // Said after the server has been let go, so that the other clients do not wait for the message
    // to be written.
    if (!grabbed) {
        qWarning("the pointer is grabbed by another client: no click sent");
        return std::nullopt;
    }
    if (windows().contains(under))
        return roleOf(under);
    return std::nullopt;
}

void XSession::clickWithKeyHeld(QPoint onScreen, const QString& keysym)
{
    // All in one call, so the key is down during the click and up again afterwards, with no other
    // tool's input in between.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(onScreen.x()), QString::number(onScreen.y()),
         QStringLiteral("keydown"), keysym, QStringLiteral("click"), QStringLiteral("1"),
         QStringLiteral("keyup"), keysym});
    // A round trip: the server has handled the input before anything the
    // test sends next.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// Takes the first button on a window together with the given modifiers, as managers do for moving
// windows with Alt held. A grab matches its modifiers exactly, so each state of the two locks
// needs one of its own: for Alt, 8, they are 8, 10, 24 and 26. The grabs last as long as the
// window and this connection.
bool XSession::bindButtonAsManager(WindowId window, quint16 modifiers)
{
    // Every combination with Caps Lock and Num Lock, as managers bind.
    const quint16 lockSets[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    for (quint16 locks : lockSets) {
        const xcb_void_cookie_t cookie = xcb_grab_button_checked(
            connection_, 0, window,
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_ASYNC,
            XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, 1, uint16_t(modifiers | locks));
        // The server refuses a combination that another client already holds on this window. Those
        // bound before the refusal stay bound.
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            free(error);
            return false;
        }
    }
    return true;
}

SlowMappingManager::SlowMappingManager(QString display, int mapDelayMs)
    : display_(std::move(display)), mapDelayMs_(mapDelayMs)
{
}

// The thread uses the connection, so it has to be joined before the connection is closed. It looks
// at the flag at least every 20 ms or so, and the join is short.
SlowMappingManager::~SlowMappingManager()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (connection_)
        xcb_disconnect(connection_);
}

// Takes the manager's place on the display, then starts the thread. The thread comes last, after
// everything that can fail, and from then on the connection is the thread's until the destructor
// has joined it.
bool SlowMappingManager::start(QString* why)
{
    connection_ = xcb_connect(qPrintable(display_), nullptr);
    if (xcb_connection_has_error(connection_)) {
        *why = QStringLiteral("cannot connect to ") + display_;
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
    // The checked form waits for the server's answer. The redirect can belong to one client only,
    // so an error here means that a manager is already running.
    if (xcb_generic_error_t* error = xcb_request_check(
            connection_,
            xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, mask))) {
        free(error);
        *why = QStringLiteral("another window manager holds the display");
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// The manager's loop: it notes each map request with the time it falls due, grants configure
// requests at once, and maps the windows whose time has come. Holding requests in a list instead
// of sleeping lets several windows wait at the same time.
void SlowMappingManager::run()
{
    using Clock = std::chrono::steady_clock;
    struct Held {
        xcb_window_t window;
        Clock::time_point due;
    };
    std::vector<Held> held;
    pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
    while (!stopping_ && !xcb_connection_has_error(connection_)) {
        // Woken for the next map due, and at least every 20 ms to see
        // whether it is to stop.
        auto wait = std::chrono::milliseconds(20);
        // The wait is the shortest time left, and 0 for a map already due: with one due in 7 ms it
        // is 7, with none it stays 20. Events that xcb has already read from the socket do not
        // wake poll(), and they too are picked up within that bound.
        for (const Held& h : held)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(h.due - Clock::now(), Clock::duration::zero())));
        ::poll(&readable, 1, int(wait.count()));
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            switch (event->response_type & 0x7F) {
            case XCB_MAP_REQUEST: {
                const auto* request = reinterpret_cast<xcb_map_request_event_t*>(event);
                // A window that asks twice is held twice, and is then mapped and counted twice.
                held.push_back(
                    {request->window, Clock::now() + std::chrono::milliseconds(mapDelayMs_)});
                break;
            }
            case XCB_CONFIGURE_REQUEST: {
                const auto* request = reinterpret_cast<xcb_configure_request_event_t*>(event);
                // The values in the order of their bits in the mask.
                uint32_t values[7];
                // The server expects just the values whose bits are set, packed with no gaps: for
                // x and height alone, values[0] is x and values[1] the height. Seven is the number
                // of bits there are.
                int n = 0;
                const uint16_t m = request->value_mask;
                // Widened through a signed type so that a negative place keeps its sign: -5 is
                // sent as 0xFFFFFFFB.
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
                break;
            }
            default:
                break;  // errors of windows gone meanwhile among them
            }
            free(event);
        }
        const Clock::time_point now = Clock::now();
        for (auto it = held.begin(); it != held.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
            // Raised before it is mapped, so a window comes up in front of those already there,
            // and the last one due ends on top.
            xcb_configure_window(connection_, it->window, XCB_CONFIG_WINDOW_STACK_MODE, above);
            xcb_map_window(connection_, it->window);
            ++granted_;
            // erase() returns the entry after the one removed, which is why the iterator moves on
            // only in the other branch.
            it = held.erase(it);
        }
        xcb_flush(connection_);
    }
}

// Starts a second manager of the same kind that takes over from the running one, and waits until
// the first has ended and the second manages windows. It works once per session, as there is one
// successor_, and afterwards manager_ is the ended process.
bool XSession::replaceWindowManager(QString* why)
{
    if (windowManager_.isEmpty() || windowManager_ == QLatin1String("weston")) {
        *why = QStringLiteral("no window manager to replace");
        return false;
    }
    if (successor_.state() != QProcess::NotRunning) {
        *why = QStringLiteral("replaced once already");
        return false;
    }
    // The new one takes the manager's selection; the old one lets go of
    // the windows and ends. Until then the old one's check window may still
    // answer for it.
    if (!startWindowManagerIn(successor_, {QStringLiteral("--replace")}, why))
        return false;
    if (manager_.state() != QProcess::NotRunning && !manager_.waitForFinished(StartTimeoutMs)) {
        *why = windowManager_ + QStringLiteral(" did not end when replaced");
        return false;
    }
    // The old one, ending, may take the root's check property with it
    // (mutter does): the new one is known by the manager's selection and
    // the root's redirection, and by managing a window.
    const auto holdsDisplay = [this] {
        // WM_S0 is the selection that the manager of screen 0 owns. It is asked for together with
        // the redirection, because either alone can be seen while the handover is still going on.
        auto* owner = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, atom(connection_, "WM_S0")),
            nullptr);
        const bool owned = owner && owner->owner != XCB_NONE;
        free(owner);
        auto* attributes = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, root_), nullptr);
        const bool redirected = attributes
                                && (attributes->all_event_masks
                                    & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
        free(attributes);
        return owned && redirected;
    };
    QList<WindowId> probes;
    QDeadlineTimer deadline(StartTimeoutMs);
    while (probes.isEmpty() && !deadline.hasExpired()) {
        // Windows mapped while nobody redirects the root would show at once without a manager and
        // prove nothing, so the probes wait until the display is held.
        if (holdsDisplay())
            probes = mapProbeWindows();
        else
            waitUntil([] { return false; }, 20);
    }
    destroyWindows(probes);
    if (probes.isEmpty()) {
        *why = QStringLiteral("the second ") + windowManager_
               + QStringLiteral(" did not manage a window");
        return false;
    }
    return true;
}

namespace {

// Every process below pid, read from /proc once.
QList<qint64> descendantsOf(qint64 pid)
{
    // Children by parent, filled in a single pass over /proc and then walked from pid downwards,
    // level by level. The process itself is not in the result.
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Entries that are not processes are passed over, and so are processes that ended since
        // the folder was listed.
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const QByteArray line = stat.readAll();
        // Cut after the last closing bracket, since the name may contain one itself. From "42 (a
        // b) S 7 ..." this leaves "S 7 ...", where field 0 is the state and field 1 the parent.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), child);
    }
    QList<qint64> found;
    QList<qint64> pending {pid};
    while (!pending.isEmpty()) {
        const QList<qint64> next = children.values(pending.takeFirst());
        found += next;
        pending += next;
    }
    return found;
}

}  // namespace

// Ends the manager the hard way, as a crash would, and starts a new one that has to take over
// windows already on the screen. Compare restartWindowManager(), which lets the old one put its
// affairs in order.
bool XSession::killAndRestartWindowManager(QString* why)
{
    if (windowManager_.isEmpty() || windowManager_ == QLatin1String("weston")) {
        *why = QStringLiteral("no window manager to kill");
        return false;
    }
    // The server gives its save-set back (the program's windows, mapped,
    // on the root) when its connection goes. A manager is killed whole, with
    // the helpers it started (mutter 48 draws its frames in a process of its
    // own, which would otherwise go on holding the windows in a dead
    // manager's frames), as a session does when its manager crashes.
    const QList<qint64> helpers = descendantsOf(manager_.processId());
    // The helpers were listed before this line on purpose: once their parent is dead they get
    // another one and can no longer be found under it.
    manager_.kill();
    for (qint64 pid : helpers)
        ::kill(pid_t(pid), SIGKILL);
    // The old run has to be over before the same process object can be started again.
    manager_.waitForFinished(StartTimeoutMs);
    return startWindowManager(why);
}

// Gives a window size hints in which every flag is set and every number reads as -1, to see how
// the program and the manager bear them. normalHints() would then report a position and a size,
// but not static gravity, as the gravity is no valid one.
void XSession::setAllOnesSizeHints(WindowId window)
{
    const QList<quint32> hints(18, 0xFFFFFFFFu);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, uint32_t(hints.size()), hints.constData());
    xcb_flush(connection_);
}

// Asks for a place and size from outside the program. Under a manager the request is redirected,
// so what the window gets is the manager's decision. Negative coordinates keep their bits when
// made unsigned and are read as signed by the server.
void XSession::configureWindow(WindowId window, QRect geometry)
{
    const uint32_t values[] = {uint32_t(geometry.x()), uint32_t(geometry.y()),
                               uint32_t(geometry.width()), uint32_t(geometry.height())};
    xcb_configure_window(connection_, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                             | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(connection_);
}

// Destroys the window behind the program's back: X lets one client destroy another's windows. The
// request is only sent here, so a test waits until the window is gone.
void XSession::destroyWindow(WindowId window)
{
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
}

// Hides the window without telling its owner or setting a state property, so iconified() does not
// take it for minimised on this ground alone.
void XSession::unmapWindow(WindowId window)
{
    xcb_unmap_window(connection_, window);
    xcb_flush(connection_);
}

// Moves a window into a new one of this connection's that is never mapped, so the window stops
// being viewable although it still exists. The new parent lives as long as the session's
// connection.
void XSession::reparentIntoStranger(WindowId window)
{
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t stranger = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, stranger, root_, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_reparent_window(connection_, window, stranger, 0, 0);
    xcb_flush(connection_);
}

// Stricter than being mapped: the client area has to lie wholly on the screen. On one 800 wide, a
// window 100 wide at x 760 fails. The empty rectangle of a window that went away between the two
// queries fails as well.
bool XSession::onScreen(WindowId window)
{
    if (!viewable(connection_, window))
        return false;
    const QRect client = clientGeometry(window);
    return !client.isEmpty() && QRect(QPoint(), screen_).contains(client);
}

// The most memory the program has held at one time, in kB, from the kernel's VmHWM line: "VmHWM:
// 51200 kB" gives 51200. It has to be asked while the program runs; afterwards the answer is 0.
qint64 XSession::programPeakKb()
{
    QFile status(QStringLiteral("/proc/%1/status").arg(program_.processId()));
    if (!programRunning() || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

}  // namespace xtest
