// The program through the client library screen readers use (pyatspi over
// libatspi, atspi_client.py), on an accessibility bus of the test's own,
// with a keyboard alone: every object answers what the client asks as a
// plain Qt program of the same widgets answers it (its interfaces, extents,
// the object at a point, its actions; and every well-formed request of the
// interfaces it offers, sent as they are), in the language of its texts; the
// requests the check refuses stay refused; the signal panel and the
// backdrop do from the keyboard and as their action what a click does; the
// panel tells each new picture once, and while it flashes nothing per lamp.
// The plain program is this executable, started with LANE_PLAIN_WINDOWS=1.
#include "a11ysession.h"
#include "modelstacking.h"
#include "oracle.h"
#include "xsession.h"

#include <QApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QScreen>
#include <QtDBus>
#include <QtTest>

#include <map>
#include <optional>

using model::Window;

// Makes Window storable in a QVariant, which the "window" column of a test's data table and its
// QFETCH need. The macro belongs at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Window)

namespace {

// Each window's accessible name (the signal panel's goes on with what it
// shows).
QString accessibleName(Window w)
{
    // Indexed by the enum's own value, so the order here has to follow the order of Window.
    static const QString names[] = {QStringLiteral("Painel de sinalização"), QStringLiteral("Leds"),
                                    QStringLiteral("Fundo")};
    // Stops the build when the number of windows and the number of names part ways. It can't
    // notice two names swapped.
    static_assert(std::size(names) == model::Windows);
    return names[w];
}
// The locale the program's objects must report, although Desk::launch starts it with LC_ALL=C: the
// answer has to come from the program's texts, not from its environment.
const QString Language = QStringLiteral("pt_PT");

// A field that is absent or isn't a string reads as an empty text, so callers look for emptiness
// and need no separate check of the type.
QString text(const QJsonValue& value)
{
    return value.toString();
}

// Keeps the order of the array, so a QCOMPARE of two such lists also compares the order. A value
// that isn't an array gives an empty list.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& v : value.toArray())
        list << v.toString();
    return list;
}

// The client sends x, y, width and height. Anything other than four numbers' worth of array gives
// a null rectangle, which contains no point and so fails the checks made with it.
QRect extents(const QJsonObject& object)
{
    const QJsonArray e = object.value(QLatin1String("extents")).toArray();
    return e.size() == 4 ? QRect(e[0].toInt(), e[1].toInt(), e[2].toInt(), e[3].toInt()) : QRect();
}

// For failure messages: one line, cut at 600 characters so that a whole tree doesn't flood the
// log. A value that isn't an object prints as {}.
QString json(const QJsonValue& value)
{
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)).left(600);
}

// A window of the tree, found by its accessible name.
QJsonObject windowNamed(const QJsonObject& tree, Window window)
{
    // The signal panel changes its name with its picture, so a name that goes on after a comma and
    // a space matches too: "Painel de sinalização, mostra a cruz vermelha" is still Form1.
    // Requiring the separator keeps a longer name that merely begins alike from matching. With no
    // match the result is an empty object, which callers test with isEmpty() or size().
    const QString name = accessibleName(window);
    for (const QJsonValue& w : tree.value(QLatin1String("windows")).toArray()) {
        const QString named = text(w.toObject().value(QLatin1String("name")));
        if (named == name || named.startsWith(name + QLatin1String(", ")))
            return w.toObject();
    }
    return {};
}

// Keeps the order in which the client lists the objects. The lamp checks lean on that, taking
// entry k - 1 as lamp k.
QList<QJsonObject> childrenOf(const QJsonObject& window, const QString& role)
{
    QList<QJsonObject> found;
    for (const QJsonValue& c : window.value(QLatin1String("objects")).toArray()) {
        if (text(c.toObject().value(QLatin1String("role"))) == role)
            found << c.toObject();
    }
    return found;
}

// The whole name has to be equal here, unlike in windowNamed, and the first match wins. An empty
// object means there is none.
QJsonObject childNamed(const QJsonObject& window, const QString& name)
{
    for (const QJsonValue& c : window.value(QLatin1String("objects")).toArray()) {
        if (text(c.toObject().value(QLatin1String("name"))) == name)
            return c.toObject();
    }
    return {};
}

// The client's events of one kind about one object.
int count(const QJsonArray& events, const QString& type, const QString& path)
{
    // The type is matched by its beginning, so an event whose type carries a further suffix counts
    // as well. An empty path counts the events of every object.
    int n = 0;
    for (const QJsonValue& e : events) {
        const QJsonObject o = e.toObject();
        if (text(o.value(QLatin1String("type"))).startsWith(type)
            && (path.isEmpty() || text(o.value(QLatin1String("path"))) == path))
            ++n;
    }
    return n;
}

// The texts the client was told with the events of one kind about one
// object (a property's new value).
QStringList textsTold(const QJsonArray& events, const QString& type, const QString& path)
{
    // One entry for each matching event, in order of arrival, so a text told twice shows up as two
    // entries. The type must be equal here, where count() takes a prefix.
    QStringList texts;
    for (const QJsonValue& e : events) {
        const QJsonObject o = e.toObject();
        if (text(o.value(QLatin1String("type"))) == type
            && text(o.value(QLatin1String("path"))) == path)
            texts << text(o.value(QLatin1String("text")));
    }
    return texts;
}

// For failure messages: each event as its type and the last part of its object's path, so that one
// about /org/a11y/atspi/accessible/root ends in "@root".
QString eventList(const QJsonArray& events)
{
    QStringList list;
    for (const QJsonValue& e : events) {
        list << text(e.toObject().value(QLatin1String("type"))) + QLatin1Char('@')
                    + text(e.toObject().value(QLatin1String("path"))).section(QLatin1Char('/'), -1);
    }
    return list.join(QLatin1Char(' '));
}

// The X session, the buses and the client of one case.
struct Desk {
    // Members are destroyed in reverse order: the client goes first, then the bus, then the X
    // session they run on. Keep the declarations in this order.
    xtest::XSession x;
    // Optional because it is built from the X session, which has to be running first; start()
    // fills it, and nothing may use it before that.
    std::optional<xtest::AccessibilityBus> bus;
    xtest::AtspiClient client;
    QString why;
    // Tells the two kinds of failed start apart: true means that something the test needs isn't
    // installed, which skips the case, and false that something broke, which fails it. It has a
    // meaning only after start() returned false.
    bool missing = false;

    // Session, bus, client, in that order, as each is started on the one before. The first that
    // fails ends the sequence and leaves its reason in why.
    bool start()
    {
        if (!x.start(&why)) {
            missing = true;
            return false;
        }
        bus.emplace(x);
        // The bus is handed missing as well, since it can fail in either way and has to say which
        // it was.
        if (!bus->start(&why, &missing))
            return false;
        // Set before the attempt and left true after a success, which does no harm: START_DESK
        // looks at it only when start() fails.
        missing = true;  // a client that cannot start lacks its library
        return client.start(*bus, &why);
    }

    // The program (or the plain one) on the bus, in the C locale, and the
    // client following it; extra environment as XSession::launch takes it.
    bool launch(const QStringList& extra = {}, const QString& executable = {})
    {
        // The bus's own variables come first and the caller's extra ones last.
        QStringList env = bus->programEnvironment();
        env << QStringLiteral("LC_ALL=C") << QStringLiteral("LANG=C")
            << QStringLiteral("-LANGUAGE") << extra;
        if (!x.launch(env, executable))
            return false;
        // Asked for by process id because a test may start two programs one after the other on the
        // same bus, and the answer must be about the one just launched.
        const QString app = QStringLiteral("app %1").arg(x.program().processId());
        QJsonObject last;
        // The condition accepts whatever answer it is shown, so this waits for the client to know
        // the application and for nothing more. The state of its windows is for the caller to wait
        // for.
        const bool on = client.askUntil(app, [](const QJsonObject&) { return true; }, &last);
        if (!on)
            qWarning("the client never found the program: %s", qPrintable(json(last)));
        return on;
    }

    // A snapshot: the objects taken from it don't follow the program, so a test asks again after
    // each step that changes windows or names.
    QJsonObject tree() { return client.ask(QStringLiteral("tree")); }
    // The tests count on each call handing over what came since the previous one. A call whose
    // result is dropped therefore clears the slate before the step to be measured.
    QJsonArray events()
    {
        return client.ask(QStringLiteral("events")).value(QLatin1String("events")).toArray();
    }
    // Asks for a single object by the path that an earlier tree gave. Waits poll with it, as it is
    // much less to ask for than the whole tree.
    QJsonObject read(const QString& path)
    {
        return client.ask(QStringLiteral("read ") + path).value(QLatin1String("object")).toObject();
    }
    // The object comes from an earlier tree or childNamed, and its path is what gets sent. True
    // says that the client reported success; what the action brings about in the windows is still
    // to be waited for. The warning shows both the object and the answer, which a bare QVERIFY
    // wouldn't.
    bool act(const QJsonObject& object, const QString& action)
    {
        const QJsonObject answer = client.ask(
            QStringLiteral("do %1 %2").arg(text(object.value(QLatin1String("path"))), action));
        if (!answer.value(QLatin1String("ok")).toBool())
            qWarning("%s on %s: %s", qPrintable(action), qPrintable(json(object)),
                     qPrintable(json(answer)));
        return answer.value(QLatin1String("ok")).toBool();
    }
    // Empty when the client reports no focused object or one without a name; tabTo waits for that
    // to pass.
    QString focused()
    {
        return text(client.ask(QStringLiteral("focus"))
                        .value(QLatin1String("object"))
                        .toObject()
                        .value(QLatin1String("name")));
    }
};

// A macro and not a function, because QSKIP and QFAIL return from the function they are written
// in, which must be the test itself. The do-while makes it a single statement that takes its
// semicolon.
#define START_DESK(desk)                                                                        \
    do {                                                                                        \
        if (!(desk).start()) {                                                                  \
            if ((desk).missing)                                                                 \
                QSKIP(qPrintable((desk).why));                                                  \
            QFAIL(qPrintable((desk).why));                                                      \
        }                                                                                       \
    } while (false)

// Tab to a button of the control panel, as a person does, until the
// client sees it focused.
bool tabTo(Desk& desk, const QString& caption)
{
    // One turn more than there are buttons, so the focus may start on any of them and go round. A
    // button that already has the focus is found on the first turn, without a Tab being sent.
    for (int i = 0; i < oracle::ButtonCount + 1; ++i) {
        QString now;
        // The condition stores the name it saw in now, so the comparison uses the very reading
        // that ended the wait. If no name comes in time, now stays empty and the Tab is sent all
        // the same.
        if (desk.x.waitUntil([&] { return !(now = desk.focused()).isEmpty(); }) && now == caption)
            return true;
        desk.x.key(QStringLiteral("Tab"));
        // The client learns of a new focus a little after the key. Without this wait the next turn
        // could read the old name, send another Tab and step over the button wanted.
        desk.x.waitUntil([&] { return desk.focused() != now; });
    }
    return false;
}

}  // namespace

// Well-formed requests of every method and property of the interfaces the
// program's objects offer, as AT-SPI defines them, and
// what came back: "answered", or the error's name.
struct Request {
    QString interface;
    QString member;
    QVariantList arguments;
    // Names a request by what is asked and not of whom, so that the answers of two programs, whose
    // object paths differ, can be matched. Example: Contains with 5, 5 and 0 becomes
    // "Component.Contains(5,5,0)". The arguments have to be in it, as otherwise every property
    // read would share the key "Properties.Get".
    QString key() const
    {
        QStringList args;
        for (const QVariant& a : arguments)
            args << a.toString();
        return interface.section(QLatin1Char('.'), -1) + QLatin1Char('.') + member
               + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')');
    }
};

// The list depends on root alone, so two programs asked about the same kind of object get the same
// requests in the same order, and their answers the same keys.
std::vector<Request> requestsOf(bool root)
{
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const QString component = QStringLiteral("org.a11y.atspi.Component");
    const QString action = QStringLiteral("org.a11y.atspi.Action");
    const QString application = QStringLiteral("org.a11y.atspi.Application");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    std::vector<Request> requests;
    for (const char* m : {"GetChildren", "GetIndexInParent", "GetRelationSet", "GetRole",
                          "GetRoleName", "GetLocalizedRoleName", "GetState", "GetAttributes",
                          "GetApplication", "GetInterfaces"})
        requests.push_back({accessible, QString::fromLatin1(m), {}});
    requests.push_back({accessible, QStringLiteral("GetChildAtIndex"), {0}});
    for (const char* p : {"Name", "Description", "Parent", "ChildCount", "AccessibleId", "HelpText"})
        requests.push_back({properties, QStringLiteral("Get"), {accessible, QString::fromLatin1(p)}});
    // The application object gets the Application interface's requests and leaves here: Component
    // and Action are asked of windows and buttons only.
    if (root) {
        for (const char* p : {"ToolkitName", "Version", "AtspiVersion", "Id"})
            requests.push_back({properties, QStringLiteral("Get"), {application, QString::fromLatin1(p)}});
        requests.push_back({application, QStringLiteral("GetApplicationBusAddress"), {}});
        return requests;
    }
    for (const char* m : {"GetSize", "GetLayer", "GetMDIZOrder", "GetAlpha"})
        requests.push_back({component, QString::fromLatin1(m), {}});
    // The type of each literal decides the D-Bus signature: 5 travels as a signed integer (i) and
    // 0u as an unsigned one (u). Writing 0 for 0u would make the request malformed and the
    // comparison meaningless.
    requests.push_back({component, QStringLiteral("Contains"), {5, 5, 0u}});
    requests.push_back({component, QStringLiteral("GetAccessibleAtPoint"), {5, 5, 0u}});
    requests.push_back({component, QStringLiteral("GetExtents"), {0u}});
    requests.push_back({component, QStringLiteral("GetPosition"), {0u}});
    requests.push_back({component, QStringLiteral("ScrollTo"), {0u}});
    requests.push_back({component, QStringLiteral("ScrollToPoint"), {0u, 5, 5}});
    // The requests that would move or resize come after those that ask for size and place. Just
    // whether a reply came is compared later, so the numbers needn't suit the window.
    requests.push_back({component, QStringLiteral("SetPosition"), {0, 0, 0u}});
    requests.push_back({component, QStringLiteral("SetSize"), {10, 10}});
    requests.push_back({component, QStringLiteral("SetExtents"), {0, 0, 10, 10, 0u}});
    requests.push_back({action, QStringLiteral("GetActions"), {}});
    for (const char* m : {"GetName", "GetLocalizedName", "GetDescription", "GetKeyBinding"})
        requests.push_back({action, QString::fromLatin1(m), {0}});
    requests.push_back({properties, QStringLiteral("Get"), {action, QStringLiteral("NActions")}});
    return requests;
}

// What each request got from an object of a program on the bus.
std::map<QString, QString> answersOf(QDBusConnection bus, const QString& program,
                                     const QString& path, bool root)
{
    // Sends the whole list to one object, one request at a time, each waiting for its reply or the
    // timeout before the next goes out. A warning about a request left without a reply therefore
    // points at the one that was being handled.
    std::map<QString, QString> answers;
    for (const Request& r : requestsOf(root)) {
        // A bare message sends just these arguments to this path, with no introspection of the
        // object beforehand, and brings the error's name back as it was given.
        QDBusMessage call = QDBusMessage::createMethodCall(program, path, r.interface, r.member);
        call.setArguments(r.arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, xtest::StateTimeoutMs);
        answers[r.key()] = reply.type() == QDBusMessage::ReplyMessage ? QStringLiteral("answered")
                                                                      : reply.errorName();
        // A program that died of a request answers none after it.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
            qWarning("%s at %s: no reply", qPrintable(r.key()), qPrintable(path));
    }
    return answers;
}

// Each case builds its own Desk, so no session, bus or program is carried from one to the next,
// and the cases can run singly or in any order.
class TestAtspi : public QObject {
    Q_OBJECT

private slots:
    void shouldAnswerAsAPlainQtProgram();
    void shouldAnswerEveryRequestAsAPlainQtProgram();
    void shouldStillRefuseMalformedRequests_data();
    void shouldStillRefuseMalformedRequests();
    void shouldDoFromTheKeyboardWhatAClickDoes_data();
    void shouldDoFromTheKeyboardWhatAClickDoes();
    void shouldTellEachPictureOnceAndNothingPerTick();
};

// The plain program runs first and its answers are kept as JSON values, which outlive it. The
// program is then started on the same desk and held against them, window by window, button by
// button and lamp by lamp.
void TestAtspi::shouldAnswerAsAPlainQtProgram()
{
    Desk desk;
    START_DESK(desk);
    xtest::DescribeOnFailure describe(desk.x);

    // The plain program's windows, a button and what its client finds.
    QVERIFY(desk.launch({QStringLiteral("LANE_PLAIN_WINDOWS=1")},
                        QCoreApplication::applicationFilePath()));
    // The backdrop is the last window plainWindows shows, so its being there is the sign that the
    // tree can be read.
    QVERIFY(desk.x.waitUntil([&] { return desk.x.window(Window::Form3).has_value(); }));
    const QJsonObject plain = desk.tree();
    QVERIFY2(plain.value(QLatin1String("ok")).toBool(), qPrintable(json(plain)));
    const QJsonObject plainWindow = windowNamed(plain, Window::Form1);
    const QJsonObject plainButton = childNamed(windowNamed(plain, Window::Form2), QStringLiteral("Cruz"));
    QVERIFY2(!plainWindow.isEmpty() && !plainButton.isEmpty(), qPrintable(json(plain)));
    // Screen coordinates: the corner of the window's client area plus the button's centre within
    // it.
    const QPoint plainCruz = desk.x.clientGeometry(*desk.x.window(Window::Form2)).topLeft()
                             + oracle::centre(oracle::Action::Cruz);
    const QJsonArray plainHit = desk.client.ask(QStringLiteral("at %1 %2").arg(plainCruz.x()).arg(plainCruz.y()))
                                    .value(QLatin1String("found"))
                                    .toArray();
    // Exactly one object, and the right one: this shows that the question "what is at this point"
    // works with a plain program before the program is judged by it.
    QVERIFY2(plainHit.size() == 1
                 && text(plainHit[0].toObject().value(QLatin1String("name"))) == QLatin1String("Cruz"),
             qPrintable(eventList(plainHit)));

    // The program with its three windows, from the keyboard and through
    // the client alone: the control panel, then the cross presented.
    QVERIFY(desk.launch());
    desk.x.key(QStringLiteral("Return"));
    QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form2; }));
    // Read after the control panel became active, since the button to press is looked up in this
    // snapshot.
    QJsonObject tree = desk.tree();
    QVERIFY(desk.act(childNamed(windowNamed(tree, Window::Form2), QStringLiteral("Cruz")),
                     QStringLiteral("Press")));
    QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form1; }));
    // The condition assigns tree on each poll, so once the wait succeeds the variable holds the
    // snapshot that has the backdrop in it, and the checks below use that one.
    QVERIFY(desk.x.waitUntil([&] { return windowNamed(tree = desk.tree(), Window::Form3).size(); }));

    const QJsonObject app = desk.client.ask(QStringLiteral("app %1").arg(desk.x.program().processId()));
    QCOMPARE(text(app.value(QLatin1String("locale"))), Language);
    for (int i = 0; i < model::Windows; ++i) {
        const auto role = Window(i);
        const QJsonObject w = windowNamed(tree, role);
        QVERIFY2(!w.isEmpty(), qPrintable(accessibleName(role)));
        QCOMPARE(strings(w.value(QLatin1String("interfaces"))),
                 strings(plainWindow.value(QLatin1String("interfaces"))));
        // The client's extents against the geometry the X server has. Both are on the screen and
        // without the window manager's frame, so an offset by a title bar would show.
        QCOMPARE(extents(w), desk.x.clientGeometry(*desk.x.window(role)));
        QCOMPARE(text(w.value(QLatin1String("locale"))), Language);
        // The windows whose click does something offer it first.
        QStringList actions = strings(plainWindow.value(QLatin1String("actions")));
        if (role != Window::Form2)
            actions.prepend(QStringLiteral("Press"));
        QCOMPARE(strings(w.value(QLatin1String("actions"))), actions);
    }

    const QJsonObject console = windowNamed(tree, Window::Form2);
    const QPoint consoleAt = extents(console).topLeft();
    for (const oracle::Button& b : oracle::buttons()) {
        const QJsonObject button = childNamed(console, QString::fromLatin1(b.caption));
        QVERIFY2(!button.isEmpty(), b.caption);
        QCOMPARE(strings(button.value(QLatin1String("interfaces"))),
                 strings(plainButton.value(QLatin1String("interfaces"))));
        QCOMPARE(strings(button.value(QLatin1String("actions"))),
                 strings(plainButton.value(QLatin1String("actions"))));
        // The oracle's twips turned into pixels, rounded to whole ones and moved by the window's
        // place on the screen. plainWindows lays out its buttons with the same conversion.
        QCOMPARE(extents(button), oracle::pixels(b.twips).toRect().translated(consoleAt));
        QCOMPARE(text(button.value(QLatin1String("locale"))), Language);
        const QPoint centre = consoleAt + oracle::centre(b.action);
        const QJsonArray hit = desk.client.ask(QStringLiteral("at %1 %2").arg(centre.x()).arg(centre.y()))
                                   .value(QLatin1String("found"))
                                   .toArray();
        QVERIFY2(hit.size() == 1
                     && text(hit[0].toObject().value(QLatin1String("name"))) == QLatin1String(b.caption),
                 qPrintable(QStringLiteral("at the centre of %1: %2")
                                .arg(QLatin1String(b.caption), eventList(hit))));
    }

    const QJsonObject panel = windowNamed(tree, Window::Form1);
    const QPoint panelAt = extents(panel).topLeft();
    const QList<QJsonObject> lamps = childrenOf(panel, QStringLiteral("image"));
    QCOMPARE(lamps.size(), oracle::Lamps);
    // Lamps are numbered from 1 and the list from 0, hence lamps[k - 1]. The row and column the
    // oracle gives for k must open the lamp's name, which also proves the order of the list.
    for (int k = 1; k <= oracle::Lamps; ++k) {
        const auto [row, column] = oracle::placeOf(k);
        const QJsonObject& lamp = lamps[k - 1];
        const QString name = text(lamp.value(QLatin1String("name")));
        const QString where = QStringLiteral("linha %1, coluna %2, ").arg(row).arg(column);
        QVERIFY2(name.startsWith(where), qPrintable(name));
        // A lamp can be looked at but not pressed, so it must not offer Action. The windows and
        // buttons are compared with the plain program instead, which has no lamps.
        QCOMPARE(strings(lamp.value(QLatin1String("interfaces"))),
                 QStringList({QStringLiteral("Accessible"), QStringLiteral("Component")}));
        // Read afresh each time by a client that keeps what it reads.
        const QStringList states = strings(lamp.value(QLatin1String("states")));
        QVERIFY2(states.contains(QLatin1String("showing")) && states.contains(QLatin1String("transient")),
                 qPrintable(states.join(QLatin1Char(' '))));
        QCOMPARE(text(lamp.value(QLatin1String("locale"))), Language);
        // The centre is computed with fractions and rounded here. It must lie within the lamp's
        // own extents, and asking for the object at that point must lead back to the same lamp.
        const QPoint centre = panelAt + oracle::lampCentre(row, column).toPoint();
        QVERIFY2(extents(lamp).contains(centre), qPrintable(json(lamp)));
        const QJsonArray hit = desk.client.ask(QStringLiteral("at %1 %2").arg(centre.x()).arg(centre.y()))
                                   .value(QLatin1String("found"))
                                   .toArray();
        QVERIFY2(hit.size() == 1 && text(hit[0].toObject().value(QLatin1String("name"))).startsWith(where),
                 qPrintable(QStringLiteral("at lamp %1: %2").arg(k).arg(eventList(hit))));
        // The cross, as the oracle has it.
        const QString colour = oracle::lit(oracle::Cruz, k) ? QStringLiteral("vermelho")
                                                            : QStringLiteral("apagado");
        // The whole name now, with nothing after the colour: a lit lamp in row 2, column 3 has to
        // be "linha 2, coluna 3, vermelho", an unlit one there "linha 2, coluna 3, apagado".
        QCOMPARE(name, where + colour);
    }
}

// Sends the same requests to the same three kinds of object in both programs and compares whether
// each was answered or refused. What the answers contain is the concern of the test above.
void TestAtspi::shouldAnswerEveryRequestAsAPlainQtProgram()
{
    Desk desk;
    START_DESK(desk);
    // The control panel, a button and the application, of the plain
    // program and then of the program.
    struct Answers {
        std::map<QString, QString> root, window, button;
    };
    // Answers by a bool, as a QVERIFY in here would leave the lambda and not the test. The bus
    // name and the paths are looked up on each call because they belong to the program running at
    // that moment.
    const auto ask = [&](Answers* answers) {
        const QString program = desk.bus->nameOf(desk.x.program().processId());
        if (program.isEmpty())
            return false;
        const QJsonObject tree = desk.tree();
        const QJsonObject console = windowNamed(tree, Window::Form2);
        const QString window = text(console.value(QLatin1String("path")));
        const QString button = text(childNamed(console, QStringLiteral("Cruz")).value(QLatin1String("path")));
        if (window.isEmpty() || button.isEmpty())
            return false;
        QDBusConnection bus = desk.bus->connection();
        answers->root = answersOf(bus, program, QStringLiteral("/org/a11y/atspi/accessible/root"), true);
        answers->window = answersOf(bus, program, window, false);
        answers->button = answersOf(bus, program, button, false);
        return true;
    };
    Answers plain;
    QVERIFY(desk.launch({QStringLiteral("LANE_PLAIN_WINDOWS=1")},
                        QCoreApplication::applicationFilePath()));
    QVERIFY(desk.x.waitUntil([&] { return desk.x.window(Window::Form3).has_value(); }));
    QVERIFY(ask(&plain));
    Answers program;
    QVERIFY(desk.launch());
    // In the program the control panel has to be brought up first, or ask would find neither the
    // window nor its button. The plain program shows its three windows by itself.
    desk.x.key(QStringLiteral("Return"));
    QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form2; }));
    QVERIFY(ask(&program));

    QStringList differ;
    const auto compare = [&](const char* what, const std::map<QString, QString>& theirs,
                             const std::map<QString, QString>& ours) {
        const QString answered = QStringLiteral("answered");
        // at() throws for an unknown key, which can't happen here: both maps were filled from the
        // same requestsOf list.
        for (const auto& [request, answer] : theirs) {
            // Answered where the plain program's bridge answers, refused
            // where it refuses (the check's errors may be more precise).
            if ((ours.at(request) == answered) != (answer == answered)) {
                differ << QStringLiteral("%1 %2: %3, not %4")
                              .arg(QLatin1String(what), request, ours.at(request), answer);
            }
        }
    };
    compare("application", plain.root, program.root);
    compare("window", plain.window, program.window);
    compare("button", plain.button, program.button);
    QVERIFY2(differ.isEmpty(), qPrintable(differ.join(QLatin1String("\n"))));
    // The plain program answered them too: the comparison is not of two
    // programs gone.
    QVERIFY(desk.x.programAnswers());
    // More than 10 of the 36 requests sent to the button must have been answered. Had the plain
    // program refused them all, two sets of errors would compare as equal and the test would pass
    // for nothing.
    QVERIFY(std::count_if(plain.button.begin(), plain.button.end(), [](const auto& a) {
                return a.second == QLatin1String("answered");
            }) > 10);
}

void TestAtspi::shouldStillRefuseMalformedRequests_data()
{
    // Extra environment that goes to Desk::launch as it is; the empty list starts the program with
    // the usual one.
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("switched on by the session") << QStringList();
    // Issue 32: the check put in front when accessibility is on as the
    // first window is made.
    QTest::newRow("on from the start") << QStringList{
        QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1")};
}

// The calls go straight over the bus and not through the client, so that their arguments can be
// wrong in number or type. Well-formed calls are mixed in, to show that the check lets those
// through.
void TestAtspi::shouldStillRefuseMalformedRequests()
{
    QFETCH(QStringList, environment);
    Desk desk;
    START_DESK(desk);
    QVERIFY(desk.launch(environment));
    const QJsonObject tree = desk.tree();
    const QJsonObject panelWindow = windowNamed(tree, Window::Form1);
    QVERIFY2(!panelWindow.isEmpty(), qPrintable(json(tree)));
    const QString panel = text(panelWindow.value(QLatin1String("path")));
    const QString lamp = text(childrenOf(panelWindow, QStringLiteral("image")).value(0).value(
        QLatin1String("path")));
    const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
    const QString program = desk.bus->nameOf(desk.x.program().processId());
    QVERIFY(!program.isEmpty());

    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const QString action = QStringLiteral("org.a11y.atspi.Action");
    const QString component = QStringLiteral("org.a11y.atspi.Component");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QString noInterface = QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
    const QString noObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    // A row with an error expects just that error. A row without one expects a reply whose text
    // contains answered, and where that is left out too any reply will do.
    struct Call {
        const char* what;
        QString path;
        QString interface;
        QString member;
        QVariantList arguments;
        QString error;     // none: answered
        QString answered;  // what the answer holds, as text
    };
    // Index 1000 has the right type but lies beyond the panel's actions, while the text "0" looks
    // like an index and travels as a D-Bus string where an integer is due. Both must come back as
    // InvalidArgs, whereas a made-up path gives UnknownObject.
    const std::vector<Call> calls {
        {"the interfaces of the panel", panel, accessible, QStringLiteral("GetInterfaces"), {}, {},
         QStringLiteral("org.a11y.atspi.Action")},
        {"the interfaces of a lamp", lamp, accessible, QStringLiteral("GetInterfaces"), {}, {},
         QStringLiteral("org.a11y.atspi.Component")},
        {"the interfaces with an argument", panel, accessible, QStringLiteral("GetInterfaces"),
         {0}, invalid, {}},
        {"the panel's extents", panel, component, QStringLiteral("GetExtents"), {0u}, {}, {}},
        {"GetExtents with no coordinate type", panel, component, QStringLiteral("GetExtents"), {},
         invalid, {}},
        {"DoAction with no index", panel, action, QStringLiteral("DoAction"), {}, invalid, {}},
        {"DoAction with a text for its index", panel, action, QStringLiteral("DoAction"),
         {QStringLiteral("0")}, invalid, {}},
        {"DoAction with an index the panel has not", panel, action, QStringLiteral("DoAction"),
         {1000}, invalid, {}},
        {"DoAction on a made-up object", QStringLiteral("/org/a11y/atspi/accessible/1000001"),
         action, QStringLiteral("DoAction"), {0}, noObject, {}},
        {"GetChildAtIndex with no index", root, accessible, QStringLiteral("GetChildAtIndex"), {},
         invalid, {}},
        {"a property asked for with no name", root, properties, QStringLiteral("Get"), {},
         invalid, {}},
        {"every property at once, which the bridge dies of", panel, properties,
         QStringLiteral("GetAll"), {accessible}, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
         {}},
        {"a text property of the root, which has no text", root, properties,
         QStringLiteral("Get"), {QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CaretOffset")},
         noInterface, {}},
        {"the language of a lamp", lamp, properties, QStringLiteral("Get"),
         {accessible, QStringLiteral("Locale")}, {}, Language},
        {"the language of the program", root, QStringLiteral("org.a11y.atspi.Application"),
         QStringLiteral("GetLocale"), {0u}, {}, Language},
    };
    QDBusConnection bus = desk.bus->connection();
    for (const Call& c : calls) {
        QDBusMessage call = QDBusMessage::createMethodCall(program, c.path, c.interface, c.member);
        call.setArguments(c.arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, xtest::StateTimeoutMs);
        // The error's name has to be the expected one. A timeout or a vanished program also gives
        // an error message, with another name, and so doesn't pass for a refusal.
        if (!c.error.isEmpty()) {
            QVERIFY2(reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == c.error,
                     qPrintable(QStringLiteral("%1: answered %2 %3, not %4")
                                    .arg(QLatin1String(c.what), reply.errorName(),
                                         reply.errorMessage(), c.error)));
            continue;
        }
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage,
                 qPrintable(QStringLiteral("%1: %2 %3")
                                .arg(QLatin1String(c.what), reply.errorName(), reply.errorMessage())));
        QVariant value = reply.arguments().value(0);
        // Properties.Get wraps its value in a D-Bus variant, which has to be opened before the
        // text can be read. GetLocale and GetInterfaces reply with the value itself.
        if (value.canConvert<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        // Covers both shapes of reply. A list of interfaces comes out joined by spaces; a single
        // text converts both ways and appears twice, "pt_PTpt_PT", which contains() doesn't mind.
        // A structure such as the extents gives nothing, and its row asks for no text.
        const QString said = value.toStringList().join(QLatin1Char(' ')) + value.toString();
        QVERIFY2(said.contains(c.answered),
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.what), said)));
    }
    // The program still answers, and said nothing of it.
    QVERIFY(desk.x.programAnswers());
    // Everything the program wrote to standard error is searched, whatever the case of the
    // letters, so "accessible" and "Accessibility" are both caught.
    desk.x.program().setReadChannel(QProcess::StandardError);
    const QString log = QString::fromLocal8Bit(desk.x.program().readAllStandardError());
    QVERIFY2(!log.contains(QLatin1String("accessib"), Qt::CaseInsensitive), qPrintable(log));
}

void TestAtspi::shouldDoFromTheKeyboardWhatAClickDoes_data()
{
    // The window that has the focus, and the key or the client's action.
    QTest::addColumn<Window>("window");
    // An empty input stands for the window's own action, done through the client, and anything
    // else is the name of a key to press.
    QTest::addColumn<QString>("input");
    QTest::newRow("signal panel, Return") << Window::Form1 << QStringLiteral("Return");
    QTest::newRow("signal panel, keypad Enter") << Window::Form1 << QStringLiteral("KP_Enter");
    QTest::newRow("signal panel, Space") << Window::Form1 << QStringLiteral("space");
    QTest::newRow("signal panel, its action") << Window::Form1 << QString();
    QTest::newRow("backdrop, Return") << Window::Form3 << QStringLiteral("Return");
    QTest::newRow("backdrop, Space") << Window::Form3 << QStringLiteral("space");
    QTest::newRow("backdrop, its action") << Window::Form3 << QString();
}

// Brings the window of the row to the front, gives it the key or the action, and compares the
// stacking and the active window with what the model says after a click in the same situation.
void TestAtspi::shouldDoFromTheKeyboardWhatAClickDoes()
{
    QFETCH(Window, window);
    QFETCH(QString, input);
    Desk desk;
    START_DESK(desk);
    xtest::DescribeOnFailure describe(desk.x);
    QVERIFY(desk.launch());
    // The backdrop comes with a presented picture, so this row first has to go through the control
    // panel; the signal panel is there from the start.
    if (window == Window::Form3) {
        // The cross presented from the keyboard, then the backdrop given
        // the focus as a task bar gives it.
        desk.x.key(QStringLiteral("Return"));
        QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form2; }));
        QVERIFY(tabTo(desk, QStringLiteral("Cruz")));
        desk.x.key(QStringLiteral("space"));
        QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form1; }));
        desk.x.activateAsPager(*desk.x.window(Window::Form3));
        QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form3; }));
    } else {
        // A key goes to whichever window is active, so the signal panel has to be active before
        // one is sent.
        QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form1; }));
    }
    if (input.isEmpty()) {
        const QJsonObject tree = desk.tree();
        QVERIFY(desk.act(windowNamed(tree, window),
                         QStringLiteral("Press")));
    } else {
        desk.x.key(input);
    }
    // What a click on the window does: the control panel in front, active,
    // with the signal panel behind it (and the backdrop behind both).
    using A = oracle::Action;
    // The model is led through the same steps as the program, with a click in place of the key or
    // action under test. For the backdrop these are the click that opens the control panel, Cruz,
    // and the click on the backdrop.
    const model::Model m = window == Window::Form1
                               ? model::after({A::ClickForm1})
                               : model::after({A::ClickForm1, A::Cruz, A::ClickForm3});
    QVERIFY2(xtest::stackedAsModel(desk.x, m), qPrintable(xtest::names(desk.x.stackingFromTree())));
    // The window manager may hand over the focus a moment after restacking, so the active window
    // is waited for.
    QVERIFY2(desk.x.waitUntil([&] { return desk.x.activeWindow() == m.active(); }),
             qPrintable(xtest::names(desk.x.activeWindow())));
}

// Works in stages: clear the events, do one thing, wait until the client can see its effect, then
// count what was told meanwhile. Counting before the effect is visible could miss an event still
// on its way.
void TestAtspi::shouldTellEachPictureOnceAndNothingPerTick()
{
    Desk desk;
    START_DESK(desk);
    xtest::DescribeOnFailure describe(desk.x);
    QVERIFY(desk.launch());
    QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form1; }));
    QJsonObject tree = desk.tree();
    const QString panel = text(windowNamed(tree, Window::Form1).value(QLatin1String("path")));
    QSet<QString> lamps;
    for (const QJsonObject& lamp : childrenOf(windowNamed(tree, Window::Form1), QStringLiteral("image")))
        lamps.insert(text(lamp.value(QLatin1String("path"))));
    // Counts events of any type about any lamp; contains() adds 1 or 0 for each event.
    const auto aboutLamps = [&](const QJsonArray& events) {
        int n = 0;
        for (const QJsonValue& e : events)
            n += lamps.contains(text(e.toObject().value(QLatin1String("path"))));
        return n;
    };
    // Drops what was told while the program started, so the counts begin with the key below.
    desk.events();

    // The control panel from the keyboard: its window told active once, the
    // signal panel's told inactive once, the right way round.
    desk.x.key(QStringLiteral("Return"));
    QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form2; }));
    QVERIFY(tabTo(desk, QStringLiteral("Cruz")));
    QJsonArray events = desk.events();
    // The control panel's path is taken from the event itself. Together with the checks below, one
    // activation in all and none of the signal panel's, it can't belong to the signal panel.
    QString console;
    for (const QJsonValue& e : events) {
        if (text(e.toObject().value(QLatin1String("type"))) == QLatin1String("window:activate"))
            console = text(e.toObject().value(QLatin1String("path")));
    }
    QVERIFY2(count(events, QStringLiteral("window:activate"), {}) == 1
                 && count(events, QStringLiteral("window:deactivate"), panel) == 1
                 && count(events, QStringLiteral("window:activate"), panel) == 0
                 && count(events, QStringLiteral("window:deactivate"), console) == 0,
             qPrintable(eventList(events)));

    // The cross: said once, in the words of the button's description, after
    // the panel's name.
    desk.x.key(QStringLiteral("space"));
    QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form1; }));
    const QString cross = accessibleName(Window::Form1) + QStringLiteral(", mostra a cruz vermelha");
    // The name is read afresh until it is the new one, and the events are taken after that.
    QVERIFY(desk.x.waitUntil(
        [&] { return text(desk.read(panel).value(QLatin1String("name"))) == cross; }));
    events = desk.events();
    const QString renamed = QStringLiteral("object:property-change:accessible-name");
    // Many lamps change with the cross, yet the picture has to arrive as a single renaming of the
    // panel, with nothing said about a lamp.
    QVERIFY2(count(events, renamed, panel) == 1
                 && count(events, QStringLiteral("window:activate"), panel) == 1
                 && aboutLamps(events) == 0,
             qPrintable(eventList(events)));
    // Told with the words, which a screen reader speaks as it is told.
    QStringList texts = textsTold(events, renamed, panel);
    QCOMPARE(texts, QStringList{cross});

    // The flashing: the checkerboard said once, as the first tick makes it.
    desk.x.key(QStringLiteral("Return"));
    QVERIFY(desk.x.waitUntil([&] { return desk.x.activeWindow() == Window::Form2; }));
    QVERIFY(tabTo(desk, QStringLiteral("Intermitente")));
    // Opening the control panel and tabbing through it tell events of their own, which are dropped
    // here so that those of the button remain.
    desk.events();
    desk.x.key(QStringLiteral("space"));
    const QString xadrez = accessibleName(Window::Form1) + QStringLiteral(", mostra o xadrez vermelho e verde a piscar");
    QVERIFY(desk.x.waitUntil(
        [&] { return text(desk.read(panel).value(QLatin1String("name"))) == xadrez; }));
    events = desk.events();
    QVERIFY2(count(events, renamed, panel) == 1 && aboutLamps(events) == 0,
             qPrintable(eventList(events)));
    QCOMPARE(textsTold(events, renamed, panel), QStringList{xadrez});

    // Eight ticks, seen as the first lamp's colour changes by a client that
    // keeps what it reads: told nothing of them, lamp or panel.
    const QString first = *std::min_element(lamps.begin(), lamps.end());
    // The colour is the last word of the name: "linha 1, coluna 1, verde" gives "verde".
    QString colour = text(desk.read(first).value(QLatin1String("name"))).section(QLatin1Char(' '), -1);
    constexpr int Ticks = 8;
    for (int tick = 0; tick < Ticks; ++tick) {
        QString now;
        // Each turn waits until the lamp's colour differs from the one last seen, so the loop
        // follows the program's own pace and has no timing written into it.
        QVERIFY2(desk.x.waitUntil([&] {
                     now = text(desk.read(first).value(QLatin1String("name"))).section(QLatin1Char(' '), -1);
                     return now != colour;
                 }),
                 qPrintable(QStringLiteral("the first lamp stayed %1 after %2 ticks").arg(colour).arg(tick)));
        // While it flashes, a lamp goes between red and green. "apagado", or an empty name from a
        // failed read, also differs from the last colour and would otherwise pass for a tick.
        QVERIFY2(now == QLatin1String("vermelho") || now == QLatin1String("verde"), qPrintable(now));
        colour = now;
    }
    // Stricter than the counts above: over all the ticks no event of any kind may have come, from
    // any object. The reads in the loop don't count, as they are questions and not events.
    events = desk.events();
    QVERIFY2(events.isEmpty(),
             qPrintable(QStringLiteral("%1 events in %2 ticks: %3")
                            .arg(events.size())
                            .arg(Ticks)
                            .arg(eventList(events).left(400))));
}

namespace {

// A plain Qt program of the same windows and buttons, with none of the
// program's code: what Qt's bridge gives such windows is what the program's
// must give too.
int plainWindows(int argc, char** argv)
{
    // Has to exist before any widget. The windows are declared after it and so are destroyed
    // before it.
    QApplication app(argc, argv);
    QWidget panel;
    // On X11 the role becomes the window's WM_WINDOW_ROLE property, which identifies it
    // independently of its title.
    panel.setWindowRole(QString::fromLatin1(model::name(Window::Form1)));
    panel.setAccessibleName(accessibleName(Window::Form1));
    panel.setFixedSize(650, 643);
    QWidget console;
    console.setWindowRole(QString::fromLatin1(model::name(Window::Form2)));
    console.setWindowTitle(accessibleName(Window::Form2));
    console.setAccessibleName(accessibleName(Window::Form2));
    console.resize(124, 167);
    for (const oracle::Button& b : oracle::buttons()) {
        // The console owns its buttons and deletes them with itself, though it lives on the stack.
        auto* button = new QPushButton(QString::fromLatin1(b.caption), &console);
        button->setGeometry(oracle::pixels(b.twips).toRect());
    }
    QWidget backdrop(nullptr, Qt::FramelessWindowHint);
    backdrop.setWindowRole(QString::fromLatin1(model::name(Window::Form3)));
    backdrop.setAccessibleName(accessibleName(Window::Form3));
    // The backdrop is shown last: the tests take its appearance as the sign that the other two
    // have been shown.
    panel.show();
    console.show();
    backdrop.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // Decided before any application object is made, since a process can have just one and the two
    // uses need different kinds. Being set is enough, whatever the value, so the variable must not
    // be in the environment the tests themselves are run with.
    if (qEnvironmentVariableIsSet("LANE_PLAIN_WINDOWS"))
        return plainWindows(argc, argv);
    // The test process opens no window of its own: it drives the program through the X session and
    // the bus, so an application without a display connection is enough, and it can start before
    // there is an X server.
    QCoreApplication app(argc, argv);
    TestAtspi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi.moc"
