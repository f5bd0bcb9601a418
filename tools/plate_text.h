// The plates that the tools take from their users.
#pragma once

#include <string>
#include <string_view>

namespace patentes {

// True when `text` is a plate as the program makes them: three capital
// letters A to Z, then three digits 0 to 9, nothing else.
bool isPlate(std::string_view text);

// Returns `"text" no es una patente (...)`: what the tools say of a text that
// is not a plate.
std::string notAPlate(std::string_view text);

// What the tools say of a text that is not a plate, after the text itself.
inline constexpr std::string_view NOT_A_PLATE =
    "no es una patente (tres letras mayúsculas y tres cifras, como ABC123)";

}  // namespace patentes
