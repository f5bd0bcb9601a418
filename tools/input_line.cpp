#include "tools/input_line.h"

#include <ios>
#include <istream>
#include <streambuf>

namespace patentes {

namespace {

using Traits = std::streambuf::traits_type;

bool readLine(std::istream& in, std::string& line, bool& cut);
void skipLine(std::istream& in);

}  // namespace

bool readInputLine(std::istream& in, std::string& line, bool& cut) {
  line.clear();
  cut = false;
  try {
    return readLine(in, line, cut);
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
    line.clear();
    return false;
  }
}

void skipRestOfLine(std::istream& in) {
  try {
    skipLine(in);
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
  }
}

namespace {

bool readLine(std::istream& in, std::string& line, bool& cut) {
  std::streambuf* source = in.rdbuf();
  bool any = false;
  for (Traits::int_type c = source->sbumpc(); !Traits::eq_int_type(c, Traits::eof());
       c = source->sbumpc()) {
    any = true;
    if (Traits::to_char_type(c) == '\n') {
      return true;
    }
    line += Traits::to_char_type(c);
    if (line.size() == MAX_INPUT_LINE && !Traits::eq_int_type(source->sgetc(), '\n')) {
      cut = !Traits::eq_int_type(source->sgetc(), Traits::eof());
      if (cut) {
        return true;
      }
    }
  }
  in.setstate(std::ios::eofbit);
  return any;
}

void skipLine(std::istream& in) {
  std::streambuf* source = in.rdbuf();
  for (Traits::int_type c = source->sbumpc(); !Traits::eq_int_type(c, Traits::eof());
       c = source->sbumpc()) {
    if (Traits::to_char_type(c) == '\n') {
      return;
    }
  }
  in.setstate(std::ios::eofbit);
}

}  // namespace

}  // namespace patentes
