#include "xsession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace xtest {

namespace {

// Long enough for a loaded two-core machine to start a server or a window
// manager; a healthy one needs a fraction of it.
constexpr int StartTimeoutMs = 15000;

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name),
                                        nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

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

QList<quint32> words(const QByteArray& bytes)
{
    QList<quint32> out;
    for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
        quint32 v;
        memcpy(&v, bytes.constData() + i, 4);
        out.append(v);
    }
    return out;
}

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

bool viewable(xcb_connection_t* c, xcb_window_t w)
{
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE
                        && reply->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    free(reply);
    return result;
}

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

XSession::XSession(QString windowManager, QSize screen)
    : windowManager_(std::move(windowManager)), screen_(screen)
{
}

XSession::~XSession()
{
    stopProgram();
    for (QProcess* p : {&manager_, &xvfb_}) {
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
    if (connection_)
        xcb_disconnect(connection_);
}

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
    // Xvfb picks a free display itself and writes its number to a file.
    const QString numberFile = home_.filePath(QStringLiteral("display"));
    xvfb_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb_.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec Xvfb -displayfd 3 -screen 0 %1x%2x24 -nolisten tcp "
                                "-noreset 3>\"$0\" 2>/dev/null")
                     .arg(screen_.width())
                     .arg(screen_.height()),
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
    connection_ = xcb_connect(qPrintable(display_), nullptr);
    if (xcb_connection_has_error(connection_)) {
        *why = QStringLiteral("cannot connect to ") + display_;
        return false;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    return startWindowManager(why);
}

bool XSession::startWindowManager(QString* why)
{
    if (windowManager_.isEmpty())
        return true;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("HOME"), home_.path());
    env.remove(QStringLiteral("SESSION_MANAGER"));
    manager_.setProcessEnvironment(env);
    manager_.setProcessChannelMode(QProcess::MergedChannels);
    manager_.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments;
    if (windowManager_ == QLatin1String("openbox"))
        arguments << QStringLiteral("--sm-disable");
    if (QStandardPaths::findExecutable(windowManager_).isEmpty()) {
        *why = windowManager_ + QStringLiteral(" is not installed");
        return false;
    }
    manager_.start(windowManager_, arguments);
    if (!waitUntil([this] { return windowManagerReady(); }, StartTimeoutMs)) {
        *why = windowManager_ + QStringLiteral(" did not take the display");
        return false;
    }
    return true;
}

bool XSession::windowManagerReady()
{
    static const char* check = "_NET_SUPPORTING_WM_CHECK";
    const QList<quint32> ids = words(property(connection_, root_, atom(connection_, check),
                                              XCB_ATOM_WINDOW));
    if (ids.isEmpty())
        return false;
    // The window it names must be live and name itself.
    return !words(property(connection_, ids.first(), atom(connection_, check), XCB_ATOM_WINDOW))
                .isEmpty();
}

bool XSession::launch(const QStringList& extraEnvironment)
{
    stopProgram();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("SESSION_MANAGER"));
    for (const QString& entry : extraEnvironment) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    program_.setProcessEnvironment(env);
    program_.start(QStringLiteral(LANE_SIGNAL_EXE), {});
    if (!program_.waitForStarted(StartTimeoutMs))
        return false;
    if (waitUntil([this] { return window(Role::Panel).has_value(); }, StartTimeoutMs))
        return true;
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
    if (program_.state() == QProcess::NotRunning)
        return true;
    return program_.waitForFinished(ms);
}

void XSession::stopProgram()
{
    if (program_.state() == QProcess::NotRunning)
        return;
    program_.kill();
    program_.waitForFinished(3000);
}

QList<WindowId> XSession::windows()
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
            if (viewable(connection_, w))
                found.append(w);
            return;
        }
        if (depth < 3) {
            for (xcb_window_t child : children(connection_, w))
                visit(child, depth + 1);
        }
    };
    for (xcb_window_t top : children(connection_, root_))
        visit(top, 1);
    return found;
}

std::optional<Role> XSession::roleOf(WindowId w)
{
    if (title(w) == QLatin1String("Leds"))
        return Role::Console;
    const QRect g = clientGeometry(w);
    if (g.width() >= screen_.width() * 9 / 10 && g.height() >= screen_.height() * 9 / 10)
        return Role::Backdrop;
    return Role::Panel;
}

std::optional<WindowId> XSession::window(Role role)
{
    for (WindowId w : windows()) {
        if (roleOf(w) == role)
            return w;
    }
    return std::nullopt;
}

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

QList<Role> XSession::stackingFromManager()
{
    return rolesOf(words(property(connection_, root_,
                                  atom(connection_, "_NET_CLIENT_LIST_STACKING"),
                                  XCB_ATOM_WINDOW)));
}

QList<Role> XSession::stackingFromTree()
{
    const QList<WindowId> ours = windows();
    QList<WindowId> bottomToTop;
    std::function<bool(xcb_window_t, int, xcb_window_t*)> holds = [&](xcb_window_t w, int depth,
                                                                       xcb_window_t* client) {
        if (ours.contains(w)) {
            *client = w;
            return true;
        }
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
    return rolesOf(bottomToTop);
}

std::optional<Role> XSession::activeWindow()
{
    const QList<quint32> active = words(
        property(connection_, root_, atom(connection_, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW));
    if (active.isEmpty() || !windows().contains(active.first()))
        return std::nullopt;
    return roleOf(active.first());
}

std::optional<Role> XSession::inputFocus()
{
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const xcb_window_t focus = reply ? reply->focus : 0;
    free(reply);
    // The focus may sit on the client or on a window inside it.
    for (WindowId w : windows()) {
        std::function<bool(xcb_window_t, int)> contains = [&](xcb_window_t x, int depth) {
            if (x == focus)
                return true;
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

QString XSession::title(WindowId w)
{
    const QByteArray name = property(connection_, w, atom(connection_, "_NET_WM_NAME"),
                                     atom(connection_, "UTF8_STRING"));
    if (!name.isNull())
        return QString::fromUtf8(name);
    return QString::fromLatin1(property(connection_, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
}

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

QImage XSession::screenshot()
{
    auto* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                      uint16_t(screen_.width()), uint16_t(screen_.height()), ~0u),
        nullptr);
    if (!reply)
        return {};
    // A 24-bit server keeps pixels as 32-bit words of 0x00RRGGBB.
    QImage image(xcb_get_image_data(reply), screen_.width(), screen_.height(),
                 QImage::Format_RGB32);
    QImage copy = image.copy();
    free(reply);
    return copy;
}

void XSession::run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, arguments);
    p.waitForFinished(5000);
}

void XSession::click(QPoint onScreen)
{
    run(QStringLiteral("xdotool"),
        // No --sync: it waits for ever when the pointer is already there.
        {QStringLiteral("mousemove"), QString::number(onScreen.x()),
         QString::number(onScreen.y()), QStringLiteral("click"), QStringLiteral("1")});
}

void XSession::clickIn(Role role, QPoint inClient)
{
    if (std::optional<WindowId> w = window(role))
        click(clientGeometry(*w).topLeft() + inClient);
}

void XSession::key(const QString& keysym)
{
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), keysym});
}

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
    xcb_send_event(connection_, 0, *w, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

bool XSession::waitUntil(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (true) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(15);
    }
}

}  // namespace xtest
