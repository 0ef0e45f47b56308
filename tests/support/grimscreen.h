// A wlroots-based compositor's picture of the screen (sway's), as a person
// under it takes one: with grim, its screenshot tool, on the compositor's
// socket.
#pragma once

#include "compositor.h"

namespace xtest {

class GrimScreen final : public CompositorScreen {
public:
    explicit GrimScreen(QString socket) : socket_(std::move(socket)) {}

    // One picture taken; false, saying why, where none comes.
    bool start(QString* why);
    QImage grab() override;

private:
    QImage capture(QString* why);

    QString socket_;  // by its full path
};

}  // namespace xtest
