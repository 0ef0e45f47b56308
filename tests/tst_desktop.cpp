// The program as a separate process on a real X display with a window
// manager: what stacks in front after each command, the backdrop covering
// the screen, the keyboard focus, real clicks, and the pixels on screen.
#include "xsession.h"

#include <QtTest>

#include <set>

using xtest::Role;

namespace {

constexpr QRgb Black = 0x000000;
constexpr QRgb Red = 0xFF0000;
constexpr QRgb Green = 0x00FF00;

// Where the console's buttons sit in its client area, in pixels.
const QPoint Esquerda(32, 20);
const QPoint Cruz(88, 52);
const QPoint Intermitente(60, 84);
const QPoint ApagarTudo(60, 112);
const QPoint Exit(60, 144);

const std::set<int> Xadrez{1,  2,  5,  6,  9,  10, 13, 14, 19, 20, 23, 24, 27, 28, 31, 32,
                           33, 34, 37, 38, 41, 42, 45, 46, 51, 52, 55, 56, 59, 60, 63, 64};
const std::set<int> Cross{1,  2,  7,  8,  9,  10, 11, 14, 15, 16, 18, 19, 20, 21,
                          22, 23, 27, 28, 29, 30, 35, 36, 37, 38, 42, 43, 44, 45,
                          46, 47, 49, 50, 51, 54, 55, 56, 57, 58, 63, 64};

QString names(const QList<Role>& roles)
{
    QStringList out;
    for (Role r : roles)
        out << QString::fromLatin1(xtest::roleName(r));
    return out.join(QLatin1Char(' '));
}

}  // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldOpenCentredPanelAlone();
    void shouldStackAsEachCommandSays();
    void shouldCoverTheScreenWithBackdropWithoutFrame();
    void shouldEndFromKeyboardOnFirstShowing();
    void shouldActivateFocusedButtonWithReturn();
    void shouldShowPictogramPixels();
    void shouldShowBothPhasesWhileWindowsAreRearranged();

private:
    // The colours at the 64 lamp centres of a screenshot, lamp 1 first.
    QList<QRgb> lamps();
    QList<Role> front();
    bool stacked(const QList<Role>& expected);
    void openConsole();

    std::unique_ptr<xtest::XSession> x_;
};

void TestDesktop::initTestCase()
{
    x_ = std::make_unique<xtest::XSession>();
    QString why;
    if (!x_->start(&why))
        QSKIP(qPrintable(why));
}

void TestDesktop::init()
{
    QVERIFY(x_->launch());
}

void TestDesktop::cleanup()
{
    x_->stopProgram();
}

QList<QRgb> TestDesktop::lamps()
{
    const std::optional<xtest::WindowId> panel = x_->window(Role::Panel);
    if (!panel)
        return {};
    const QPoint origin = x_->clientGeometry(*panel).topLeft();
    const QImage screen = x_->screenshot();
    QList<QRgb> colours;
    for (int row = 1; row <= 8; ++row) {
        for (int column = 1; column <= 8; ++column) {
            const QPointF centre((100 + 1000 * column + 307.5) / 15, (1000 * row + 307.5) / 15);
            colours.append(screen.pixel(origin + centre.toPoint()) & 0xFFFFFF);
        }
    }
    return colours;
}

QList<Role> TestDesktop::front()
{
    return x_->stackingFromManager();
}

bool TestDesktop::stacked(const QList<Role>& expected)
{
    // The manager's list and the server's tree must agree.
    return x_->waitUntil([&] {
        return x_->stackingFromManager() == expected && x_->stackingFromTree() == expected;
    });
}

void TestDesktop::openConsole()
{
    x_->clickIn(Role::Panel, QPoint(20, 20));
    QVERIFY(x_->waitUntil([&] { return x_->window(Role::Console).has_value(); }));
}

void TestDesktop::shouldOpenCentredPanelAlone()
{
    const xtest::WindowId panel = *x_->window(Role::Panel);
    QCOMPARE(x_->windows().size(), 1);
    QVERIFY(x_->title(panel).trimmed().isEmpty());
    const QRect g = x_->clientGeometry(panel);
    QCOMPARE(g.size(), QSize(650, 643));
    const QPoint screenCentre(x_->screenSize().width() / 2, x_->screenSize().height() / 2);
    QVERIFY2((g.center() - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("panel at %1,%2").arg(g.x()).arg(g.y())));
    QVERIFY(x_->waitUntil([&] { return x_->activeWindow() == Role::Panel; }));
    QCOMPARE(lamps(), QList<QRgb>(64, Black));
}

void TestDesktop::shouldStackAsEachCommandSays()
{
    using R = Role;
    openConsole();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(stacked({R::Console, R::Panel}), qPrintable(names(front())));
    QVERIFY(x_->waitUntil([&] { return x_->activeWindow() == R::Console; }));

    x_->clickIn(R::Console, Cruz);
    QVERIFY2(stacked({R::Panel, R::Backdrop, R::Console}), qPrintable(names(front())));
    QVERIFY(x_->waitUntil([&] { return x_->activeWindow() == R::Panel; }));

    x_->click(QPoint(5, 5));  // the backdrop
    QVERIFY2(stacked({R::Console, R::Panel, R::Backdrop}), qPrintable(names(front())));
    QVERIFY(x_->waitUntil([&] { return x_->activeWindow() == R::Console; }));

    x_->clickIn(R::Console, ApagarTudo);
    QTest::qWait(300);
    QVERIFY2(stacked({R::Console, R::Panel, R::Backdrop}), qPrintable(names(front())));

    x_->clickIn(R::Panel, QPoint(600, 600));
    QVERIFY2(stacked({R::Console, R::Panel, R::Backdrop}), qPrintable(names(front())));

    x_->clickIn(R::Console, Intermitente);
    QVERIFY2(stacked({R::Panel, R::Backdrop, R::Console}), qPrintable(names(front())));

    x_->clickIn(R::Panel, QPoint(300, 5));
    QVERIFY2(stacked({R::Console, R::Panel, R::Backdrop}), qPrintable(names(front())));

    x_->clickIn(R::Console, Exit);
    QVERIFY(x_->waitForExit(3000));
    QCOMPARE(x_->program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(x_->program().exitCode(), 0);
}

void TestDesktop::shouldCoverTheScreenWithBackdropWithoutFrame()
{
    openConsole();
    if (QTest::currentTestFailed())
        return;
    x_->clickIn(Role::Console, Esquerda);
    QVERIFY(x_->waitUntil([&] { return x_->window(Role::Backdrop).has_value(); }));
    const xtest::WindowId backdrop = *x_->window(Role::Backdrop);
    QVERIFY(x_->waitUntil([&] {
        return x_->clientGeometry(backdrop) == QRect(QPoint(), x_->screenSize());
    }));
    QVERIFY(!x_->hasFrame(backdrop));
    QVERIFY(x_->title(backdrop).trimmed().isEmpty());
    // Nothing of the console shows through: outside the panel all is black.
    const QImage screen = x_->screenshot();
    const QRect console = x_->clientGeometry(*x_->window(Role::Console));
    QCOMPARE(screen.pixel(console.center()) & 0xFFFFFF, Black);
    QCOMPARE(screen.pixel(2, 2) & 0xFFFFFF, Black);
}

void TestDesktop::shouldEndFromKeyboardOnFirstShowing()
{
    openConsole();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(x_->waitUntil([&] { return x_->inputFocus() == Role::Console; }));
    x_->key(QStringLiteral("space"));
    QVERIFY(x_->waitForExit(3000));
    QCOMPARE(x_->program().exitCode(), 0);
}

void TestDesktop::shouldActivateFocusedButtonWithReturn()
{
    openConsole();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(x_->waitUntil([&] { return x_->inputFocus() == Role::Console; }));
    x_->key(QStringLiteral("Tab"));  // from EXIT to Esq.
    x_->key(QStringLiteral("Return"));
    QVERIFY(x_->waitUntil([&] { return x_->window(Role::Backdrop).has_value(); }));
    QVERIFY(x_->waitUntil([&] { return lamps().value(32) != Black; }));  // lamp 33
    QVERIFY(x_->programRunning());
}

void TestDesktop::shouldShowPictogramPixels()
{
    openConsole();
    if (QTest::currentTestFailed())
        return;
    x_->clickIn(Role::Console, Cruz);
    QVERIFY(x_->waitUntil([&] { return lamps().value(0) == Red; }));
    const QList<QRgb> seen = lamps();
    for (int k = 1; k <= 64; ++k)
        QCOMPARE(seen[k - 1], Cross.count(k) ? Red : Black);
}

void TestDesktop::shouldShowBothPhasesWhileWindowsAreRearranged()
{
    openConsole();
    if (QTest::currentTestFailed())
        return;
    x_->clickIn(Role::Console, Intermitente);
    // The colour of lamp 1 in a complete phase, black for anything else.
    auto phaseOf = [](const QList<QRgb>& colours) {
        if (colours.size() != 64)
            return Black;
        const QRgb block = colours[0];
        const QRgb field = colours[2];
        if (!((block == Red && field == Green) || (block == Green && field == Red)))
            return Black;
        for (int k = 1; k <= 64; ++k) {
            if (colours[k - 1] != (Xadrez.count(k) ? block : field))
                return Black;
        }
        return block;
    };
    std::set<QRgb> seen;
    auto sawBoth = [&] {
        seen.insert(phaseOf(lamps()));
        return seen.count(Red) && seen.count(Green);
    };
    QVERIFY(x_->waitUntil(sawBoth, 3000));

    // The console comes back in front while the flashing goes on.
    x_->click(QPoint(5, 5));
    QVERIFY(stacked({Role::Console, Role::Panel, Role::Backdrop}));
    seen.clear();
    QVERIFY(x_->waitUntil(sawBoth, 3000));
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
