// Qt's X platform reads what any client of the display can write, and
// trusts it: the root's resource database is read whole twice, by Xlib as
// it opens the display (asking for 400 MB at once) and by Qt 32 kB a
// request, and so is the settings manager's XSETTINGS, with the server
// grabbed (a 256 MB database cost 837 MB and 3.8 s before the first
// window); the accessibility bus the root's AT_SPI_BUS names is joined
// outright, whoever listens there. And libxcb writes the server's reason
// for refusing a connection straight to stderr, before Qt's own line.
//
// The program defines the few libxcb functions concerned and exports them
// (toolkit/CMakeLists.txt): the dynamic linker binds the calls of Qt's
// plugin and of Xlib to them, ahead of libxcb's, and each calls libxcb's
// own in turn. They bound every property read to MostPropertyBytes
// (Xlib's requests are read as they pass to the server, which is how Xlib
// sends them), read the root's AT_SPI_BUS as empty unless the check lets
// Qt join its bus, and keep the server's reason for the program's one
// line.
#include "xcbguard.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace tk::x11 {

namespace {

template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using GetProperty = xcb_get_property_cookie_t (*)(xcb_connection_t*, uint8_t, xcb_window_t,
                                                  xcb_atom_t, xcb_atom_t, uint32_t, uint32_t);
using GetPropertyReply = xcb_get_property_reply_t* (*)(xcb_connection_t*,
                                                       xcb_get_property_cookie_t,
                                                       xcb_generic_error_t**);
using Connect = xcb_connection_t* (*)(const char*, int*);
using Writev = int (*)(xcb_connection_t*, struct iovec*, int, uint64_t);

constexpr uint32_t MostWords = MostPropertyBytes / 4;

// What a reply is to be made of, by its request's sequence number.
enum class Mark : uint8_t { None, Truncated, AccessibilityBus };

struct Marked {
    const xcb_connection_t* connection = nullptr;
    unsigned int sequence = 0;
    Mark mark = Mark::None;
};

struct Guard {
    std::mutex lock;
    // Replies not yet collected; a request whose reply is never asked for
    // is pushed out by later ones.
    std::array<Marked, 32> marked {};
    size_t next = 0;
    const xcb_connection_t* atomsOf = nullptr;
    xcb_atom_t atSpiBus = XCB_ATOM_NONE;
    bool (*check)(const QByteArray&) = nullptr;
    QByteArray checkedAddress;
    bool checkedVerdict = false;
    QString refusal;
};

Guard& guard()
{
    static Guard g;
    return g;
}

bool isRoot(xcb_connection_t* c, xcb_window_t window)
{
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        if (it.data->root == window)
            return true;
    }
    return false;
}

// AT_SPI_BUS on this connection, interned once.
xcb_atom_t atSpiBus(xcb_connection_t* c)
{
    Guard& g = guard();
    {
        std::lock_guard<std::mutex> locked(g.lock);
        if (g.atomsOf == c)
            return g.atSpiBus;
    }
    static const char name[] = "AT_SPI_BUS";
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    std::lock_guard<std::mutex> locked(g.lock);
    g.atomsOf = c;
    g.atSpiBus = atom;
    return atom;
}

void remember(const xcb_connection_t* c, unsigned int sequence, Mark mark)
{
    Guard& g = guard();
    std::lock_guard<std::mutex> locked(g.lock);
    g.marked[g.next] = {c, sequence, mark};
    g.next = (g.next + 1) % g.marked.size();
}

Mark take(const xcb_connection_t* c, unsigned int sequence)
{
    Guard& g = guard();
    std::lock_guard<std::mutex> locked(g.lock);
    for (Marked& m : g.marked) {
        if (m.mark != Mark::None && m.connection == c && m.sequence == sequence)
            return std::exchange(m.mark, Mark::None);
    }
    return Mark::None;
}

xcb_get_property_cookie_t getProperty(GetProperty real, xcb_connection_t* c, uint8_t remove,
                                      xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      uint32_t offset, uint32_t length)
{
    Mark mark = Mark::None;
    if (property != XCB_ATOM_NONE && c && !xcb_connection_has_error(c) && isRoot(c, window)
        && property == atSpiBus(c))
        mark = Mark::AccessibilityBus;
    if (offset >= MostWords) {
        offset = MostWords;
        length = 0;
        mark = Mark::Truncated;
    } else if (length > MostWords - offset) {
        length = MostWords - offset;
        mark = Mark::Truncated;
    }
    const xcb_get_property_cookie_t cookie = real(c, remove, window, property, type, offset, length);
    if (mark != Mark::None)
        remember(c, cookie.sequence, mark);
    return cookie;
}

// Checked once for each address Qt reads there, outside the lock: the
// check talks to the bus.
bool accessibilityBusAllowed(const QByteArray& address)
{
    Guard& g = guard();
    bool (*check)(const QByteArray&) = nullptr;
    {
        std::lock_guard<std::mutex> locked(g.lock);
        if (!g.check)
            return true;
        if (!g.checkedAddress.isNull() && address == g.checkedAddress)
            return g.checkedVerdict;
        check = g.check;
    }
    const bool verdict = check(address);
    std::lock_guard<std::mutex> locked(g.lock);
    g.checkedAddress = address;
    g.checkedVerdict = verdict;
    return verdict;
}

// Xlib's requests as they go to the server, laid out as the protocol has
// them in the client's byte order: a GetProperty asking for more than the
// bound asks for the bound. Xlib checks the reply against the request it
// built, which is this same buffer. Only whole requests at its start are
// read; what Xlib passes after them is the data of the last one.
void boundPropertyRequests(struct iovec* vector, int count)
{
    if (count < 1)
        return;
    auto* bytes = static_cast<uint8_t*>(vector[0].iov_base);
    const size_t size = vector[0].iov_len;
    constexpr uint8_t GetPropertyOpcode = 20;
    constexpr size_t GetPropertySize = 24;
    size_t at = 0;
    while (at + 4 <= size) {
        uint16_t words16 = 0;
        std::memcpy(&words16, bytes + at + 2, 2);
        size_t length = size_t(words16) * 4;
        if (words16 == 0) {  // BIG-REQUESTS: the length follows
            if (at + 8 > size)
                return;
            uint32_t words32 = 0;
            std::memcpy(&words32, bytes + at + 4, 4);
            length = size_t(words32) * 4;
        }
        if (length < 4 || at + length > size)
            return;
        if (bytes[at] == GetPropertyOpcode && length == GetPropertySize) {
            uint32_t offset = 0;
            uint32_t words = 0;
            std::memcpy(&offset, bytes + at + 16, 4);
            std::memcpy(&words, bytes + at + 20, 4);
            const uint32_t most = offset >= MostWords ? 0 : MostWords - offset;
            if (words > most)
                std::memcpy(bytes + at + 20, &most, 4);
        }
        at += length;
    }
}

// What libxcb wrote while the real function ran, kept off stderr.
class Captured {
public:
    Captured()
    {
        file_ = ::memfd_create("xcb-connect", MFD_CLOEXEC);
        saved_ = file_ >= 0 ? ::dup(STDERR_FILENO) : -1;
        if (saved_ >= 0)
            ::dup2(file_, STDERR_FILENO);
    }
    ~Captured()
    {
        restore();
        if (file_ >= 0)
            ::close(file_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    // Puts stderr back and returns what was written (its start).
    QByteArray restore()
    {
        if (saved_ < 0)
            return {};
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        QByteArray text(4096, '\0');
        const ssize_t n = ::pread(file_, text.data(), size_t(text.size()), 0);
        text.resize(n > 0 ? qsizetype(n) : 0);
        return text;
    }

private:
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace

void setAccessibilityBusCheck(bool (*check)(const QByteArray& address))
{
    Guard& g = guard();
    std::lock_guard<std::mutex> locked(g.lock);
    g.check = check;
    g.checkedAddress = QByteArray();
}

QString connectionRefusal()
{
    Guard& g = guard();
    std::lock_guard<std::mutex> locked(g.lock);
    return g.refusal;
}

}  // namespace tk::x11

using namespace tk::x11;

extern "C" {

xcb_get_property_cookie_t xcb_get_property(xcb_connection_t* c, uint8_t remove,
                                           xcb_window_t window, xcb_atom_t property,
                                           xcb_atom_t type, uint32_t offset, uint32_t length)
{
    static const auto real = next<GetProperty>("xcb_get_property");
    return getProperty(real, c, remove, window, property, type, offset, length);
}

xcb_get_property_cookie_t xcb_get_property_unchecked(xcb_connection_t* c, uint8_t remove,
                                                     xcb_window_t window, xcb_atom_t property,
                                                     xcb_atom_t type, uint32_t offset,
                                                     uint32_t length)
{
    static const auto real = next<GetProperty>("xcb_get_property_unchecked");
    return getProperty(real, c, remove, window, property, type, offset, length);
}

xcb_get_property_reply_t* xcb_get_property_reply(xcb_connection_t* c,
                                                 xcb_get_property_cookie_t cookie,
                                                 xcb_generic_error_t** e)
{
    static const auto real = next<GetPropertyReply>("xcb_get_property_reply");
    xcb_get_property_reply_t* reply = real(c, cookie, e);
    const Mark mark = take(c, cookie.sequence);
    if (!reply || mark == Mark::None)
        return reply;
    // What lies past the bound is not there.
    reply->bytes_after = 0;
    if (mark == Mark::AccessibilityBus && reply->format == 8 && reply->value_len > 0) {
        const QByteArray address(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
        if (!accessibilityBusAllowed(address))
            reply->value_len = 0;
    }
    return reply;
}

int xcb_writev(xcb_connection_t* c, struct iovec* vector, int count, uint64_t requests)
{
    static const auto real = next<Writev>("xcb_writev");
    boundPropertyRequests(vector, count);
    return real(c, vector, count, requests);
}

xcb_connection_t* xcb_connect(const char* displayname, int* screenp)
{
    static const auto real = next<Connect>("xcb_connect");
    Captured captured;
    xcb_connection_t* c = real(displayname, screenp);
    const QByteArray written = captured.restore();
    Guard& g = guard();
    std::lock_guard<std::mutex> locked(g.lock);
    g.refusal.clear();
    if (c && xcb_connection_has_error(c)) {
        // The server's text, of any length and bytes: its first line.
        QByteArray line = written.trimmed();
        line = line.left(line.indexOf('\n') < 0 ? 200 : qMin<qsizetype>(line.indexOf('\n'), 200));
        for (char& ch : line) {
            if (uchar(ch) < 0x20 || ch == 0x7F)
                ch = '?';
        }
        g.refusal = QString::fromLocal8Bit(line.trimmed());
    } else if (!written.isEmpty()) {
        // Anything else it said is its own, as if nothing came between.
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, written.constData(), size_t(written.size()));
    }
    return c;
}

}  // extern "C"
