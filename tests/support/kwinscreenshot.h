// KWin's picture of the screen for a test: org.kde.KWin.ScreenShot2's
// capture of the whole workspace, which KWin grants a caller whose desktop
// file names the interface (X-KDE-DBUS-Restricted-Interfaces). It is KWin's
// screenshot effect, which needs OpenGL compositing.
#pragma once

#include "compositor.h"

#include <QDBusConnection>

namespace xtest {

class KWinScreenShot final : public CompositorScreen {
public:
    explicit KWinScreenShot(const QString& busAddress);
    ~KWinScreenShot() override;
    KWinScreenShot(const KWinScreenShot&) = delete;
    KWinScreenShot& operator=(const KWinScreenShot&) = delete;

    // One capture, to know it works; false, saying why.
    bool start(QString* why);
    QImage grab() override;

private:
    QImage capture(QString* why);

    QString name_;
    QDBusConnection bus_;
};

}  // namespace xtest
