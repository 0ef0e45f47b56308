#include "icon.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QResource>

namespace tk {

void SetProgramIcon()
{
    QIcon icon;
    const QFileInfoList images = QDir(QStringLiteral(":/icon")).entryInfoList(QDir::Files);
    for (const QFileInfo& image : images) {
        // Each image named by its size, its pixels raw and read in place: a
        // picture format would be decoded before the first frame.
        bool ok = false;
        const int size = image.baseName().toInt(&ok);
        const QResource pixels(image.filePath());
        if (!ok || size <= 0 || size > 1024 || pixels.compressionAlgorithm() != QResource::NoCompression
            || pixels.size() != qint64(size) * size * 4)
            continue;
        const QImage words(pixels.data(), size, size, size * 4, QImage::Format_ARGB32);
        icon.addPixmap(QPixmap::fromImage(words));
    }
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

}  // namespace tk
