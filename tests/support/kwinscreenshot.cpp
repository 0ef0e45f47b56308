/*
 * Asks KWin over D-Bus for a picture of the workspace and reads its pixels from a pipe whose write
 * end travels with the call. The reply carries size, stride and format, the pipe the bytes, and
 * capture() needs both to build an image. start() and grab() both rest on capture(), where a null
 * image means failure and the string passed in says why.
 */
#include "kwinscreenshot.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace xtest {

namespace {

const QString Service = QStringLiteral("org.kde.KWin");
const QString Path = QStringLiteral("/org/kde/KWin/ScreenShot2");
const QString Interface = QStringLiteral("org.kde.KWin.ScreenShot2");
constexpr int CallTimeoutMs = 30000;

// How KWin composites ("gl2", "qpainter", "none"), for a reason.
QString compositingType(QDBusConnection& bus)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        Service, QStringLiteral("/Compositor"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    m.setArguments({QStringLiteral("org.kde.kwin.Compositing"), QStringLiteral("compositingType")});
    const QDBusMessage reply = bus.call(m, QDBus::Block, CallTimeoutMs);
    // An error reply holds no QDBusVariant, so a failed call comes out as an empty string.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
}

}  // namespace

// Qt keeps connections by name and would hand back an existing one for a name it knows. The
// object's address in the name gives each living object its own, which the destructor can close
// without touching another's.
KWinScreenShot::KWinScreenShot(const QString& busAddress)
    : name_(QStringLiteral("lane-test-screenshot-%1").arg(quintptr(this))),
      bus_(QDBusConnection::connectToBus(busAddress, name_))
{
}

KWinScreenShot::~KWinScreenShot()
{
    QDBusConnection::disconnectFromBus(name_);
}

bool KWinScreenShot::start(QString* why)
{
    return !capture(why).isNull();
}

QImage KWinScreenShot::grab()
{
    QString why;
    const QImage image = capture(&why);
    if (image.isNull())
        qWarning("KWin gave no screenshot: %s", qPrintable(why));
    return image;
}

QImage KWinScreenShot::capture(QString* why)
{
    int fds[2];
    // Close-on-exec keeps both ends out of programs this process starts; a write end inherited
    // there would hold the pipe open and the read loop below would not see its end.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *why = QStringLiteral("no pipe");
        return {};
    }
    QDBusMessage m = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                    QStringLiteral("CaptureWorkspace"));
    // The picture as the screen has it: no cursor, one pixel a pixel.
    m.setArguments({QVariantMap{{QStringLiteral("include-cursor"), false},
                                {QStringLiteral("native-resolution"), true}},
                    QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))});
    ::close(fds[1]);
    // Our own write end could be closed before the call because QDBusUnixFileDescriptor duplicates
    // the descriptor it is given.
    const QDBusMessage reply = bus_.call(m, QDBus::Block, CallTimeoutMs);
    // The message holds a copy of the pipe's write end: the pipe ends only
    // once KWin's and that one are closed.
    m = QDBusMessage();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        ::close(fds[0]);
        *why = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
            *why += QStringLiteral(" (KWin's screenshot effect is not loaded; it composites with %1)")
                        .arg(compositingType(bus_));
        return {};
    }
    // The reply first, then the pixels on the pipe until KWin closes it.
    QByteArray data;
    char chunk[65536];
    // One deadline spans the whole transfer: each poll waits only for what is left of it, so many
    // small chunks do not stretch the limit.
    QDeadlineTimer deadline(CallTimeoutMs);
    while (true) {
        pollfd readable{fds[0], POLLIN, 0};
        if (::poll(&readable, 1, int(deadline.remainingTime())) == 0) {
            ::close(fds[0]);
            *why = QStringLiteral("KWin's screenshot did not end its pipe in %1 ms (%2 bytes by then)")
                       .arg(CallTimeoutMs)
                       .arg(data.size());
            return {};
        }
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the pipe, the normal way out. A read error leaves the loop too, and
        // the size check below then judges what had arrived.
        if (n <= 0)
            break;
        data.append(chunk, n);
    }
    ::close(fds[0]);
    // The a{sv} of the reply comes as a D-Bus argument to take apart.
    const QVariant first = reply.arguments().value(0);
    const QVariantMap results = first.canConvert<QDBusArgument>()
                                    ? qdbus_cast<QVariantMap>(first.value<QDBusArgument>())
                                    : first.toMap();
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    // QImage reads stride * height bytes from the buffer without knowing its length, so the sizes
    // are checked first. A 1920 by 1080 picture needs a stride of at least 7680 and, with that
    // stride, 8294400 bytes. The cast to qsizetype keeps the product from being worked out in int.
    if (results.value(QStringLiteral("type")).toString() != QLatin1String("raw") || width <= 0
        || height <= 0 || stride < width * 4 || data.size() < qsizetype(stride) * height) {
        *why = QStringLiteral("KWin's screenshot came in a form not understood (%1 bytes)")
                   .arg(data.size());
        return {};
    }
    // A copy: the pixels are the local buffer's.
    return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, stride, format)
        .convertToFormat(QImage::Format_RGB32)
        .copy();
}

}  // namespace xtest
