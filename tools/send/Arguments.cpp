/*
 * Parses the command line of quorvane-send into TArguments. Each path, --raw or --no-record adds
 * one message item in the order given, while the other options set fields shared by all items; a
 * bad value, an unknown option or no item at all throws std::invalid_argument with text meant for
 * the user.
 */
#include "tools/send/Arguments.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quorvanesend {

namespace {

// Accepts decimal or, after "0x" or "0X", hexadecimal: "0x1F" gives 31. The prefix is taken only
// with a digit after it, so "0x" alone is parsed as decimal and fails on the "x". The whole text
// must be digits; a leading sign, an empty text or a value above Max is refused.
std::uint64_t ParseNumber(std::string const& Option, std::string const& Text, std::uint64_t Max)
{
    std::string_view digits = Text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > Max)
        throw std::invalid_argument(Option + " needs a number up to " + std::to_string(Max) + ", not \"" + Text + "\"");
    return value;
}

std::string ParseHex(std::string const& Text)
{
    // Every byte takes two digits: "0a" becomes the byte 10, and an empty text gives an empty
    // payload rather than an error.
    if (Text.size() % 2 != 0)
        throw std::invalid_argument("--raw needs an even number of hexadecimal digits");
    std::string bytes;
    for (std::size_t i = 0; i < Text.size(); i += 2) {
        unsigned value = 0;
        // Each pair is parsed on its own, so a "0x" inside the text fails as a pair instead of
        // being taken as a prefix.
        auto const [end, error] = std::from_chars(Text.data() + i, Text.data() + i + 2, value, 16);
        if (error != std::errc() || end != Text.data() + i + 2)
            throw std::invalid_argument("--raw needs hexadecimal digits, not \"" + Text + "\"");
        bytes.push_back(char(value));
    }
    return bytes;
}

} // namespace

std::string Usage()
{
    return "Usage: quorvane-send [OPTION]... PATH...\n"
           "       quorvane-send --start [PATH]...\n"
           "Hands each metainfo file to the running Quorvane window and waits until it was converted.\n"
           "\n"
           "  --start          start quorvane when no window is running\n"
           "  --tag N          the message tag (default 1337; the window takes only 1337)\n"
           "  --timeout S      seconds to wait for each answer (default 60)\n"
           "  --help           show this text\n"
           "\n"
           "For testing the window, in place of a PATH:\n"
           "  --raw HEX        a payload of exactly these bytes (zero bytes allowed)\n"
           "  --no-record      a message without a data record\n"
           "  --count N        the byte count sent with every message, whatever its payload\n"
           "\n"
           "Exit status: 0 when every message was answered, 1 when no window was found,\n"
           "2 on bad usage or when an answer did not come in time.\n";
}

TArguments ParseArguments(std::vector<std::string> const& Arguments, std::string const& WorkingFolder)
{
    TArguments result;
    bool optionsOver = false;
    // Returns the argument after the option and moves the loop index past it, so a value is never
    // read as an option; an option at the very end throws.
    auto value = [&](std::size_t& i) -> std::string const& {
        if (i + 1 >= Arguments.size())
            throw std::invalid_argument(Arguments[i] + " needs a value");
        return Arguments[++i];
    };
    for (std::size_t i = 0; i < Arguments.size(); ++i) {
        std::string const& argument = Arguments[i];
        // After "--" every argument is a path, and so is a lone "-" or anything not starting with
        // "-"; an empty argument comes here only to be refused.
        if (optionsOver || argument.empty() || argument[0] != '-' || argument == "-") {
            if (argument.empty())
                throw std::invalid_argument("an empty path names no file; use --raw '' to send one");
            std::string path = argument;
            // A relative path is joined to WorkingFolder with one slash: "a.torrent" in "/tmp"
            // becomes "/tmp/a.torrent".
            if (path[0] != '/') {
                path = WorkingFolder;
                if (path.empty() || path.back() != '/')
                    path += '/';
                path += argument;
            }
            result.Items.push_back({ true, std::move(path) });
        } else if (argument == "--") {
            optionsOver = true;
        } else if (argument == "--start") {
            result.Start = true;
        } else if (argument == "--tag") {
            result.Tag = ParseNumber(argument, value(i), UINT64_MAX);
        } else if (argument == "--count") {
            // ParseNumber has already checked the bound, so the cast keeps the value.
            result.Count = std::uint32_t(ParseNumber(argument, value(i), UINT32_MAX));
        } else if (argument == "--timeout") {
            std::string const& text = value(i);
            char* end = nullptr;
            double const seconds = std::strtod(text.c_str(), &end);
            // The whole text must be a finite number of seconds above zero and at most 86400:
            // "1.5" is taken, "0", "2s" and "inf" are not.
            if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
                throw std::invalid_argument("--timeout needs a number of seconds, not \"" + text + "\"");
            result.TimeoutSeconds = seconds;
        } else if (argument == "--raw") {
            result.Items.push_back({ true, ParseHex(value(i)) });
        } else if (argument == "--no-record") {
            result.Items.push_back({ false, {} });
        } else if (argument == "--help" || argument == "-h") {
            result.Help = true;
        } else {
            throw std::invalid_argument("unknown option " + argument);
        }
    }
    // With --start alone it only starts the window, as a menu entry does.
    if (result.Items.empty() && !result.Help && !result.Start)
        throw std::invalid_argument("no path given");
    return result;
}

} // namespace quorvanesend
