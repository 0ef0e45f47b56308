// Writes a picture of the signal panel with each pictogram, drawn by the
// program's own panel under Qt's offscreen platform:
//   pictograms_png OUTPUT_FOLDER
#include "form1.h"
#include "pictograms.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    // Qt reads this variable when QApplication is constructed, so it must be set before that; no
    // display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Counted only after QApplication has removed Qt's own options from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: pictograms_png OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    struct Picture {
        const char* file;
        const panel::Pictograma* pictograma;
    };
    const Picture pictures[] = {
        {"pictogram-cruz.png", &panel::Pictograma_Cruz},
        {"pictogram-frente.png", &panel::Pictograma_Frente},
        {"pictogram-direita.png", &panel::Pictograma_Direita},
        {"pictogram-esquerda.png", &panel::Pictograma_Esquerda},
    };
    for (const Picture& p : pictures) {
        // Without this the 40 lamps of the cross, painted first, would still show around the
        // arrows.
        panel::Apagar_painel();
        panel::Pintar_pictograma(*p.pictograma);
        panel::Form1& form = tk::Instance<panel::Form1>();
        form.Show();
        const QString path = out.filePath(QString::fromLatin1(p.file));
        // The .png suffix selects the format. The first failure ends the run with 1 and leaves the
        // earlier pictures in place.
        if (!form.widget()->grab().save(path)) {
            std::fprintf(stderr, "pictograms_png: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    tk::DiscardProgram();
    return 0;
}
