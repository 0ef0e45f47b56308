// A private X display for tests of what only a real window system shows:
// starts Xvfb and a window manager, runs the program as a separate process,
// finds its windows, reads the stacking and the focus the window manager
// holds, sends real input and reads the screen's pixels.
//
// By job: xsession.cpp starts the session from its row of setups.txt and
// the program, and the session again when the window system dies under a
// case; xwindows.cpp reads the program's windows (known by their
// WM_WINDOW_ROLE); xinput.cpp sends input, what a window manager or a pager
// would, and what another client does to the program's windows;
// xdescribe.cpp says what the window system holds; xstandin.cpp is a
// window manager's stand-in; xquery.h has the atoms, the owned
// replies and the client messages they share. In a desktop's Wayland
// session input and the screen go through the compositor (compositor.h);
// rootchanges.h has the window manager's changes by the server's times,
// rawpresses.h the pointer's presses.
#pragma once

#include "otheruser.h"
#include "model.h"
#include "setups.h"

#include <QImage>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

struct xcb_connection_t;
using xcb_window_t = quint32;

namespace xtest {

namespace x {
enum class Atom : int;
}
class CompositorInput;
class CompositorScreen;
class RawPresses;
class RootChanges;

// Bound on a wait for a state that should come at once: reached only when
// it never comes, so it can be generous for a loaded machine.
constexpr int StateTimeoutMs = 30000;

using WindowId = quint32;

// What a window asks the window manager for in its WM_NORMAL_HINTS.
struct SizeHints {
    bool position = false;       // a place, given by the user or the program
    bool size = false;           // a size, given by the user or the program
    bool staticGravity = false;  // the place is the window's own, not its frame's
    QRect geometry;              // the place and size asked for
};

// The server's times, in ms, between which a press sent at once was made.
struct PressTime {
    quint32 from = 0;
    quint32 to = 0;
};

// The window system ended under a case: its X server, or the compositor or
// window manager the session started (the program's own end is no part of
// it). Thrown, while the session watches for it, by the wait or the read
// that finds it: the case is then not the program's to fail.
struct WindowSystemLost {
    QString what;
};

using model::Window;
// Front first, for a message: "Form2 Form1", "(none)" for none.
QString names(const QList<Window>& roles);
QString names(const std::optional<Window>& role);  // "none" for none

class XSession {
public:
    // windowManager: the name of a row of tests/setups.txt ("none" or ""
    // for none). dpi: what the screen reports to programs (Xft.dpi and its
    // size), 0 for the default. depth: the screen's bits per pixel (the
    // session's screenshots read 24 only).
    explicit XSession(QString windowManager = defaultSetup(Setup::Kind::X11),
                      QSize screen = QSize(1280, 1024), int dpi = 0, int depth = 24);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts the display and the window manager; on failure says why.
    bool start(QString* why);
    QString display() const { return display_; }
    QSize screenSize() const { return screen_; }
    // What the window manager leaves to windows (_NET_WORKAREA), or the
    // whole screen.
    QRect workArea();
    QString windowManager() const { return windowManager_; }
    // Its row of tests/setups.txt: what it runs, what it is known to do.
    const Setup& setupRow() const { return setup_; }
    // The X server's process: Xvfb's, or in a compositor's session the
    // XWayland it started.
    qint64 serverPid() const { return xwaylandPid_ ? xwaylandPid_ : xvfb_.processId(); }
    // In a compositor's session: the Wayland display's name, for
    // WAYLAND_DISPLAY.
    QString waylandDisplay() const { return waylandDisplay_; }
    // The session's private home, also its XDG_RUNTIME_DIR.
    QString home() const { return home_.path(); }
    // The X server's authority file (XAUTHORITY), empty when it asks none.
    QString authority() const { return authority_; }

    // The program under test, with the display's environment plus extra:
    // NAME=value entries, and -NAME for one to leave out; or another
    // program of the same windows in its place (compositor_lag's).
    bool launch(const QStringList& extraEnvironment = {}, const QString& executable = {});
    QProcess& program() { return program_; }
    bool programRunning() const { return program_.state() != QProcess::NotRunning; }
    // Waits for the program to end; false if it is still running.
    bool waitForExit(int ms);
    void stopProgram();

    // The program's mapped top-level windows, by the process id they carry.
    QList<WindowId> windows();
    std::optional<WindowId> window(Window role);
    // Front to back, as the window manager's _NET_CLIENT_LIST_STACKING says.
    QList<Window> stackingFromManager();
    // Front to back, as the X server's window tree says (frames included).
    QList<Window> stackingFromTree();
    // Whether the manager's list follows a restack: found at start by
    // restacking two windows of the session's own and comparing the list
    // with the tree. Some managers keep it in mapping order, some do not
    // keep it at all.
    bool managerListTracksStacking() const { return listTracksStacking_; }
    // _NET_ACTIVE_WINDOW, or the server's input focus when no window
    // manager keeps that property.
    std::optional<Window> activeWindow();
    std::optional<Window> inputFocus();      // the server's own focus
    QRect clientGeometry(WindowId window);  // on the root window
    // What the window asked for, whatever the window manager made of it;
    // none when it set no WM_NORMAL_HINTS.
    std::optional<SizeHints> normalHints(WindowId window);
    QString title(WindowId window);         // what the window asks to be called
    // The images of the window's _NET_WM_ICON, each whole (width, height,
    // then its pixels); none when it has none or the list is cut short.
    QList<QImage> icons(WindowId window);
    bool hasFrame(WindowId window);         // decorated by the window manager
    QMargins frameExtents(WindowId window); // _NET_FRAME_EXTENTS, or none
    WindowId topLevelOf(WindowId window);   // its frame, or itself
    // Where the window and its frame take clicks, on the root window: the
    // frame's own window, and the client with its frame extents.
    QRect outline(WindowId window);

    // The screen: the root's picture, or in a desktop's Wayland session the
    // compositor's (X's pictures of the windows, pasted, where it gave none).
    QImage screenshot();
    // Why the screen is not the compositor's picture where it should be;
    // empty where it is, or where X's own picture is the screen.
    QString screenNotTheCompositors() const { return pictureMissing_; }
    // Where clicks and keys go in: "XTEST", or the compositor's input.
    QString inputPath() const;
    // Under a compositor's input: empty where its pointer, sent to two
    // points of the window, comes there in X (within a pixel); else why not.
    // Empty under XTEST.
    QString pointerUnaimableOver(WindowId window);
    // Why an earlier case of this session found the pointer unaimable;
    // empty if none did. Asked without moving the pointer.
    QString pointerFoundUnaimable() const;
    // Whether the screen shows the role's window at that point, as a person
    // sees it before clicking it: the compositor's picture has there what
    // the window itself holds (a mutter or KWin picks the window under a
    // click from the last frame it composed, which comes a moment after X
    // has the window in front), or else X's tree has the window there. A
    // point where the window is as black as what it covers counts as shown.
    bool shownAt(QPoint onScreen, Window role);
    // What a window itself holds, of its client's size: under a compositing
    // manager the program's own drawing, whatever the screen shows of it.
    QImage windowImage(WindowId window);

    // Real input through the XTEST extension.
    void click(QPoint onScreen);
    void clickIn(Window role, QPoint inClient);
    void key(const QString& keysym);
    // A click sent at once, the server held still from the pointer's move
    // to the release: says which of the program's windows the X tree had
    // innermost under the pointer at the press, or none (a frame's title
    // bar, say); where the press went is pressLoggedAt's.
    std::optional<Window> clickNow(QPoint onScreen);
    // Which of the program's windows the server's tree has innermost at a
    // point of the screen, if any: where a click there would go.
    std::optional<Window> roleAt(QPoint onScreen);
    // What a window manager's close button does: WM_DELETE_WINDOW.
    void closeThroughFrame(Window role);

    // Polls until condition holds, handling the program's output meanwhile.
    bool waitUntil(const std::function<bool()>& condition, int ms = StateTimeoutMs);

    // What of the window system has ended, for a message; empty while it
    // all runs. With probe, a round trip first shows a server gone.
    QString windowSystemLoss(bool probe = false);
    // While a Watch lives, the session's waits and its reads of the
    // program's windows throw WindowSystemLost once they find the window
    // system ended; the session's own starts and restarts never do.
    class Watch {
    public:
        explicit Watch(XSession& session, bool on = true)
            : session_(session), was_(session.watching_)
        {
            session.watching_ = on;
        }
        ~Watch() { session_.watching_ = was_; }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        XSession& session_;
        bool was_;
    };
    // What a person does when the session died under them: everything
    // stopped, and the session started again from its row on a new display
    // (the program is the caller's to launch again).
    bool restartSession(QString* why);

    // What the window system holds, for a failure's message: the window
    // manager's state, the program's windows, the stacking (tree and the
    // manager's list), the active window, the focus and the grabs.
    QString describe();
    // Who holds the input: empty when this session could grab both pointer
    // and keyboard and no button is down, else what it found. A window
    // manager that keeps a grab after every key and button is up has wedged.
    QString heldInput();
    // What a person does to a wedged window manager: stops it (which ends
    // its grabs) and starts it again on the same display; with the display
    // gone, or in a compositor's session, the whole session (restartSession).
    bool restartWindowManager(QString* why);
    qint64 windowManagerPid() const { return manager_.processId(); }
    // False once a window manager the session started has ended.
    bool windowManagerRunning() const;
    // Running, and its check window still there (gone the moment its
    // connection closes, before the process is seen to end).
    bool windowManagerAlive();
    // After the program was stopped: returns once the window manager has
    // handled everything its end caused, or has died of it. A window mapped
    // now is managed only after that.
    void settleWindowManager();
    QString windowManagerEnd() const;  // how it ended, for a message
    // Lets go of every modifier and button, as a person lifting their hands.
    void releaseInput();
    // Whether the program's event loop answers a _NET_WM_PING, sent over a
    // connection of its own, within ms; false once the program is gone.
    // Input the window system holds back does not delay it.
    bool programAnswers(int ms = StateTimeoutMs);

    // Minimised as by the window manager's iconify button (the ICCCM
    // request; with no manager the session does a manager's part itself).
    void iconify(WindowId window);
    // Iconic or hidden for the window manager (never with none).
    bool iconic(WindowId window);
    // Not mapped, or iconic.
    bool minimised(WindowId window);
    // WM_STATE Iconic, and unmapped or marked hidden: an iconify done to
    // the end.
    bool iconified(WindowId window);
    // Every top-level client of the program, mapped or not.
    QList<WindowId> allWindows();
    // The mapped override-redirect windows on the root that are not the
    // program's: a window manager's passing ones (an animation) among them.
    QList<WindowId> overlays();
    // What a task bar does on a click: _NET_ACTIVE_WINDOW from a pager.
    void activateAsPager(WindowId window);
    // The same without a pause between polls, for acting the moment a
    // state shows.
    bool waitUntilFast(const std::function<bool()>& condition, int ms = StateTimeoutMs);
    // As clickNow, but two clicks back to back, with the server held still
    // from the first press to the second release: no map or restack comes
    // between them. Through a compositor's input, which cannot wait on a
    // held server, the four are sent at once and pressTimes has each press's
    // own time, for windowSystemChangesBetween.
    std::optional<Window> doubleClickNow(QPoint onScreen);
    // As clickNow, with the pointer moved by `by` between press and release,
    // as a hand does a little.
    std::optional<Window> clickNowMoving(QPoint onScreen, QPoint by);
    // As clickNowMoving, with the master pointer grabbed by the session
    // from before the press to after the release, as a manager's focus grab
    // that lets the press go instead of replaying it: only the physical
    // device's press and release reach the window.
    std::optional<Window> clickNowSwallowed(QPoint onScreen, QPoint by);
    // A click at onScreen made while a grab of the test's, taken with the
    // pointer at from, holds the pointer frozen, as a manager's
    // click-to-focus grab does until it decides; thawed once the release is
    // in. False, with the reason, where the grab is refused.
    bool clickWhileFrozen(QPoint from, QPoint onScreen, QString* why);
    // Empty when the last click sent at once went where the test put the
    // pointer; else what moved the pointer under it, and its answer (none)
    // says nothing of where the click went.
    QString clickDisturbance() const;
    // When the last press of the last click sent at once was made, and
    // each of its presses.
    PressTime lastPressTime() const { return click_.time; }
    // Through a compositor's input: the program's window the focus went to
    // between the last press and the release of the last click sent at once
    // (its focus read just before the one and just after the other), if the
    // focus moved to one and not to the window clicked; else none.
    std::optional<Window> focusTakenDuringLastClick(Window clicked) const;
    QList<PressTime> pressTimes() const { return click_.presses; }
    // What the window manager changed of the stacking or the active window
    // after the first of two presses and up to the second (empty: nothing
    // came between them).
    QStringList windowSystemChangesBetween(PressTime first, PressTime second);
    // Which of the program's windows took the physical device's press made
    // at that time, as the program logged it (lane.lostclicks, which the
    // test switches on at launch): the server's own delivery, which under a
    // compositor's XWayland the tree read at the press does not always
    // show. None when the program, once it has answered a ping, logged no
    // press of that time.
    std::optional<Window> pressLoggedAt(PressTime time);
    // A click with a key held down (a keysym's name, as xdotool takes it),
    // as a person moving a window with the manager's modifier does.
    void clickWithKeyHeld(QPoint onScreen, const QString& keysym);
    // Binds button 1 with modifiers (X's modifier mask) on a window to this
    // session, as a manager's move binding does: a press there with them
    // held comes to the session, not to the window. False if another
    // client holds the same binding there.
    bool bindButtonAsManager(WindowId window, quint16 modifiers);

    // The window manager replaced while it runs: by a second one that takes
    // over (--replace), or killed (SIGKILL) and started again. Returns once
    // the new one manages windows; on failure says why.
    bool replaceWindowManager(QString* why);
    bool killAndRestartWindowManager(QString* why);

    // What another client of the display can do to a window of the
    // program's, over the session's own connection.
    void setAllOnesSizeHints(WindowId window);         // WM_NORMAL_HINTS, every bit set
    void configureWindow(WindowId window, QRect geometry);
    // A window of the session's own, of that colour, mapped over onScreen
    // (override-redirect) and drawn by the time this returns; gone again
    // with destroyWindow, which exposes what it covered.
    WindowId coverWith(QRect onScreen, QRgb colour);
    void destroyWindow(WindowId window);
    void unmapWindow(WindowId window);
    void giveFocus(WindowId window);  // the input focus, as of now
    // Into a window of the session's own, at its origin, that no window
    // manager takes in (override-redirect): an unmapped one, or one shown
    // past the screen's right edge, where the window stays viewable, or a
    // shown one of a pixel, or of the screen's size below every other.
    enum class Stranger { Unmapped, ShownOffScreen, ShownAsPixel, ShownBelowAll };
    void reparentIntoStranger(WindowId window, Stranger stranger = Stranger::Unmapped);
    // WM_STATE Normal, as a window manager puts on a window it manages.
    void forgeManagedState(WindowId window);
    // What EWMH lets any client ask of the window manager: a state added
    // to the window (_NET_WM_STATE_ABOVE, _BELOW, _FULLSCREEN).
    void askState(WindowId window, x::Atom state);
    // Whether the window manager gave the window that state.
    bool hasState(WindowId window, x::Atom state);
    // Client messages that no program asked for, sent to the window: a
    // protocol of WM_PROTOCOLS that does not exist, one naming no atom,
    // Xdnd's enter, position, drop and leave from no drag source, and one
    // of a type nobody knows; the server has had them all once it returns.
    void sendJunkMessages(WindowId window, int count);
    // The keysyms of the server's last keycode but one changed count times
    // over, as a keymap switch does (every client is told and reloads its
    // keymap), and right after them the program's connection closed by the
    // server (KillClient), as xkill does; returns once both are sent.
    void remapKeysThenKillProgram(int count);
    // A property of the root window (STRING), of any size.
    void setRootProperty(const QByteArray& name, const QByteArray& value);
    // The session takes the XSETTINGS manager's part, its Xft/DPI at dpi;
    // false, saying why, if another client holds it. Then changes it.
    bool serveSettings(int dpi, QString* why);
    void changeSettingsDpi(int dpi);
    // On the screen and mapped, its client area inside the screen.
    bool onScreen(WindowId window);
    // The program's peak resident memory (VmHWM), in kB; 0 once it is gone.
    qint64 programPeakKb();

private:
    // The pointer moved to onScreen and input() sent with the server held
    // still; which of the program's windows was under the pointer, or none
    // (or none sent: input() returned false).
    std::optional<Window> withServerHeld(QPoint onScreen, const std::function<bool()>& input);
    // Inside withServerHeld's input: the pointer moved, button 1 pressed
    // or released, each checked to have happened where the test put it.
    void moveHeld(QPoint onScreen);
    // withServerHeld's answer, once its input is sent: the program's window
    // the tree had under the pointer at the press.
    std::optional<Window> roleAtPress();
    // doubleClickNow through a compositor: both clicks sent at once.
    std::optional<Window> doubleClickAtOnce(QPoint onScreen);
    void pressHeld();
    void releaseHeld();
    // Through the compositor's input, each once XWayland shows it (where it
    // should: a press on a compositor's own decoration never reaches X).
    void sendMove(QPoint onScreen);
    // The points the hand comes through onto `onScreen`, ending there: a
    // move to where the compositor's pointer already is moves nothing, and
    // KWin was seen to pass on no motion to a window just shown until one
    // more came.
    std::array<QPoint, 3> approachTo(QPoint onScreen) const;
    void sendButton(bool pressed, bool awaitSeen = true);
    void sendKey(quint32 code, bool pressed);
    bool inputSeen(const std::function<bool()>& condition);
    // The compositor's input and picture, once its session is up.
    bool openCompositor(QString* why);
    void closeCompositor();
    // The first motion and key of a compositor's new virtual devices, spent
    // on a window of the session's own.
    void warmUpInput();
    // Empty where the compositor's picture (where it gives one) shows a
    // window floated as the program's are brought to the front by its
    // activation, as the program brings its windows; else why the
    // presentation cannot hold there.
    QString compositorShowsActivation();
    bool startPipeWire(QString* why);
    bool startWindowManager(QString* why);
    bool startWindowManagerIn(QProcess& process, const QStringList& extra, QString* why);
    // The program's top-level clients, mapped or not, by the process id they carry.
    QList<WindowId> clients();
    bool startWayland(QString* why);  // the compositor, then XWayland on demand
    // A desktop's compositor, its XWayland and itself as that X server's
    // window manager.
    bool startDesktopSession(QString* why);
    // Once the window manager has started: until it manages windows.
    bool awaitManager(QString* why);
    // A connection to the display, with its authority; check for errors.
    xcb_connection_t* openConnection() const;
    // Under rootless XWayland the root holds no picture: the program's
    // windows' own, pasted in stacking order on black.
    QImage pastedScreen();
    // The row's files, environment and command (and extra arguments), in process.
    bool startSetupProcess(QProcess& process, const QStringList& extra, QString* why);
    QString expand(QString text) const;    // the row's placeholders filled in
    // The setup's processes' home and runtime folder, {home}: the private
    // home, or within it the other user's where the row runs as one.
    QString setupHome() const;
    // A compositor told no socket name takes the first free wayland-N in
    // its runtime folder: found there, into waylandDisplay_.
    bool findWaylandSocket();
    // While watched: throws WindowSystemLost if the window system has
    // ended; with probe, a round trip first shows a server gone.
    void throwIfLost(bool probe = false);
    QString displayLoss(bool probe);  // the X server's part of windowSystemLoss
    void stopSessionProcesses();  // the window manager or compositor, and Xvfb
    bool connectDisplay(QString* why);
    bool startBus(QString* why);  // once; its address in busAddress_
    bool windowManagerReady();
    bool managerSupports(x::Atom atom);
    quint32 atom(x::Atom atom) const;  // interned at connection
    // Two plain windows of the session's own, once the manager has mapped
    // them; none if it did not in time.
    QList<WindowId> mapProbeWindows();
    void destroyWindows(const QList<WindowId>& ids);
    bool stackingListFollows(const QList<WindowId>& probes);
    quint32 serverTime(quint32 window);
    quint32 clockWindow();  // a window of the session's own, for the times
    quint32 timeNow();      // the server's time, with the server held
    quint32 clock_ = 0;
    quint32 settings_ = 0;  // the XSETTINGS window, once serving
    quint32 settingsSerial_ = 0;
    QList<WindowId> treeOrder(const QList<WindowId>& clients);  // bottom to top
    std::optional<Window> roleOf(WindowId window);
    QList<Window> rolesOf(const QList<WindowId>& bottomToTop);
    void run(const QString& program, const QStringList& arguments);
    QString describeWindow(quint32 window);

    QString windowManager_;
    Setup setup_;
    bool unknown_ = false;  // named no row
    QSize screen_;
    int dpi_ = 0;
    int depth_ = 24;
    bool listTracksStacking_ = false;
    QTemporaryDir home_;
    QString display_;
    QProcess xvfb_;
    QProcess manager_;
    QProcess successor_;  // one that replaced manager_ (--replace)
    QProcess bus_;  // a private session bus, for the program and the manager
    QString busAddress_;
    QProcess program_;
    QString waylandDisplay_;
    QString authority_;
    std::optional<OtherUser> otherUser_;  // where the setup runs as another user
    qint64 xwaylandPid_ = 0;
    int sessions_ = 0;        // started so far: each Wayland display is named anew
    bool watching_ = false;   // see Watch
    QList<std::shared_ptr<QProcess>> helpers_;
    QProcess pipewire_;
    std::unique_ptr<CompositorInput> input_;
    std::unique_ptr<CompositorScreen> picture_;
    QString unaimable_;  // why the compositor's pointer could not be aimed, once found
    QString pictureMissing_;
    std::unique_ptr<RootChanges> rootChanges_;
    std::unique_ptr<RawPresses> rawPresses_;
    xcb_connection_t* connection_ = nullptr;
    std::vector<quint32> atoms_;
    quint32 root_ = 0;
    // The click withServerHeld is sending: where the pointer should be,
    // what was innermost there at the last press, what moved it instead.
    struct HeldClick {
        QPoint expected;
        quint32 pressedOn = 0;
        QList<quint32> pressedPath;  // the root's child down to pressedOn
        QPoint pressedAt;
        PressTime time;
        QList<PressTime> presses;
        QStringList disturbance;
        // Through a compositor: the focus just before the last press and
        // just after its release.
        std::optional<Window> focusBeforePress, focusAfterRelease;
    } click_;
};

// A window manager's stand-in, on a thread and a connection of its own, until
// it is destroyed. It holds each window's map request for mapDelayMs (as one
// on a remote display or under a loaded compositor does), then raises the
// window and maps it, as a manager puts a new window in front; it honours
// every configure request at once and does nothing else (no frames, no
// focus, no hints).
// With leavesEarlierWindows it is instead a manager that took over from
// another and never took in the windows already mapped: it names a check
// window and lists in _NET_CLIENT_LIST the windows it mapped itself, and it
// ignores the configure requests (a raise among them) of any other. With
// checkNameLost as well, the root names no check window (the manager it
// replaced took the property with it as it ended, as mutter was seen to):
// it is known only as the owner of the screen's manager selection.
// With keepsActivations it names a check window and supports
// _NET_ACTIVE_WINDOW: each activation raises the window, gives it the focus
// and is recorded with the time it carries, as a manager that prevents
// focus stealing judges it; the server's time of each map is recorded too.
// With knowsFocusLate (and keepsActivations) it moves the focus as xfwm4 was
// seen to under load: it knows where the focus is only from the server's
// FocusIn, and gives it on a raise or an activation only to a window it does
// not think has it; and after each map it is busy until the activation of
// the window it mapped has come, then takes everything that came meanwhile
// in one go, learning of the focus it moved only after them.
// With showsNewWindowsLate (and keepsActivations) it shows a window it has
// mapped as sway under load was seen to, once the window's picture has come:
// only after the next activation of another window, or half a second on;
// until then it drops the window's own activations, and showing it raises it
// and gives it the focus.
// showQuietlyFromNow then makes showing a window do nothing more: it stays
// where X stacks it, unfocused, as with a compositor that leaves new windows
// be.
class StandInManager {
public:
    struct Options {
        int mapDelayMs = 0;
        bool leavesEarlierWindows = false;
        bool checkNameLost = false;
        bool keepsActivations = false;
        bool knowsFocusLate = false;
        bool showsNewWindowsLate = false;
    };
    struct Activation {
        quint32 window;
        quint32 time;  // what the client gave, 0 for none
    };
    StandInManager(QString display, Options options);
    ~StandInManager();
    StandInManager(const StandInManager&) = delete;
    StandInManager& operator=(const StandInManager&) = delete;

    // Takes the display's root; false, saying why, if another manager has it.
    bool start(QString* why);
    // How many map requests it has held and then granted; how many it
    // holds now.
    int mapsGranted() const { return granted_; }
    int mapsHeld() const { return held_; }
    // With keepsActivations: the activations asked so far, oldest first;
    // the server's time at which the window was mapped, 0 before then.
    std::vector<Activation> activations() const;
    quint32 mappedAt(quint32 window) const;
    // With showsNewWindowsLate: how many windows it has shown, each once
    // the server had done all of it.
    int windowsShown() const { return shown_; }
    void showQuietlyFromNow() { quiet_ = true; }

private:
    struct Held {
        quint32 window;
        std::chrono::steady_clock::time_point due;
    };
    void run();
    void handle(const void* event, std::vector<Held>& held);  // an xcb event
    void list();
    void activate(quint32 window, quint32 time);
    // knowsFocusLate: the focus to the window unless it is thought to have it.
    void focus(quint32 window);
    // showsNewWindowsLate: the window raised, focused and active, unless
    // shown quietly.
    void show(quint32 window);

    mutable std::mutex records_;  // guards the two below
    std::vector<Activation> activations_;
    std::map<quint32, quint32> mappedAt_;
    std::vector<quint32> mapsAwaitingTime_;  // the thread's own
    quint32 check_ = 0;

    QString display_;
    Options options_;
    xcb_connection_t* connection_ = nullptr;
    std::vector<quint32> atoms_;
    quint32 root_ = 0;
    std::vector<quint32> managed_;  // the thread's own
    // knowsFocusLate, the thread's own: the focus as the server last said;
    // the window mapped whose activation ends the busy spell, and what came
    // during it.
    quint32 focused_ = 0;
    quint32 busyUntilActivated_ = 0;
    std::vector<std::shared_ptr<void>> busy_;
    // showsNewWindowsLate, the thread's own: the windows mapped and not yet
    // shown, each with when it shows at the latest.
    std::vector<std::pair<quint32, std::chrono::steady_clock::time_point>> unshown_;
    int shownNow_ = 0;  // shown in this turn of the loop
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> granted_{0};
    std::atomic<int> held_{0};
    std::atomic<int> shown_{0};
    std::atomic<bool> quiet_{false};
};

// Prints what the window system held when the test it lives in fails.
class DescribeOnFailure {
public:
    explicit DescribeOnFailure(XSession& session) : session_(session) {}
    ~DescribeOnFailure()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "the window system held:\n" + session_.describe();
    }
    DescribeOnFailure(const DescribeOnFailure&) = delete;
    DescribeOnFailure& operator=(const DescribeOnFailure&) = delete;

private:
    XSession& session_;
};

}  // namespace xtest
