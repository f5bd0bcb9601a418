/*
 * Turns bytes into JSON text and writes nested values straight to a stream. Keys and values alike
 * pass through beforeValue(), which decides on a comma from a stack of flags, one per open object
 * or array, and from whether a key was just written. Names and strings go through jsonString().
 * The nesting itself is not checked, so begin and end calls must pair up.
 */
#include "tools/json_text.h"

#include <optional>
#include <ostream>

#include "console/cp1252.h"

namespace patentes {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void appendEscape(std::string& json, std::string_view prefix, unsigned char byte) {
  json += prefix;
  json += HEX[byte >> 4];
  json += HEX[byte & 0x0F];
}

// The characters that JSON escapes by a letter, or 0.
char shortEscape(char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\n':
      return 'n';
    case '\t':
      return 't';
    case '\r':
      return 'r';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    default:
      return 0;
  }
}

}  // namespace

std::string jsonString(std::string_view bytes) {
  std::string json = "\"";
  json.reserve(bytes.size() + 2);
  while (!bytes.empty()) {
    // Taken as unsigned, since a plain char may be negative from 0x80 up and would pass the ASCII
    // test below.
    const auto first = static_cast<unsigned char>(bytes.front());
    if (first < 0x80) {
      if (const char letter = shortEscape(bytes.front()); letter != 0) {
        json += '\\';
        json += letter;
      } else if (first < 0x20 || first == 0x7F) {
        appendEscape(json, "\\u00", first);
      } else {
        json += bytes.front();
      }
      bytes.remove_prefix(1);
      continue;
    }
    std::size_t used = 0;
    const std::optional<char32_t> code = decodeUtf8(bytes, used);
    if (!code) {
      // One byte at a time: those after it may begin a whole character.
      appendEscape(json, "\\udc", first);
      bytes.remove_prefix(1);
    } else if (*code < 0xA0) {
      appendEscape(json, "\\u00", static_cast<unsigned char>(*code));  // a C1 control
      bytes.remove_prefix(used);
    } else {
      json += bytes.substr(0, used);
      bytes.remove_prefix(used);
    }
  }
  json += '"';
  return json;
}

// A value after a key takes no comma, because key() has already written the one its member needs.
// Thus in {"a":1,"b":2} the comma comes from the second key() call, and the 2 only clears
// afterKey_.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!opened_.empty()) {
    if (!opened_.back()) {
      out_ << ',';
    }
    opened_.back() = false;
  }
}

// Leaves the object open for the caller's members until endDocument().
JsonWriter& JsonWriter::beginDocument(std::string_view file) {
  beginObject();
  key("formato").number(JSON_FORMAT);
  return key("archivo").string(file);
}

void JsonWriter::endDocument() {
  endObject();
  out_ << '\n';
}

JsonWriter& JsonWriter::open(char bracket) {
  beforeValue();
  out_ << bracket;
  // Pushed after beforeValue(), which has to mark the enclosing container as no longer empty, not
  // this one.
  opened_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  opened_.pop_back();
  out_ << bracket;
  return *this;
}

JsonWriter& JsonWriter::beginObject() {
  return open('{');
}

JsonWriter& JsonWriter::endObject() {
  return close('}');
}

JsonWriter& JsonWriter::beginArray() {
  return open('[');
}

JsonWriter& JsonWriter::endArray() {
  return close(']');
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  out_ << jsonString(name) << ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view bytes) {
  beforeValue();
  out_ << jsonString(bytes);
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  beforeValue();
  out_ << value;
  return *this;
}

// The digits go out unquoted and unchecked, so they must already form a valid JSON number.
JsonWriter& JsonWriter::decimal(std::string_view digits) {
  beforeValue();
  out_ << digits;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ << (value ? "true" : "false");
  return *this;
}

}  // namespace patentes
