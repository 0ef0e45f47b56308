// A setup that refuses to run as root (sway), run by a test that runs as
// root: as nobody, with a home of its own inside the session's private one,
// its processes started through setpriv and ended with the test.
#pragma once

#include <QString>
#include <QStringList>

namespace xtest {

class OtherUser {
public:
    // Makes the user's home in sessionHome (which it opens to be passed
    // through, and no more); false, saying why.
    bool prepare(const QString& sessionHome, QString* why);
    QString home() const { return home_; }
    // Gives the user a file or folder the test wrote for it.
    bool give(const QString& path) const;
    // program with its arguments as run by the user: setpriv's.
    QString program() const;
    QStringList arguments(const QString& program, const QStringList& arguments) const;
    // Lets the test's own user into the user's X server on display, as the
    // user's xhost does (an X server the user started lets in only that
    // user); false, saying why.
    bool letTestIn(const QString& display, QString* why) const;

private:
    QString home_;
};

// Whether a setup that refuses root runs as another user here: where the
// test itself runs as root.
bool runsAsOtherUser();

}  // namespace xtest
