// A private X display for tests of what only a real window system shows:
// starts Xvfb and a window manager, runs the program as a separate process,
// finds its windows, reads the stacking and the focus the window manager
// holds, sends real input and reads the screen's pixels.
#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace xtest {

using WindowId = quint32;

// The program's three windows as a test tells them apart.
enum class Role { Panel, Console, Backdrop };
const char* roleName(Role role);

class XSession {
public:
    // windowManager: "openbox", or "" for none.
    explicit XSession(QString windowManager = QStringLiteral("openbox"),
                      QSize screen = QSize(1280, 1024));
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts the display and the window manager; on failure says why.
    bool start(QString* why);
    QString display() const { return display_; }
    QSize screenSize() const { return screen_; }
    qint64 serverPid() const { return xvfb_.processId(); }

    // The program under test, with the display's environment plus extra.
    bool launch(const QStringList& extraEnvironment = {});
    QProcess& program() { return program_; }
    bool programRunning() const { return program_.state() != QProcess::NotRunning; }
    // Waits for the program to end; false if it is still running.
    bool waitForExit(int ms);
    void stopProgram();

    // The program's mapped top-level windows, by the process id they carry.
    QList<WindowId> windows();
    std::optional<WindowId> window(Role role);
    // Front to back, as the window manager's _NET_CLIENT_LIST_STACKING says.
    QList<Role> stackingFromManager();
    // Front to back, as the X server's window tree says (frames included).
    QList<Role> stackingFromTree();
    std::optional<Role> activeWindow();    // _NET_ACTIVE_WINDOW
    std::optional<Role> inputFocus();      // the server's own focus
    QRect clientGeometry(WindowId window);  // on the root window
    QString title(WindowId window);         // what the window asks to be called
    bool hasFrame(WindowId window);         // decorated by the window manager

    QImage screenshot();

    // Real input through the XTEST extension.
    void click(QPoint onScreen);
    void clickIn(Role role, QPoint inClient);
    void key(const QString& keysym);
    // What a window manager's close button does: WM_DELETE_WINDOW.
    void closeThroughFrame(Role role);

    // Polls until condition holds, handling the program's output meanwhile.
    bool waitUntil(const std::function<bool()>& condition, int ms = 5000);

private:
    bool startWindowManager(QString* why);
    bool windowManagerReady();
    std::optional<Role> roleOf(WindowId window);
    QList<Role> rolesOf(const QList<WindowId>& bottomToTop);
    void run(const QString& program, const QStringList& arguments);

    QString windowManager_;
    QSize screen_;
    QTemporaryDir home_;
    QString display_;
    QProcess xvfb_;
    QProcess manager_;
    QProcess program_;
    QList<std::shared_ptr<QProcess>> helpers_;
    xcb_connection_t* connection_ = nullptr;
    quint32 root_ = 0;
};

}  // namespace xtest
