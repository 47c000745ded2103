#include "rtl/Exception.h"

namespace rtl::detail {

void RaiseAssertion(std::string_view message, std::string_view file, int line)
{
    auto const slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    std::string text;
    text.reserve(message.size() + file.size() + 24);
    text.append(message).append(" (").append(file).append(", line ").append(std::to_string(line)).append(")");
    throw EAssertionFailed(text);
}

} // namespace rtl::detail
