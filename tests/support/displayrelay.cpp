/*
 * Stands between X clients and an X server: it listens under a display number of its own and opens
 * one server connection for each client it takes in. A single thread polls all sockets and copies
 * bytes and descriptors both ways, each direction ending on its own. The list of pairs belongs to
 * that thread until it is joined. Other threads only set a flag and then write a byte to the wake
 * pipe, in that order, so that the woken thread sees the flag.
 */
#include "displayrelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace xtest {

namespace {

// An abstract socket's address (the name after a leading NUL), which is
// where an X client on Linux looks first for display N.
socklen_t abstractAddress(sockaddr_un* address, const QByteArray& name)
{
    // Clearing the address also supplies the leading NUL. The length returned counts the name
    // alone, because every byte counts in an abstract name: "/tmp/.X11-unix/X9500" has 20
    // characters, so the length is 2 + 1 + 20 = 23. The name has to fit in sun_path after that
    // NUL.
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path + 1, name.constData(), size_t(name.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int connectToServer(const QString& display)
{
    // Takes a bare ":N", so ":7" gives X7. The socket file is tried first, then the abstract name
    // of the same spelling.
    const QByteArray path = "/tmp/.X11-unix/X" + display.mid(1).toLatin1();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    const socklen_t length = abstractAddress(&address, path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// What one side wrote, passed on to the other with the descriptors it
// carried (shared memory is handed over as one); false at the end or on
// a failure. The relay's own sockets block.
bool passOn(int from, int to)
{
    char data[65536];
    // Holds up to 16 descriptors in one message, aligned as cmsghdr needs.
    alignas(cmsghdr) char control[CMSG_SPACE(16 * sizeof(int))];
    iovec piece {data, sizeof data};
    msghdr message {};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // The header's share is taken off the length: two descriptors leave 8 bytes, and 8 / 4
            // gives 2.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const auto* given = reinterpret_cast<const int*>(CMSG_DATA(c));
            fds.insert(fds.end(), given, given + count);
        }
    }
    bool sent = true;
    const char* at = data;
    // A send may take only part of the data, so the rest goes round again. An interrupted send is
    // repeated with its descriptors still in hand.
    while (sent && n > 0) {
        iovec out {const_cast<char*>(at), size_t(n)};
        msghdr reply {};
        reply.msg_iov = &out;
        reply.msg_iovlen = 1;
        alignas(cmsghdr) char outControl[CMSG_SPACE(16 * sizeof(int))];
        if (!fds.empty()) {  // with the first bytes, as they came
            reply.msg_control = outControl;
            reply.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
            cmsghdr* c = CMSG_FIRSTHDR(&reply);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
            std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
        }
        // MSG_NOSIGNAL turns a peer that has gone into an error return; SIGPIPE would by default
        // end the whole test process.
        const ssize_t written = ::sendmsg(to, &reply, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        sent = written > 0;
        // The message carries duplicates, so the relay's own copies are closed whether or not it
        // went out. Clearing the list keeps them from going again with the remaining bytes.
        for (int fd : fds)
            ::close(fd);
        fds.clear();
        at += written;
        n -= written;
    }
    for (int fd : fds)
        ::close(fd);
    return sent;
}

}  // namespace

DisplayRelay::DisplayRelay(QString serverDisplay) : serverDisplay_(std::move(serverDisplay)) {}

DisplayRelay::~DisplayRelay()
{
    // The thread exists only if start() got that far. It is joined before any socket is closed,
    // because it uses the pairs and the pipe without a lock.
    if (thread_.joinable()) {
        ending_ = true;
        [[maybe_unused]] auto n = ::write(wake_[1], "e", 1);
        thread_.join();
    }
    for (const Pair& p : pairs_) {
        ::close(p.client);
        ::close(p.server);
    }
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool DisplayRelay::start(QString* why)
{
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        *why = QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A display number no server here has taken: its abstract name is free.
    for (int n = 9500; n < 9600 && display_.isEmpty(); ++n) {
        sockaddr_un address;
        const socklen_t length = abstractAddress(&address, "/tmp/.X11-unix/X" + QByteArray::number(n));
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0)
            display_ = QStringLiteral(":%1").arg(n);
    }
    if (display_.isEmpty() || ::listen(listener_, 8) != 0) {
        *why = QStringLiteral("no display number free for the relay");
        return false;
    }
    // Started last, once everything the thread reads is in place. The socket already listens, so a
    // client may connect as soon as start() returns.
    thread_ = std::thread([this] { run(); });
    return true;
}

void DisplayRelay::stopTakingRequests()
{
    // Returns without waiting for the thread to act on it.
    refusing_ = true;
    [[maybe_unused]] auto n = ::write(wake_[1], "s", 1);
}

void DisplayRelay::accept()
{
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // A client is taken on only with a server connection to match; otherwise it is closed at once
    // and sees the display hang up.
    const int server = connectToServer(serverDisplay_);
    if (server < 0) {
        ::close(client);
        return;
    }
    pairs_.push_back({client, server});
}

void DisplayRelay::run()
{
    while (!ending_) {
        // Looked at on each pass, so a client accepted after the call is cut off too. Clearing
        // taking keeps the shutdown from being repeated.
        if (refusing_) {
            // From now on the client's writes fail (EPIPE); what the server
            // sends still comes through.
            for (Pair& p : pairs_) {
                if (p.taking)
                    ::shutdown(p.client, SHUT_RD);
                p.taking = false;
            }
        }
        // Slots 0 and 1 are the wake pipe and the listener; pair k has its server at 2k + 2 and
        // its client at 2k + 3. A direction that has ended puts in -1, which poll() ignores, so
        // the layout holds.
        std::vector<pollfd> fds {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Pair& p : pairs_) {
            fds.push_back({p.serving ? p.server : -1, POLLIN, 0});
            fds.push_back({p.taking ? p.client : -1, POLLIN, 0});
        }
        // After an interruption all revents are zero, and the pass does nothing.
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents) {
            char c;
            [[maybe_unused]] auto n = ::read(wake_[0], &c, 1);
            // Back to the top, so that the flags are acted on before more data is passed.
            continue;
        }
        if (fds[1].revents & POLLIN)
            accept();
        // accept() may just have added a pair that has no slots in fds yet. With one old pair fds
        // has 4 entries: i = 0 is handled, and i = 2 stops at 4 < 4, leaving the new pair to the
        // next poll.
        for (size_t i = 0; i + 2 < fds.size() && i / 2 < pairs_.size(); i += 2) {
            Pair& p = pairs_[i / 2];
            // Any event counts, a hang-up included, so that passOn() reads what is left and then
            // meets the end. That end is handed on by closing just the writing half, and the other
            // direction carries on.
            if (p.serving && fds[i + 2].revents) {
                if (!passOn(p.server, p.client)) {
                    ::shutdown(p.client, SHUT_WR);
                    p.serving = false;
                }
            }
            if (p.taking && fds[i + 3].revents) {
                if (!passOn(p.client, p.server)) {
                    ::shutdown(p.server, SHUT_WR);
                    p.taking = false;
                }
            }
        }
    }
}

}  // namespace xtest
