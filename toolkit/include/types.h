// The value types every window, lamp and handler of the program speaks in.
#pragma once

#include <cstdint>
#include <string>

namespace tk {

// Lengths in twips, 1/1440 inch, held in single precision as the windows
// describe them; drawn at 15 twips per device-independent pixel.
using Twips = float;
inline constexpr Twips TwipsPerPixel = 15.0f;

// 24-bit colour stored as 0x00BBGGRR: the low byte is red.
using Colour = std::uint32_t;

// A colour as a number, "#RRGGBB" in upper case: how a colour with no name
// of its own is told to a person.
inline std::string colourNumber(Colour colour)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text = "#";
    for (int shift : {0, 8, 16}) {
        const unsigned byte = (colour >> shift) & 0xFF;
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}

// A 16-bit Boolean: False is 0, True is all bits set.
using Boolean = std::int16_t;
inline constexpr Boolean True = -1;
inline constexpr Boolean False = 0;

struct Rect {
    Twips left = 0;
    Twips top = 0;
    Twips width = 0;
    Twips height = 0;
};

}  // namespace tk
