#include "sessionbus.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <utility>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tk {

namespace {

using Clock = std::chrono::steady_clock;

// A bus that works answers its greeting in a millisecond or two, and a few
// tens on a loaded machine; one that accepts and never answers costs the
// start-up this much, once.
constexpr auto ProbeBudget = std::chrono::milliseconds(200);

// One unix socket address of a bus: a path or an abstract name.
struct SocketAddress {
    QByteArray name;
    bool abstract = false;
};

// What a greeting found at a socket.
enum class Greeting {
    Joined,   // the user's own bus, which took this client
    Absent,   // nothing listens there
    Foreign,  // another user listens there: nothing was sent
    Silent,   // the user's, but no bus answered in time, or not as a bus does
};

// The first bus refused as another user's or as silent, for the one line
// that says so.
QString refusal;

// D-Bus address values escape any byte outside this set as %XX.
bool plainInAddress(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || (c != '\0' && std::strchr("-_/.\\*", c));
}

QByteArray escapeValue(const QByteArray& value)
{
    QByteArray out;
    for (char c : value) {
        if (plainInAddress(c))
            out += c;
        else
            out += '%' + QByteArray(1, c).toHex();
    }
    return out;
}

// The socket of one address ("unix:path=..." or "unix:abstract=...", with
// any other keys such as guid); nothing for a transport that cannot be
// tried within a bound (tcp's authentication, autolaunch:, unixexec: and
// the others, some of which start a process).
std::optional<SocketAddress> socketOf(const QByteArray& address)
{
    const qsizetype colon = address.indexOf(':');
    if (colon <= 0 || address.left(colon) != "unix")
        return std::nullopt;
    std::optional<SocketAddress> found;
    for (const QByteArray& pair : address.mid(colon + 1).split(',')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = pair.left(equals);
        if (key != "path" && key != "abstract")
            continue;
        if (found)
            return std::nullopt;  // two sockets in one address: not an address
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1));
        if (value.isEmpty() || value.contains('\0'))
            return std::nullopt;
        found = SocketAddress {value, key == "abstract"};
    }
    return found;
}

qint64 remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left.count() : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p {fd, events, 0};
        const int n = ::poll(&p, 1, int(remainingMs(deadline)));
        if (n > 0)
            return (p.revents & events) != 0;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const QByteArray& bytes, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads until buffer holds at least count bytes, or the deadline.
bool receiveAtLeast(int fd, QByteArray& buffer, qsizetype count, Clock::time_point deadline,
                    const char* until = nullptr)
{
    char chunk[512];
    while (buffer.size() < count && !(until && buffer.contains(until))) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            buffer.append(chunk, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
    return true;
}

void align(QByteArray& message, int boundary)
{
    while (message.size() % boundary)
        message += '\0';
}

void appendUint32(QByteArray& message, quint32 value)
{
    align(message, 4);
    message.append(reinterpret_cast<const char*>(&value), 4);  // native order, as flagged
}

// One header field of a method call: code, signature, string value.
void appendField(QByteArray& message, char code, char type, const char* value)
{
    align(message, 8);
    message += code;
    message += '\1';
    message += type;
    message += '\0';
    appendUint32(message, quint32(std::strlen(value)));
    message.append(value);
    message += '\0';
}

// org.freedesktop.DBus.Hello, the first call of every client of a bus.
QByteArray helloCall()
{
    QByteArray fields;
    fields.reserve(128);
    // Fields are laid out from offset 16 of the message, which is 8-aligned.
    appendField(fields, 1, 'o', "/org/freedesktop/DBus");
    appendField(fields, 6, 's', "org.freedesktop.DBus");
    appendField(fields, 2, 's', "org.freedesktop.DBus");
    appendField(fields, 3, 's', "Hello");
    QByteArray message;
    message += Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 'l' : 'B';
    message += '\1';  // a method call
    message += '\0';
    message += '\1';  // protocol version
    appendUint32(message, 0);  // no body
    appendUint32(message, 1);  // serial
    appendUint32(message, quint32(fields.size()));
    message += fields;
    align(message, 8);
    return message;
}

// Whether a bus of the user's listens at the socket and answers: the
// listening end belongs to this user (asked of the kernel before a byte is
// sent, since an abstract name can be bound by anyone once its bus has
// gone), it accepts this user (SASL EXTERNAL) and replies to Hello, all
// before the deadline. The connection is closed after; the D-Bus library
// makes its own.
Greeting greet(const SocketAddress& address, Clock::time_point deadline, uid_t* owner)
{
    sockaddr_un where {};
    where.sun_family = AF_UNIX;
    // A path ends in a NUL, an abstract name starts with one.
    if (address.name.size() >= qsizetype(sizeof where.sun_path))
        return Greeting::Absent;
    std::memcpy(where.sun_path + (address.abstract ? 1 : 0), address.name.constData(),
                size_t(address.name.size()));
    const socklen_t length
        = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(address.name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Greeting::Absent;
    Greeting found = Greeting::Absent;
    do {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
            // A listener whose queue is full makes a connect wait.
            if (errno != EAGAIN && errno != EINPROGRESS && errno != EINTR)
                break;
            found = Greeting::Silent;
            if (!waitFor(fd, POLLOUT, deadline))
                break;
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                found = Greeting::Absent;
                break;
            }
        }
        ucred peer {};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            *owner = peer.uid;
            found = Greeting::Foreign;
            break;
        }
        found = Greeting::Silent;
        const QByteArray uid = QByteArray::number(qulonglong(::getuid()));
        if (!sendAll(fd, QByteArray(1, '\0') + "AUTH EXTERNAL " + uid.toHex() + "\r\n", deadline))
            break;
        QByteArray reply;
        if (!receiveAtLeast(fd, reply, 1 << 12, deadline, "\r\n") || !reply.startsWith("OK "))
            break;
        if (!sendAll(fd, "BEGIN\r\n" + helloCall(), deadline))
            break;
        reply = reply.mid(reply.indexOf("\r\n") + 2);
        // The fixed part of the reply's header: byte order, type, flags,
        // version. A method return (2) is a bus that took this client.
        if (!receiveAtLeast(fd, reply, 16, deadline))
            break;
        if ((reply[0] == 'l' || reply[0] == 'B') && reply[1] == '\2')
            found = Greeting::Joined;
    } while (false);
    ::close(fd);
    return found;
}

QString addressText(const QByteArray& address)
{
    // Another user's name for a socket, bounded for the line.
    QByteArray shown = address.left(200);
    for (char& c : shown) {
        if (c < 0x20 || c == 0x7F)
            c = '?';
    }
    return QString::fromLocal8Bit(shown) + (address.size() > shown.size() ? QStringLiteral("...") : QString());
}

// Whether the bus at one address is the user's and answers; a refusal is
// kept for the line.
bool usable(const QByteArray& address, const char* source, Clock::time_point deadline)
{
    const std::optional<SocketAddress> socket = socketOf(address);
    if (!socket)
        return false;
    uid_t owner = 0;
    const Greeting greeting = greet(*socket, deadline, &owner);
    if (refusal.isEmpty() && greeting == Greeting::Foreign) {
        refusal = QStringLiteral("%1 names a bus of another user's (uid %2) at %3: not joined")
                      .arg(QLatin1String(source))
                      .arg(owner)
                      .arg(addressText(address));
    } else if (refusal.isEmpty() && greeting == Greeting::Silent) {
        refusal = QStringLiteral("%1 names a bus that does not answer at %2: not joined")
                      .arg(QLatin1String(source), addressText(address));
    }
    return greeting == Greeting::Joined;
}

// $XDG_RUNTIME_DIR/bus as an address, when the directory and the socket are
// the user's own: a place no other user can have made.
std::optional<QByteArray> runtimeDirectoryBus()
{
    const QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !dir.startsWith('/'))
        return std::nullopt;
    struct stat info {};
    if (::stat(dir.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 07777) != 0700)
        return std::nullopt;
    const QByteArray socket = dir + "/bus";
    if (::lstat(socket.constData(), &info) != 0 || !S_ISSOCK(info.st_mode)
        || info.st_uid != ::getuid())
        return std::nullopt;
    return "unix:path=" + escapeValue(socket);
}

// Points the variable at the first of its addresses whose bus answers, or
// at one that fails at once when none does; its value stays as it is when
// that is its first address.
void keepAnswering(const char* variable, QList<QByteArray> addresses, bool named,
                   Clock::time_point deadline)
{
    const char* source = named ? variable : "XDG_RUNTIME_DIR";
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (!usable(addresses[i], source, deadline))
            continue;
        // The library tries the addresses in order: one before this that
        // accepts and never answers would hold it.
        if (!named || i > 0)
            qputenv(variable, addresses[i]);
        return;
    }
    qputenv(variable, NoSessionBus);
}

}  // namespace

QString chooseSessionBus()
{
    const Clock::time_point deadline = Clock::now() + ProbeBudget;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        keepAnswering("DBUS_SESSION_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS").split(';'),
                      true, deadline);
    } else {
        const std::optional<QByteArray> own = runtimeDirectoryBus();
        keepAnswering("DBUS_SESSION_BUS_ADDRESS", own ? QList<QByteArray> {*own} : QList<QByteArray> {},
                      false, deadline);
    }
    // The accessibility bus named outright, which Qt joins with no bound
    // either; without it Qt asks the session bus for it.
    if (!qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS")) {
        keepAnswering("AT_SPI_BUS_ADDRESS", qgetenv("AT_SPI_BUS_ADDRESS").split(';'), true, deadline);
        if (qgetenv("AT_SPI_BUS_ADDRESS") == NoSessionBus)
            qunsetenv("AT_SPI_BUS_ADDRESS");
    }
    return std::exchange(refusal, QString());
}

bool accessibilityBusUsable(const QByteArray& address, QString* refused)
{
    // The first address is the one the D-Bus library takes when anything
    // listens there.
    const Clock::time_point deadline = Clock::now() + ProbeBudget;
    const bool ok = usable(address.split(';').value(0), "the display's AT_SPI_BUS", deadline);
    *refused = std::exchange(refusal, QString());
    return ok;
}

}  // namespace tk
