/*
 * Turns the compiled-in table into a list of Setup rows and looks rows up by name or by kind. The
 * text is parsed on the first call of setups(), and the lookups walk that one shared list in table
 * order. A malformed table ends the program through qFatal, so callers have no parse error to
 * handle.
 */
#include "setups.h"

#include "setups_text.h" // SetupsText, generated from setups.txt

namespace xtest {

namespace {

QStringList words(const QString& field)
{
    // Runs of spaces count as one separator and an empty field gives an empty list. There is no
    // quoting, so a word cannot contain a space.
    return field.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QStringList fieldsOf(const QString& line)
{
    // Empty parts are kept, since a field's position is what ties it to its name: "a||b" must give
    // three fields, the middle one empty.
    QStringList fields = line.split(QLatin1Char('|'));
    for (QString& field : fields)
        field = field.trimmed();
    return fields;
}

QList<Setup> parse()
{
    QList<Setup> rows;
    // The first line that is not a comment names the fields.
    QStringList names;
    for (const QString& line : QString::fromUtf8(SetupsText).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (names.isEmpty()) {
            names = fieldsOf(line);
            continue;
        }
        const QStringList fields = fieldsOf(line);
        // setups_check.sh holds every row to the header's fields.
        if (fields.size() != names.size())
            qFatal("tests/setups.txt: not %d fields: %s", int(names.size()), qPrintable(line));
        // Fields are found by their header name, so the table's columns can be reordered without
        // touching the code below.
        const auto field = [&](const char* name) {
            const qsizetype at = names.indexOf(QLatin1String(name));
            if (at < 0)
                qFatal("tests/setups.txt: no field %s", name);
            return fields.at(at);
        };
        Setup s;
        s.name = field("name");
        const QString kind = field("kind");
        // Anything other than the two names tested here falls through to X11.
        s.kind = kind == QLatin1String("wayland")    ? Setup::Kind::Wayland
                 : kind == QLatin1String("xwayland") ? Setup::Kind::XWayland
                                                     : Setup::Kind::X11;
        s.run = words(field("run"));
        s.environment = words(field("environment"));
        const QStringList session = words(field("session"));
        s.bus = session.contains(QLatin1String("bus"));
        s.pipewire = session.contains(QLatin1String("pipewire"));
        s.unprivileged = session.contains(QLatin1String("unprivileged"));
        // Entries are parted by " ++ " and split at their first "=", so content may hold more of
        // them: "a/b=x=1" gives the path "a/b" and the content "x=1". Without "=", left(-1)
        // returns the whole entry as the path and the content stays null.
        for (const QString& entry : field("files").split(QStringLiteral(" ++ "), Qt::SkipEmptyParts)) {
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            Setup::File file { entry.left(eq).trimmed(), eq < 0 ? QString() : entry.mid(eq + 1) };
            // A row is a single line, so line breaks in a file's content are written as a
            // backslash and an n.
            file.content.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            s.files.append(file);
        }
        s.packages = words(field("packages"));
        s.replace = words(field("replace"));
        s.known = field("known");
        s.input = field("input");
        rows.append(s);
    }
    return rows;
}

} // namespace

const QList<Setup>& setups()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<Setup> rows = parse();
    return rows;
}

std::optional<Setup> setup(const QString& name)
{
    const QString wanted = name.isEmpty() ? QStringLiteral("none") : name;
    for (const Setup& s : setups()) {
        if (s.name == wanted)
            return s;
    }
    return std::nullopt;
}

QString defaultSetup(Setup::Kind kind)
{
    // Table order decides: moving rows of the same kind changes the default. A kind without a row
    // gives an empty name.
    for (const Setup& s : setups()) {
        if (s.kind == kind)
            return s.name;
    }
    return {};
}

} // namespace xtest
