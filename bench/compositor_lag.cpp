// How late a compositing manager's screen follows what a window holds, for
// the program and, side by side in the same session and load, for a plain
// Qt program of the same windows (plain_panel): a lag both show is the
// manager's, not the program's. It prints figures and judges nothing.
//
//   compositor_lag [runs]   (LANE_WM picks the setup, mutter unless set;
//                            LANE_LOAD=1 adds two busy processes per core)
//
// Each run presents the red cross (the program: the signal panel clicked,
// then Cruz; the plain one: Space on its panel, since mutter 48 keeps a
// click on a focused window that was just mapped, and only the program
// recovers such a click) and times, from the moment
// the server holds the panel in front of the backdrop with its lamp lit,
// until the screen shows that lamp; then clicks the backdrop, puts the
// lamps out behind the control panel that click brought to the front
// (Apagar tudo; Space on the plain one's) and times from the panel's own
// pixels going dark until the screen's do.
#include "oracle.h"
#include "xsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <sys/prctl.h>

using model::Window;

namespace {

constexpr int GiveUpMs = 30000;

struct Lags {
    qint64 shown = -1;    // ms until the screen showed the lit lamp; -1: not in 30 s
    qint64 cleared = -1;  // ms until the screen showed it out
};

QRgb at(const QImage& image, QPoint p)
{
    return image.valid(p) ? image.pixel(p) & 0xFFFFFF : 0xFFFFFFFF;
}

// The time from now until condition holds, or -1.
qint64 timeUntil(xtest::XSession& x, const std::function<bool()>& condition)
{
    QElapsedTimer t;
    t.start();
    return x.waitUntil(condition, GiveUpMs) ? t.elapsed() : -1;
}

bool run(xtest::XSession& x, const QString& executable, Lags* lags)
{
    if (!x.launch({}, executable))
        return false;
    const bool plain = !executable.isEmpty();
    if (!x.waitUntil([&] { return x.activeWindow() == Window::Form1; }))
        return false;
    const xtest::WindowId panel = *x.window(Window::Form1);
    const QPoint lamp = oracle::lampCentre(1, 1).toPoint();
    const auto screenLamp = [&] { return x.clientGeometry(panel).topLeft() + lamp; };
    if (plain)
        x.key(QStringLiteral("space"));
    else
        x.clickIn(Window::Form1, QPoint(20, 20));
    if (!plain) {
        if (!x.waitUntil([&] { return x.activeWindow() == Window::Form2; }))
            return false;
        x.clickIn(Window::Form2, oracle::centre(oracle::Action::Cruz));
    }
    const bool held = x.waitUntil([&] {
        return x.stackingFromTree().value(0) == Window::Form1 && x.window(Window::Form3)
               && at(x.windowImage(panel), lamp) == 0xFF0000;
    });
    if (!held)
        return false;
    lags->shown = timeUntil(x, [&] { return at(x.screenshot(), screenLamp()) == 0xFF0000; });
    // Both put the lamps out behind their focused control panel, called to
    // the front by a click on the backdrop.
    const QRect backdrop = x.clientGeometry(*x.window(Window::Form3));
    x.click(backdrop.bottomLeft() + QPoint(5, -5));
    if (!x.waitUntil([&] { return x.activeWindow() == Window::Form2; }))
        return false;
    if (plain)
        x.key(QStringLiteral("space"));
    else
        x.clickIn(Window::Form2, oracle::centre(oracle::Action::ApagarTudo));
    if (!x.waitUntil([&] { return at(x.windowImage(panel), lamp) == 0x000000; }))
        return false;
    lags->cleared = timeUntil(x, [&] { return at(x.screenshot(), screenLamp()) == 0x000000; });
    x.stopProgram();
    x.settleWindowManager();
    return true;
}

QString figure(qint64 ms)
{
    return ms < 0 ? QStringLiteral("> %1").arg(GiveUpMs) : QString::number(ms);
}

qint64 median(QList<qint64> v)
{
    std::sort(v.begin(), v.end(), [](qint64 a, qint64 b) {
        return (a < 0 ? LLONG_MAX : a) < (b < 0 ? LLONG_MAX : b);
    });
    return v.isEmpty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 6;
    const QString plainExe = QCoreApplication::applicationDirPath() + QStringLiteral("/plain_panel");
    const QString manager = qEnvironmentVariable("LANE_WM", QStringLiteral("mutter"));
    xtest::XSession x(manager);
    QString why;
    if (!x.start(&why)) {
        std::fprintf(stderr, "compositor_lag: %s\n", qPrintable(why));
        return 1;
    }
    std::vector<std::unique_ptr<QProcess>> busy;
    if (qEnvironmentVariableIntValue("LANE_LOAD")) {
        for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i) {
            auto& p = busy.emplace_back(std::make_unique<QProcess>());
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            p->waitForStarted();
        }
    }
    std::printf("%s, %d busy processes on %d cores; ms from what the window holds to the "
                "screen showing it\n",
                qPrintable(manager), int(busy.size()), QThread::idealThreadCount());
    std::printf("%-5s %-12s %12s %12s\n", "run", "", "cross shown", "lamps out");
    QList<qint64> shown[2], cleared[2];
    const char* names[2] = {"lane-signal", "plain Qt"};
    int status = 0;
    for (int r = 1; r <= runs; ++r) {
        for (int which = 0; which < 2; ++which) {
            Lags lags;
            if (!run(x, which ? plainExe : QString(), &lags)) {
                std::printf("%-5d %-12s did not get as far as the screen: the window system "
                            "held:\n%s\n", r, names[which], qPrintable(x.describe()));
                x.stopProgram();
                status = 1;
                continue;
            }
            shown[which].append(lags.shown);
            cleared[which].append(lags.cleared);
            std::printf("%-5d %-12s %12s %12s\n", r, names[which], qPrintable(figure(lags.shown)),
                        qPrintable(figure(lags.cleared)));
            std::fflush(stdout);
        }
    }
    for (int which = 0; which < 2; ++which) {
        const auto late = [](const QList<qint64>& v) {
            return std::count_if(v.begin(), v.end(), [](qint64 ms) { return ms < 0 || ms > 2000; });
        };
        std::printf("%-5s %-12s %12s %12s   over 2 s: %d and %d of %d\n", "med.", names[which],
                    qPrintable(figure(median(shown[which]))),
                    qPrintable(figure(median(cleared[which]))), int(late(shown[which])),
                    int(late(cleared[which])), int(shown[which].size()));
    }
    for (auto& p : busy) {
        p->kill();
        p->waitForFinished();
    }
    return status;
}
