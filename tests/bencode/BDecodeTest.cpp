/*
 * Tests the bencode decoder by decoding each input from both a memory stream and a plain stream
 * and checking that the two give the same tree and the same position afterwards. Render turns the
 * decoded tree into comparable text, and Quote spells out the raw bytes. The parameterized suites
 * pin the decoded value for strings, integers, lists, tables and inputs that give nothing. Other
 * tests cover where decoding starts, the lifetime of decoded strings, rejected keys, the nesting
 * limit, a huge declared length, and the TInfoSpan report for the top-level "info" value.
 */
#include "bencode/BDecode.h"
#include "tests/support/PlainStream.h"
#include "rtl/Streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// Builds a quoted form of a byte string. Printable ASCII other than backslash and quote passes
// through, and every other byte becomes \x followed by two lowercase hex digits. For example, the
// bytes 00, ff and 0a give '\x00\xff\x0a'.
std::string Quote(std::string_view Bytes)
{
    std::string text = "'";
    // The loop reads each byte as unsigned char, so a byte such as 0xff prints as ff rather than
    // as a sign-extended negative value.
    for (unsigned char const c : Bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
            text.push_back(static_cast<char>(c));
        } else {
            // Eight bytes hold the four characters of \xNN and the terminator, with room to spare.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text + "'";
}

/// The tree as text: 'bytes', integers, [list], {key:value} with keys sorted.
std::string Render(TObject const* Value)
{
    // A decode that found no value gives null, which the Nothing cases compare against.
    if (Value == nullptr)
        return "null";
    if (auto const* leaf = dynamic_cast<TIntString const*>(Value)) {
        // A leaf carries either an integer or a string. The checks below fail the test if the
        // unused half is not empty or zero.
        if (leaf->ISType == TISType::tisInt) {
            EXPECT_TRUE(leaf->StringPart.empty());
            return std::to_string(leaf->IntPart);
        }
        EXPECT_EQ(leaf->IntPart, 0);
        return Quote(leaf->StringPart);
    }
    if (auto const* list = dynamic_cast<TObjectList<TObject> const*>(Value)) {
        // Items keep their stored order. The comma test uses text.size() > 1 because text already
        // holds the opening bracket.
        std::string text = "[";
        for (auto const& item : *list)
            text += (text.size() > 1 ? "," : "") + Render(item.get());
        return text + "]";
    }
    // Anything that is neither a leaf nor a list is taken as a table. The const_casts are needed
    // because Restart, Next and CurrentKey change the table's iteration state.
    auto& table = const_cast<TObjectHash&>(CheckedCast<TObjectHash>(const_cast<TObject*>(Value)));
    // A std::map sorts the entries by key bytes, so the text does not depend on the table's bucket
    // order.
    std::map<std::string, std::string> entries;
    table.Restart();
    while (table.Next())
        entries[table.CurrentKey()] = Render(table.Items(table.CurrentKey()));
    std::string text = "{";
    for (auto const& [key, value] : entries)
        text += (text.size() > 1 ? "," : "") + key + ":" + value;
    return text + "}";
}

struct DecodeCase
{
    std::string_view name;
    std::string input;
    std::string tree;
    std::int64_t end; // where the stream stands afterwards
    // Lets gtest print just the case name instead of the raw input bytes, which may be binary.
    friend void PrintTo(DecodeCase const& c, std::ostream* os) { *os << c.name; }
};

class DecodeValueGives : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeValueGives, TheTreeAndEndPositionOverEitherStream)
{
    auto const& c = GetParam();
    TMemoryStream memory;
    memory.LoadFromBytes(c.input);
    TPlainStream plain(c.input);
    // Both stream kinds are fed the same bytes. Each must yield the same rendering and stop at the
    // same position.
    for (TStream* stream : { static_cast<TStream*>(&memory), static_cast<TStream*>(&plain) }) {
        auto const value = DecodeValue(*stream);
        EXPECT_EQ(Render(value.get()), c.tree);
        EXPECT_EQ(stream->Position(), c.end);
    }
}

std::string const Zeros7(7, '\0');

// The length digits run until the first non-digit, and that separator is consumed without being
// checked. The string keeps its declared length even past the end of the stream: 10:abc gives abc
// plus seven NUL bytes, and reading stops at 6. The length wraps modulo 2^32. For example,
// 4294967299 is 2^32+3, so the result is 'abc' with the stream at 11+3 = 14. A length of 2^31
// yields an empty string.
INSTANTIATE_TEST_SUITE_P(Strings, DecodeValueGives, ::testing::Values(
    DecodeCase{ "plain", "4:spam", "'spam'", 6 },
    DecodeCase{ "empty", "0:", "''", 2 },
    DecodeCase{ "leading_zero", "04:spam", "'spam'", 7 },
    DecodeCase{ "separator_not_examined", "4Xspam", "'spam'", 6 },
    DecodeCase{ "twenty_bytes", "20:abcdefghijklmnopqrst", "'abcdefghijklmnopqrst'", 23 },
    DecodeCase{ "binary", std::string("3:\0\xff\n", 5), "'\\x00\\xff\\x0a'", 5 },
    DecodeCase{ "longer_than_the_stream", "10:abc", "'abc\\x00\\x00\\x00\\x00\\x00\\x00\\x00'", 6 },
    DecodeCase{ "digits_end_the_stream", "12", "'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'", 2 },
    DecodeCase{ "length_2_pow_32_wraps_to_0", "4294967296:abc", "''", 11 },
    DecodeCase{ "length_2_pow_31_wraps_negative", "2147483648:abc", "''", 11 },
    DecodeCase{ "length_wraps_to_3", "4294967299:abcd", "'abc'", 14 }),
    [](auto const& info) { return std::string{ info.param.name }; });

// A minus sign anywhere makes the value negative, and a second minus does not flip it back. The
// first byte that is neither a digit nor a minus ends the integer and is consumed: in i12xe the x
// is read and the stream stands at 4. Values wrap modulo 2^64, so 18446744073709551621, which is
// 2^64+5, gives 5.
INSTANTIATE_TEST_SUITE_P(Integers, DecodeValueGives, ::testing::Values(
    DecodeCase{ "plain", "i42e", "42", 4 },
    DecodeCase{ "negative", "i-42e", "-42", 5 },
    DecodeCase{ "minus_inside", "i4-2e", "-42", 5 },
    DecodeCase{ "minus_twice", "i--42e", "-42", 6 },
    DecodeCase{ "no_digits", "ie", "0", 2 },
    DecodeCase{ "minus_zero", "i-0e", "0", 4 },
    DecodeCase{ "leading_zero", "i007e", "7", 5 },
    DecodeCase{ "cut_off", "i42", "42", 3 },
    DecodeCase{ "ends_at_any_byte", "i12xe", "12", 4 },
    DecodeCase{ "max", "i9223372036854775807e", "9223372036854775807", 21 },
    DecodeCase{ "2_pow_63_wraps", "i9223372036854775808e", "-9223372036854775808", 21 },
    DecodeCase{ "2_pow_64_plus_5_wraps", "i18446744073709551621e", "5", 22 }),
    [](auto const& info) { return std::string{ info.param.name }; });

// Stray bytes inside a list are skipped. The end of the stream closes every open list, so li1el
// gives [1,[]]. Only the first top-level value is read.
INSTANTIATE_TEST_SUITE_P(Lists, DecodeValueGives, ::testing::Values(
    DecodeCase{ "empty", "le", "[]", 2 },
    DecodeCase{ "stray_byte_skipped", "lxi1ee", "[1]", 6 },
    DecodeCase{ "nested", "lli1eel4:spamee", "[[1],['spam']]", 15 },
    DecodeCase{ "cut_off", "li1el", "[1,[]]", 5 },
    DecodeCase{ "only_the_first_value", "i1ei2e", "1", 3 }),
    [](auto const& info) { return std::string{ info.param.name }; });

// A repeated key replaces the earlier value. An empty key still has its value read, but nothing is
// stored. Every table, nested or not, that holds "info" also gets _info_start and _info_length. In
// d4:infod1:xi1eee the value starts after the 7 bytes of d4:info and spans the 8 bytes of
// d1:xi1ee.
INSTANTIATE_TEST_SUITE_P(Tables, DecodeValueGives, ::testing::Values(
    DecodeCase{ "empty", "de", "{}", 2 },
    DecodeCase{ "one_entry", "d3:cow3:mooe", "{cow:'moo'}", 12 },
    DecodeCase{ "later_duplicate_wins", "d1:ai1e1:ai2ee", "{a:2}", 14 },
    DecodeCase{ "empty_key_stores_nothing", "d0:i5ee", "{}", 7 },
    DecodeCase{ "key_with_nul", std::string("d3:a\0bi1ee", 10), "{" + std::string("a\0b", 3) + ":1}", 10 },
    // The closing "e" is taken as the missing value; the bytes after it are read as keys.
    DecodeCase{ "missing_value_eats_the_e", "d1:ae1:bi2ee", "{b:2}", 12 },
    DecodeCase{ "cut_off", "d1:ali1e", "{a:[1]}", 8 },
    DecodeCase{ "info", "d4:infod1:xi1eee", "{_info_length:8,_info_start:7,info:{x:1}}", 16 },
    DecodeCase{ "info_nested", "d1:ad4:infoi1eee", "{a:{_info_length:3,_info_start:11,info:1}}", 16 },
    DecodeCase{ "info_in_a_list", "ld4:info0:ee", "[{_info_length:2,_info_start:8,info:''}]", 12 },
    DecodeCase{ "info_at_the_end", "d4:info", "{_info_length:0,_info_start:7}", 7 },
    DecodeCase{ "info_without_value", "d4:infoxe", "{_info_length:1,_info_start:7}", 9 },
    // The entries describe the "info" value that the table holds, whatever stands after it.
    DecodeCase{ "own_info_start_after_info", "d4:infoi1e11:_info_starti0e12:_info_lengthi99ee",
        "{_info_length:3,_info_start:7,info:1}", 47 },
    DecodeCase{ "own_info_start_before_info", "d11:_info_starti0e4:infoi1ee", "{_info_length:3,_info_start:24,info:1}", 28 },
    DecodeCase{ "second_info_without_value", "d4:infoi1e4:infoxe", "{_info_length:3,_info_start:7,info:1}", 18 },
    DecodeCase{ "second_info_replaces", "d4:infoi1e4:info2:abe", "{_info_length:4,_info_start:16,info:'ab'}", 21 }),
    [](auto const& info) { return std::string{ info.param.name }; });

// A stray byte or a lone e is consumed and gives null.
INSTANTIATE_TEST_SUITE_P(Nothing, DecodeValueGives, ::testing::Values(
    DecodeCase{ "empty_stream", "", "null", 0 },
    DecodeCase{ "stray_byte", "x", "null", 1 },
    DecodeCase{ "closing_e", "e", "null", 1 }),
    [](auto const& info) { return std::string{ info.param.name }; });

TEST(DecodeValue, StartsWhereTheStreamStands)
{
    // Decoding begins at the current position rather than at 0, and reads only through 4:spam.
    TMemoryStream memory;
    memory.LoadFromBytes("xx4:spamyy");
    memory.SetPosition(2);
    EXPECT_EQ(Render(DecodeValue(memory).get()), "'spam'");
    EXPECT_EQ(memory.Position(), 8);
    memory.SetPosition(-1); // before the start: nothing can be read there
    EXPECT_EQ(DecodeValue(memory), nullptr);
    EXPECT_EQ(memory.Position(), -1);
    // A position past the end also gives null.
    memory.SetPosition(100);
    EXPECT_EQ(DecodeValue(memory), nullptr);
}

// Strings decoded from a memory stream view its bytes; the tree must not change, nor read freed
// memory, when the stream loads something else or is destroyed.
TEST(DecodeValue, TheTreeOutlivesAndIgnoresItsMemoryStream)
{
    std::string const name = "a name longer than fifteen bytes";
    auto memory = std::make_unique<TMemoryStream>();
    // The declared lengths come from name.size(), so the input stays well formed if name changes.
    memory->LoadFromBytes("d4:name" + std::to_string(name.size()) + ":" + name + "5:short3:abce");
    auto const tree = DecodeValue(*memory);
    // The stream is reloaded and then destroyed before rendering. A string still tied to the
    // stream's bytes would show x bytes or read freed memory.
    memory->LoadFromBytes(std::string(64, 'x'));
    memory.reset();
    EXPECT_EQ(Render(tree.get()), "{name:'" + name + "',short:'abc'}");
}

// Each of the four functions expects the stream to stand just after its leading mark, which
// DecodeValue normally consumes. Integers and lists end at their e, and tables at theirs.
TEST(DecodeValue, TheFourOperationsStartAfterTheirMark)
{
    TMemoryStream memory;
    memory.LoadFromBytes("3:abc"); // as in "03:abc", after its first digit
    EXPECT_EQ(Render(DecodeString(memory, 0).get()), "'abc'");
    memory.LoadFromBytes("5e");
    EXPECT_EQ(Render(DecodeInteger(memory).get()), "5");
    memory.LoadFromBytes("i1ee");
    EXPECT_EQ(Render(DecodeList(memory).get()), "[1]");
    memory.LoadFromBytes("1:ai1ee");
    EXPECT_EQ(Render(DecodeDictionary(memory).get()), "{a:1}");
}

// The message is the exact text of the EConvertError that is expected, and end is the position
// where reading stopped.
struct RejectCase
{
    std::string_view name;
    std::string input;
    std::string message;
    std::int64_t end;
    friend void PrintTo(RejectCase const& c, std::ostream* os) { *os << c.name; }
};

class DecodeValueRejects : public ::testing::TestWithParam<RejectCase> {};

// Everything decoded before the failure is released; the sanitizer build checks that nothing
// leaks, and the stream stays where reading stopped.
TEST_P(DecodeValueRejects, AKeyThatIsNoString)
{
    auto const& c = GetParam();
    TMemoryStream memory;
    memory.LoadFromBytes(c.input);
    TPlainStream plain(c.input);
    for (TStream* stream : { static_cast<TStream*>(&memory), static_cast<TStream*>(&plain) }) {
        EXPECT_THAT([&] { DecodeValue(*stream); }, ThrowsMessage<EConvertError>(StrEq(c.message)));
        EXPECT_EQ(stream->Position(), c.end);
    }
}

// A table key must begin with a length digit. The message quotes the first byte of the offending
// key. In key_then_e_then_integer the e is taken as the value of key, so the i at position 8 is
// read as the next key. high_byte shows the raw byte quoted unchanged.
INSTANTIATE_TEST_SUITE_P(Keys, DecodeValueRejects, ::testing::Values(
    RejectCase{ "integer_key", "di1ei2ee", "'i' is not a valid integer value", 2 },
    RejectCase{ "key_then_e_then_integer", "d3:keyei1ee", "'i' is not a valid integer value", 8 },
    RejectCase{ "list_key", "dle1:ae", "'l' is not a valid integer value", 2 },
    RejectCase{ "table_key", "dde", "'d' is not a valid integer value", 2 },
    RejectCase{ "deep_after_values", "ld1:ali1e4:spamd1:bi2eee1:cdXeee", "'X' is not a valid integer value", 29 },
    RejectCase{ "high_byte", "d\xff", "'\xff' is not a valid integer value", 2 }),
    [](auto const& info) { return std::string{ info.param.name }; });

TEST(DecodeValue, NestingEndsInAFailureNotACrash)
{
    struct Case { char const* name; std::string unit; int levels; bool fails; };
    // MaxDecodeDepth levels of lists or tables must decode, and one more level must throw an
    // exception mentioning nested. A million levels must also throw rather than exhaust the stack.
    // None of the inputs has closing bytes, because the end of the stream closes every level.
    for (auto const& c : {
             Case{ "lists at the limit", "l", MaxDecodeDepth, false },
             Case{ "tables at the limit", "d1:a", MaxDecodeDepth, false },
             Case{ "lists past the limit", "l", MaxDecodeDepth + 1, true },
             Case{ "a million lists", "l", 1000000, true },
             Case{ "a million tables", "d1:a", 1000000, true },
         }) {
        std::string input;
        // Reserving up front avoids repeated reallocation while building the largest input, which
        // is four million bytes of d1:a.
        input.reserve(c.unit.size() * static_cast<std::size_t>(c.levels));
        for (int i = 0; i < c.levels; ++i)
            input += c.unit;
        TMemoryStream memory;
        memory.LoadFromBytes(input);
        TPlainStream plain(input);
        for (TStream* stream : { static_cast<TStream*>(&memory), static_cast<TStream*>(&plain) }) {
            if (c.fails)
                EXPECT_THAT([&] { DecodeValue(*stream); }, ThrowsMessage<Exception>(HasSubstr("nested"))) << c.name;
            else
                EXPECT_NE(DecodeValue(*stream), nullptr) << c.name;
        }
    }
}

// Reads the first field of /proc/self/statm, the process's total mapped size in pages, and counts
// 4096 bytes per page. If the file cannot be read, the result is 0.
std::int64_t MappedBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    statm >> pages;
    return pages * 4096;
}

// The declared length is kept even when the stream cannot back it; the largest one a string
// can declare must neither crash nor hang, and its memory goes when the leaf goes.
TEST(DecodeValue, TheLargestDeclaredLengthIsBuiltAndReleased)
{
    TMemoryStream memory;
    // The input declares 2^31-1 bytes: 10 digits and a colon, then abc, so the stream ends at 14.
    memory.LoadFromBytes("2147483647:abc");
    auto const before = MappedBytes();
    {
        auto value = DecodeValue(memory);
        auto const& leaf = CheckedCast<TIntString>(value.get());
        ASSERT_EQ(leaf.StringPart.size(), 2147483647u);
        EXPECT_EQ(std::string_view(leaf.StringPart).substr(0, 4), std::string_view("abc\0", 4));
        // The loop samples one byte every 256 MiB starting at 4096, so checking for zeros touches
        // only a few pages of the block.
        for (std::size_t at = 4096; at < leaf.StringPart.size(); at += std::size_t{ 256 } << 20)
            EXPECT_EQ(leaf.StringPart[at], '\0') << at;
        EXPECT_EQ(leaf.StringPart.back(), '\0');
        EXPECT_EQ(memory.Position(), 14);
        // The mapping must grow by more than 2000 MiB while the leaf lives, and shrink back to
        // under 100 MiB once the leaf is destroyed.
        EXPECT_GT(MappedBytes() - before, std::int64_t{ 2000 } << 20);
    }
    EXPECT_LT(MappedBytes() - before, std::int64_t{ 100 } << 20);
}

struct SpanCase
{
    std::string_view name;
    std::string input;
    // Holds the expected Stored, Start, Length and CutOff, in that order.
    TInfoSpan span;
    friend void PrintTo(SpanCase const& c, std::ostream* os) { *os << c.name; }
};

class TopInfoSpan : public ::testing::TestWithParam<SpanCase> {};

// Whether the stream ended inside the top-level "info" value is what tells a file cut short.
TEST_P(TopInfoSpan, SaysWhereAndWhetherComplete)
{
    auto const& c = GetParam();
    TMemoryStream memory;
    memory.LoadFromBytes(c.input);
    TPlainStream plain(c.input);
    for (TStream* stream : { static_cast<TStream*>(&memory), static_cast<TStream*>(&plain) }) {
        TInfoSpan span;
        // The span is primed as stored so that a decode that leaves it untouched shows up as a
        // failure.
        span.Stored = true; // must be reset by the decode
        auto const value = DecodeValue(*stream, span);
        EXPECT_EQ(span.Stored, c.span.Stored);
        EXPECT_EQ(span.Start, c.span.Start);
        EXPECT_EQ(span.Length, c.span.Length);
        EXPECT_EQ(span.CutOff, c.span.CutOff);
    }
}

// Only an "info" key of the top-level table fills the span. A nested "info" or a table inside a
// list leaves Stored false. CutOff is set only when the stream ends inside the info value itself,
// so a top-level table missing its e is not cut off, and 3:abc ending exactly with the stream is
// complete. When the value is cut off, Length counts the bytes read up to the end: d1:x gives 4. A
// second "info" moves the span to its own value: start 16, length 4.
INSTANTIATE_TEST_SUITE_P(Spans, TopInfoSpan, ::testing::Values(
    SpanCase{ "complete", "d4:infod1:xi1eee", { true, 7, 8, false } },
    SpanCase{ "top_cut_after_info", "d4:infod1:xi1ee", { true, 7, 8, false } },
    SpanCase{ "string_ends_with_the_stream", "d4:info3:abc", { true, 7, 5, false } },
    SpanCase{ "table_without_e", "d4:infod1:xi1e", { true, 7, 7, true } },
    SpanCase{ "list_without_e", "d4:infod1:xli1e", { true, 7, 8, true } },
    SpanCase{ "integer_without_e", "d4:infod1:xi12", { true, 7, 7, true } },
    SpanCase{ "string_too_short", "d4:infod1:x5:ab", { true, 7, 8, true } },
    SpanCase{ "key_without_value", "d4:infod1:x", { true, 7, 4, true } },
    SpanCase{ "no_value_at_all", "d4:info", { false, 0, 0, false } },
    SpanCase{ "nested_info_only", "d1:ad4:infoi1eee", { false, 0, 0, false } },
    SpanCase{ "not_a_table", "ld4:infoi1eee", { false, 0, 0, false } },
    SpanCase{ "last_stored_counts", "d4:infoi1e4:info2:ab", { true, 16, 4, false } }),
    [](auto const& info) { return std::string{ info.param.name }; });

} // namespace
