/*
 * Escapes twice, first with escapedText and then for JSON, so one backslash in the text becomes
 * four.
 */
#include "tools/json_text.h"

#include "tools/plate_text.h"

namespace patentes {

std::string jsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : escapedText(text)) {
    if (c == '"' || c == '\\') {
      json += '\\';
    }
    json += c;
  }
  json += '"';
  return json;
}

}  // namespace patentes
