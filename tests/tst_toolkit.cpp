// The toolkit boundary on its own: windows that load on first reference,
// show, unload and end; discs that repaint once per handler and are drawn
// round at their exact place; buttons; the timer.
#include "application.h"
#include "button.h"
#include "discs.h"
#include "form.h"
#include "timer.h"

#include <QAccessible>
#include <QBackingStore>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <cmath>
#include <functional>
#include <optional>

namespace {

// Colours hold red in the lowest byte, then green, then blue, the reverse of the usual RRGGBB
// notation.
constexpr tk::Colour Red = 0x0000FF;
constexpr tk::Colour Green = 0x00FF00;
constexpr tk::Colour Black = 0x000000;

// Sizes are in twips, 15 to a pixel, so this client area is 400 by 300 pixels.
const tk::WindowDescription ProbeDescription{
    .name = "Probe",
    .caption = "",
    .background = Black,
    .clientWidth = 6000,
    .clientHeight = 4500,
    .border = tk::Border::Fixed,
    .placement = tk::Placement::CentreScreen,
};

// Indexes start at 1, so the three lamps have their left edges at 1100, 2100 and 3100. Each is 615
// twips, or 41 pixels, across, and 1100 / 15 = 73.33 puts the first off the pixel grid.
tk::DiscArray::Declared declaredLamp(int index)
{
    return {{1100.0f + 1000.0f * float(index - 1), 1000.0f, 615.0f, 615.0f}, Black};
}

// A window with a bit of everything, counting what reaches its handlers.
class Probe final : public tk::Form {
public:
    static constexpr const char* Name = "Probe";

    // The last number of each button is its place in the tab order: Second has 0 and First has 1,
    // so the order of focus is the reverse of the order of declaration. The timer's interval is
    // 250 ms.
    Probe()
        : tk::Form(ProbeDescription),
          Lamp(*this, 3, declaredLamp),
          First(*this, {"First", "First", {120, 3600, 1500, 375}, 1}, &Probe::First_Click),
          Second(*this, {"Second", "Second", {1800, 3600, 1500, 375}, 0}, &Probe::Second_Click),
          Ticker(*this, 250, &Probe::Ticker_Timer)
    {
    }

    tk::DiscArray Lamp;
    tk::CommandButton First;
    tk::CommandButton Second;
    tk::Timer Ticker;

    // The counters are plain members of the form object, not part of its window, so they live
    // through an unload and a reload.
    int loads = 0;
    int clicks = 0;
    int firsts = 0;
    int seconds = 0;
    int ticks = 0;
    // Read by Form_Load(), so a test has to set it before anything loads the window.
    bool keepTimerOn = false;
    bool failOnFirst = false;

    // The count goes up before the throw, so a test can tell a handler that ran and failed from
    // one that never ran.
    void First_Click()
    {
        ++firsts;
        if (failOnFirst)
            throw tk::Error("probe failure");
    }
    void Second_Click() { ++seconds; }
    void Ticker_Timer() { ++ticks; }

protected:
    // The timer is on when the window loads; switching it off here keeps stray ticks out of the
    // tests that don't ask for them.
    void Form_Load() override
    {
        ++loads;
        if (!keepTimerOn)
            Ticker.Enabled(tk::False);
    }
    void Form_Click() override { ++clicks; }
};

const tk::WindowDescription CoverDescription{
    .name = "Cover",
    .caption = "",
    .background = Black,
    .clientWidth = 4680,
    .clientHeight = 3090,
    .border = tk::Border::None,
    .placement = tk::Placement::Maximised,
};

// A second window with no controls. Tests load it to keep the program going while Probe is
// unloaded, or show it to try a borderless, maximised window.
class Cover final : public tk::Form {
public:
    static constexpr const char* Name = "Cover";
    Cover() : tk::Form(CoverDescription) {}
};

// A window of a colour that neither fresh memory nor any lamp has, with
// lamps apart from each other, and a fifth over the right of the fourth.
constexpr tk::Colour Navy = 0x804020;
constexpr int BoardLamps = 5;
constexpr float BoardLampSize = 615.0f;

const tk::WindowDescription BoardDescription{
    .name = "Board",
    .caption = "",
    .background = Navy,
    .clientWidth = 6000,
    .clientHeight = 4500,
    .border = tk::Border::Fixed,
    .placement = tk::Placement::CentreScreen,
};

// Lamps 1 to 4 start at 1105, 2105, 3105 and 4105. Lamp 5 starts at 3505, within lamp 3's span of
// 3105 to 3720, and being last it is drawn on top. All begin red except lamp 4, which is green.
tk::DiscArray::Declared boardLamp(int index)
{
    const float left = index < BoardLamps ? 1105.0f + 1000.0f * float(index - 1) : 3505.0f;
    return {{left, 1010.0f, BoardLampSize, BoardLampSize}, index == 4 ? Green : Red};
}

class Board final : public tk::Form {
public:
    static constexpr const char* Name = "Board";
    Board()
        : tk::Form(BoardDescription),
          Lamp(*this, BoardLamps, boardLamp),
          Change(*this, {"Change", "Change", {120, 3600, 1500, 375}, 0}, &Board::Change_Click)
    {
    }
    tk::DiscArray Lamp;
    tk::CommandButton Change;
    // Must be set before the button is clicked: calling an empty std::function throws.
    std::function<void(Board&)> change;

    // Running the change from a click puts its writes inside a real handler, so the repaint that
    // follows is the one a handler causes.
    void Change_Click() { change(*this); }
};

// A window whose click the keyboard and assistive technology may make.
const tk::WindowDescription PadDescription{
    .name = "Pad",
    .caption = "",
    .background = Black,
    .clientWidth = 3000,
    .clientHeight = 3000,
    .border = tk::Border::Fixed,
    .placement = tk::Placement::CentreScreen,
    .clickFromKeyboard = true,
};

class Pad final : public tk::Form {
public:
    static constexpr const char* Name = "Pad";
    Pad() : tk::Form(PadDescription) {}
    int clicks = 0;

protected:
    void Form_Click() override { ++clicks; }
};

Probe& probe()
{
    return tk::Instance<Probe>();
}

// QVERIFY can't be used in a function that returns a value, so a window that is missing or isn't
// exposed in time comes back as null and the caller checks for it.
QWidget* shown(tk::Form& form)
{
    form.Show();
    QWidget* w = form.widget();
    if (w && !QTest::qWaitForWindowExposed(w))
        return nullptr;
    return w;
}

// Rounds to the nearest whole pixel: 2100 twips is 140, and 1000 twips, 66.67 pixels, becomes 67.
QPoint pixelsOf(float twipsX, float twipsY)
{
    return QPoint(qRound(twipsX / tk::TwipsPerPixel), qRound(twipsY / tk::TwipsPerPixel));
}

}  // namespace

class TestToolkit : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void shouldLoadHiddenOnFirstReference();
    void shouldKeepFieldsAcrossUnloadAndReload();
    void shouldEndWhenNoWindowIsLoaded();
    void shouldRunNoHandlerAfterEnd();
    void shouldEndWithFailureWhenHandlerFails();
    void shouldRejectIndexOutsideArray();

    void shouldCentreOnFirstShowAfterLoad();
    void shouldCoverAvailableAreaWhenMaximised();
    void shouldShowEmptyTitleAsBlank();

    void shouldRepaintOnceAfterManyWrites();
    void shouldDrawRoundDiscAtExactPlace_data();
    void shouldDrawRoundDiscAtExactPlace();
    void shouldKeepOverlappingDiscsWhole_data();
    void shouldKeepOverlappingDiscsWhole();
    void shouldShowWhatAHandlerLeft_data();
    void shouldShowWhatAHandlerLeft();
    void shouldLeaveNothingOfALampPutOut_data();
    void shouldLeaveNothingOfALampPutOut();
    void shouldTreatClickOnDiscAsClickOnWindow();
    void shouldDrawNothingWithoutPaintEngine();

    void shouldFocusFirstButtonInTabOrder();
    void shouldActivateFocusedButtonFromKeyboard_data();
    void shouldActivateFocusedButtonFromKeyboard();
    void shouldMakeNoButtonDefault();
    void shouldClickFromKeyboardOnlyWhereDescribed_data();
    void shouldClickFromKeyboardOnlyWhereDescribed();
    void shouldOfferTheClickAsAnAction();

    void shouldTickOnlyWhileOnAndLoaded();
    void shouldTickWithRealTimer();

    void shouldEndWhenOperatorClosesLastVisibleWindow();
    void shouldGoOnWhenAnotherWindowIsVisible();
};

void TestToolkit::cleanup()
{
    tk::DiscardProgram();
    // Objects given to deleteLater() would otherwise wait for an event loop; deleting them now
    // keeps old widgets from reaching into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestToolkit::shouldLoadHiddenOnFirstReference()
{
    QVERIFY(!probe().Loaded());
    probe().Lamp(2).FillColor(Red);
    QVERIFY(probe().Loaded());
    QVERIFY(!probe().Visible());
    QCOMPARE(probe().loads, 1);
    QCOMPARE(probe().Lamp(2).recordedColour(), Red);

    probe().Lamp(1).FillColor(Green);
    probe().Ticker.Enabled(tk::True);
    QCOMPARE(probe().loads, 1);
}

void TestToolkit::shouldKeepFieldsAcrossUnloadAndReload()
{
    probe().Lamp(1).FillColor(Red);
    probe().Lamp(1).Left(5000);
    probe().ticks = 7;
    tk::Instance<Cover>().Load();  // keeps the program alive
    probe().Unload();
    QVERIFY(!probe().Loaded());
    QVERIFY(!tk::Ended());

    QCOMPARE(probe().Lamp(1).recordedColour(), Black);  // reloaded from the description
    QCOMPARE(probe().Lamp(1).rect().left, 1100.0f);
    QCOMPARE(probe().loads, 2);
    QCOMPARE(probe().ticks, 7);
    QCOMPARE(&probe(), &tk::Instance<Probe>());
}

// Loaded windows count here even when hidden: the program goes on while Cover is loaded and ends
// with the last unload.
void TestToolkit::shouldEndWhenNoWindowIsLoaded()
{
    probe().Load();
    tk::Instance<Cover>().Load();
    probe().Unload();
    QVERIFY(!tk::Ended());
    tk::Instance<Cover>().Unload();
    QVERIFY(tk::Ended());
}

void TestToolkit::shouldRunNoHandlerAfterEnd()
{
    // Set before the window loads, so the timer is running when the program ends and its silence
    // afterwards means something.
    probe().keepTimerOn = true;
    QWidget* w = shown(probe());
    QVERIFY(w);
    tk::End();
    // Three ways into a handler are tried after the end: a button, a click on the window and the
    // timer. The wait of 300 ms is longer than the timer's 250 ms interval, so a timer left
    // running would show.
    probe().First.widget()->click();
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
    probe().Ticker.tickNow();
    QTest::qWait(300);
    QCOMPARE(probe().firsts, 0);
    QCOMPARE(probe().clicks, 0);
    QCOMPARE(probe().ticks, 0);
}

void TestToolkit::shouldEndWithFailureWhenHandlerFails()
{
    probe().failOnFirst = true;
    probe().Load();
    // click() runs the handler before it returns. The error thrown there must be caught by the
    // toolkit and end the program, not come out into this test.
    probe().First.widget()->click();
    QCOMPARE(probe().firsts, 1);
    QVERIFY(tk::Ended());
}

void TestToolkit::shouldRejectIndexOutsideArray()
{
    // Valid indexes are 1 to 3, so these are the nearest wrong ones on either side.
    QVERIFY_THROWS_EXCEPTION(tk::Error, probe().Lamp(0));
    QVERIFY_THROWS_EXCEPTION(tk::Error, probe().Lamp(4));
    QVERIFY(!probe().Loaded());  // the check comes before the reference
}

void TestToolkit::shouldCentreOnFirstShowAfterLoad()
{
    QWidget* w = shown(probe());
    QVERIFY(w);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(w->size(), QSize(400, 300));
    // One pixel of slack, since halving an odd difference between window and screen has to round
    // one way or the other.
    QVERIFY(qAbs(w->geometry().center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(w->geometry().center().y() - area.center().y()) <= 1);

    // Moved by the operator, it stays where it is on the next show.
    w->move(area.topLeft() + QPoint(10, 10));
    probe().Show();
    // Polled, because a window manager may carry out a move some time after it was asked.
    QTRY_COMPARE(w->pos(), area.topLeft() + QPoint(10, 10));
}

void TestToolkit::shouldCoverAvailableAreaWhenMaximised()
{
    QWidget* w = shown(tk::Instance<Cover>());
    QVERIFY(w);
    QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
    QTRY_COMPARE(w->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
}

void TestToolkit::shouldShowEmptyTitleAsBlank()
{
    QWidget* w = shown(probe());
    QVERIFY(w);
    QVERIFY(w->windowTitle().trimmed().isEmpty());
    QCOMPARE(w->accessibleName(), QStringLiteral("Probe"));
    // What window lists that show icon names can show; no title bar draws it.
    QCOMPARE(w->windowIconText(), QStringLiteral("Probe"));
}

void TestToolkit::shouldDrawNothingWithoutPaintEngine()
{
    // A paint whose painter gets no engine (its backing store could not be
    // had): here, one delivered outside Qt's painting, where the widget
    // refuses a painter.
    QWidget* w = shown(probe());
    QVERIFY(w);
    probe().Lamp(2).FillColor(Red);
    // Each ignored message is also an expected one: Qt Test fails the test if it doesn't arrive,
    // which proves that the painter really was refused.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QPainter::begin.*")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QWidget::paintEngine.*")));
    // Any QPainter warning not starting with begin fails the test, so a handler that goes on
    // drawing with an inactive painter is caught.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QPainter::(?!begin).*")));
    QPaintEvent unpaintable(w->rect());
    QCoreApplication::sendEvent(w, &unpaintable);
    // And the next real paint draws as ever.
    const int before = probe().paintCount();
    w->repaint();
    QVERIFY(probe().paintCount() > before);
}

void TestToolkit::shouldRepaintOnceAfterManyWrites()
{
    QWidget* w = shown(probe());
    QVERIFY(w);
    QTRY_VERIFY(probe().paintCount() >= 1);
    // Lets paints that come with showing the window finish, so that they aren't counted against
    // the writes below.
    QTest::qWait(20);
    const int before = probe().paintCount();

    // 96 writes with no return to the event loop between them, as in a single handler.
    for (int pass = 0; pass < 32; ++pass) {
        for (int k = 1; k <= 3; ++k)
            probe().Lamp(k).FillColor(pass % 2 ? Red : Green);
    }
    QCOMPARE(probe().paintCount(), before);  // nothing is drawn mid-handler
    QTRY_COMPARE(probe().paintCount(), before + 1);
    // Time for a second, needless repaint to turn up, if one was queued.
    QTest::qWait(50);
    QCOMPARE(probe().paintCount(), before + 1);
}

void TestToolkit::shouldDrawRoundDiscAtExactPlace_data()
{
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("top");
    QTest::addColumn<tk::Colour>("colour");
    // At 15 twips to a pixel, 1500 is exactly pixel 100, while 1100 is 73.33 and 1000 is 66.67. A
    // disc snapped to whole pixels would pass this row and could fail the others.
    QTest::newRow("whole pixels") << 1500.0f << 1500.0f << Red;
    QTest::newRow("a third of a pixel across") << 1100.0f << 1500.0f << Green;
    QTest::newRow("two thirds of a pixel down") << 1500.0f << 1000.0f << Red;
    QTest::newRow("fractional both ways") << 1105.0f << 2010.0f << Green;
}

void TestToolkit::shouldDrawRoundDiscAtExactPlace()
{
    QFETCH(float, left);
    QFETCH(float, top);
    QFETCH(tk::Colour, colour);
    probe().Lamp(1).Left(left);
    probe().Lamp(1).Top(top);
    probe().Lamp(1).FillColor(colour);
    QWidget* w = shown(probe());
    QVERIFY(w);

    const QImage image = w->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QColor fill(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
    // In device pixels, to match the grabbed image: 615 / 2 / 15 = 20.5 at a ratio of 1. With left
    // at 1500 the centre is then at 120.5.
    const qreal radius = 615.0 / 2 / tk::TwipsPerPixel * ratio;
    const qreal cx = (left + 615.0 / 2) / tk::TwipsPerPixel * ratio;
    const qreal cy = (top + 615.0 / 2) / tk::TwipsPerPixel * ratio;
    // Every device pixel whose centre lies a pixel inside the circle is the
    // fill colour, and every one a pixel outside it is the window's black.
    int inside = 0;
    // Rounded outwards and widened by three pixels, so that some of the black around the disc is
    // judged too.
    const QRect box = QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius)
                          .toAlignedRect()
                          .adjusted(-3, -3, 3, 3);
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            // The half moves from a pixel's corner to its centre. Pixels within one of the
            // circle's edge are left unjudged, as antialiasing blends them.
            const qreal d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d <= radius - 1) {
                ++inside;
                QCOMPARE(image.pixelColor(x, y), fill);
            } else if (d >= radius + 1) {
                QCOMPARE(image.pixelColor(x, y), QColor(Qt::black));
            }
        }
    }
    // Keeps the loop from passing without having judged anything: at a ratio of 1 it needs more
    // than 0.9 × π × 19.5², about 1075 pixels.
    QVERIFY(inside > 0.9 * M_PI * (radius - 1) * (radius - 1));
}

void TestToolkit::shouldKeepOverlappingDiscsWhole_data()
{
    QTest::addColumn<bool>("movedAfterPaint");
    QTest::newRow("overlapping when first shown") << false;
    QTest::newRow("moved over its neighbour after a paint") << true;
}

// A disc drawn over part of an earlier one hides only what its own circle
// covers: its corners leave the earlier disc as it was.
void TestToolkit::shouldKeepOverlappingDiscsWhole()
{
    QFETCH(bool, movedAfterPaint);
    constexpr float Size = 615.0f;
    constexpr float OverLeft = 1400.0f;  // disc 2 over the right third of disc 1
    probe().Lamp(1).FillColor(Red);
    probe().Lamp(2).FillColor(Green);
    if (!movedAfterPaint)
        probe().Lamp(2).Left(OverLeft);
    QWidget* w = shown(probe());
    QVERIFY(w);
    QTRY_VERIFY(probe().paintCount() >= 1);
    // Here the overlap arises after both discs were painted apart, so the move has to trigger a
    // repaint of its own before the picture is judged.
    if (movedAfterPaint) {
        const int before = probe().paintCount();
        probe().Lamp(2).Left(OverLeft);
        QTRY_VERIFY(probe().paintCount() > before);
    }

    // grab() has the widget draw itself afresh, so this judges the drawing code and not what
    // earlier paints left on the screen.
    const QImage image = w->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const qreal radius = Size / 2 / tk::TwipsPerPixel * ratio;
    const QPointF first((1100.0f + Size / 2) / tk::TwipsPerPixel * ratio,
                        (1000.0f + Size / 2) / tk::TwipsPerPixel * ratio);
    const QPointF second((OverLeft + Size / 2) / tk::TwipsPerPixel * ratio, first.y());
    int firstOnly = 0;
    const QRect box = QRectF(first.x() - radius, first.y() - radius,
                             second.x() - first.x() + 2 * radius, 2 * radius)
                          .toAlignedRect()
                          .adjusted(-3, -3, 3, 3);
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QPointF centre(x + 0.5, y + 0.5);
            const qreal d1 = std::hypot(centre.x() - first.x(), centre.y() - first.y());
            const qreal d2 = std::hypot(centre.x() - second.x(), centre.y() - second.y());
            // Disc 2 is tested first because it is drawn later and wins where both cover a pixel.
            if (d2 <= radius - 1) {
                QCOMPARE(image.pixelColor(x, y), QColor(Qt::green));
            } else if (d1 <= radius - 1 && d2 >= radius + 1) {
                // The part that matters: pixels of disc 1 outside disc 2's circle, including those
                // under the corners of disc 2's square.
                ++firstOnly;
                QCOMPARE(image.pixelColor(x, y), QColor(Qt::red));
            } else if (d1 >= radius + 1 && d2 >= radius + 1) {
                QCOMPARE(image.pixelColor(x, y), QColor(Qt::black));
            }
        }
    }
    QVERIFY(firstOnly > 0);
}

void TestToolkit::shouldShowWhatAHandlerLeft_data()
{
    // Each lambda has a type of its own, so the rows wrap them in the one std::function type that
    // the column is declared with.
    QTest::addColumn<std::function<void(Board&)>>("change");
    QTest::newRow("every lone lamp recoloured") << std::function<void(Board&)>([](Board& b) {
        for (int k = 1; k <= 3; ++k)
            b.Lamp(k).FillColor(k == 2 ? Red : Green);
    });
    QTest::newRow("a lone lamp put out to the window's colour")
        << std::function<void(Board&)>([](Board& b) { b.Lamp(2).FillColor(Navy); });
    // Put out in the same handler as a lit lamp is written or lies between
    // them: the repaint then lays the ground, and a lamp put out must be part
    // of it, or the colour it had stays on the screen.
    QTest::newRow("a lone lamp put out while its neighbour is recoloured")
        << std::function<void(Board&)>([](Board& b) {
               b.Lamp(1).FillColor(Navy);
               b.Lamp(2).FillColor(Green);
           });
    QTest::newRow("lamps put out on both sides of one left lit")
        << std::function<void(Board&)>([](Board& b) {
               b.Lamp(1).FillColor(Navy);
               b.Lamp(3).FillColor(Navy);
           });
    QTest::newRow("every lamp put out") << std::function<void(Board&)>([](Board& b) {
        for (int k = 1; k <= BoardLamps; ++k)
            b.Lamp(k).FillColor(Navy);
    });
    QTest::newRow("a lamp moved down and across") << std::function<void(Board&)>([](Board& b) {
        // Neither value is a whole number of pixels (88.87 across, 148.13 down), so the old place
        // and the new one are both cut by pixel edges.
        b.Lamp(1).Left(1333.0f);
        b.Lamp(1).Top(2222.0f);
    });
    // Lamp 3 then spans 1800 to 2415 and covers part of lamp 2, which starts at 2105. The place it
    // leaves must show the window's colour again, and lamp 5 whole.
    QTest::newRow("a lamp moved over its neighbour")
        << std::function<void(Board&)>([](Board& b) { b.Lamp(3).Left(1800.0f); });
    QTest::newRow("the upper of two overlapping lamps recoloured")
        << std::function<void(Board&)>([](Board& b) { b.Lamp(5).FillColor(Green); });
}

// What is on the screen (the window's backing store, which keeps what
// earlier paints left) after a handler: every pixel a lit lamp surely
// covers is its colour, every one no lamp reaches the window's. A repaint
// that leaves out a lamp the handler changed, or a pixel of the ground, or
// paints a lamp's opaque corners over another, fails here.
void TestToolkit::shouldShowWhatAHandlerLeft()
{
    QFETCH(std::function<void(Board&)>, change);
    Board& board = tk::Instance<Board>();
    QWidget* w = shown(board);
    QVERIFY(w);
    QTRY_VERIFY(board.paintCount() >= 1);
    const int before = board.paintCount();
    board.change = change;
    board.Change.widget()->click();
    QTRY_VERIFY(board.paintCount() > before);

    const auto* store = dynamic_cast<const QImage*>(w->backingStore()->paintDevice());
    QVERIFY(store);
    const QImage image = store->copy();
    const qreal ratio = w->devicePixelRatioF();
    QCOMPARE(image.size(), (QSizeF(w->size()) * ratio).toSize());
    const qreal radius = BoardLampSize / 2 / tk::TwipsPerPixel * ratio;
    auto colourOf = [](tk::Colour c) {
        return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
    };
    // The button paints itself; its edge may fall inside a device pixel.
    const QRectF button = QRectF(board.Change.widget()->geometry()).adjusted(-1, -1, 1, 1);
    const QRectF underButton(button.topLeft() * ratio, button.size() * ratio);
    int lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Lamps are drawn in index order; one in the window's colour is
            // not drawn. A pixel on a lit lamp's antialiased edge is not
            // judged, unless a later lamp surely covers it.
            std::optional<QColor> expected = colourOf(Navy);
            for (int k = 1; k <= BoardLamps; ++k) {
                const tk::Disc lamp = board.Lamp(k);
                if (lamp.recordedColour() == Navy)
                    continue;
                const tk::Rect r = lamp.rect();
                const qreal cx = (r.left + r.width / 2) / tk::TwipsPerPixel * ratio;
                const qreal cy = (r.top + r.height / 2) / tk::TwipsPerPixel * ratio;
                const qreal d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                if (d <= radius - 1)
                    expected = colourOf(lamp.recordedColour());
                else if (d < radius + 1)
                    expected.reset();
            }
            if (!expected || underButton.contains(QPointF(x + 0.5, y + 0.5)))
                continue;
            if (*expected != colourOf(Navy))
                ++lit;
            if (image.pixelColor(x, y) != *expected)
                QFAIL(qPrintable(QStringLiteral("%1 at %2,%3 where %4 belongs")
                                     .arg(image.pixelColor(x, y).name())
                                     .arg(x)
                                     .arg(y)
                                     .arg(expected->name())));
        }
    }
    // Lamps are lit where the handler left any.
    bool anyLit = false;
    for (int k = 1; k <= BoardLamps; ++k)
        anyLit = anyLit || board.Lamp(k).recordedColour() != Navy;
    QCOMPARE(lit > 0, anyLit);
}

void TestToolkit::shouldLeaveNothingOfALampPutOut_data()
{
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("top");
    // At a fractional scale a box on whole pixels may start inside a
    // device pixel that the disc's drawing reaches into: 73 and 67 pixels
    // at 1.5, 74 and 66 at 1.25 and 1.75.
    QTest::newRow("odd whole pixels") << 1095.0f << 1005.0f;
    QTest::newRow("whole pixels two past a multiple of four") << 1110.0f << 990.0f;
    QTest::newRow("a third of a pixel each way") << 1100.0f << 1000.0f;
}

// A lamp put out leaves nothing of its colour on the screen (the backing
// store, which keeps what earlier paints left), its antialiased edge
// included, in every device pixel around its box.
void TestToolkit::shouldLeaveNothingOfALampPutOut()
{
    QFETCH(float, left);
    QFETCH(float, top);
    probe().Lamp(1).Left(left);
    probe().Lamp(1).Top(top);
    probe().Lamp(1).FillColor(Red);
    QWidget* w = shown(probe());
    QVERIFY(w);
    QTRY_VERIFY(probe().paintCount() >= 1);
    // The store's image, as the last paint left it.
    const auto stored = [w] {
        const auto* store = dynamic_cast<const QImage*>(w->backingStore()->paintDevice());
        return store ? store->copy() : QImage();
    };
    const qreal ratio = w->devicePixelRatioF();
    const QRectF box(QPointF(left, top) / tk::TwipsPerPixel * ratio,
                     QSizeF(615, 615) / tk::TwipsPerPixel * ratio);
    QCOMPARE(stored().pixelColor(box.center().toPoint()), QColor(Qt::red));

    const int before = probe().paintCount();
    probe().Lamp(1).FillColor(Black);
    QTRY_VERIFY(probe().paintCount() > before);
    const QImage image = stored();
    const QRect around = box.toAlignedRect().adjusted(-2, -2, 2, 2);
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            if (image.pixelColor(x, y) != QColor(Qt::black))
                QFAIL(qPrintable(QStringLiteral("%1 at %2,%3 (device pixels) of a lamp put out "
                                                "over %4,%5 to %6,%7")
                                     .arg(image.pixelColor(x, y).name())
                                     .arg(x)
                                     .arg(y)
                                     .arg(box.left())
                                     .arg(box.top())
                                     .arg(box.right())
                                     .arg(box.bottom())));
        }
    }
}

void TestToolkit::shouldTreatClickOnDiscAsClickOnWindow()
{
    probe().Lamp(2).FillColor(Red);
    QWidget* w = shown(probe());
    QVERIFY(w);
    // Lamp 2 as a square of 41 pixels from 140,67, so its centre is the pixel 160,87.
    const QRect lit = QRect(pixelsOf(2100, 1000), QSize(41, 41));
    QTest::mouseClick(w, Qt::LeftButton, {}, lit.center());  // a lit disc
    QTest::mouseClick(w, Qt::LeftButton, {}, pixelsOf(1100 + 300, 1000 + 300));  // a dark one
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(3, 3));  // between discs
    QCOMPARE(probe().clicks, 3);
}

void TestToolkit::shouldFocusFirstButtonInTabOrder()
{
    probe().Load();
    // Second has the lower tab index, so it gets the focus although it was created after First,
    // and First follows it in the chain.
    QCOMPARE(probe().widget()->focusWidget(), probe().Second.widget());
    QCOMPARE(probe().Second.widget()->nextInFocusChain(), probe().First.widget());
}

void TestToolkit::shouldActivateFocusedButtonFromKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("enter") << int(Qt::Key_Enter);
}

// Each row presses one key once and expects exactly one click. A plain QPushButton answers to the
// space bar; Return and Enter have to work just the same.
void TestToolkit::shouldActivateFocusedButtonFromKeyboard()
{
    QFETCH(int, key);
    QWidget* w = shown(probe());
    QVERIFY(w);
    QPushButton* focused = probe().Second.widget();
    focused->setFocus();
    QTest::keyClick(focused, Qt::Key(key));
    QCOMPARE(probe().seconds, 1);
    QCOMPARE(probe().firsts, 0);  // only the focused button
}

void TestToolkit::shouldMakeNoButtonDefault()
{
    probe().Load();
    // An auto-default button can become the default one when focused, so both properties have to
    // be off.
    for (QPushButton* b : {probe().First.widget(), probe().Second.widget()}) {
        QVERIFY(!b->isDefault());
        QVERIFY(!b->autoDefault());
    }
    QTest::keyClick(probe().widget(), Qt::Key_Escape);
    QCOMPARE(probe().firsts + probe().seconds, 0);
}

void TestToolkit::shouldClickFromKeyboardOnlyWhereDescribed_data()
{
    QTest::addColumn<bool>("described");  // the window says its click may come from keys
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("repeats");  // auto-repeated presses after the first
    QTest::addColumn<int>("clicks");
    const int none = Qt::NoModifier;
    QTest::newRow("space") << true << int(Qt::Key_Space) << none << 0 << 1;
    QTest::newRow("return") << true << int(Qt::Key_Return) << none << 0 << 1;
    QTest::newRow("keypad enter") << true << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 0 << 1;
    QTest::newRow("return held down") << true << int(Qt::Key_Return) << none << 5 << 1;
    QTest::newRow("control and return") << true << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                        << 0 << 0;
    QTest::newRow("shift and space") << true << int(Qt::Key_Space) << int(Qt::ShiftModifier) << 0
                                     << 0;
    QTest::newRow("another key") << true << int(Qt::Key_A) << none << 0 << 0;
    QTest::newRow("space, window not described so") << false << int(Qt::Key_Space) << none << 0
                                                    << 0;
}

void TestToolkit::shouldClickFromKeyboardOnlyWhereDescribed()
{
    QFETCH(bool, described);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, repeats);
    QFETCH(int, clicks);
    tk::Form& form = described ? static_cast<tk::Form&>(tk::Instance<Pad>()) : probe();
    QWidget* w = shown(form);
    QVERIFY(w);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    for (int i = 0; i <= repeats; ++i) {
        QKeyEvent press(QEvent::KeyPress, key, mods, QString(), i > 0);
        QCoreApplication::sendEvent(w, &press);
    }
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(w, &release);
    QCOMPARE(described ? tk::Instance<Pad>().clicks : probe().clicks, clicks);
}

void TestToolkit::shouldOfferTheClickAsAnAction()
{
    QWidget* pad = shown(tk::Instance<Pad>());
    QWidget* other = shown(probe());
    QVERIFY(pad && other);
    QAccessibleActionInterface* padActions =
        QAccessible::queryAccessibleInterface(pad)->actionInterface();
    QVERIFY(padActions);
    // The click is the window's default action.
    QCOMPARE(padActions->actionNames().value(0), QAccessibleActionInterface::pressAction());
    QAccessibleActionInterface* otherActions =
        QAccessible::queryAccessibleInterface(other)->actionInterface();
    QVERIFY(!otherActions
            || !otherActions->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // Run as an event of its own, not inside the request.
    padActions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(tk::Instance<Pad>().clicks, 0);
    QTRY_COMPARE(tk::Instance<Pad>().clicks, 1);
    QCOMPARE(probe().clicks, 0);
}

void TestToolkit::shouldTickOnlyWhileOnAndLoaded()
{
    probe().Load();
    QVERIFY(!probe().Ticker.running());  // switched off by the load handler
    // tickNow() obeys the switch: with the timer off it must not reach the handler.
    probe().Ticker.tickNow();
    QCOMPARE(probe().ticks, 0);

    probe().Ticker.Enabled(tk::True);
    probe().Ticker.tickNow();
    QCOMPARE(probe().ticks, 1);

    // With Cover loaded the program goes on, so it is the unloading of the timer's own window that
    // stops it, not the program's end.
    tk::Instance<Cover>().Load();
    probe().Unload();
    QVERIFY(!probe().Ticker.running());
    QTest::qWait(300);
    QCOMPARE(probe().ticks, 1);
}

void TestToolkit::shouldTickWithRealTimer()
{
    probe().keepTimerOn = true;  // as described: on
    probe().Load();
    QVERIFY(probe().Ticker.running());
    QElapsedTimer clock;
    clock.start();
    // Two intervals of 250 ms, with room for a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(probe().ticks >= 2, 2000);
    // The clock starts a little after the timer did, and Qt's timers may fire slightly early, so
    // 495 ms is accepted for two intervals.
    QVERIFY(clock.elapsed() >= 2 * 250 - 5);
}

void TestToolkit::shouldEndWhenOperatorClosesLastVisibleWindow()
{
    QWidget* w = shown(probe());
    QVERIFY(w);
    // A close by the operator is judged by visible windows: Cover is loaded but hidden and doesn't
    // keep the program going, though it would after an Unload() from code.
    tk::Instance<Cover>().Load();  // loaded, never shown
    w->close();
    QVERIFY(!probe().Loaded());
    QVERIFY(tk::Ended());
}

void TestToolkit::shouldGoOnWhenAnotherWindowIsVisible()
{
    QWidget* w = shown(probe());
    QVERIFY(w);
    QVERIFY(shown(tk::Instance<Cover>()));
    w->close();
    // Closing unloads the window rather than just hiding it, even when the program goes on.
    QVERIFY(!probe().Loaded());
    QVERIFY(!tk::Ended());
}

QTEST_MAIN(TestToolkit)
#include "tst_toolkit.moc"
