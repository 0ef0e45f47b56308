// Long runs of the program's own operations: every window loaded, shown and
// unloaded thousands of times, and the flashing driven for a hundred
// thousand ticks. Memory in use must come back to where it was after a
// warm-up; the figures are printed. Under AddressSanitizer the allocator
// keeps freed memory in quarantine, so there the leak checker is the judge
// and the figures are only printed.
#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "startup.h"
#include "offscreen.h"

#include <QtTest>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define LANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LANE_UNDER_ASAN 1
#endif
#endif

namespace {

struct Memory {
    qint64 heapInUse;  // bytes the allocator has handed out and not had back
    qint64 resident;   // bytes of the process in RAM
};

Memory memoryNow()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return {qint64(mallinfo2().uordblks), qint64(resident) * sysconf(_SC_PAGESIZE)};
}

qint64 peakResident()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

QString kib(qint64 bytes)
{
    return QStringLiteral("%1 KiB").arg(bytes / 1024);
}

void deliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

tk::Form& formNamed(const QByteArray& name)
{
    if (name == "Form1")
        return tk::Instance<panel::Form1>();
    if (name == "Form2")
        return tk::Instance<console::Form2>();
    return tk::Instance<console::Form3>();
}

void report(const char* what, const Memory& before, const Memory& after)
{
    qInfo().noquote() << QStringLiteral("%1: heap in use %2 -> %3, resident %4 -> %5, peak %6")
                             .arg(QLatin1String(what), kib(before.heapInUse), kib(after.heapInUse),
                                  kib(before.resident), kib(after.resident), kib(peakResident()));
}

// Qt 6.4's offscreen platform itself keeps about half a kilobyte for every
// top-level window shown and destroyed; a leak of a window's controls (the
// seven buttons' connections once cost 1.2 KiB a load) or of a few bytes a
// tick goes past these.
constexpr qint64 BudgetPerCycle = 1024;
constexpr qint64 BudgetForTicks = 2 * 1024 * 1024;

void checkGrowth(qint64 grown, qint64 budget)
{
#ifdef LANE_UNDER_ASAN
    Q_UNUSED(grown);
    Q_UNUSED(budget);
#else
    QVERIFY2(grown <= budget, qPrintable(QStringLiteral("heap grew by %1 bytes, budget %2")
                                             .arg(grown)
                                             .arg(budget)));
#endif
}


}  // namespace

class TestEndurance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldNotGrowOverLoadCycles_data();
    void shouldNotGrowOverLoadCycles();
    void shouldNotGrowOverTicks();
};

void TestEndurance::initTestCase()
{
    offscreen::dropRaiseWarnings();
}

void TestEndurance::init()
{
    console::Start();
    deliverPosted();
}

void TestEndurance::cleanup()
{
    tk::DiscardProgram();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestEndurance::shouldNotGrowOverLoadCycles_data()
{
    QTest::addColumn<QByteArray>("cycled");
    QTest::addColumn<QByteArray>("keptLoaded");  // so that the program does not end
    QTest::newRow("signal panel") << QByteArray("Form1") << QByteArray("Form2");
    QTest::newRow("control panel") << QByteArray("Form2") << QByteArray("Form1");
    QTest::newRow("backdrop") << QByteArray("Form3") << QByteArray("Form1");
}

void TestEndurance::shouldNotGrowOverLoadCycles()
{
    QFETCH(QByteArray, cycled);
    QFETCH(QByteArray, keptLoaded);
    constexpr int WarmUp = 200;
    constexpr int Cycles = 3000;
    tk::Form& form = formNamed(cycled);
    formNamed(keptLoaded).Show();

    auto cycle = [&form] {
        form.Load();
        form.Show();
        deliverPosted();  // painted, brought forward
        form.Unload();
        deliverPosted();  // and deleted
    };
    for (int i = 0; i < WarmUp; ++i)
        cycle();
    QVERIFY(!tk::Ended());
    const Memory before = memoryNow();
    for (int i = 0; i < Cycles; ++i)
        cycle();
    const Memory after = memoryNow();
    QVERIFY(!tk::Ended());
    QVERIFY(!form.Loaded());

    report(qPrintable(QStringLiteral("%1 load, show and unload cycles of %2")
                          .arg(Cycles)
                          .arg(QLatin1String(cycled))),
           before, after);
    checkGrowth(after.heapInUse - before.heapInUse, BudgetPerCycle * Cycles);
}

void TestEndurance::shouldNotGrowOverTicks()
{
    constexpr int WarmUp = 1000;
    constexpr int Ticks = 100'000;
    constexpr int TicksPerRepaint = 50;
    console::Form2& form2 = tk::Instance<console::Form2>();
    form2.Show();
    form2.Intermitente_Click();  // the panel presented, Timer1 on
    QVERIFY(form2.Timer1.running());

    auto run = [&form2](int ticks) {
        for (int i = 1; i <= ticks; ++i) {
            form2.Timer1.tickNow();
            if (i % TicksPerRepaint == 0)
                deliverPosted();
        }
    };
    run(WarmUp);
    const tk::Boolean faseBefore = form2.Fase;
    const Memory before = memoryNow();
    QElapsedTimer clock;
    clock.start();
    run(Ticks);
    const qint64 elapsed = clock.elapsed();
    const Memory after = memoryNow();
    QCOMPARE(form2.Fase, faseBefore);  // an even number of flips
    QVERIFY(form2.Timer1.running());

    report(qPrintable(QStringLiteral("%1 ticks in %2 ms, a repaint every %3")
                          .arg(Ticks)
                          .arg(elapsed)
                          .arg(TicksPerRepaint)),
           before, after);
    checkGrowth(after.heapInUse - before.heapInUse, BudgetForTicks);
}

QTEST_MAIN(TestEndurance)
#include "tst_endurance.moc"
