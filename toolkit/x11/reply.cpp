/*
 * Formats X errors and writes them to the toolkit's debug category; xReply sends here each error
 * its caller did not ask for.
 */
#include "reply_p.h"

#include "debug_p.h"

#include <QDebug>

namespace tk::x11 {

QDebug operator<<(QDebug debug, const xcb_generic_error_t& error)
{
    // Restores the caller's spacing and number base on return, so hex does not leak into what
    // follows.
    QDebugStateSaver saver(debug);
    debug.nospace() << "X error " << error.error_code << " of request " << error.major_code << "."
                    << error.minor_code << " on " << Qt::hex << Qt::showbase << error.resource_id;
    return debug;
}

void reportError(const xcb_generic_error_t& error)
{
    qCDebug(lcX11).nospace() << error << " (sequence number " << error.full_sequence << ")";
}

}  // namespace tk::x11
