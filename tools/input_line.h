// The lines that the tools read from their standard input, as people write
// them, in memory that stays small however long a line is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace patentes {

// The most characters of a line that a tool keeps; no line that a tool takes
// is nearly as long.
inline constexpr std::size_t MAX_INPUT_LINE = 4096;

// The lines of one input, in order.
class InputLines {
 public:
  explicit InputLines(std::istream& in) : in_(in) {}

  // Reads the next line into `line`, without its line end: LF, or CR LF (a CR
  // that the end of the input follows ends the last line too); the first
  // line without a UTF-8 byte order mark at its start. A line of more than
  // MAX_INPUT_LINE characters gives its first MAX_INPUT_LINE with `cut` set,
  // the rest still unread (see skipRest). Returns false, with `line` empty,
  // when the input had ended, or could not be read: the input is then bad().
  bool read(std::string& line, bool& cut);

  // Reads and drops the rest of the current line, its LF included; a failed
  // read leaves the input bad().
  void skipRest();

  // The number of the line read last, from 1: every line counts, an empty
  // one too.
  std::uint64_t number() const { return number_; }

 private:
  bool readLine(std::string& line, bool& cut);

  std::istream& in_;
  std::uint64_t number_ = 0;
};

}  // namespace patentes
