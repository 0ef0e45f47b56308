/*
 * Brings up private session and accessibility buses for an X test session, then the programs that
 * use them. AccessibilityBus::start() has to succeed first, since the client and the screen reader
 * take their environment, and with it the bus address, from that object. Each program is held by a
 * GroupProcess, which signals the program's whole process group when it stops. The client is
 * driven by one line of text out and one line of JSON back, while the screen reader is followed
 * through its debug log, read afresh at each look.
 */
#include "a11ysession.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

namespace xtest {

namespace {

constexpr int StartTimeoutMs = 15000;

// Where Debian's at-spi2-core puts the launcher.
QString launcherPath()
{
    // The first folder that has the launcher wins; none gives an empty path, which start() reports
    // as a missing package.
    for (const char* dir : {"/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/at-spi2"}) {
        const QString path = QString::fromLatin1(dir) + QLatin1String("/at-spi-bus-launcher");
        if (QFile::exists(path))
            return path;
    }
    return {};
}

// The first line a process prints, once it is ready; empty if none came.
QByteArray firstLine(QProcess& process)
{
    QByteArray out;
    QDeadlineTimer deadline(StartTimeoutMs);
    // Waits in slices of 100 ms, so that a process that ends early is noticed long before the 15
    // seconds are up. What came in the same read after the line break is dropped, so this suits a
    // process that prints one line and then waits.
    while (!out.contains('\n') && !deadline.hasExpired()
           && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    return out.contains('\n') ? out.left(out.indexOf('\n')).trimmed() : QByteArray();
}

// Numbers the names of D-Bus connections. Qt hands back the existing connection when a name is
// used again, so start() and connection() both count on from here, across all objects in the
// process.
int connections = 0;

}  // namespace

GroupProcess::GroupProcess() : process_(std::make_unique<QProcess>()) {}

GroupProcess::~GroupProcess()
{
    stop();
}

bool GroupProcess::start(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment)
{
    // A group of its own, so that what it starts goes with it.
    process_->setChildProcessModifier([] { ::setsid(); });
    process_->setProcessEnvironment(environment);
    process_->start(program, arguments);
    return process_->waitForStarted(StartTimeoutMs);
}

void GroupProcess::stop()
{
    // With no process the id would be 0, and a kill() of group 0 signals the test's own group.
    if (process_->state() == QProcess::NotRunning)
        return;
    // The setsid() in start() made the child the leader of its group, so its process id is the
    // group's id as well, and the negated id reaches all who stayed in the group.
    const pid_t group = pid_t(process_->processId());
    ::kill(-group, SIGTERM);
    // Five seconds to end in good order before the group is killed outright.
    if (!process_->waitForFinished(5000)) {
        ::kill(-group, SIGKILL);
        process_->waitForFinished(5000);
    }
    // Whatever of the group outlived its leader.
    ::kill(-group, SIGKILL);
}

AccessibilityBus::AccessibilityBus(XSession& x) : x_(x) {}

AccessibilityBus::~AccessibilityBus()
{
    // The test's connection goes before the buses do, and the launcher before the session bus it
    // is a client of.
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
    launcher_.stop();
    session_.stop();
}

QProcessEnvironment AccessibilityBus::environment() const
{
    // Built on the test's own environment, with the folders, the display and the bus turned to the
    // private session, so that programs neither read nor change the settings of whoever runs the
    // tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = x_.home();
    env.insert(QStringLiteral("DISPLAY"), x_.display());
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QLatin1String("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QLatin1String("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QLatin1String("/.cache"));
    // GSettings then keeps its values within each process and writes none to disk.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    // Empty until the session bus has printed its address, which is why start() builds the
    // environment a second time for the launcher.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionAddress_);
    // Any of these would lead a program back to the desktop the tests were started from.
    // XAUTHORITY is set again below only if the X session has a file of its own.
    for (const char* name : {"WAYLAND_DISPLAY", "SESSION_MANAGER", "AT_SPI_BUS_ADDRESS",
                             "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    if (!x_.authority().isEmpty())
        env.insert(QStringLiteral("XAUTHORITY"), x_.authority());
    return env;
}

QStringList AccessibilityBus::programEnvironment() const
{
    // Of use only after start() has succeeded; before that the address is empty.
    return {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + sessionAddress_};
}

bool AccessibilityBus::start(QString* why, bool* missing)
{
    *missing = true;
    // Both programs are looked for before anything is started, so that a return with *missing set
    // leaves no process behind.
    const QString launcher = launcherPath();
    if (launcher.isEmpty()) {
        *why = QStringLiteral("at-spi-bus-launcher is missing (scripts/deps.sh test installs "
                              "at-spi2-core)");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        *why = QStringLiteral("dbus-daemon is missing");
        return false;
    }
    *missing = false;
    QProcessEnvironment env = environment();
    session_.process().setStandardErrorFile(QProcess::nullDevice());
    if (!session_.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")},
                        env)) {
        *why = QStringLiteral("the session bus did not start");
        return false;
    }
    // The daemon prints its address on standard output, as asked by --print-address=1. The line
    // serves both as the address and as the sign that the bus is up.
    sessionAddress_ = QString::fromLatin1(firstLine(session_.process()));
    if (sessionAddress_.isEmpty()) {
        *why = QStringLiteral("the session bus printed no address");
        return false;
    }
    env = environment();
    // Both channels are kept together so that the launcher's own words can be quoted if the
    // accessibility bus does not come.
    launcher_.process().setProcessChannelMode(QProcess::MergedChannels);
    if (!launcher_.start(launcher, {QStringLiteral("--launch-immediately")}, env)) {
        *why = QStringLiteral("at-spi-bus-launcher did not start");
        return false;
    }
    // The launcher owns org.a11y.Bus on the session bus once the
    // accessibility bus is there.
    const QString session = QStringLiteral("a11ysession%1").arg(++connections);
    bool enabled = false;
    {
        // The block ends this handle's life before disconnectFromBus() below, as Qt keeps a
        // connection open while a QDBusConnection still refers to it.
        QDBusConnection bus = QDBusConnection::connectToBus(sessionAddress_, session);
        const QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        // The condition holds once a reply carries an address. An error reply, such as the one
        // given while nobody owns the name yet, leaves address_ empty. One call may block for up
        // to two seconds.
        x_.waitUntil([&] {
            const QDBusMessage reply = bus.call(ask, QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage)
                address_ = reply.arguments().value(0).toString();
            return !address_.isEmpty();
        }, StartTimeoutMs);
        // What a screen reader's session switches on.
        QDBusMessage set = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        // Properties.Set takes its value as a D-Bus variant, hence the QDBusVariant: a bare true
        // would go out as a boolean and the signature would be "ssb" instead of "ssv".
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
            << QVariant::fromValue(QDBusVariant(true));
        // Without an address the call is not made at all.
        enabled = !address_.isEmpty()
                  && bus.call(set, QDBus::Block, StartTimeoutMs).type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection::disconnectFromBus(session);
    // Looked at before enabled, which is false in this case too, so that the first cause is the
    // one reported.
    if (address_.isEmpty()) {
        *why = QStringLiteral("the accessibility bus did not come: %1")
                   .arg(QString::fromLocal8Bit(launcher_.process().readAll()));
        return false;
    }
    if (!enabled) {
        *why = QStringLiteral("accessibility could not be switched on");
        return false;
    }
    return true;
}

QDBusConnection AccessibilityBus::connection()
{
    // The first call opens the connection and later ones find it by its name, so callers share
    // one. It needs the address that start() obtained.
    if (connectionName_.isEmpty()) {
        connectionName_ = QStringLiteral("a11ytest%1").arg(++connections);
        return QDBusConnection::connectToBus(address_, connectionName_);
    }
    return QDBusConnection(connectionName_);
}

QString AccessibilityBus::nameOf(qint64 pid)
{
    QDBusConnection bus = connection();
    // A failed call gives an empty list, and so an empty answer.
    const QStringList names = bus.interface()->registeredServiceNames().value();
    for (const QString& n : names) {
        // Only unique names such as ":1.7" stand for a connection itself; well-known names are
        // passed over. If the process holds several connections, the first in the bus's list is
        // returned.
        if (n.startsWith(QLatin1Char(':')) && bus.interface()->servicePid(n).value() == pid)
            return n;
    }
    return {};
}

bool AtspiClient::start(const AccessibilityBus& bus, QString* why)
{
    QProcessEnvironment env = bus.environment();
    // Its answers are JSON, whatever the locale's encoding.
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    // Standard output carries the answers and has to stay free of anything else, so the client's
    // errors go straight to the test's own error output.
    process_.process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!process_.start(QStringLiteral(ATSPI_CLIENT), {}, env)) {
        *why = QStringLiteral("%1 did not start: %2")
                   .arg(QStringLiteral(ATSPI_CLIENT), process_.process().errorString());
        return false;
    }
    QJsonObject ready;
    // The client has to open with a JSON line whose "ready" is true. No line, or one that is not
    // JSON, parses to an empty object and fails the same check.
    QByteArray line = firstLine(process_.process());
    ready = QJsonDocument::fromJson(line).object();
    if (!ready.value(QLatin1String("ready")).toBool()) {
        *why = QStringLiteral("the accessibility client did not start (is python3-pyatspi "
                              "installed?): %1")
                   .arg(QString::fromUtf8(line));
        return false;
    }
    return true;
}

QJsonObject AtspiClient::ask(const QString& command)
{
    QProcess& p = process_.process();
    // write() only queues the line; the wait below is what sends it on to the client.
    p.write(command.toUtf8() + '\n');
    QDeadlineTimer deadline(StateTimeoutMs);
    while (!p.canReadLine() && !deadline.hasExpired() && p.state() != QProcess::NotRunning)
        p.waitForReadyRead(100);
    if (!p.canReadLine()) {
        // Shaped like a refusal from the client, so that callers need to look at "ok" alone.
        return {{QStringLiteral("ok"), false},
                {QStringLiteral("error"), QStringLiteral("no answer to \"%1\"").arg(command)}};
    }
    // A line that is not a JSON object comes back as an empty one, whose "ok" reads as false.
    return QJsonDocument::fromJson(p.readLine()).object();
}

bool AtspiClient::askUntil(const QString& command,
                           const std::function<bool(const QJsonObject&)>& answer,
                           QJsonObject* last)
{
    QJsonObject got;
    QDeadlineTimer deadline(StateTimeoutMs);
    // Asks at least once. The deadline is looked at only between questions, and ask() has a time
    // limit of its own, so the whole may take up to about twice StateTimeoutMs. The predicate sees
    // only answers that are "ok".
    do {
        got = ask(command);
        if (got.value(QLatin1String("ok")).toBool() && answer(got)) {
            if (last)
                *last = got;
            return true;
        }
        // Lets the test's own event loop run between questions.
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    // On failure the caller gets the latest answer, for its message.
    if (last)
        *last = got;
    return false;
}

ScreenReader::~ScreenReader()
{
    // Orca goes first, as it is a client of the speech server.
    orca_.stop();
    speech_.stop();
}

bool ScreenReader::start(const AccessibilityBus& bus, const QString& home, QString* why,
                         bool* missing)
{
    *missing = true;
    // Both have to be there before either is started; the first one lacking is named.
    for (const char* program : {"orca", "speech-dispatcher"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            *why = QStringLiteral("%1 is missing (scripts/deps.sh test installs it)")
                       .arg(QString::fromLatin1(program));
            return false;
        }
    }
    *missing = false;
    QProcessEnvironment env = bus.environment();
    // A speech server of its own that speaks with no voice, where the
    // speech library looks for it. Its module opens an audio device all the
    // same: libao's opens where there is no sound card.
    const QString config = home + QLatin1String("/speech-dispatcher");
    QDir().mkpath(config);
    QFile conf(config + QLatin1String("/speechd.conf"));
    if (!conf.open(QIODevice::WriteOnly)
        || conf.write("AddModule \"dummy\" \"sd_dummy\" \"\"\nDefaultModule dummy\n"
                      "AudioOutputMethod \"libao\"\n")
               < 0) {
        *why = QStringLiteral("cannot write %1").arg(conf.fileName());
        return false;
    }
    // Closing writes out what is still buffered, before the server reads the file.
    conf.close();
    // The speech library looks in speech-dispatcher/ under XDG_RUNTIME_DIR, which the bus's
    // environment sets to the X session's home, so home has to be that same folder.
    const QString socket = home + QLatin1String("/speech-dispatcher/speechd.sock");
    speech_.process().setStandardOutputFile(QProcess::nullDevice());
    speech_.process().setStandardErrorFile(QProcess::nullDevice());
    // --run-single keeps the server in the foreground, where stop() can find it, and a timeout of
    // 0 keeps it from leaving while it has no client.
    if (!speech_.start(QStringLiteral("speech-dispatcher"),
                       {QStringLiteral("--run-single"), QStringLiteral("--timeout"),
                        QStringLiteral("0"), QStringLiteral("--communication-method"),
                        QStringLiteral("unix_socket"), QStringLiteral("--socket-path"), socket,
                        QStringLiteral("--config-dir"), config},
                       env)) {
        *why = QStringLiteral("speech-dispatcher did not start");
        return false;
    }
    // A started process is not yet a listening one; the socket's file shows that Orca will find
    // the server.
    if (!QTest::qWaitFor([&] { return QFile::exists(socket); }, StartTimeoutMs)) {
        *why = QStringLiteral("speech-dispatcher made no socket at %1").arg(socket);
        return false;
    }
    // Set before Orca starts, because waitToSay() below reads this file through said().
    log_ = home + QLatin1String("/orca-debug.log");
    orca_.process().setProcessChannelMode(QProcess::MergedChannels);
    if (!orca_.start(QStringLiteral(ORCA_RUN), {log_}, env)) {
        *why = QStringLiteral("orca did not start");
        return false;
    }
    // Ready once it has greeted.
    if (!waitToSay(QStringLiteral("Screen reader on"), 0, StartTimeoutMs * 2)) {
        *why = QStringLiteral("orca did not start: %1")
                   .arg(QString::fromLocal8Bit(orca_.process().readAll().right(2000)));
        return false;
    }
    return true;
}

QStringList ScreenReader::said()
{
    // The whole log is read at each call, and a log not there yet counts as nothing said. As the
    // log grows at its end, a position in this list stays good in later calls.
    QStringList lines;
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // "SPEECH OUTPUT: 'words'" and what voice said them, {...} or [{...}].
    static const QRegularExpression spoken(QStringLiteral("SPEECH OUTPUT: '(.*)'\\s*[[{]"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // The match is greedy up to the last quote followed by a bracket, so quotes within the
        // words survive: 'Don't save' {...} gives Don't save.
        const QRegularExpressionMatch match = spoken.match(line);
        if (match.hasMatch())
            lines << match.captured(1).trimmed();
    }
    return lines;
}

bool ScreenReader::waitToSay(const QString& words, int after, int ms)
{
    // The pattern may match anywhere in a line. Take said().size() before an action and pass it as
    // after: with 3, the search begins at the fourth thing said, and earlier speech cannot satisfy
    // it.
    const QRegularExpression pattern(words, QRegularExpression::CaseInsensitiveOption);
    return QTest::qWaitFor(
        [&] {
            const QStringList lines = said();
            for (qsizetype i = after; i < lines.size(); ++i) {
                if (pattern.match(lines[i]).hasMatch())
                    return true;
            }
            return false;
        },
        ms);
}

}  // namespace xtest
