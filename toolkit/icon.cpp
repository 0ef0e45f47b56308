#include "icon.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

namespace tk {

void SetProgramIcon()
{
    QIcon icon;
    const QFileInfoList images = QDir(QStringLiteral(":/icon")).entryInfoList(QDir::Files);
    for (const QFileInfo& image : images) {
        // Each image named by its size: nothing is decoded before a
        // window asks for it.
        bool ok = false;
        const int size = image.baseName().toInt(&ok);
        if (ok && size > 0)
            icon.addFile(image.filePath(), QSize(size, size));
    }
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

}  // namespace tk
