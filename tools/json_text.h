// Text for the JSON that the tools write.
#pragma once

#include <string>
#include <string_view>

namespace patentes {

// Returns `text` as a JSON string, quotes included: the quote, the backslash
// and control characters escaped, every other byte as it stands (UTF-8 passes
// through).
std::string jsonString(std::string_view text);

}  // namespace patentes
