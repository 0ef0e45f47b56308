// icon_png: renders the program's SVG icon into PNG files at the build, so
// that the program carries its icon without Qt's SVG module (a runtime
// dependency of its own). The icon is drawn of rounded rectangles and
// circles, filled and stroked, and that is all this reads: any other
// element or attribute is refused, so a change to the icon that it cannot
// draw stops the build rather than drawing something else.
// Beside each PNG it writes the same pixels raw (SIZE.argb: 32-bit ARGB
// words, not premultiplied, in the build machine's byte order, row by row),
// which the program carries: a PNG decoded at start-up cost it four
// million instructions before its first frame.
//   icon_png ICON.svg OUTPUT_FOLDER SIZE...   writes OUTPUT_FOLDER/SIZE.png and SIZE.argb
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Shape = std::function<void(QPainter&)>;

struct Icon {
    QRectF viewBox;
    std::vector<Shape> shapes;
};

[[noreturn]] void refuse(const QString& what)
{
    std::fprintf(stderr, "icon_png: %s\n", qPrintable(what));
    std::exit(1);
}

double number(const QXmlStreamAttributes& attributes, const char* name, double otherwise = -1)
{
    const QString text = attributes.value(QLatin1String(name)).toString();
    if (text.isEmpty()) {
        if (otherwise < 0)
            refuse(QStringLiteral("no %1 given").arg(QLatin1String(name)));
        return otherwise;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || value < 0)
        refuse(QStringLiteral("%1=\"%2\" is no length").arg(QLatin1String(name), text));
    return value;
}

QColor colour(const QXmlStreamAttributes& attributes, const char* name)
{
    const QString text = attributes.value(QLatin1String(name)).toString();
    if (text.isEmpty() || text == QLatin1String("none"))
        return {};
    const QColor c = QColor::fromString(text);
    if (!c.isValid())
        refuse(QStringLiteral("%1=\"%2\" is no colour").arg(QLatin1String(name), text));
    return c;
}

// Each attribute of the element must be one of those it may have.
void onlyThese(const QXmlStreamReader& xml, const QStringList& known)
{
    for (const QXmlStreamAttribute& a : xml.attributes()) {
        if (!a.namespaceUri().isEmpty() || !known.contains(a.name().toString()))
            refuse(QStringLiteral("line %1: <%2 %3> cannot be drawn here")
                       .arg(xml.lineNumber())
                       .arg(xml.name().toString(), a.qualifiedName().toString()));
    }
}

void paintWith(QPainter& p, const QColor& fill, const QColor& stroke, double strokeWidth)
{
    p.setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
    if (stroke.isValid() && strokeWidth > 0)
        p.setPen(QPen(stroke, strokeWidth));
    else
        p.setPen(Qt::NoPen);
}

Icon read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("cannot read %1").arg(path));
    QXmlStreamReader xml(&file);
    Icon icon;
    const QStringList paint{QStringLiteral("fill"), QStringLiteral("stroke"),
                            QStringLiteral("stroke-width")};
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QString name = xml.name().toString();
        if (name == QLatin1String("svg")) {
            onlyThese(xml, {QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("viewBox")});
            const QStringList box = a.value(QLatin1String("viewBox")).toString().split(QLatin1Char(' '));
            if (box.size() != 4)
                refuse(QStringLiteral("no viewBox of four numbers"));
            icon.viewBox = QRectF(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble());
        } else if (name == QLatin1String("rect")) {
            onlyThese(xml, QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"),
                                       QStringLiteral("height"), QStringLiteral("rx")} + paint);
            const QRectF r(number(a, "x", 0), number(a, "y", 0), number(a, "width"), number(a, "height"));
            const double rx = number(a, "rx", 0);
            const QColor fill = colour(a, "fill"), stroke = colour(a, "stroke");
            const double width = number(a, "stroke-width", 1);
            icon.shapes.push_back([=](QPainter& p) {
                paintWith(p, fill, stroke, width);
                p.drawRoundedRect(r, rx, rx);
            });
        } else if (name == QLatin1String("circle")) {
            onlyThese(xml, QStringList{QStringLiteral("cx"), QStringLiteral("cy"), QStringLiteral("r")} + paint);
            const QPointF centre(number(a, "cx"), number(a, "cy"));
            const double radius = number(a, "r");
            const QColor fill = colour(a, "fill"), stroke = colour(a, "stroke");
            const double width = number(a, "stroke-width", 1);
            icon.shapes.push_back([=](QPainter& p) {
                paintWith(p, fill, stroke, width);
                p.drawEllipse(centre, radius, radius);
            });
        } else {
            refuse(QStringLiteral("line %1: <%2> cannot be drawn here").arg(xml.lineNumber()).arg(name));
        }
    }
    if (xml.hasError())
        refuse(QStringLiteral("%1: %2").arg(path, xml.errorString()));
    if (icon.viewBox.isEmpty() || icon.shapes.empty())
        refuse(QStringLiteral("%1 draws nothing").arg(path));
    return icon;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ICON.svg OUTPUT_FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    const Icon icon = read(QString::fromLocal8Bit(argv[1]));
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        if (size <= 0)
            refuse(QStringLiteral("%1 is no size").arg(QLatin1String(argv[i])));
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / icon.viewBox.width(), size / icon.viewBox.height());
        p.translate(-icon.viewBox.topLeft());
        for (const Shape& shape : icon.shapes)
            shape(p);
        p.end();
        const QString out = QStringLiteral("%1/%2.png").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!image.save(out, "PNG"))
            refuse(QStringLiteral("cannot write %1").arg(out));
        const QImage words = image.convertToFormat(QImage::Format_ARGB32);
        QFile raw(QStringLiteral("%1/%2.argb").arg(QString::fromLocal8Bit(argv[2])).arg(size));
        if (!raw.open(QIODevice::WriteOnly))
            refuse(QStringLiteral("cannot write %1").arg(raw.fileName()));
        for (int y = 0; y < size; ++y) {
            const qint64 row = qint64(size) * 4;
            if (raw.write(reinterpret_cast<const char*>(words.constScanLine(y)), row) != row)
                refuse(QStringLiteral("cannot write %1").arg(raw.fileName()));
        }
    }
    return 0;
}
