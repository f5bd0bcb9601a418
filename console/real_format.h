// The decimal text of a floating-point value in fixed notation, as writeReal
// shows it.
#pragma once

#include <string>

namespace patentes {

// Returns `value` in fixed notation with `decimals` digits after the point
// (none and no point for 0), right-aligned with blanks in `width` columns; a
// longer text is not cut. The value is first taken to 18 significant decimal
// digits, rounded to nearest; that decimal form is then rounded to `decimals`
// places with a half rounded up, and at least one digit stands before the
// point. A negative value gets a leading "-". Infinities and NaN are written
// as "INF", "-INF" and "NAN". Requires: 0 <= decimals <= MAX_REAL_DECIMALS.
std::string formatReal(long double value, int width, int decimals);

// Decimals that formatReal takes at most.
inline constexpr int MAX_REAL_DECIMALS = 64;

}  // namespace patentes
