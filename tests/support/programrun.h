// What the tests that run the program as a separate process check of its
// runs: their session started, the lines it wrote on stderr, and its end
// with the one line that says why.
#pragma once

#include "xsession.h"

#include <QProcess>
#include <QStringList>
#include <QtTest>

// The session started, or a warning that says why not (the case then
// skips).
inline bool startSession(xtest::XSession& x)
{
    QString why;
    if (!x.start(&why)) {
        qWarning("no X session: %s", qPrintable(why));
        return false;
    }
    return true;
}

inline QStringList nonEmptyLines(const QByteArray& text)
{
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(text).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line;
    }
    return lines;
}

// Waits for the program's end and checks its status; the lines it wrote on
// stderr in *lines. A start that goes on instead is a failure too: it never
// ends.
inline void checkEnd(QProcess& program, int status, QStringList* lines)
{
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
        QFAIL("the program started instead of ending");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    *lines = nonEmptyLines(program.readAllStandardError());
    QVERIFY2(program.exitCode() == status,
             qPrintable(QStringLiteral("status %1: %2")
                            .arg(program.exitCode())
                            .arg(lines->join(QLatin1String(" | ")))));
}

// The lines are the program's one line, and it holds each of the words.
inline void checkOneLine(const QStringList& lines, const QStringList& words)
{
    QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1String(" | "))));
    QVERIFY2(lines.first().startsWith(QLatin1String("lane-signal: ")), qPrintable(lines.first()));
    for (const QString& w : words)
        QVERIFY2(lines.first().contains(w), qPrintable(lines.first()));
}

// An end of a lost display: status 1 with no signal, and the whole stderr
// the one line that says so.
inline void checkEndedOfLostDisplay(QProcess& program)
{
    const QStringList lines = nonEmptyLines(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("ended by signal %1, having said: %2")
                            .arg(program.exitCode())
                            .arg(lines.join(QLatin1String(" | ")))));
    QVERIFY2(program.exitCode() == 1, qPrintable(lines.join(QLatin1String(" | "))));
    checkOneLine(lines, {QStringLiteral("lost the connection to the display")});
}
