// The plates that the tools take from their users, and the one way in which
// the tools show a text that came from a file or an input: on a terminal, no
// byte of it acts as a control character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace patentes {

// True when `text` is a plate as the program makes them: three capital
// letters A to Z, then three digits 0 to 9, nothing else.
bool isPlate(std::string_view text);

// Returns the plate that `text` names, its small letters a to z taken as
// their capitals ("abc123" names ABC123), or nullopt when it names none.
std::optional<std::string> plateOf(std::string_view text);

// Returns `text` as the tools show it: printable ASCII and whole UTF-8
// characters from U+00A0 up as they stand, a backslash as two, and every
// other byte (the control characters, DEL, the C1 controls U+0080 to U+009F,
// bytes that are not UTF-8) as \xHH with two lowercase hex digits. The result
// is UTF-8 with no control character in it, and tells every text apart: a
// plate, and any text of printable ASCII without a backslash, is unchanged.
std::string escapedText(std::string_view text);

// Returns `"text" no es una patente (...)`, `text` escaped: what the tools
// say of a text that is not a plate.
std::string notAPlate(std::string_view text);

// What the tools say of a text that is not a plate, after the text itself.
inline constexpr std::string_view NOT_A_PLATE =
    "no es una patente (tres letras mayúsculas y tres cifras, como ABC123)";

}  // namespace patentes
