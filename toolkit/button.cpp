#include "button.h"

#include "convert.h"
#include "dispatch.h"
#include "keys.h"
#include "window.h"

#include <QKeyEvent>
#include <QPushButton>

namespace tk {

namespace {

// Qt's push button takes Space; Enter and Return reach it only as a
// dialog's default button. Here they activate the focused button alone.
class PushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (isEnterKey(*event)) {
            if (!event->isAutoRepeat())
                click();
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

}  // namespace

CommandButton::CommandButton(Form& owner, const Declared& declared, std::function<void()> handler)
    : Control(owner), declared_(declared), handler_(std::move(handler))
{
}

void CommandButton::create(Window& window)
{
    auto* button = new PushButton(QString::fromUtf8(declared_.caption), &window);
    button->setObjectName(QString::fromLatin1(declared_.name));
    if (declared_.description)
        button->setAccessibleDescription(QString::fromUtf8(declared_.description));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setGeometry(toPixels(declared_.rect).toRect());
    QObject::connect(button, &QPushButton::clicked, button, [this] { dispatch(handler_); });
    button_ = button;
    window.addFocusable(button);
}

void CommandButton::destroy()
{
    // Only the click: disconnecting every signal of the button also cuts
    // Qt's own connections to it, and each cut one is kept until exit.
    if (button_)
        QObject::disconnect(button_, &QPushButton::clicked, button_, nullptr);
    button_ = nullptr;
}

}  // namespace tk
