// The lines that the tools read from their standard input, in memory that
// stays small however long a line is.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace patentes {

// The most characters of a line that a tool keeps; no line that a tool takes
// is nearly as long.
inline constexpr std::size_t MAX_INPUT_LINE = 4096;

// Reads the next line of `in` into `line`, without its LF. A line longer than
// MAX_INPUT_LINE characters gives its first MAX_INPUT_LINE with `cut` set, the
// rest still unread (see skipRestOfLine). Returns false, with `line` empty,
// when the input had ended, or could not be read: `in` is then bad().
bool readInputLine(std::istream& in, std::string& line, bool& cut);

// Reads and drops the rest of the current line of `in`, its LF included; a
// failed read leaves `in` bad().
void skipRestOfLine(std::istream& in);

}  // namespace patentes
