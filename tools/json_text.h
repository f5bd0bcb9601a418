// The JSON that the tools write (--json), by one writer: one object a run,
// on one line, that opens with "formato" (JSON_FORMAT) and "archivo" (the
// file's name as given), in UTF-8 with no control byte, whose strings give
// back the bytes they were made of. docs/tools.md lists each tool's shape.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace patentes {

// The version of the shapes of docs/tools.md: a change that a program
// reading them could trip on (a key renamed, removed or of another type)
// raises it; a key added does not.
inline constexpr int JSON_FORMAT = 1;

// Returns `bytes` as a JSON string, quotes included, whose value is `bytes`
// exactly: each whole UTF-8 character as it stands, the quote and the
// backslash escaped, the control characters (C0, DEL and C1) as \n, \t, \r,
// \b, \f or \u00XX, and each byte that is not part of a well-formed UTF-8
// character as \udcXX, XX its value, as Python's "surrogateescape" reads it
// back (json.loads, then encode("utf-8", "surrogateescape")). The result is
// printable ASCII and UTF-8 with no control byte, never the terminal's
// escaping (escapedText), which a program cannot undo.
std::string jsonString(std::string_view bytes);

// Writes one JSON value to `out` as it is built, with the commas between
// members and elements. The caller nests the calls as JSON does: key() before
// each member's value in an object, none in an array.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  // Opens a tool's object: {"formato":JSON_FORMAT,"archivo":FILE.
  JsonWriter& beginDocument(std::string_view file);
  // Closes it, and the line.
  void endDocument();

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next member of the object open.
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view bytes);  // as jsonString gives it
  JsonWriter& number(std::uint64_t value);
  // A number already written in decimal, as "0.38393".
  JsonWriter& decimal(std::string_view digits);
  JsonWriter& boolean(bool value);

 private:
  void beforeValue();
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);

  std::ostream& out_;
  std::vector<bool> opened_;  // per open object or array: nothing in it yet
  bool afterKey_ = false;
};

}  // namespace patentes
