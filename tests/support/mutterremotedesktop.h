// mutter's input for a test: a remote desktop session over D-Bus, with a
// screen cast of the monitor, which absolute pointer motion is measured
// against and whose PipeWire stream is also the screen's picture. The
// session lives as long as the D-Bus connection that made it.
#pragma once

#include "compositor.h"

#include <QDBusConnection>
#include <QObject>

namespace xtest {

class MutterRemoteDesktop final : public QObject, public CompositorInput {
    Q_OBJECT

public:
    explicit MutterRemoteDesktop(const QString& busAddress);
    ~MutterRemoteDesktop() override;

    // Creates and starts the session; false, saying why.
    bool start(QString* why);
    // The stream's PipeWire node, once started.
    quint32 node() const { return node_; }

    void moveTo(QPoint onScreen) override;
    void button(bool pressed) override;
    void clicks(int count) override;
    void key(quint32 code, bool pressed) override;

private slots:
    void streamAdded(uint node);

private:
    bool notify(const char* method, const QVariantList& arguments);

    QString name_;
    QDBusConnection bus_;
    QString session_;  // the remote desktop session's object path
    QString stream_;   // the screen cast stream's
    quint32 node_ = 0;
    QString error_;    // the first failed call, said once
};

}  // namespace xtest
