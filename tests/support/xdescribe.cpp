// What the window system holds, for a failure's message.
#include "xsession.h"

#include "xquery.h"

#include <QFile>

#include <xcb/xcb.h>

#include <csignal>

namespace xtest {

using namespace x;

// Keeps the order of the list, so a stacking passed in front to back reads that way in the
// message.
QString names(const QList<Window>& roles)
{
    QStringList out;
    for (Window r : roles)
        out << QString::fromLatin1(model::name(r));
    return out.isEmpty() ? QStringLiteral("(none)") : out.join(QLatin1Char(' '));
}

QString names(const std::optional<Window>& role)
{
    return QString::fromLatin1(role ? model::name(*role) : "none");
}

// Three outcomes: "none" for id 0, the bare id for a window outside allWindows(), and the id with
// its role, or "no role", for one in it.
QString XSession::describeWindow(quint32 w)
{
    if (!w)
        return QStringLiteral("none");
    QString text = hexId(w);
    if (allWindows().contains(w))
        text += QStringLiteral(" (%1)").arg(
            QLatin1String(roleOf(w) ? model::name(*roleOf(w)) : "no role"));
    return text;
}

// Collects one report from fresh queries of the server and of the processes, so it shows the state
// at the time of the call and not at the time of the failure. It is not purely a reader:
// programAnswers() may wait up to 2 s for a ping, and heldInput() briefly grabs the pointer and
// the keyboard to learn whether another client holds them. Missing replies become placeholder
// words or values, so that one failed query does not cost the rest of the report.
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
        // The root's property names a window that must carry the same property itself. A manager
        // that died can leave the root's copy behind, so the named window is asked too: no
        // property on it means "gone".
        const xcb_atom_t check = atom(Atom::NET_SUPPORTING_WM_CHECK);
        const QList<quint32> ids = words(property(connection_, root_, check, XCB_ATOM_WINDOW));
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
    if (!setup_.known.isEmpty())
        lines << QStringLiteral("known to: ") + setup_.known;
    QString program = programRunning()
        ? QStringLiteral("running as pid %1, %2")
              .arg(program_.processId())
              .arg(programAnswers(2000) ? QStringLiteral("answers a ping")
                                        : QStringLiteral("answers no ping within 2 s"))
        : QStringLiteral("ended, status %1").arg(program_.exitCode());
    lines << QStringLiteral("program: ") + program;
    const xcb_atom_t wmState = atom(Atom::WM_STATE);
    for (WindowId w : allWindows()) {
        const QRect g = clientGeometry(w);
        QStringList states;
        for (quint32 a : words(property(connection_, w, atom(Atom::NET_WM_STATE), XCB_ATOM_ATOM)))
            states << atomName(connection_, a);
        // WM_STATE is its own property type, hence the atom twice. Its first value is the state: 0
        // withdrawn, 1 normal, 3 iconic.
        const QList<quint32> state = words(property(connection_, w, wmState, wmState));
        // When the top level is the window itself, no manager has put it in a frame.
        const WindowId top = topLevelOf(w);
        lines << QStringLiteral("  %1 \"%2\" %3x%4+%5+%6 %7, WM_STATE %8, _NET_WM_STATE [%9], %10")
                     .arg(describeWindow(w), title(w))
                     .arg(g.width())
                     .arg(g.height())
                     .arg(g.x())
                     .arg(g.y())
                     .arg(viewable(connection_, w) ? QStringLiteral("mapped")
                                                   : QStringLiteral("unmapped"))
                     .arg(state.isEmpty() ? QStringLiteral("none") : QString::number(state.first()))
                     .arg(states.join(QLatin1Char(' ')),
                          top == w ? QStringLiteral("on the root")
                                   : QStringLiteral("in frame ") + hexId(top));
    }
    // The server's stacking and the manager's own list stand side by side, since the two can
    // disagree, for instance while a restack is under way.
    lines << QStringLiteral("front to back: tree %1; manager's list %2")
                 .arg(names(stackingFromTree()), names(stackingFromManager()));
    // An absent property and a zero one read differently: "not kept" when the root has none,
    // "none" when it holds window 0.
    const QList<quint32> active
        = words(property(connection_, root_, atom(Atom::NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW));
    // The raw focus is printed next to the role, because it may be a window of another client or
    // one of the special values 0 (none) and 1 (pointer root).
    const auto focus
        = own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    lines << QStringLiteral("active window %1; input focus %2 (%3)")
                 .arg(
                     active.isEmpty() ? QStringLiteral("not kept") : describeWindow(active.first()),
                     focus ? hexId(focus->focus) : QStringLiteral("?"),
                     inputFocus() ? QLatin1String(model::name(*inputFocus()))
                                  : QLatin1String("none of the program's"));
    // Without a reply the position reads -1,-1, which a pointer on the root cannot have. The child
    // is the root's direct child under the pointer, so over a framed window it is the frame and
    // not the client.
    const auto where
        = own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    // An empty answer means both grabs were granted and no button is down, which is why it is
    // printed as "input free".
    const QString held = heldInput();
    lines << QStringLiteral("pointer at %1,%2 mask %3 over %4; grabs: %5")
                 .arg(where ? where->root_x : -1)
                 .arg(where ? where->root_y : -1)
                 .arg(hexId(where ? where->mask : 0), hexId(where ? where->child : 0),
                     held.isEmpty() ? QStringLiteral("none, input free") : held);
    // What the program said so far (its debug categories among it, when
    // QT_LOGGING_RULES switched them on), left for the test to read too.
    const QProcess::ProcessChannel channel = program_.readChannel();
    // peek() looks at the current read channel only, so stderr is selected for the moment and the
    // former channel restored after it. Peeking leaves the bytes buffered for pressLoggedAt(),
    // which searches the same output.
    program_.setReadChannel(QProcess::StandardError);
    const QStringList said = QString::fromLocal8Bit(program_.peek(1 << 20))
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    program_.setReadChannel(channel);
    if (!said.isEmpty()) {
        lines << QStringLiteral("the program's last lines on stderr:");
        // At most 40 lines: of 100 it starts at index 60, and for 10 the maximum keeps the start
        // at 0.
        for (const QString& line : said.mid(std::max<qsizetype>(0, said.size() - 40)))
            lines << QStringLiteral("  ") + line;
    }
    return lines.join(QLatin1Char('\n'));
}

// Words for a manager that is no longer working, in two cases: its process still exists, or it has
// ended and its exit and last log lines are told.
QString XSession::windowManagerEnd() const
{
    // Once replaced, the manager is the one that took over.
    const QProcess& manager = successor_.program().isEmpty() ? manager_ : successor_;
    if (manager.state() != QProcess::NotRunning) {
        // Signal 0 delivers nothing; kill() then only checks whether the process can be signalled.
        QString end = QStringLiteral("its check window is gone, its process not yet ended");
        // A compositor's X side is its XWayland, which may end on its own.
        if (xwaylandPid_)
            end += QStringLiteral("; its XWayland (pid %1) %2")
                       .arg(xwaylandPid_)
                       .arg(::kill(pid_t(xwaylandPid_), 0) == 0 ? QStringLiteral("still runs")
                                                                 : QStringLiteral("has ended"));
        if (connection_ && xcb_connection_has_error(connection_))
            end += QStringLiteral("; the display closed the test's connection");
        return end;
    }
    // If the log cannot be opened the list stays empty, and the message ends after "its last
    // output: ".
    QFile log(home_.filePath(QStringLiteral("window-manager.log")));
    QStringList last;
    if (log.open(QIODevice::ReadOnly))
        last = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An exit code means something only after a normal exit, so a crash is told without one. With
    // fewer than eight lines the start is negative, for which mid() returns the whole list.
    return (manager.exitStatus() == QProcess::CrashExit
                   ? QStringLiteral("it crashed")
                   : QStringLiteral("it exited with status %1").arg(manager.exitCode()))
        + QStringLiteral("; its last output: ")
        + last.mid(last.size() - 8).join(QStringLiteral(" | "));
}

} // namespace xtest
