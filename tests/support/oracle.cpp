/*
 * Holds the expected pictures, captions and geometry as literal tables, with small functions that
 * turn them into what a test compares or clicks. Positions are written in twips and become device
 * pixels through one factor, scale / TwipsPerPixel. The tables of names, buttons and weights are
 * indexed by the value of Action, so their order must follow that enum. Lamps, rows and columns
 * count from 1, while the picture strings are indexed from 0.
 */
#include "oracle.h"

namespace oracle {

// clang-format off
const Picture Esquerda{Yellow,
    {"........",
     "...X....",
     "..XX....",
     ".XXXXXXX",
     "XXXXXXXX",
     ".XXXXXXX",
     "..XX....",
     "...X...."}};
const Picture Direita{Yellow,
    {"........",
     "....X...",
     "....XX..",
     "XXXXXXX.",
     "XXXXXXXX",
     "XXXXXXX.",
     "....XX..",
     "....X..."}};
const Picture Frente{Green,
    {"...X....",
     "..XXX...",
     ".XXXXX..",
     "XXXXXXX.",
     "..XXX...",
     "..XXX...",
     "..XXX...",
     "..XXX..."}};
const Picture Cruz{Red,
    {"XX....XX",
     "XXX..XXX",
     ".XXXXXX.",
     "..XXXX..",
     "..XXXX..",
     ".XXXXXX.",
     "XXX..XXX",
     "XX....XX"}};
const Picture Xadrez{Red,
    {"XX..XX..",
     "XX..XX..",
     "..XX..XX",
     "..XX..XX",
     "XX..XX..",
     "XX..XX..",
     "..XX..XX",
     "..XX..XX"}};
// clang-format on

const char* name(Action action)
{
    static const char* const names[] = {
        "Esq.",
        "Dir.",
        "Frente",
        "Cruz",
        "Intermitente",
        "Apagar tudo",
        "EXIT",
        "click Form1",
        "click Form2",
        "click Form3",
        "close Form1",
        "close Form2",
        "tick",
    };
    // Count has no entry, so it is not a valid argument; a new Action needs its name at the same
    // position.
    return names[int(action)];
}

const std::array<Button, ButtonCount>& buttons()
{
    static const std::array<Button, ButtonCount> table = { {
        { Action::Esquerda, "Esq.", QRect(120, 120, 735, 375) },
        { Action::Direita, "Dir.", QRect(960, 120, 735, 375) },
        { Action::Frente, "Frente", QRect(120, 600, 735, 375) },
        { Action::Cruz, "Cruz", QRect(960, 600, 735, 375) },
        { Action::Intermitente, "Intermitente", QRect(120, 1080, 1575, 375) },
        { Action::ApagarTudo, "Apagar tudo", QRect(120, 1560, 1575, 255) },
        { Action::Exit, "EXIT", QRect(120, 1920, 1575, 495) },
    } };
    return table;
}

const Button& button(Action action)
{
    // The table ends with Exit, so a click, a close or Tick would index past it.
    Q_ASSERT(isButton(action));
    return buttons()[size_t(action)];
}

QRectF pixels(const QRect& twips, double scale)
{
    // At scale 1 the factor is 1/15: Esquerda's 120, 120, 735 x 375 twips become 8, 8, 49 x 25
    // pixels.
    const double k = scale / TwipsPerPixel;
    return QRectF(twips.x() * k, twips.y() * k, twips.width() * k, twips.height() * k);
}

QPoint centre(Action b, double scale)
{
    return pixels(button(b).twips, scale).center().toPoint();
}

const std::array<Action, ButtonCount>& tabOrder()
{
    static const std::array<Action, ButtonCount> order = {
        Action::Exit, Action::Esquerda, Action::Direita, Action::Frente,
        Action::ApagarTudo, Action::Cruz, Action::Intermitente,
    };
    return order;
}

LampPlace placeOf(int lamp)
{
    // Lamp 13 gives 12 / 8 + 1 = row 2 and 12 % 8 + 1 = column 5.
    return { (lamp - 1) / 8 + 1, (lamp - 1) % 8 + 1 };
}

QRect lampTwips(int row, int column)
{
    // The lamps stand on a 1000-twip grid, the first column 100 twips in.
    return QRect(100 + 1000 * column, 1000 * row, int(LampTwips), int(LampTwips));
}

QPointF lampCentre(int row, int column, double scale)
{
    const QRect twips = lampTwips(row, column);
    // LampTwips is a double, so its half keeps the fraction: lamp 1 is centred at 1407.5, 1307.5
    // twips.
    const double k = scale / TwipsPerPixel;
    return QPointF((twips.x() + LampTwips / 2) * k, (twips.y() + LampTwips / 2) * k);
}

bool lit(const Picture& picture, int lamp)
{
    const LampPlace p = placeOf(lamp);
    return picture.rows[p.row - 1][p.column - 1] == 'X';
}

QString text(const Picture& picture)
{
    QStringList rows;
    for (const char* row : picture.rows)
        rows << QString::fromLatin1(row);
    return rows.join(QLatin1Char('/'));
}

Weights& Weights::set(Action action, int weight)
{
    weights_[size_t(action)] = weight;
    return *this;
}

Weights& Weights::set(std::initializer_list<Action> actions, int weight)
{
    for (Action a : actions)
        set(a, weight);
    return *this;
}

Weights& Weights::setAll(int weight)
{
    // Overwrites earlier weights too, so exceptions are set after it.
    weights_.fill(weight);
    return *this;
}

QList<int> Weights::list() const
{
    return QList<int>(weights_.begin(), weights_.end());
}

} // namespace oracle
