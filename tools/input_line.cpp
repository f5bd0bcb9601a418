#include "tools/input_line.h"

#include <ios>
#include <istream>
#include <streambuf>
#include <string_view>

namespace patentes {

namespace {

using Traits = std::streambuf::traits_type;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool isNext(std::streambuf& source, char c) {
  return Traits::eq_int_type(source.sgetc(), Traits::to_int_type(c));
}

bool atEnd(std::streambuf& source) {
  return Traits::eq_int_type(source.sgetc(), Traits::eof());
}

// After a CR: true, with the LF taken, when an LF or the end of the input
// follows, which makes the CR a line end.
bool endsLine(std::streambuf& source) {
  const Traits::int_type next = source.sgetc();
  if (Traits::eq_int_type(next, Traits::to_int_type('\n'))) {
    source.sbumpc();
    return true;
  }
  return Traits::eq_int_type(next, Traits::eof());
}

}  // namespace

bool InputLines::read(std::string& line, bool& cut) {
  line.clear();
  cut = false;
  try {
    if (!readLine(line, cut)) {
      return false;
    }
    ++number_;
    return true;
  } catch (const std::ios_base::failure&) {
    in_.setstate(std::ios::badbit);
    line.clear();
    return false;
  }
}

bool InputLines::readLine(std::string& line, bool& cut) {
  std::streambuf& source = *in_.rdbuf();
  bool markPossible = number_ == 0;  // a byte order mark may open the line
  bool any = false;
  for (Traits::int_type c = source.sbumpc(); !Traits::eq_int_type(c, Traits::eof());
       c = source.sbumpc()) {
    any = true;
    const char character = Traits::to_char_type(c);
    if (character == '\n' || (character == '\r' && endsLine(source))) {
      return true;
    }
    line += character;
    if (markPossible && line.size() == BYTE_ORDER_MARK.size()) {
      markPossible = false;
      if (line == BYTE_ORDER_MARK) {
        line.clear();
      }
    }
    if (line.size() == MAX_INPUT_LINE && !isNext(source, '\n') && !atEnd(source)) {
      // A CR after the last character that a line keeps ends it when an LF
      // or the input's end follows; any other character is one too many.
      cut = true;
      if (isNext(source, '\r')) {
        source.sbumpc();
        cut = !endsLine(source);
      }
      return true;
    }
  }
  in_.setstate(std::ios::eofbit);
  return any;
}

void InputLines::skipRest() {
  try {
    std::streambuf& source = *in_.rdbuf();
    for (Traits::int_type c = source.sbumpc(); !Traits::eq_int_type(c, Traits::eof());
         c = source.sbumpc()) {
      if (Traits::to_char_type(c) == '\n') {
        return;
      }
    }
    in_.setstate(std::ios::eofbit);
  } catch (const std::ios_base::failure&) {
    in_.setstate(std::ios::badbit);
  }
}

}  // namespace patentes
