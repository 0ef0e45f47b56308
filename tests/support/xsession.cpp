// Starting a session: Xvfb or a Wayland compositor, the setup's window
// manager from its row, the private bus, and the program under test.
#include "xsession.h"

#include "compositor.h"
#include "otheruser.h"
#include "rawpresses.h"
#include "rootchanges.h"
#include "xquery.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <tuple>

namespace xtest {

using namespace x;

namespace {


// Long enough for a loaded two-core machine to start a server or a window
// manager; a healthy one needs a fraction of it.
constexpr int StartTimeoutMs = 15000;

// Every process below pid, read from /proc once.
QList<qint64> descendantsOf(qint64 pid)
{
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const QByteArray line = stat.readAll();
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

// An XWayland's command line, by its process; empty for another program.
QStringList xwaylandArguments(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Xwayland")
        return {};
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray& a : cmdline.readAll().split('\0'))
        arguments << QString::fromLocal8Bit(a);
    return arguments;
}

// The XWayland below a compositor, or else the one serving the display
// (wlroots starts it through a double fork, an orphan at once): its process
// and its command line.
std::pair<qint64, QStringList> xwaylandBelow(qint64 compositor, const QString& display = {})
{
    for (qint64 pid : descendantsOf(compositor)) {
        if (const QStringList arguments = xwaylandArguments(pid); !arguments.isEmpty())
            return {pid, arguments};
    }
    if (display.isEmpty())
        return {0, {}};
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const qint64 pid = entry.toLongLong();
        if (const QStringList arguments = xwaylandArguments(pid);
            pid > 0 && arguments.value(1) == display)
            return {pid, arguments};
    }
    return {0, {}};
}

// The first MIT-MAGIC-COOKIE-1 of an authority file (a list of entries of
// family and four counted strings: address, display number, name, data).
std::optional<std::pair<QByteArray, QByteArray>> cookieIn(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    qsizetype at = 0;
    const auto counted = [&](QByteArray* out) {
        if (at + 2 > bytes.size())
            return false;
        const int n = (quint8(bytes[at]) << 8) | quint8(bytes[at + 1]);
        at += 2;
        if (at + n > bytes.size())
            return false;
        *out = bytes.mid(at, n);
        at += n;
        return true;
    };
    while (at + 2 <= bytes.size()) {
        at += 2;  // the family
        QByteArray address, number, name, data;
        if (!counted(&address) || !counted(&number) || !counted(&name) || !counted(&data))
            break;
        if (name == "MIT-MAGIC-COOKIE-1")
            return std::make_pair(name, data);
    }
    return std::nullopt;
}

// Asked to end, and killed if it does not.
void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

// Running, not a zombie: a process that is not our child, XWayland.
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the name may hold spaces and brackets.
    const QByteArray line = stat.readAll();
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return state != "Z" && state != "X";
}

}  // namespace

XSession::XSession(QString windowManager, QSize screen, int dpi, int depth)
    : windowManager_(std::move(windowManager)), screen_(screen), dpi_(dpi), depth_(depth)
{
    // A test that is killed takes its display, manager, bus and program with
    // it rather than leave them running.
    for (QProcess* p : {&xvfb_, &manager_, &successor_, &bus_, &program_, &pipewire_})
        p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    if (const std::optional<Setup> row = setup(windowManager_))
        setup_ = *row;
    else
        unknown_ = true;
    if (setup_.run.isEmpty())
        windowManager_.clear();
}

XSession::~XSession()
{
    stopProgram();
    closeCompositor();
    rootChanges_.reset();
    rawPresses_.reset();
    stopSessionProcesses();
    stop(pipewire_);
    stop(bus_);
    for (auto& helper : helpers_)
        helper->waitForFinished(1000);
    if (connection_)
        xcb_disconnect(connection_);
}

void XSession::stopSessionProcesses()
{
    for (QProcess* p : {&manager_, &successor_, &xvfb_})
        stop(*p);
}

bool XSession::start(QString* why)
{
    const Watch unwatched(*this, false);
    ++sessions_;
    // What a session before this one said is not this one's.
    QFile::remove(home_.filePath(QStringLiteral("window-manager.log")));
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
    if (unknown_) {
        *why = windowManager_ + QStringLiteral(" has no row in tests/setups.txt");
        return false;
    }
    if (setup_.kind == Setup::Kind::Wayland)
        return startWayland(why);
    if (setup_.kind == Setup::Kind::XWayland)
        return startDesktopSession(why);
    // Xvfb picks a free display itself and writes its number to a file.
    const QString numberFile = home_.filePath(QStringLiteral("display"));
    QFile::remove(numberFile);  // a session's before this one
    xvfb_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb_.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec Xvfb -displayfd 3 -screen 0 %1x%2x%3 %4 -nolisten tcp "
                                "-noreset 3>\"$0\" 2>/dev/null")
                     .arg(screen_.width())
                     .arg(screen_.height())
                     .arg(depth_)
                     .arg(dpi_ > 0 ? QStringLiteral("-dpi %1").arg(dpi_) : QString()),
                 numberFile});
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        QFile f(numberFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray number = f.readAll();
            if (number.endsWith('\n')) {
                display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
                break;
            }
        }
        if (xvfb_.state() == QProcess::NotRunning) {
            *why = QStringLiteral("Xvfb did not start");
            return false;
        }
        QThread::msleep(20);
    }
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
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_,
                            atom(Atom::RESOURCE_MANAGER), XCB_ATOM_STRING, 8,
                            uint32_t(resources.size()), resources.constData());
        xcb_flush(connection_);
    }
    return startWindowManager(why);
}

xcb_connection_t* XSession::openConnection() const
{
    if (!authority_.isEmpty()) {
        if (auto cookie = cookieIn(authority_)) {
            xcb_auth_info_t auth {int(cookie->first.size()), cookie->first.data(),
                                  int(cookie->second.size()), cookie->second.data()};
            return xcb_connect_to_display_with_auth_info(qPrintable(display_), &auth, nullptr);
        }
    }
    return xcb_connect(qPrintable(display_), nullptr);
}

bool XSession::connectDisplay(QString* why)
{
    connection_ = openConnection();
    if (xcb_connection_has_error(connection_)) {
        *why = QStringLiteral("cannot connect to ") + display_;
        return false;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    atoms_ = internAtoms(connection_);
    rootChanges_ = std::make_unique<RootChanges>(openConnection());
    rawPresses_ = std::make_unique<RawPresses>(openConnection());
    return true;
}

namespace {

// XWayland installed, and the directory every X server puts its socket in,
// which a desktop's boot makes (systemd-tmpfiles) and a fresh root or
// container may lack: without it weston 14 crashes.
bool readyForXWayland(QString* why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty()) {
        *why = QStringLiteral("Xwayland is not installed");
        return false;
    }
    const char* sockets = "/tmp/.X11-unix";
    if (::mkdir(sockets, 01777) == 0)
        ::chmod(sockets, 01777);  // past the umask: sticky and open to all, as it is made
    return true;
}

}  // namespace

bool XSession::startWayland(QString* why)
{
    if (!readyForXWayland(why))
        return false;
    // Its log names the X display it listens on for XWayland.
    waylandDisplay_ =
        QStringLiteral("lane-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(sessions_);
    const QString log = expand(QStringLiteral("{log}"));
    QFile::remove(log);  // a session's before this one
    if (!startSetupProcess(manager_, {}, why))
        return false;
    const bool listening = waitUntil([&] {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const qsizetype at = line.indexOf("xserver listening on display ");
            if (at >= 0)
                display_ = QString::fromLatin1(line.mid(at + 29).trimmed());
        }
        return !display_.isEmpty() || manager_.state() == QProcess::NotRunning;
    }, StartTimeoutMs);
    if (!listening || display_.isEmpty()) {
        *why = windowManager_ + QStringLiteral(" did not offer an X display");
        return false;
    }
    // The first connection starts XWayland: the compositor's child.
    if (!connectDisplay(why))
        return false;
    const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(manager_.processId());
    waitUntil([&] {
        QFile f(children);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& pid : f.readAll().split(' ')) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Xwayland")
                xwaylandPid_ = pid.toLongLong();
        }
        return xwaylandPid_ != 0;
    }, StartTimeoutMs);
    if (!xwaylandPid_) {
        *why = windowManager_ + QStringLiteral(" started no XWayland");
        return false;
    }
    return true;
}

bool XSession::startDesktopSession(QString* why)
{
    if (!readyForXWayland(why))
        return false;
    waylandDisplay_ =
        QStringLiteral("lane-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(sessions_);
    if (setup_.pipewire && !startPipeWire(why))
        return false;
    // Its bus is the compositor's and the program's.
    if (setup_.bus && !startBus(why))
        return false;
    prepareCompositor({setup_.input, home_.path(), busAddress_, {}, screen_});
    if (!startSetupProcess(manager_, {}, why))
        return false;
    // The compositor takes its X display as X servers do, by the lock file
    // /tmp/.X<n>-lock made with O_EXCL and holding its pid, so sessions
    // started side by side each get their own; the lowest is the public
    // one (mutter takes the next for its own services).
    const QString pid = QString::number(manager_.processId());
    const auto lockedDisplay = [&] {
        for (int n = 0; n < 1000; ++n) {
            QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(n));
            // wlroots ends the pid with a NUL beside the new line.
            if (lock.open(QIODevice::ReadOnly)
                && lock.readAll().replace('\0', QByteArray()).trimmed() == pid.toLatin1())
                return QStringLiteral(":%1").arg(n);
        }
        return QString();
    };
    waitUntil([&] {
        display_ = lockedDisplay();
        return !display_.isEmpty() || manager_.state() == QProcess::NotRunning;
    }, StartTimeoutMs);
    const auto failed = [&](const QString& what) {
        QFile log(home_.filePath(QStringLiteral("window-manager.log")));
        QByteArray last;
        if (log.open(QIODevice::ReadOnly))
            last = log.readAll().trimmed().split('\n').last();
        *why = windowManager_
               + (manager_.state() == QProcess::NotRunning ? QStringLiteral(" ended and") : QString())
               + what + QStringLiteral(": ") + QString::fromLocal8Bit(last);
        return false;
    };
    if (display_.isEmpty())
        return failed(QStringLiteral(" took no X display"));
    // mutter starts XWayland at once with an authority file on its command
    // line; kwin_wayland 6 starts it on the first connection, and neither
    // version of it asks one. Connected without one where that is let in,
    // else once the file is known.
    // An XWayland of another user's lets the test in once that user says so.
    QStringList arguments;
    bool letIn = !otherUser_;
    QString refusal;
    const bool connected = waitUntil([&] {
        if (manager_.state() == QProcess::NotRunning)
            return true;
        std::tie(xwaylandPid_, arguments) = xwaylandBelow(manager_.processId(), display_);
        for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] == QLatin1String("-auth"))
                authority_ = arguments[i + 1];
        }
        if (!letIn && xwaylandPid_)
            letIn = otherUser_->letTestIn(display_, &refusal);
        xcb_connection_t* c = openConnection();
        if (!xcb_connection_has_error(c)) {
            connection_ = c;
            return true;
        }
        xcb_disconnect(c);
        return false;
    }, StartTimeoutMs);
    if (!connected || !connection_)
        return failed(QStringLiteral(" let no connection to its XWayland on ") + display_
                      + (letIn ? QString() : QStringLiteral(" (") + refusal + QLatin1Char(')')));
    if (!setup_.run.join(QLatin1Char(' ')).contains(QLatin1String("{wayland}")) && !findWaylandSocket())
        return failed(QStringLiteral(" made no Wayland socket in its runtime folder"));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    atoms_ = internAtoms(connection_);
    rootChanges_ = std::make_unique<RootChanges>(openConnection());
    rawPresses_ = std::make_unique<RawPresses>(openConnection());
    // Started by now, for the first connection if not before.
    waitUntil([&] {
        xwaylandPid_ = xwaylandBelow(manager_.processId(), display_).first;
        return xwaylandPid_ != 0;
    }, StartTimeoutMs);
    if (!xwaylandPid_)
        return failed(QStringLiteral(" shows no XWayland process"));
    return awaitManager(why) && openCompositor(why);
}

bool XSession::findWaylandSocket()
{
    // The socket itself, not its lock file: QDir's System entries.
    return waitUntil([&] {
        const QStringList sockets = QDir(setupHome()).entryList({QStringLiteral("wayland-*")},
                                                                QDir::System);
        if (!sockets.isEmpty())
            waylandDisplay_ = sockets.first();
        return !sockets.isEmpty();
    }, StartTimeoutMs);
}

bool XSession::openCompositor(QString* why)
{
    if (setup_.input.isEmpty())
        return true;
    const CompositorSession session{setup_.input, home_.path(), busAddress_,
                                    setupHome() + QLatin1Char('/') + waylandDisplay_, screen_};
    input_ = openInput(session, why);
    if (!input_) {
        *why = windowManager_ + QStringLiteral("'s input for a person's clicks and keys: ") + *why;
        return false;
    }
    QString missing;
    picture_ = openScreen(session, input_.get(), &missing);
    pictureMissing_ = picture_ ? QString()
                               : windowManager_ + QStringLiteral(" gives no picture of the screen: ")
                                     + missing;
    if (!pictureMissing_.isEmpty())
        qInfo("%s", qPrintable(pictureMissing_));
    warmUpInput();
    if (const QString unfit = compositorShowsActivation(); !unfit.isEmpty()) {
        *why = windowManager_ + QStringLiteral(": ") + unfit;
        return false;
    }
    return true;
}

void XSession::closeCompositor()
{
    picture_.reset();
    input_.reset();
    unaimable_.clear();
}

QString XSession::inputPath() const
{
    return input_ ? windowManager_ + QStringLiteral("'s own input (") + setup_.input + QLatin1Char(')')
                  : QStringLiteral("XTEST");
}

bool XSession::startPipeWire(QString* why)
{
    if (pipewire_.state() != QProcess::NotRunning)
        return true;
    if (QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty()) {
        *why = QStringLiteral("pipewire is not installed");
        return false;
    }
    // As a desktop session starts it: on the session's runtime folder, its
    // socket there once it takes clients.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("PIPEWIRE_RUNTIME_DIR"));
    pipewire_.setProcessEnvironment(env);
    pipewire_.setProcessChannelMode(QProcess::MergedChannels);
    pipewire_.setStandardOutputFile(home_.filePath(QStringLiteral("pipewire.log")));
    pipewire_.start(QStringLiteral("pipewire"), {});
    const QString socket = home_.filePath(QStringLiteral("pipewire-0"));
    if (!waitUntil([&] { return QFile::exists(socket) || pipewire_.state() == QProcess::NotRunning; },
                   StartTimeoutMs)
        || !QFile::exists(socket)) {
        *why = QStringLiteral("the PipeWire daemon did not start (see its log in the session's home)");
        return false;
    }
    return true;
}

QString XSession::setupHome() const
{
    return otherUser_ ? otherUser_->home() : home_.path();
}

QString XSession::expand(QString text) const
{
    text.replace(QStringLiteral("{home}"), setupHome());
    text.replace(QStringLiteral("{log}"), setupHome() + QStringLiteral("/compositor.log"));
    text.replace(QStringLiteral("{wayland}"), waylandDisplay_);
    text.replace(QStringLiteral("{width}"), QString::number(screen_.width()));
    text.replace(QStringLiteral("{height}"), QString::number(screen_.height()));
    return text;
}

// The setup's row: its files, its environment over the private home's, its
// bus, and its command; each runs as it does with nothing of the user's.
bool XSession::startSetupProcess(QProcess& process, const QStringList& extra, QString* why)
{
    QString binary = QStandardPaths::findExecutable(setup_.run.value(0));
    if (binary.isEmpty()) {
        *why = setup_.run.value(0) + QStringLiteral(" is not installed");
        return false;
    }
    // A file capability (kwin_wayland carries cap_sys_resource for its
    // scheduling) is refused at exec where the bounding set lacks it, as in
    // a container: "Operation not permitted". A copy has no capability and
    // runs as any program of the user's.
    if (::getxattr(QFile::encodeName(binary).constData(), "security.capability", nullptr, 0) > 0) {
        const QString copy = home_.filePath(QStringLiteral("bin/")) + QFileInfo(binary).fileName();
        QDir().mkpath(QFileInfo(copy).path());
        if (!QFile::exists(copy) && !QFile::copy(binary, copy)) {
            *why = QStringLiteral("cannot copy ") + binary + QStringLiteral(" without its file capability");
            return false;
        }
        binary = copy;
    }
    if (setup_.unprivileged && runsAsOtherUser() && !otherUser_) {
        OtherUser user;
        if (!user.prepare(home_.path(), why))
            return false;
        otherUser_ = user;
    }
    for (const Setup::File& file : setup_.files) {
        const QString path = expand(file.path);
        const bool folder = path.endsWith(QLatin1Char('/'));
        QDir().mkpath(folder ? path : QFileInfo(path).path());
        if (!folder) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)) {
                *why = QStringLiteral("cannot write ") + path;
                return false;
            }
            f.write(expand(file.content).toLocal8Bit());
        }
        if (otherUser_ && !otherUser_->give(path)) {
            *why = QStringLiteral("cannot give nobody ") + path;
            return false;
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (setup_.kind == Setup::Kind::X11)
        env.insert(QStringLiteral("DISPLAY"), display_);
    else
        env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("HOME"), setupHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), setupHome() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), setupHome() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), setupHome());
    env.remove(QStringLiteral("SESSION_MANAGER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (const QString& entry : setup_.environment) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), expand(entry.mid(eq + 1)));
    }
    if (setup_.bus) {
        if (!startBus(why))
            return false;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    }
    QStringList arguments;
    for (const QString& argument : setup_.run.mid(1))
        arguments << expand(argument);
    arguments << extra;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Kept for a message, should it end.
    process.setStandardOutputFile(home_.filePath(QStringLiteral("window-manager.log")),
                                  QIODevice::Append);
    if (otherUser_)
        process.start(otherUser_->program(), otherUser_->arguments(binary, arguments));
    else
        process.start(binary, arguments);
    return true;
}

bool XSession::startWindowManager(QString* why)
{
    return startWindowManagerIn(manager_, {}, why);
}

bool XSession::startWindowManagerIn(QProcess& process, const QStringList& extra, QString* why)
{
    if (windowManager_.isEmpty())
        return true;
    if (!startSetupProcess(process, extra, why))
        return false;
    return awaitManager(why);
}

bool XSession::awaitManager(QString* why)
{
    if (!waitUntil([this] { return windowManagerReady(); }, StartTimeoutMs)) {
        *why = windowManager_ + QStringLiteral(" did not take the display");
        return false;
    }
    // Some drop the map requests that come before they are fully up: a
    // window is only sure to be managed once one mapped now is.
    QList<WindowId> probes;
    QDeadlineTimer deadline(StartTimeoutMs);
    while (probes.isEmpty() && !deadline.hasExpired())
        probes = mapProbeWindows();
    if (probes.isEmpty()) {
        *why = windowManager_ + QStringLiteral(" did not manage a window");
        return false;
    }
    listTracksStacking_ = stackingListFollows(probes);
    destroyWindows(probes);
    waitUntil([&] { return treeOrder(probes).isEmpty(); }, 2000);
    return true;
}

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
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    QByteArray address;
    QDeadlineTimer deadline(StartTimeoutMs);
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

bool XSession::windowManagerReady()
{
    const xcb_atom_t check = atom(Atom::NET_SUPPORTING_WM_CHECK);
    const QList<quint32> ids = words(property(connection_, root_, check, XCB_ATOM_WINDOW));
    if (ids.isEmpty())
        return false;
    // The window it names must be live and name itself.
    if (words(property(connection_, ids.first(), check, XCB_ATOM_WINDOW)).isEmpty())
        return false;
    // Some announce themselves before they take the root's map requests; a
    // window mapped in between would never be managed.
    const auto reply = own(xcb_get_window_attributes_reply(connection_,
                                                  xcb_get_window_attributes(connection_, root_),
                                                  nullptr));
    const bool redirected = reply && (reply->all_event_masks
                                      & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    return redirected;
}

bool XSession::managerSupports(Atom name)
{
    const QList<quint32> supported = words(
        property(connection_, root_, atom(Atom::NET_SUPPORTED), XCB_ATOM_ATOM));
    return supported.contains(atom(name));
}

quint32 XSession::atom(Atom name) const
{
    return atoms_[size_t(name)];
}

quint32 XSession::serverTime(quint32 window)
{
    // The time of a property change made for the purpose.
    const xcb_atom_t name = atom(Atom::LANE_TEST_TIME);
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window, name, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(connection_);
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        while (const auto event = own(xcb_poll_for_event(connection_))) {
            quint32 time = 0;
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
                if (notify->window == window && notify->atom == name)
                    time = notify->time;
            }
            if (time)
                return time;
        }
        QThread::msleep(5);
    }
    return XCB_CURRENT_TIME;
}

QList<WindowId> XSession::mapProbeWindows()
{
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    QList<WindowId> probes;
    for (int i = 0; i < 2; ++i) {
        const xcb_window_t w = xcb_generate_id(connection_);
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

void XSession::destroyWindows(const QList<WindowId>& ids)
{
    for (WindowId w : ids)
        xcb_destroy_window(connection_, w);
    xcb_flush(connection_);
}

bool XSession::stackingListFollows(const QList<WindowId>& probes)
{
    if (!managerSupports(Atom::NET_CLIENT_LIST_STACKING))
        return false;
    const xcb_atom_t listAtom = atom(Atom::NET_CLIENT_LIST_STACKING);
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
    if (before.size() != 2)
        return false;
    sendClientMessage(connection_, root_, before.first(), atom(Atom::NET_ACTIVE_WINDOW),
                      {2, serverTime(before.first())});
    xcb_flush(connection_);
    const QList<WindowId> after{before.last(), before.first()};
    // Bounds a loaded machine never reaches: what is judged here is what
    // the manager does, not how soon.
    if (waitUntil([&] { return treeOrder(probes) == after; }, StartTimeoutMs))
        return waitUntil([&] { return listed() == after; }, StartTimeoutMs);
    // Nothing restacked to judge by: the list at least matches the tree.
    return listed() == treeOrder(probes);
}

bool XSession::launch(const QStringList& extraEnvironment, const QString& executable)
{
    const bool watched = watching_;
    const Watch unwatched(*this, false);
    if (program_.state() != QProcess::NotRunning) {
        stopProgram();
        // A window manager may die of the end of the program before it
        // (metacity and mutter 48 were seen to): the window system's
        // failure, not the program's, so started again as a person would.
        settleWindowManager();
        if (!windowManagerAlive()) {
            qWarning("the window manager (%s) died as the program before this one ended (%s): "
                     "restarting it",
                     qPrintable(windowManager_), qPrintable(windowManagerEnd()));
            QString why;
            if (!restartWindowManager(&why)) {
                qWarning("%s", qPrintable(why));
                return false;
            }
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    if (!authority_.isEmpty())
        env.insert(QStringLiteral("XAUTHORITY"), authority_);
    if (setup_.kind == Setup::Kind::XWayland) {
        // What a desktop's Wayland session gives its programs: both
        // displays, and no platform chosen.
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay_);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    }
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("SESSION_MANAGER"));
    // A session bus of the display's own, as a desktop session has: without
    // one the D-Bus library would try to start one through the X server.
    QString why;
    if (startBus(&why))
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    else
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    for (const QString& entry : extraEnvironment) {
        if (entry.startsWith(QLatin1Char('-'))) {
            env.remove(entry.mid(1));
            continue;
        }
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    program_.setProcessEnvironment(env);
    program_.start(executable.isEmpty() ? QStringLiteral(LANE_SIGNAL_EXE) : executable, {});
    if (!program_.waitForStarted(StartTimeoutMs))
        return false;
    if (waitUntil([this] { return window(Window::Form1).has_value(); }, StateTimeoutMs))
        return true;
    watching_ = watched;
    throwIfLost(true);
    qWarning("the program's window did not come up: %s, exit %d, stderr: %s",
             programRunning() ? "still running" : "ended", program_.exitCode(),
             program_.readAllStandardError().constData());
    // What the server holds, to tell a window that never came from one
    // that was not recognised.
    run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    return false;
}

bool XSession::waitForExit(int ms)
{
    const bool ended = program_.state() == QProcess::NotRunning || program_.waitForFinished(ms);
    // Ended because its display did, that is.
    throwIfLost(true);
    return ended;
}

void XSession::stopProgram()
{
    if (program_.state() == QProcess::NotRunning)
        return;
    program_.kill();
    program_.waitForFinished(3000);
}

void XSession::run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    if (!authority_.isEmpty())
        env.insert(QStringLiteral("XAUTHORITY"), authority_);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, arguments);
    // xdotool without --sync never waits on the display: one that has not
    // finished by now is stuck, and says so.
    if (!p.waitForFinished(StateTimeoutMs))
        qWarning("%s did not finish", qPrintable(program));
}

bool XSession::restartWindowManager(QString* why)
{
    const Watch unwatched(*this, false);
    // With its display gone, a person logs in again.
    if (!displayLoss(true).isEmpty())
        return restartSession(why);
    if (windowManager_.isEmpty()) {
        *why = QStringLiteral("no window manager to restart");
        return false;
    }
    if (setup_.kind == Setup::Kind::Wayland) {
        *why = windowManager_ + QStringLiteral(", the compositor, is not restarted");
        return false;
    }
    if (setup_.kind == Setup::Kind::XWayland) {
        // Its XWayland, the display, goes with it: what a person does is
        // log in again, a new session on a new display.
        return restartSession(why);
    }
    if (manager_.state() != QProcess::NotRunning) {
        manager_.terminate();
        if (manager_.state() != QProcess::NotRunning && !manager_.waitForFinished(StartTimeoutMs)) {
            manager_.kill();
            manager_.waitForFinished(StartTimeoutMs);
        }
    }
    return startWindowManager(why);
}

bool XSession::restartSession(QString* why)
{
    const Watch unwatched(*this, false);
    stopProgram();
    closeCompositor();
    rootChanges_.reset();
    rawPresses_.reset();
    stopSessionProcesses();
    if (connection_)
        xcb_disconnect(connection_);
    connection_ = nullptr;
    display_.clear();
    authority_.clear();
    xwaylandPid_ = 0;
    root_ = 0;
    clock_ = 0;
    click_ = {};
    return start(why);
}

QString XSession::displayLoss(bool probe)
{
    if (probe && connection_)
        roundTrip(connection_);  // a server gone shows as a broken connection
    if (connection_ && xcb_connection_has_error(connection_))
        return QStringLiteral("the X server (%1) closed the session's connection").arg(display_);
    if (xwaylandPid_ && !alive(xwaylandPid_))
        return QStringLiteral("XWayland (pid %1, display %2) ended").arg(xwaylandPid_).arg(display_);
    if (setup_.kind == Setup::Kind::X11 && !display_.isEmpty()
        && xvfb_.state() == QProcess::NotRunning)
        return QStringLiteral("Xvfb (display %1) ended").arg(display_);
    return {};
}

QString XSession::windowSystemLoss(bool probe)
{
    if (const QString lost = displayLoss(probe); !lost.isEmpty())
        return lost;
    if (!windowManagerRunning())
        return windowManager_ + QStringLiteral(" ended: ") + windowManagerEnd();
    return {};
}

void XSession::throwIfLost(bool probe)
{
    if (!watching_)
        return;
    const QString lost = windowSystemLoss(probe);
    if (!lost.isEmpty())
        throw WindowSystemLost{lost};
}

bool XSession::windowManagerRunning() const
{
    return windowManager_.isEmpty() || manager_.state() != QProcess::NotRunning
           || successor_.state() != QProcess::NotRunning;
}

bool XSession::windowManagerAlive()
{
    return windowManager_.isEmpty() || (windowManagerRunning() && windowManagerReady());
}

void XSession::settleWindowManager()
{
    const Watch unwatched(*this, false);
    if (windowManager_.isEmpty())
        return;
    QList<WindowId> probes;
    QDeadlineTimer deadline(StateTimeoutMs);
    while (probes.isEmpty() && windowManagerAlive() && !deadline.hasExpired())
        probes = mapProbeWindows();
    destroyWindows(probes);
}

bool XSession::waitUntil(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (true) {
        throwIfLost();
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(15);
    }
}

bool XSession::waitUntilFast(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (true) {
        throwIfLost();
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
}

bool XSession::replaceWindowManager(QString* why)
{
    if (windowManager_.isEmpty() || setup_.kind != Setup::Kind::X11 || setup_.replace.isEmpty()) {
        *why = QStringLiteral("no window manager that can be replaced");
        return false;
    }
    if (successor_.state() != QProcess::NotRunning) {
        *why = QStringLiteral("replaced once already");
        return false;
    }
    // The new one takes the manager's selection; the old one lets go of
    // the windows and ends. Until then the old one's check window may still
    // answer for it.
    if (!startWindowManagerIn(successor_, setup_.replace, why))
        return false;
    if (manager_.state() != QProcess::NotRunning && !manager_.waitForFinished(StartTimeoutMs)) {
        *why = windowManager_ + QStringLiteral(" did not end when replaced");
        return false;
    }
    // The old one, ending, may take the root's check property with it
    // (mutter does): the new one is known by the manager's selection and
    // the root's redirection, and by managing a window.
    const auto holdsDisplay = [this] {
        const auto owner = own(xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, atom(Atom::WM_S0)), nullptr));
        const bool owned = owner && owner->owner != XCB_NONE;
        const auto attributes = own(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, root_), nullptr));
        return owned && attributes
               && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    };
    QList<WindowId> probes;
    QDeadlineTimer deadline(StartTimeoutMs);
    while (probes.isEmpty() && !deadline.hasExpired()) {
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


bool XSession::killAndRestartWindowManager(QString* why)
{
    if (windowManager_.isEmpty() || setup_.kind != Setup::Kind::X11) {
        *why = QStringLiteral("no window manager to kill");
        return false;
    }
    // The server gives its save-set back (the program's windows, mapped,
    // on the root) when its connection goes. A manager is killed whole, with
    // the helpers it started (mutter 48 draws its frames in a process of its
    // own, which would otherwise go on holding the windows in a dead
    // manager's frames), as a session does when its manager crashes.
    const QList<qint64> helpers = descendantsOf(manager_.processId());
    manager_.kill();
    for (qint64 pid : helpers)
        ::kill(pid_t(pid), SIGKILL);
    manager_.waitForFinished(StartTimeoutMs);
    return startWindowManager(why);
}

}  // namespace xtest
