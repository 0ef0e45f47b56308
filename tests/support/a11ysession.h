// What a desktop with assistive technology gives a test, beside its X
// session: a session bus of its own with the accessibility bus on it (the
// launcher, which starts the registry, and names the bus on the display's
// root window) and accessibility switched on; a client of that bus through
// the client library screen readers use (atspi_client.py); and the screen
// reader Debian ships, with the speech server it talks to, whose debug log
// says what it would have spoken. Every process runs in a process group of
// its own and goes, group and all, with its owner.
#pragma once

#include "xsession.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace xtest {

// A process of the test's, stopped with every process it started.
class GroupProcess {
public:
    GroupProcess();
    ~GroupProcess();
    GroupProcess(const GroupProcess&) = delete;
    GroupProcess& operator=(const GroupProcess&) = delete;
    QProcess& process() { return *process_; }
    bool start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment);
    void stop();

private:
    std::unique_ptr<QProcess> process_;
};

class AccessibilityBus {
public:
    explicit AccessibilityBus(XSession& x);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Starts the buses; on failure says why, and whether the failure is the
    // machine's (a package missing) rather than the program's.
    bool start(QString* why, bool* missing);
    // For XSession::launch: the program on this session bus.
    QStringList programEnvironment() const;
    // The session the buses, the client and the screen reader run in.
    QProcessEnvironment environment() const;
    QString address() const { return address_; }  // the accessibility bus's
    // A connection of the test's own to the accessibility bus.
    QDBusConnection connection();
    // The program's connection to the accessibility bus, by its process.
    QString nameOf(qint64 pid);

private:
    XSession& x_;
    GroupProcess session_;
    GroupProcess launcher_;
    QString sessionAddress_;
    QString address_;
    QString connectionName_;
};

// The client: answers one command at a time (atspi_client.py says which).
class AtspiClient {
public:
    bool start(const AccessibilityBus& bus, QString* why);
    // The answer, or {"ok": false, "error": ...} when none came in time.
    QJsonObject ask(const QString& command);
    // ask() until answer holds; false if it never did in time.
    bool askUntil(const QString& command, const std::function<bool(const QJsonObject&)>& answer,
                  QJsonObject* last = nullptr);

private:
    GroupProcess process_;
};

// Orca, with a speech server of its own and nothing spoken aloud; what it
// says is read from its debug log.
class ScreenReader {
public:
    ~ScreenReader();
    bool start(const AccessibilityBus& bus, const QString& home, QString* why, bool* missing);
    // Everything it has said so far, in order.
    QStringList said();
    // Waits until something it said after the first `after` things matches
    // words (a pattern: releases name a role differently, "push button" and
    // "button"); false if nothing did.
    bool waitToSay(const QString& words, int after, int ms = StateTimeoutMs);

private:
    GroupProcess speech_;
    GroupProcess orca_;
    QString log_;
};

}  // namespace xtest
