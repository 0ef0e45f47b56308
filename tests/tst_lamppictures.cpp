// The signal panel drawn by the X server from pictures, on a real display.
// Its pixels, read from the X window itself, are exactly those of the
// painter path (painter_signal, the program painting through Qt's backing
// store) at scale factors 1, 1.25, 1.5 and 2, for every picture the
// operator can show; what another window uncovers is drawn again; a panel
// another client destroyed comes back as a new window drawn from the same
// pictures; and the ticks that draw into one destroyed while it flashes
// leave one line of the program's own in its log, nothing of Qt's. On a
// screen of 16 bits the panel keeps the painter.
#include "modelstacking.h"
#include "oracle.h"
#include "xsession.h"

#include <QtTest>

#include <functional>
#include <optional>

using oracle::Action;
using model::Window;
using xtest::WindowId;

namespace {

// Big enough for the panel at twice its size, beside the control panel.
const QSize Screen(2600, 2000);

// Which windows are drawn from pictures, and what goes wrong with them.
const QString Logged = QStringLiteral("QT_LOGGING_RULES=lane.pictures.debug=true");
const QLatin1String FromPictures("drawn from pictures in the X server");
const QLatin1String PicturesMade("pictures;");
const QLatin1String WindowGone("the window is gone");
const QLatin1String KeepsPainter("keeps the painter");

// The pictures in the order the operator shows them here: the panel at
// start, the four pictograms, and the two phases of the flashing.
const char* const AllOff = "all off";
const char* const GreenField = "flashing, green field";
const char* const RedField = "flashing, red field";
struct Pictogram {
    const char* name;
    Action action;
    const oracle::Picture& picture;
};
const Pictogram Pictograms[] = { { "Esq.", Action::Esquerda, oracle::Esquerda },
    { "Dir.", Action::Direita, oracle::Direita }, { "Frente", Action::Frente, oracle::Frente },
    { "Cruz", Action::Cruz, oracle::Cruz } };

QRgb rgb(oracle::Colour colour)
{
    return qRgb(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

// What the centre of lamp 1..64 shows in a picture.
QRgb centreOf(const QString& picture, int lamp)
{
    if (picture == QLatin1String(GreenField) || picture == QLatin1String(RedField)) {
        const bool block = oracle::lit(oracle::Xadrez, lamp);
        const bool red = (picture == QLatin1String(GreenField)) == block;
        return rgb(red ? oracle::Red : oracle::Green);
    }
    for (const Pictogram& pictogram : Pictograms) {
        if (picture == QLatin1String(pictogram.name)) {
            const oracle::Picture& shown = pictogram.picture;
            return rgb(oracle::lit(shown, lamp) ? shown.colour : oracle::Black);
        }
    }
    return rgb(oracle::Black);
}

// Whether every lamp's centre shows the picture: a whole frame of it, on
// the painter path, whose frames reach the server in one request.
bool centresShow(const QImage& panel, const QString& picture, double scale)
{
    for (int lamp = 1; lamp <= oracle::Lamps; ++lamp) {
        const auto [row, column] = oracle::placeOf(lamp);
        const QPointF centre = oracle::lampCentre(row, column, scale);
        const QPoint at(int(centre.x()), int(centre.y()));
        if (!panel.valid(at)
            || (panel.pixel(at) & 0xFFFFFF) != (centreOf(picture, lamp) & 0xFFFFFF))
            return false;
    }
    return true;
}

// Where two images of a panel differ outside a rectangle, for a failure's
// message; empty where they do not.
QString difference(const QImage& seen, const QImage& expected, const QRect& covered = {})
{
    if (seen.size() != expected.size())
        return QStringLiteral("the panel is %1 x %2, the painter's %3 x %4")
            .arg(seen.width())
            .arg(seen.height())
            .arg(expected.width())
            .arg(expected.height());
    int count = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < seen.height(); ++y) {
        for (int x = 0; x < seen.width(); ++x) {
            if (!covered.contains(x, y)
                && (seen.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF)) {
                if (count++ == 0)
                    first = QPoint(x, y);
            }
        }
    }
    if (count == 0)
        return {};
    return QStringLiteral("%1 pixels differ, the first at %2,%3: #%4 where the painter has #%5")
        .arg(count)
        .arg(first.x())
        .arg(first.y())
        .arg(seen.pixel(first) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
        .arg(expected.pixel(first) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

QString said(xtest::XSession& x)
{
    QProcess& program = x.program();
    const QProcess::ProcessChannel channel = program.readChannel();
    program.setReadChannel(QProcess::StandardError);
    while (program.waitForReadyRead(0)) { }
    const QString text = QString::fromLocal8Bit(program.peek(program.bytesAvailable()));
    program.setReadChannel(channel);
    return text;
}

} // namespace

class TestLampPictures : public QObject {
    Q_OBJECT

private slots:
    void shouldDrawThePaintersPixelsAtScale_data();
    void shouldDrawThePaintersPixelsAtScale();
    void shouldRedrawWhatAnotherWindowUncovers();
    void shouldDrawRecreatedPanelFromTheSamePictures();
    void shouldStopDrawingIntoPanelDestroyedWhileFlashing();
    void shouldKeepThePainterOnAVisualThePicturesCannotServe();

private:
    using Seen = std::function<void(const QString& picture)>;
    // Starts the session, or says why it cannot.
    bool start(xtest::XSession& x);
    // The program, or painter_signal, at a scale factor with its pictures'
    // log switched on.
    bool launch(xtest::XSession& x, const QString& factor, const QString& executable = {});
    // Shows every picture in turn, calling seen once the panel should show
    // it; false once a step failed.
    bool showEach(xtest::XSession& x, const Seen& seen);
    bool present(xtest::XSession& x, Action action);
    bool consoleInFront(xtest::XSession& x);
    bool exitProgram(xtest::XSession& x);
    // The painter's pixels of each picture at a scale factor, painted by
    // painter_signal in the session once a run.
    const QMap<QString, QImage>* painted(xtest::XSession& x, const QString& factor);
    // The painter's pixels at scale 1, and the program launched with its
    // console opened by a click on the panel; none once a step failed.
    const QMap<QString, QImage>* openConsole(xtest::XSession& x);
    // The console opened, then the cross presented and drawn as the
    // painter draws it: its pixels, or none once a step failed.
    std::optional<QImage> crossDrawn(xtest::XSession& x);
    // Waits until the panel shows the painter's pixels of the picture,
    // outside a rectangle of the panel's (what another window covers).
    bool showsPainted(xtest::XSession& x, const QImage& expected, const QString& picture,
        const QRect& covered = {});

    QMap<QString, QMap<QString, QImage>> painted_;
    double scale_ = 1; // the program's, for where to click
};

bool TestLampPictures::start(xtest::XSession& x)
{
    QString why;
    if (!x.start(&why)) {
        qWarning("no X session: %s", qPrintable(why));
        return false;
    }
    return true;
}

bool TestLampPictures::launch(xtest::XSession& x, const QString& factor, const QString& executable)
{
    scale_ = factor.toDouble();
    return x.launch({ QStringLiteral("QT_SCALE_FACTOR=") + factor, Logged }, executable);
}

bool TestLampPictures::consoleInFront(xtest::XSession& x)
{
    const bool front = x.waitUntil([&] {
        return x.stackingFromTree().value(0) == Window::Form2 && x.activeWindow() == Window::Form2;
    });
    if (!front)
        qWarning("the control panel never came to the front: %s",
            qPrintable(xtest::names(x.stackingFromTree())));
    return front;
}

bool TestLampPictures::present(xtest::XSession& x, Action action)
{
    x.clickIn(Window::Form2, oracle::centre(action, scale_));
    // A presentation stacks the same whatever came before it.
    const bool presented = xtest::stackedAsModel(x, model::after({ Action::ClickForm1, action }));
    if (!presented)
        qWarning("%s did not present the panel: %s", oracle::name(action),
            qPrintable(xtest::names(x.stackingFromTree())));
    return presented;
}

bool TestLampPictures::exitProgram(xtest::XSession& x)
{
    x.click(QPoint(5, 5)); // the backdrop, or the screen beside the windows
    if (!consoleInFront(x))
        return false;
    x.clickIn(Window::Form2, oracle::centre(Action::Exit, scale_));
    return x.waitForExit(xtest::StateTimeoutMs) && x.program().exitCode() == 0;
}

bool TestLampPictures::showEach(xtest::XSession& x, const Seen& seen)
{
    seen(QLatin1String(AllOff));
    if (QTest::currentTestFailed())
        return false;
    // The console, opened by a click on the panel, in front once placed.
    x.clickIn(Window::Form1, QPoint(10, 10));
    if (!consoleInFront(x))
        return false;
    for (const Pictogram& pictogram : Pictograms) {
        if (!present(x, pictogram.action))
            return false;
        seen(QLatin1String(pictogram.name));
        if (QTest::currentTestFailed())
            return false;
        // The backdrop's click brings the console back.
        x.click(QPoint(5, 5));
        if (!consoleInFront(x))
            return false;
    }
    if (!present(x, Action::Intermitente))
        return false;
    seen(QLatin1String(GreenField));
    if (QTest::currentTestFailed())
        return false;
    seen(QLatin1String(RedField));
    return !QTest::currentTestFailed();
}

const QMap<QString, QImage>* TestLampPictures::painted(xtest::XSession& x, const QString& factor)
{
    if (painted_.contains(factor))
        return &painted_[factor];
    if (!launch(x, factor, QStringLiteral(PAINTER_SIGNAL_EXE)))
        return nullptr;
    QMap<QString, QImage> pictures;
    const bool shown = showEach(x, [&](const QString& picture) {
        QImage image;
        const bool whole = x.waitUntil([&] {
            const std::optional<WindowId> panel = x.window(Window::Form1);
            image = panel ? x.windowImage(*panel) : QImage();
            return !image.isNull() && centresShow(image, picture, scale_);
        });
        QVERIFY2(whole, qPrintable(QStringLiteral("the painter never showed ") + picture));
        pictures.insert(picture, image);
    });
    if (!shown || !exitProgram(x))
        return nullptr;
    // The twin's premise: it paints, and draws nothing from pictures.
    if (said(x).contains(FromPictures)) {
        qWarning("painter_signal drew from pictures");
        return nullptr;
    }
    painted_.insert(factor, pictures);
    return &painted_[factor];
}

const QMap<QString, QImage>* TestLampPictures::openConsole(xtest::XSession& x)
{
    const QMap<QString, QImage>* reference = painted(x, QStringLiteral("1"));
    if (!reference || !launch(x, QStringLiteral("1")))
        return nullptr;
    x.clickIn(Window::Form1, QPoint(10, 10));
    return consoleInFront(x) ? reference : nullptr;
}

std::optional<QImage> TestLampPictures::crossDrawn(xtest::XSession& x)
{
    const QMap<QString, QImage>* reference = openConsole(x);
    if (!reference)
        return std::nullopt;
    const QImage cruz = reference->value(QStringLiteral("Cruz"));
    if (!present(x, Action::Cruz) || !showsPainted(x, cruz, QStringLiteral("Cruz")))
        return std::nullopt;
    return cruz;
}

bool TestLampPictures::showsPainted(
    xtest::XSession& x, const QImage& expected, const QString& picture, const QRect& covered)
{
    QImage seen;
    const bool shows = x.waitUntil([&] {
        const std::optional<WindowId> panel = x.window(Window::Form1);
        seen = panel ? x.windowImage(*panel) : QImage();
        return !seen.isNull() && difference(seen, expected, covered).isEmpty();
    });
    if (!shows)
        qWarning("%s: %s", qPrintable(picture), qPrintable(difference(seen, expected, covered)));
    return shows;
}

void TestLampPictures::shouldDrawThePaintersPixelsAtScale_data()
{
    QTest::addColumn<QString>("factor"); // QT_SCALE_FACTOR
    for (const char* factor : { "1", "1.25", "1.5", "2" })
        QTest::addRow("scale factor %s", factor) << QString::fromLatin1(factor);
}

void TestLampPictures::shouldDrawThePaintersPixelsAtScale()
{
    QFETCH(QString, factor);
    xtest::XSession x(QStringLiteral("openbox"), Screen);
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    const QMap<QString, QImage>* reference = painted(x, factor);
    QVERIFY2(reference, "the painter's pixels could not be had");

    QVERIFY(launch(x, factor));
    const bool shown = showEach(x, [&](const QString& picture) {
        QVERIFY2(showsPainted(x, reference->value(picture), picture),
            qPrintable(picture + QStringLiteral(" is not the painter's")));
    });
    QVERIFY(shown);
    QVERIFY2(exitProgram(x), "EXIT did not end the program");
    // Not the painter path by default: the pixels compared were the pictures'.
    QVERIFY2(said(x).contains(FromPictures), qPrintable(said(x)));
}

void TestLampPictures::shouldRedrawWhatAnotherWindowUncovers()
{
    xtest::XSession x(QStringLiteral("openbox"), Screen);
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    const std::optional<QImage> found = crossDrawn(x);
    QVERIFY2(found, "the console, or the cross drawn as the painter draws it, could not be had");
    const QImage& cruz = *found;
    const qsizetype made = said(x).count(PicturesMade);

    // A white window over the middle of the panel, then gone: the server
    // keeps nothing of what it covered, and the program draws it again.
    const WindowId panel = *x.window(Window::Form1);
    const QRect client = x.clientGeometry(panel);
    const WindowId cover = x.coverWith(
        QRect(client.center() - QPoint(160, 160), QSize(320, 320)), qRgb(255, 255, 255));
    if (difference(x.windowImage(panel), cruz).isEmpty()) {
        x.destroyWindow(cover);
        QSKIP("the server keeps what a window covers: there is no expose to draw");
    }
    x.destroyWindow(cover);
    QVERIFY2(showsPainted(x, cruz, QStringLiteral("Cruz")),
        "what the other window uncovered is not drawn again");
    QCOMPARE(said(x).count(PicturesMade), made); // from the same pictures
    QVERIFY2(exitProgram(x), "EXIT did not end the program");
}

void TestLampPictures::shouldDrawRecreatedPanelFromTheSamePictures()
{
    xtest::XSession x(QStringLiteral("openbox"), Screen);
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    const std::optional<QImage> found = crossDrawn(x);
    QVERIFY2(found, "the console, or the cross drawn as the painter draws it, could not be had");
    const QImage& cruz = *found;
    const qsizetype made = said(x).count(PicturesMade);

    // Destroyed by another client; the backdrop's click shows it again, as
    // a new window, and the control panel in front of it. No lamp changes
    // meanwhile: only the new window's exposure draws the cross.
    const WindowId destroyed = *x.window(Window::Form1);
    x.destroyWindow(destroyed);
    QVERIFY(x.waitUntil([&] { return !x.onScreen(destroyed); }));
    x.click(QPoint(5, 5));
    QVERIFY(consoleInFront(x));
    const std::optional<WindowId> panel = x.window(Window::Form1);
    QVERIFY(panel && *panel != destroyed);
    QVERIFY(x.waitUntil([&] { return x.onScreen(*panel); }));
    const QRect console = x.outline(*x.window(Window::Form2));
    const QRect covered = console.translated(-x.clientGeometry(*panel).topLeft());
    // The premise: a lamp of the cross outside what the console covers.
    const QPointF lamp1 = oracle::lampCentre(1, 1);
    const QPointF lamp64 = oracle::lampCentre(8, 8);
    if (covered.contains(lamp1.toPoint()) && covered.contains(lamp64.toPoint()))
        QSKIP("the console covers the panel's lamps");
    QVERIFY2(showsPainted(x, cruz, QStringLiteral("Cruz"), covered),
        "the new window is not drawn as the painter draws the cross");
    QCOMPARE(said(x).count(PicturesMade), made); // from the same pictures
    QVERIFY2(exitProgram(x), "EXIT did not end the program");
}

void TestLampPictures::shouldStopDrawingIntoPanelDestroyedWhileFlashing()
{
    xtest::XSession x(QStringLiteral("openbox"), Screen);
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    const QMap<QString, QImage>* reference = openConsole(x);
    QVERIFY2(reference, "the painter's pixels or the program's console could not be had");
    QVERIFY(present(x, Action::Intermitente));
    for (const char* phase : { GreenField, RedField })
        QVERIFY(showsPainted(x, reference->value(QLatin1String(phase)), QLatin1String(phase)));
    const qsizetype made = said(x).count(PicturesMade);

    // The ticks after another client destroyed it draw into a window that
    // is gone: the program says so once, and stops.
    const WindowId destroyed = *x.window(Window::Form1);
    x.destroyWindow(destroyed);
    QVERIFY(x.waitUntil([&] { return !x.onScreen(destroyed); }));
    QVERIFY2(x.waitUntil([&] { return said(x).contains(WindowGone); }),
        "the program never took the errors of drawing into the destroyed window");

    // The backdrop's click shows the panel again as a new window, and
    // Intermitente presents it, flashing from the same pictures.
    x.click(QPoint(5, 5));
    QVERIFY(consoleInFront(x));
    QVERIFY(present(x, Action::Intermitente));
    QVERIFY(*x.window(Window::Form1) != destroyed);
    for (const char* phase : { GreenField, RedField })
        QVERIFY(showsPainted(x, reference->value(QLatin1String(phase)), QLatin1String(phase)));
    QCOMPARE(said(x).count(PicturesMade), made);
    QVERIFY2(exitProgram(x), "EXIT did not end the program");
    const QString log = said(x);
    QCOMPARE(log.count(WindowGone), 1);
    QVERIFY2(!log.contains(QLatin1String("XCB error")), qPrintable(log));
}

void TestLampPictures::shouldKeepThePainterOnAVisualThePicturesCannotServe()
{
    xtest::XSession x(QStringLiteral("openbox"), QSize(1280, 1024), 0, 16);
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session of 16 bits");
    QVERIFY(launch(x, QStringLiteral("1")));
    QVERIFY2(x.waitUntil([&] { return said(x).contains(KeepsPainter); }), qPrintable(said(x)));
    x.clickIn(Window::Form1, QPoint(10, 10));
    QVERIFY(consoleInFront(x));
    QVERIFY(present(x, Action::Cruz));
    QVERIFY2(exitProgram(x), "EXIT did not end the program");
    QVERIFY2(!said(x).contains(FromPictures), qPrintable(said(x)));
}

QTEST_GUILESS_MAIN(TestLampPictures)
#include "tst_lamppictures.moc"
