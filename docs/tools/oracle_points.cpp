// Where the operator clicks and looks, in device pixels at scale 1, for the
// scripts that drive the program from outside (scripts/pictures.sh):
//   button X Y CAPTION   a button's centre in the control panel's client area
//   lamp ROW COLUMN X Y  a lamp's centre in the signal panel's client area
#include "oracle.h"

#include <cmath>
#include <cstdio>

int main()
{
    for (const oracle::Button& b : oracle::buttons()) {
        const QPoint centre = oracle::centre(b.action);
        std::printf("button %d %d %s\n", centre.x(), centre.y(), b.caption);
    }
    for (int row = 1; row <= 8; ++row) {
        for (int column = 1; column <= 8; ++column) {
            const QPointF centre = oracle::lampCentre(row, column);
            std::printf("lamp %d %d %ld %ld\n", row, column, std::lround(centre.x()),
                        std::lround(centre.y()));
        }
    }
    return 0;
}
