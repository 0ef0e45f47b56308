/*
 * Plays pointer and key input into KWin over a Wayland connection of its own. start() needs
 * offered() to have bound the protocol by the time connectForGlobals returns, then checks the
 * version and authenticates. The input methods use input_ and display_ unchecked, so they may be
 * called only after start() has returned true; each queues its requests and ends in sent().
 */
#include "kwinfakeinput.h"

#include "fake-input-client-protocol.h"
#include "waylandglobals.h"

#include <algorithm>
#include <cstring>

namespace xtest {

namespace {

constexpr quint32 LeftButton = 0x110;  // BTN_LEFT
// Absolute motion came in version 3, keys in 4.
constexpr quint32 WantedVersion = 4;

}  // namespace

KWinFakeInput::~KWinFakeInput()
{
    // The proxies go before the connection they live on; the checks cover a start() that stopped
    // part-way.
    if (input_)
        org_kde_kwin_fake_input_destroy(input_);
    if (registry_)
        wl_registry_destroy(registry_);
    if (display_)
        wl_display_disconnect(display_);
}

void KWinFakeInput::offered(wl_registry* registry, quint32 name, const char* interface,
                            quint32 version)
{
    if (input_ || std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0)
        return;
    // A global cannot be bound above the version offered: an offer of 6 binds 4, an offer of 3
    // binds 3, which start() then turns down.
    version_ = std::min(version, WantedVersion);
    input_ = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version_));
}

bool KWinFakeInput::start(const QString& socket, QString* why)
{
    display_ = connectForGlobals(socket, this, &registry_, why);
    if (!display_)
        return false;
    if (!input_) {
        *why = QStringLiteral("KWin offers its fake input to no client of this executable "
                              "(its desktop file, X-KDE-Wayland-Interfaces, was not honoured)");
        return false;
    }
    if (version_ < WantedVersion) {
        *why = QStringLiteral("KWin's fake input is version %1; absolute motion and keys need %2")
                   .arg(version_)
                   .arg(WantedVersion);
        return false;
    }
    org_kde_kwin_fake_input_authenticate(input_, "lane-signal tests", "a person's clicks and keys");
    sent();
    return true;
}

void KWinFakeInput::sent()
{
    if (wl_display_roundtrip(display_) < 0)
        qWarning("KWin closed the fake input's connection (error %d)", wl_display_get_error(display_));
}

void KWinFakeInput::moveTo(QPoint onScreen)
{
    // Wayland's fixed-point numbers have 8 fractional bits, so x = 100 goes out as 25600.
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_int(onScreen.x()),
                                                    wl_fixed_from_int(onScreen.y()));
    sent();
}

void KWinFakeInput::button(bool pressed)
{
    org_kde_kwin_fake_input_button(input_, LeftButton, pressed ? 1 : 0);
    sent();
}

void KWinFakeInput::clicks(int count)
{
    // Requests go out in one flush, handled in order before the round trip
    // returns.
    for (int i = 0; i < 2 * count; ++i)
        org_kde_kwin_fake_input_button(input_, LeftButton, i % 2 == 0 ? 1 : 0);
    // One round trip serves the whole run: a count of 2 has queued press, release, press, release,
    // and the button ends up released.
    sent();
}

void KWinFakeInput::key(quint32 code, bool pressed)
{
    org_kde_kwin_fake_input_keyboard_key(input_, code, pressed ? 1 : 0);
    sent();
}

}  // namespace xtest
