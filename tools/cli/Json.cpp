/*
 * Writes text as a quoted JSON string: non-ASCII input is first passed through rtl::ToValidUtf8,
 * then each byte is escaped or copied.
 */
#include "tools/cli/Json.h"

#include "rtl/Text.h"

namespace cli {

namespace {

bool IsPlainAscii(std::string_view Text)
{
    for (char c : Text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

void AppendJsonString(std::string& Out, std::string_view Text)
{
    // Most names and paths are ASCII; only others need the UTF-8 repair and its copy.
    std::string repaired;
    // repaired is declared outside the if because Text is left viewing it for the rest of the
    // function.
    if (!IsPlainAscii(Text)) {
        repaired = rtl::ToValidUtf8(Text);
        Text = repaired;
    }
    static constexpr char Hex[] = "0123456789abcdef";
    Out.push_back('"');
    // Bytes 0x80 and above are copied as they are, so the multi-byte sequences left by the repair
    // stay whole.
    for (char c : Text) {
        auto const byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': Out.append("\\\""); break;
        case '\\': Out.append("\\\\"); break;
        case '\b': Out.append("\\b"); break;
        case '\f': Out.append("\\f"); break;
        case '\n': Out.append("\\n"); break;
        case '\r': Out.append("\\r"); break;
        case '\t': Out.append("\\t"); break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                Out.append("\\u00");
                Out.push_back(Hex[byte >> 4]);
                Out.push_back(Hex[byte & 0xF]);
            } else {
                Out.push_back(c);
            }
        }
    }
    Out.push_back('"');
}

} // namespace cli
