/*
 * Turns the embedded text table into Setup rows and looks them up by name or by kind. The table is
 * parsed once, on the first call of setups(), and both lookups walk that one shared list from the
 * top, so the order of rows in the text decides which row answers for a kind. A row with the wrong
 * number of fields ends the process instead of being passed over.
 */
#include "setups.h"

#include "setups_text.h" // SetupsText, generated from setups.txt

namespace xtest {

namespace {

QStringList words(const QString& field)
{
    return field.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QList<Setup> parse()
{
    QList<Setup> rows;
    for (const QString& line : QString::fromUtf8(SetupsText).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        // Empty fields are kept here, unlike in words(), so that "a||b" still counts as three and
        // later fields keep their index.
        QStringList f = line.split(QLatin1Char('|'));
        for (QString& field : f)
            field = field.trimmed();
        // setups_check.sh holds every row to ten fields.
        if (f.size() != 10)
            qFatal("tests/setups.txt: not ten fields: %s", qPrintable(line));
        Setup s;
        s.name = f[0];
        // Any word other than the two named here, an empty one included, makes the row X11.
        s.kind = f[1] == QLatin1String("wayland")    ? Setup::Kind::Wayland
                 : f[1] == QLatin1String("xwayland") ? Setup::Kind::XWayland
                                                     : Setup::Kind::X11;
        s.run = words(f[2]);
        s.environment = words(f[3]);
        const QStringList session = words(f[4]);
        s.bus = session.contains(QLatin1String("bus"));
        s.pipewire = session.contains(QLatin1String("pipewire"));
        s.unprivileged = session.contains(QLatin1String("unprivileged"));
        for (const QString& entry : f[5].split(QStringLiteral(" ++ "), Qt::SkipEmptyParts)) {
            // The first "=" parts name from content, so "a.ini=k=v\n" gives the file a.ini holding
            // "k=v" and a line break. An entry without "=" is all name, with no content.
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            Setup::File file { entry.left(eq).trimmed(), eq < 0 ? QString() : entry.mid(eq + 1) };
            file.content.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            s.files.append(file);
        }
        s.packages = words(f[6]);
        s.replace = words(f[7]);
        s.known = f[8];
        s.input = f[9];
        rows.append(s);
    }
    return rows;
}

} // namespace

const QList<Setup>& setups()
{
    static const QList<Setup> rows = parse();
    return rows;
}

std::optional<Setup> setup(const QString& name)
{
    // An empty name stands for the row called "none".
    const QString wanted = name.isEmpty() ? QStringLiteral("none") : name;
    for (const Setup& s : setups()) {
        if (s.name == wanted)
            return s;
    }
    return std::nullopt;
}

QString defaultSetup(Setup::Kind kind)
{
    // The first row of the kind wins; a kind with no row gives an empty string.
    for (const Setup& s : setups()) {
        if (s.kind == kind)
            return s.name;
    }
    return {};
}

} // namespace xtest
