// Text for the JSON that the tools write.
#pragma once

#include <string>
#include <string_view>

namespace patentes {

// Returns `text` as a JSON string, quotes included, whose value is the text
// as the tools show it elsewhere (escapedText in tools/plate_text.h), so that
// the JSON is UTF-8 with no control character whatever bytes `text` holds:
// the quote and the backslash escaped for JSON, every other byte as it
// stands.
std::string jsonString(std::string_view text);

}  // namespace patentes
