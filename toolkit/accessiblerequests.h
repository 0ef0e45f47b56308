// Requests of assistive technology, checked before Qt's AT-SPI bridge reads
// them. The bridge takes a method's arguments as the interface names them
// without looking: a call with none, or of another type, reads past what
// was sent (Qt 6.4 dies of it), and an index out of range is answered as if
// the object did not exist. Any client of the accessibility bus can send
// such a call. Every call the bridge serves, well formed, still reaches it;
// the check itself answers the language of the program's texts and the
// states of a disc.
#pragma once

#include <QHash>
#include <QString>

class QAccessibleInterface;
class QDBusMessage;

namespace tk {

// The arguments each method of the interfaces at one object takes, read
// from the introspection data the bridge gives for it, with the methods it
// serves beyond that data: interface, then member, then the D-Bus signature
// of its arguments.
using MethodSignatures = QHash<QString, QHash<QString, QString>>;

MethodSignatures parseMethodSignatures(const QString& introspection);

// What to answer instead of the bridge: an error reply for a call whose
// arguments are not the ones its method takes; nothing (an invalid message)
// for a call to leave to the bridge.
QDBusMessage refusalOf(const QDBusMessage& call, const MethodSignatures& methods);

// Once the bridge is on an accessibility bus, puts the check in front of
// it. Called at each window's creation; acts once.
void checkAccessibilityRequests();

// Tells assistive technology that an object's name has changed, with the
// new text. Qt 6.4's bridge tells the object in place of the text, which a
// screen reader (Orca 43) cannot speak, and drops.
void tellName(QAccessibleInterface& object);

}  // namespace tk
