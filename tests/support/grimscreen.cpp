/*
 * Runs grim as a child process on one compositor's socket and turns the PPM on its standard output
 * into a QImage. Both start() and grab() go through capture(), which launches a new process for
 * each picture. A null image is the sign of failure: start() hands the reason to its caller,
 * grab() logs it.
 */
#include "grimscreen.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace xtest {

namespace {

constexpr int GrabTimeoutMs = 30000;

}  // namespace

bool GrimScreen::start(QString* why)
{
    return !capture(why).isNull();
}

QImage GrimScreen::grab()
{
    QString why;
    const QImage image = capture(&why);
    if (image.isNull())
        qWarning("grim gave no picture of the screen: %s", qPrintable(why));
    return image;
}

QImage GrimScreen::capture(QString* why)
{
    const QString grim = QStandardPaths::findExecutable(QStringLiteral("grim"));
    if (grim.isEmpty()) {
        *why = QStringLiteral("grim is not installed");
        return {};
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A Wayland client joins the two variables to find its socket, so the full path is split:
    // /run/a/wayland-1 gives wayland-1 here and /run/a below.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QFileInfo(socket_).fileName());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(socket_).path());
    process.setProcessEnvironment(env);
    // PPM: no compression to wait for, and Qt reads it.
    process.start(grim, {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
    if (!process.waitForFinished(GrabTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        *why = QStringLiteral("grim did not end in %1 ms").arg(GrabTimeoutMs);
        return {};
    }
    const QByteArray picture = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *why = QStringLiteral("grim failed: ")
               + QString::fromLocal8Bit(process.readAllStandardError().trimmed());
        return {};
    }
    QImage image = QImage::fromData(picture, "PPM");
    if (image.isNull())
        *why = QStringLiteral("grim's picture is no PPM (%1 bytes)").arg(picture.size());
    // A null image stays null through the conversion, so a failed decode still reaches the caller
    // as a failure.
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace xtest
