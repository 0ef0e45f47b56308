/*
 * Picks, by the session's api string, the classes that send input to a Wayland compositor and take
 * its picture. prepareCompositor() has to run before the compositor does, then openInput(), then
 * openScreen(), because mutter's picture is reached through the input object. Both open functions
 * hand over an object only after it has started, and otherwise return null.
 */
#include "compositor.h"

#include "grimscreen.h"
#include "kwinfakeinput.h"
#include "kwinscreenshot.h"
#include "mutterremotedesktop.h"
#include "pipewirestream.h"
#include "wlrvirtualinput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

namespace xtest {

namespace {

// KF6 builds its list of applications from the XDG menu, which a Plasma
// session brings and a bare KWin does not: a menu of every application.
constexpr char Menu[] = R"(<!DOCTYPE Menu>
<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>
)";

bool write(const QString& path, const QByteArray& content)
{
    // The folder is made first, since opening a file for writing does not create the folders above
    // it.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

}  // namespace

void prepareCompositor(const CompositorSession& session)
{
    if (session.api != QLatin1String("kwin"))
        return;
    // KWin finds a client's desktop file by its executable: this test's.
    // One value a key, as KF5 and KF6 read lists differently.
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=lane-signal tests\nNoDisplay=true\n"
                             "Exec="
                             + QFile::encodeName(QCoreApplication::applicationFilePath())
                             + "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"
                               "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
    // Both files go under the session's own home, so the applications and menus of whoever runs
    // the tests stay as they are.
    const QString data = session.home + QStringLiteral("/.local/share");
    write(data + QStringLiteral("/applications/lane-signal-tests.desktop"), entry);
    write(session.home + QStringLiteral("/.config/menus/applications.menu"), Menu);
}

std::unique_ptr<CompositorInput> openInput(const CompositorSession& session, QString* why)
{
    // An input that fails to start is destroyed at the end of its branch, and control falls
    // through to the single null return at the bottom. Only an unknown name has its reason written
    // here.
    if (session.api == QLatin1String("mutter")) {
        auto input = std::make_unique<MutterRemoteDesktop>(session.busAddress);
        if (input->start(why))
            return input;
    } else if (session.api == QLatin1String("kwin")) {
        auto input = std::make_unique<KWinFakeInput>();
        if (input->start(session.wayland, why))
            return input;
    } else if (session.api == QLatin1String("sway")) {
        auto input = std::make_unique<WlrVirtualInput>();
        if (input->start(session.wayland, session.screen, why))
            return input;
    } else {
        *why = QStringLiteral("no compositor input named ") + session.api;
    }
    return nullptr;
}

std::unique_ptr<CompositorScreen> openScreen(const CompositorSession& session,
                                             CompositorInput* input, QString* why)
{
    if (session.api == QLatin1String("mutter")) {
        // The cast gives null for a null input as well as for an input of another kind, so one
        // check covers both.
        auto* desktop = dynamic_cast<MutterRemoteDesktop*>(input);
        if (!desktop) {
            *why = QStringLiteral("mutter's screen cast comes with its remote desktop, which did not start");
            return nullptr;
        }
        // The stream is found by the node that the remote desktop names. connect() has to come
        // before the wait, and success means that a frame has arrived within 15 seconds, so a
        // first grab has something to show.
        auto stream = std::make_unique<PipeWireStream>();
        // The first frame comes once the stream is linked.
        if (stream->connect(session.home, desktop->node(), why) && stream->waitForFrame(15000, why))
            return stream;
        return nullptr;
    }
    if (session.api == QLatin1String("kwin")) {
        // This picture, like sway's below, does not use the input, which may then be null.
        auto shot = std::make_unique<KWinScreenShot>(session.busAddress);
        if (shot->start(why))
            return shot;
        return nullptr;
    }
    if (session.api == QLatin1String("sway")) {
        auto shot = std::make_unique<GrimScreen>(session.wayland);
        if (shot->start(why))
            return shot;
        return nullptr;
    }
    *why = QStringLiteral("no compositor picture named ") + session.api;
    return nullptr;
}

quint32 inputCode(const QString& keysym)
{
    // The keys the tests press, by linux/input-event-codes.h.
    static const QHash<QString, quint32> codes{
        {QStringLiteral("Escape"), 1},     {QStringLiteral("Tab"), 15},
        {QStringLiteral("Return"), 28},    {QStringLiteral("Control_L"), 29},
        {QStringLiteral("Shift_L"), 42},   {QStringLiteral("Shift_R"), 54},
        {QStringLiteral("Alt_L"), 56},     {QStringLiteral("space"), 57},
        {QStringLiteral("Control_R"), 97}, {QStringLiteral("Alt_R"), 100},
        {QStringLiteral("Super_L"), 125},  {QStringLiteral("Left"), 105},
        {QStringLiteral("Right"), 106},    {QStringLiteral("Up"), 103},
        {QStringLiteral("Down"), 108},
    };
    // Names are matched exactly, case included: "Shift_L" gives 42, while "shift_l" gives 0. To
    // add a key, enter its Linux code, which is X's keycode less 8, so 42 and not 50 for Shift_L.
    return codes.value(keysym, 0);
}

}  // namespace xtest
