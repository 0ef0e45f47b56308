#include "accessiblerequests.h"

#include "accessibledisc.h"
#include "form.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QXmlStreamReader>

namespace tk {

namespace {

// Where Qt's bridge serves every accessible object, and the name of its
// connection to the accessibility bus.
const QString BridgePath = QStringLiteral("/org/a11y/atspi/accessible");
const QString BridgeConnection = QStringLiteral("a11y");

const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString Accessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString Application = QStringLiteral("org.a11y.atspi.Application");

QString& textLanguage()
{
    static QString language;
    return language;
}

// The disc an object path names, if it names one.
const AccessibleDisc* discAt(const QString& path)
{
    if (!path.startsWith(BridgePath + QLatin1Char('/')))
        return nullptr;
    bool number = false;
    const QAccessible::Id id = path.mid(BridgePath.size() + 1).toUInt(&number);
    return number ? dynamic_cast<const AccessibleDisc*>(QAccessible::accessibleInterface(id))
                  : nullptr;
}

// AT-SPI's numbers of the states a disc is in (its AtspiStateType).
enum SpiState : int { Enabled = 8, Sensitive = 24, Showing = 25, Transient = 28, Visible = 30 };

// A disc's states as Qt's bridge gives them, and transient: nothing tells a
// client that its name and colour change, so it reads them afresh each time
// rather than keep them.
QDBusArgument discStates(const AccessibleDisc& disc)
{
    const auto bit = [](SpiState state) { return quint64(1) << state; };
    quint64 states = bit(Enabled) | bit(Sensitive) | bit(Transient);
    if (!disc.state().invisible)
        states |= bit(Showing) | bit(Visible);
    QDBusArgument set;
    set.beginArray(QMetaType::fromType<uint>());
    set << uint(states & 0xFFFFFFFFu) << uint(states >> 32);
    set.endArray();
    return set;
}

// What the program answers itself, to a call already found well formed: the
// language of its texts, which the bridge gives as the process's locale or
// not at all, and a disc's states.
QDBusMessage ownAnswer(const QDBusMessage& call)
{
    const QString& language = textLanguage();
    if (!language.isEmpty()) {
        const QVariantList arguments = call.arguments();
        if (call.interface() == Properties && call.member() == QLatin1String("Get")
            && arguments.value(0).toString() == Accessible
            && arguments.value(1).toString() == QLatin1String("Locale"))
            return call.createReply(QVariant::fromValue(QDBusVariant(language)));
        if (call.interface() == Application && call.member() == QLatin1String("GetLocale"))
            return call.createReply(language);
    }
    if (call.interface() == Accessible && call.member() == QLatin1String("GetState")) {
        if (const AccessibleDisc* disc = discAt(call.path()))
            return call.createReply(QVariant::fromValue(discStates(*disc)));
    }
    return {};
}

// What the bridge answers for every object but leaves out of its
// introspection data: a property, and the interfaces an object offers,
// which a client asks of each object before anything else. (It takes every
// call to the properties' interface for its own and reads a property's
// name from it, so Qt 6.4 dies of a GetAll, which has none: not served.)
const MethodSignatures& servedBeyondIntrospection()
{
    static const MethodSignatures methods {
        {Properties,
         {{QStringLiteral("Get"), QStringLiteral("ss")},
          {QStringLiteral("Set"), QStringLiteral("ssv")}}},
        {Accessible, {{QStringLiteral("GetInterfaces"), QString()}}},
    };
    return methods;
}

// Objects come in a few kinds, each with its own introspection data; more
// than this many kinds means something else is going on, and the cache
// starts again rather than grow.
constexpr qsizetype MaxKinds = 64;

class CheckedBridge final : public QDBusVirtualObject {
public:
    explicit CheckedBridge(QDBusVirtualObject* bridge) : QDBusVirtualObject(bridge), bridge_(bridge) {}

    QString introspect(const QString& path) const override { return bridge_->introspect(path); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return bridge_->handleMessage(message, connection);
        // The bridge gives no introspection data for a path with no object
        // behind it, and answers such a call itself.
        const QString introspection = bridge_->introspect(message.path());
        if (introspection.isEmpty())
            return bridge_->handleMessage(message, connection);
        const MethodSignatures& methods = methodsOf(introspection);
        if (const QDBusMessage refusal = refusalOf(message, methods);
            refusal.type() != QDBusMessage::InvalidMessage) {
            connection.send(refusal);
            return true;
        }
        if (const QDBusMessage own = ownAnswer(message);
            own.type() != QDBusMessage::InvalidMessage) {
            connection.send(own);
            return true;
        }
        if (bridge_->handleMessage(message, connection))
            return true;
        // Introspection, peer calls and the like: Qt answers them after the
        // bridge.
        const auto listed = methods.value(message.interface());
        if (!listed.contains(message.member()))
            return false;
        // A method the object has, with arguments of the right types, that
        // the bridge turned down: an index or a name the object has not.
        const QString what = QStringLiteral("%1.%2 at %3").arg(message.interface(), message.member(),
                                                             message.path());
        if (message.interface() == Properties) {
            connection.send(message.createErrorReply(QDBusError::UnknownProperty,
                                                     what + QLatin1String(": no such property")));
        } else if (listed.value(message.member()).contains(QLatin1Char('i'))) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                     what + QLatin1String(": index out of range")));
        } else {
            connection.send(message.createErrorReply(QDBusError::NotSupported,
                                                     what + QLatin1String(": not answered")));
        }
        return true;
    }

private:
    const MethodSignatures& methodsOf(const QString& introspection)
    {
        auto found = kinds_.constFind(introspection);
        if (found == kinds_.constEnd()) {
            if (kinds_.size() >= MaxKinds)
                kinds_.clear();
            found = kinds_.insert(introspection, parseMethodSignatures(introspection));
        }
        return *found;
    }

    QDBusVirtualObject* bridge_;
    QHash<QString, MethodSignatures> kinds_;
};

void putCheckInFront()
{
    QDBusConnection bus(BridgeConnection);
    if (!bus.isConnected())
        return;
    QObject* registered = bus.objectRegisteredAt(BridgePath);
    auto* bridge = qobject_cast<QDBusVirtualObject*>(registered);
    if (!bridge || dynamic_cast<CheckedBridge*>(bridge))
        return;
    // One check for the bridge, however often accessibility is switched on.
    CheckedBridge* checked = nullptr;
    for (QObject* child : bridge->children()) {
        if ((checked = dynamic_cast<CheckedBridge*>(child)))
            break;
    }
    const bool made = !checked;
    if (made)
        checked = new CheckedBridge(bridge);
    bus.unregisterObject(BridgePath, QDBusConnection::UnregisterNode);
    if (!bus.registerVirtualObject(BridgePath, checked, QDBusConnection::SubPath)) {
        if (made)
            delete checked;
        bus.registerVirtualObject(BridgePath, bridge, QDBusConnection::SubPath);
    }
}

class BridgeWatch final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        // The bridge says it is active just before it registers its
        // objects; they are there once the event loop comes round again.
        if (active && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), putCheckInFront,
                                      Qt::QueuedConnection);
    }
};

}  // namespace

MethodSignatures parseMethodSignatures(const QString& introspection)
{
    MethodSignatures methods = servedBeyondIntrospection();
    // The bridge's data is a run of <interface> elements with no root.
    QXmlStreamReader xml(QLatin1String("<node>") + introspection + QLatin1String("</node>"));
    QString interface;
    QString member;
    QString arguments;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const auto attributes = xml.attributes();
            if (xml.name() == QLatin1String("interface")) {
                interface = attributes.value(QLatin1String("name")).toString();
            } else if (xml.name() == QLatin1String("method") && !interface.isEmpty()) {
                member = attributes.value(QLatin1String("name")).toString();
                arguments.clear();
            } else if (xml.name() == QLatin1String("arg") && !member.isEmpty()
                       && attributes.value(QLatin1String("direction")) != QLatin1String("out")) {
                arguments += attributes.value(QLatin1String("type"));
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (xml.name() == QLatin1String("method") && !member.isEmpty()) {
                methods[interface].insert(member, arguments);
                member.clear();
            } else if (xml.name() == QLatin1String("interface")) {
                interface.clear();
            }
            break;
        default:
            break;
        }
    }
    // Data that does not parse says nothing of any method: leave every call
    // to the bridge but the ones it serves beyond it.
    if (xml.hasError())
        return servedBeyondIntrospection();
    return methods;
}

QDBusMessage refusalOf(const QDBusMessage& call, const MethodSignatures& methods)
{
    // The bridge answers some interfaces on objects that do not list them,
    // without looking at what they are: a client asks an object for what
    // it says it has. The properties' interface is the bridge's too.
    const bool accessibility = call.interface().startsWith(QLatin1String("org.a11y.atspi."))
                               || call.interface() == Properties;
    const auto interface = methods.constFind(call.interface());
    if (interface == methods.constEnd()) {
        if (!accessibility)
            return {};
        return call.createErrorReply(
            QDBusError::UnknownInterface,
            QStringLiteral("%1 has no interface %2").arg(call.path(), call.interface()));
    }
    const auto member = interface->constFind(call.member());
    if (member == interface->constEnd()) {
        if (!accessibility)
            return {};
        return call.createErrorReply(
            QDBusError::UnknownMethod,
            QStringLiteral("%1 has no method %2").arg(call.interface(), call.member()));
    }
    if (call.signature() != *member) {
        return call.createErrorReply(QDBusError::InvalidArgs,
                                     QStringLiteral("%1.%2 takes (%3), not (%4)")
                                         .arg(call.interface(), call.member(), *member,
                                              call.signature()));
    }
    // A property is read through the interface it names.
    if (call.interface() == Properties) {
        const QString named = call.arguments().value(0).toString();
        if (named.startsWith(QLatin1String("org.a11y.atspi.")) && !methods.contains(named)) {
            return call.createErrorReply(
                QDBusError::UnknownInterface,
                QStringLiteral("%1 has no interface %2").arg(call.path(), named));
        }
    }
    return {};
}

void tellName(QAccessibleInterface& object)
{
    QDBusConnection bus(BridgeConnection);
    if (!bus.isConnected() || !bus.objectRegisteredAt(BridgePath)) {
        QAccessibleEvent event(&object, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
        return;
    }
    // As the bridge tells any change of a property, with the object's
    // application (the bridge's root) last.
    QDBusMessage signal = QDBusMessage::createSignal(
        BridgePath + QLatin1Char('/') + QString::number(QAccessible::uniqueId(&object)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"));
    QDBusArgument application;
    application.beginStructure();
    application << bus.baseService() << QDBusObjectPath(BridgePath + QLatin1String("/root"));
    application.endStructure();
    signal << QStringLiteral("accessible-name") << 0 << 0
           << QVariant::fromValue(QDBusVariant(object.text(QAccessible::Name)))
           << QVariant::fromValue(application);
    bus.send(signal);
}

void DefineLanguage(std::string_view locale)
{
    textLanguage() = QString::fromUtf8(locale.data(), qsizetype(locale.size()));
}

void checkAccessibilityRequests()
{
    static BridgeWatch watch;
    static const bool installed = [] {
        QAccessible::installActivationObserver(&watch);
        if (QAccessible::isActive())
            watch.accessibilityActiveChanged(true);
        return true;
    }();
    (void)installed;
}

}  // namespace tk
