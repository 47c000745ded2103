#pragma once

#include <string>
#include <string_view>

namespace cli {

/// Appends Text to Out as a JSON string with its quotes. Bytes that are not UTF-8 become
/// U+FFFD first, so the result is always valid UTF-8; quotes, backslashes and every control
/// character are escaped, so the string never breaks a line.
void AppendJsonString(std::string& Out, std::string_view Text);

} // namespace cli
