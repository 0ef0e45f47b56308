/*
 * Plays pointer and key input into mutter through its remote desktop interface on D-Bus. start()
 * builds a chain in which each step uses the one before: a session, its id, a screen cast session
 * tied to that id, a monitor stream, and last the session's Start. The input methods need
 * session_, and moveTo() also stream_, so they belong after a start() that returned true. Refusals
 * after that do not stop the caller; notify() records the first in error_.
 */
#include "mutterremotedesktop.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>

namespace xtest {

namespace {

const QString Service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString CastService = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString SessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
constexpr int LeftButton = 0x110;  // BTN_LEFT, as mutter takes a button
constexpr int StartTimeoutMs = 15000;

QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(arguments);
    // A blocking call does not run the event loop, so a signal that arrives meanwhile reaches its
    // slot only when events are processed later.
    return bus.call(m, QDBus::Block, StartTimeoutMs);
}

QString failure(const QDBusMessage& reply)
{
    // An empty string stands for success, which is what callers test; an error reply gives at
    // least its name and the colon.
    return reply.type() == QDBusMessage::ErrorMessage
               ? reply.errorName() + QStringLiteral(": ") + reply.errorMessage()
               : QString();
}

}  // namespace

MutterRemoteDesktop::MutterRemoteDesktop(const QString& busAddress)
    : name_(QStringLiteral("lane-test-remote-desktop-%1").arg(quintptr(this))),
      bus_(QDBusConnection::connectToBus(busAddress, name_))
{
}

MutterRemoteDesktop::~MutterRemoteDesktop()
{
    // session_ is filled as soon as the session exists, so one whose start() failed at a later
    // step is stopped too. This needs the connection, hence the order.
    if (!session_.isEmpty())
        call(bus_, Service, session_, SessionInterface, QStringLiteral("Stop"), {});
    QDBusConnection::disconnectFromBus(name_);
}

bool MutterRemoteDesktop::start(QString* why)
{
    if (!bus_.isConnected()) {
        *why = QStringLiteral("the session bus refused a connection for mutter's remote desktop");
        return false;
    }
    QDBusMessage reply = call(bus_, Service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                              Service, QStringLiteral("CreateSession"), {});
    if (!failure(reply).isEmpty()) {
        *why = QStringLiteral("mutter made no remote desktop session: ") + failure(reply);
        return false;
    }
    session_ = reply.arguments().value(0).value<QDBusObjectPath>().path();
    reply = call(bus_, Service, session_, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {SessionInterface, QStringLiteral("SessionId")});
    // Properties.Get wraps the value in a D-Bus variant, so it is unwrapped twice: from the
    // argument, then from the variant.
    const QString id = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    // Absolute motion is measured against a stream of the same session.
    reply = call(bus_, CastService, QStringLiteral("/org/gnome/Mutter/ScreenCast"), CastService,
                 QStringLiteral("CreateSession"),
                 {QVariantMap{{QStringLiteral("remote-desktop-session-id"), id}}});
    if (!failure(reply).isEmpty()) {
        *why = QStringLiteral("mutter made no screen cast session: ") + failure(reply);
        return false;
    }
    const QString cast = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // The monitor by an empty connector: the primary one, the only one here.
    // No cursor in the picture: a person's eye skips it, a test's cannot.
    reply = call(bus_, CastService, cast, CastService + QStringLiteral(".Session"),
                 QStringLiteral("RecordMonitor"),
                 {QString(), QVariantMap{{QStringLiteral("cursor-mode"), QVariant::fromValue(0u)}}});
    if (!failure(reply).isEmpty()) {
        *why = QStringLiteral("mutter records no monitor: ") + failure(reply);
        return false;
    }
    // The stream's path has two uses: the signal subscription just below, and naming the stream
    // that moveTo() measures its coordinates against.
    stream_ = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // The D-Bus library's one form of a signal connection names the slot.
    bus_.connect(CastService, stream_, CastService + QStringLiteral(".Stream"),
                 QStringLiteral("PipeWireStreamAdded"), this, SLOT(streamAdded(uint)));
    // The signal is connected before Start, as the stream may be announced before Start's reply is
    // read; connected afterwards, the slot could miss it and the wait below would run out.
    reply = call(bus_, Service, session_, SessionInterface, QStringLiteral("Start"), {});
    if (!failure(reply).isEmpty()) {
        // Without a PipeWire daemon mutter cannot start the stream.
        *why = QStringLiteral("mutter's remote desktop session did not start: ") + failure(reply);
        return false;
    }
    // streamAdded() runs only from the event loop, so this wait has to process events itself. It
    // does so in turns of at most 20 ms until node_ is non-zero or 15 seconds have passed.
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!node_ && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!node_) {
        *why = QStringLiteral("mutter's screen cast offered no PipeWire stream");
        return false;
    }
    return true;
}

void MutterRemoteDesktop::streamAdded(uint node)
{
    node_ = node;
}

bool MutterRemoteDesktop::notify(const char* method, const QVariantList& arguments)
{
    const QDBusMessage reply = call(bus_, Service, session_, SessionInterface,
                                    QString::fromLatin1(method), arguments);
    const QString failed = failure(reply);
    if (failed.isEmpty())
        return true;
    // Only the first refusal is kept and logged; later ones just return false, so a session that
    // has broken down does not fill the log.
    if (error_.isEmpty()) {
        error_ = failed;
        qWarning("mutter refused %s: %s", method, qPrintable(failed));
    }
    return false;
}

void MutterRemoteDesktop::moveTo(QPoint onScreen)
{
    // D-Bus arguments take their type from the C++ value, so the integer coordinates are turned
    // into doubles for this method.
    notify("NotifyPointerMotionAbsolute",
           {stream_, double(onScreen.x()), double(onScreen.y())});
}

void MutterRemoteDesktop::button(bool pressed)
{
    notify("NotifyPointerButton", {LeftButton, pressed});
}

void MutterRemoteDesktop::clicks(int count)
{
    // One connection's calls are handled in the order sent: all but the
    // last go out without waiting for their replies, the last waits.
    for (int i = 0; i < 2 * count - 1; ++i) {
        QDBusMessage m = QDBusMessage::createMethodCall(Service, session_, SessionInterface,
                                                        QStringLiteral("NotifyPointerButton"));
        // Even turns press and odd ones release. With a count of 2 the loop sends press, release,
        // press, and the last release follows through button(), whose reply is waited for.
        m.setArguments({LeftButton, i % 2 == 0});
        bus_.send(m);
    }
    // With a count of 0 the loop sends nothing, and this check keeps out a release that no press
    // came before.
    if (count > 0)
        button(false);
}

void MutterRemoteDesktop::key(quint32 code, bool pressed)
{
    // fromValue keeps the code an unsigned 32-bit argument on the bus.
    notify("NotifyKeyboardKeycode", {QVariant::fromValue(code), pressed});
}

}  // namespace xtest
