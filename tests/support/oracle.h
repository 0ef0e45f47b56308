// What the operator sees and does, written once for the tests from the
// behaviour the program must have, apart from the program's own tables so
// that it stays an oracle: the control panel's buttons, where each lamp
// sits, each picture as eight rows of text, Xadrez, and the operator's
// actions with named weights for random runs.
#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <initializer_list>

namespace oracle {

// 0x00BBGGRR, as the lamps report them.
using Colour = std::uint32_t;
inline constexpr Colour Black = 0x000000;
inline constexpr Colour Red = 0x0000FF;
inline constexpr Colour Green = 0x00FF00;
inline constexpr Colour Yellow = 0x00FFFF;

inline constexpr int Lamps = 64;
inline constexpr double TwipsPerPixel = 15; // at 96 dpi
inline constexpr double LampTwips = 615; // a lamp's diameter

// Everything the operator can do, whether or not it is reachable right now.
// The seven buttons come first, in the order of Buttons.
enum class Action {
    Esquerda,
    Direita,
    Frente,
    Cruz,
    Intermitente,
    ApagarTudo,
    Exit,
    ClickForm1,
    ClickForm2,
    ClickForm3,
    CloseForm1,
    CloseForm2,
    Tick,
    Count
};
inline constexpr int ActionCount = int(Action::Count);
const char* name(Action action);
inline bool isButton(Action a)
{
    return a <= Action::Exit;
}

// The control panel's buttons in its client area, in twips.
struct Button {
    Action action;
    const char* caption;
    QRect twips;
};
inline constexpr int ButtonCount = 7;
const std::array<Button, ButtonCount>& buttons();
const Button& button(Action action);
// The keyboard focus moves through the buttons in this order, from EXIT,
// where it starts.
const std::array<Action, ButtonCount>& tabOrder();
// A rectangle in twips, in device pixels at scale (1 at 96 dpi).
QRectF pixels(const QRect& twips, double scale = 1);
// Where a click on the button lands, in device pixels at scale.
QPoint centre(Action button, double scale = 1);

// The lamps' grid: lamp 1..64 by rows, row and column 1..8 from the top
// left; each lamp's place in its window's client area, in twips.
struct LampPlace {
    int row;
    int column;
};
LampPlace placeOf(int lamp);
QRect lampTwips(int row, int column);
// A lamp's centre in its window's client area, in device pixels at scale.
QPointF lampCentre(int row, int column, double scale = 1);

// A picture as the operator sees it, row 1 at the top; X is a lit lamp.
struct Picture {
    Colour colour;
    const char* rows[8];
};
extern const Picture Esquerda; // yellow arrow left
extern const Picture Direita; // yellow arrow right
extern const Picture Frente; // green arrow up
extern const Picture Cruz; // red cross
// The checkerboard's blocks, every other 2 x 2 block from lamp 1: the
// lamps of Xadrez. Its colour is the blocks' when Fase has just become
// True (a green field); they swap when it becomes False.
extern const Picture Xadrez;
bool lit(const Picture& picture, int lamp); // lamp 1..64
// The rows joined by "/", as a test's message prints them.
QString text(const Picture& picture);

// How often each action comes in a random run, by name: Weights()
// .set(Action::Cruz, 3) and so on; every action not named weighs 0.
class Weights {
public:
    Weights& set(Action action, int weight);
    Weights& set(std::initializer_list<Action> actions, int weight);
    Weights& setAll(int weight);
    QList<int> list() const; // in the order of Action, for a distribution

private:
    std::array<int, ActionCount> weights_ {};
};
// The four pictogram buttons, for Weights::set.
inline constexpr std::initializer_list<Action> Pictograms
    = { Action::Esquerda, Action::Direita, Action::Frente, Action::Cruz };

} // namespace oracle
