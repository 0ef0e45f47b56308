// What Qt's offscreen platform says that is no fault of the program's.
#pragma once

#include <QString>
#include <QtGlobal>

namespace offscreen {

namespace detail {
inline QtMessageHandler earlier = nullptr;

inline void dropRaiseWarning(QtMsgType type, const QMessageLogContext& context,
                             const QString& message)
{
    if (type == QtWarningMsg && message == QLatin1String("This plugin does not support raise()"))
        return;
    earlier(type, context, message);
}
}  // namespace detail

// The offscreen platform warns on every bring-to-front: a test that brings
// windows to the front thousands of times drops that one warning.
inline void dropRaiseWarnings()
{
    detail::earlier = qInstallMessageHandler(detail::dropRaiseWarning);
}

}  // namespace offscreen
