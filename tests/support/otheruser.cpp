#include "otheruser.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace xtest {

namespace {

// nobody, whose ids Debian fixes.
constexpr uid_t Uid = 65534;
constexpr gid_t Gid = 65534;
constexpr int CommandTimeoutMs = 30000;

}  // namespace

bool runsAsOtherUser()
{
    return ::geteuid() == 0;
}

bool OtherUser::prepare(const QString& sessionHome, QString* why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        *why = QStringLiteral("setpriv is not installed, to run as another user than root");
        return false;
    }
    home_ = sessionHome + QStringLiteral("/user");
    // The session's home passed through, not listed; the user's own home
    // closed to everyone else, as a runtime folder must be.
    const QByteArray session = QFile::encodeName(sessionHome);
    const QByteArray home = QFile::encodeName(home_);
    if (::chmod(session.constData(), 0711) != 0
        || (::mkdir(home.constData(), 0700) != 0 && errno != EEXIST)
        || ::chown(home.constData(), Uid, Gid) != 0) {
        *why = QStringLiteral("cannot make a home for nobody in ") + sessionHome;
        return false;
    }
    return true;
}

bool OtherUser::give(const QString& path) const
{
    // The folders on the way down from the user's home too.
    QString at = path;
    while (at.startsWith(home_ + QLatin1Char('/'))) {
        if (::chown(QFile::encodeName(at).constData(), Uid, Gid) != 0)
            return false;
        at = QFileInfo(at).path();
    }
    return true;
}

QString OtherUser::program() const
{
    return QStringLiteral("setpriv");
}

QStringList OtherUser::arguments(const QString& program, const QStringList& arguments) const
{
    // Killed with the test, as the session's own processes are: set after
    // the change of user, which clears the parent's-death signal.
    return QStringList{QStringLiteral("--reuid=%1").arg(Uid), QStringLiteral("--regid=%1").arg(Gid),
                       QStringLiteral("--clear-groups"), QStringLiteral("--pdeathsig=KILL"), program}
           + arguments;
}

bool OtherUser::letTestIn(const QString& display, QString* why) const
{
    const passwd* test = ::getpwuid(::geteuid());
    if (!test) {
        *why = QStringLiteral("the test's user has no name");
        return false;
    }
    QProcess xhost;
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("HOME"), home_);
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    xhost.setProcessEnvironment(env);
    xhost.setProcessChannelMode(QProcess::MergedChannels);
    xhost.start(program(), arguments(QStringLiteral("xhost"),
                                      {QStringLiteral("+si:localuser:")
                                       + QString::fromLocal8Bit(test->pw_name)}));
    if (!xhost.waitForFinished(CommandTimeoutMs)) {
        xhost.kill();
        xhost.waitForFinished();
        *why = QStringLiteral("xhost did not end");
        return false;
    }
    if (xhost.exitStatus() != QProcess::NormalExit || xhost.exitCode() != 0) {
        *why = QStringLiteral("xhost, as nobody: ") + QString::fromLocal8Bit(xhost.readAll().trimmed());
        return false;
    }
    return true;
}

}  // namespace xtest
