#include "rtl/Text.h"

#include <cstdint>

namespace rtl {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes UTF-8, calling Emit for every code point; ill-formed input yields U+FFFD for each
// maximal subpart of a sequence that could have been well formed.
template <class Sink>
void DecodeUtf8(std::string_view Bytes, Sink&& Emit)
{
    auto const* p = reinterpret_cast<unsigned char const*>(Bytes.data());
    auto const* const end = p + Bytes.size();
    while (p < end) {
        unsigned const lead = *p;
        if (lead < 0x80) {
            Emit(char32_t(lead));
            ++p;
            continue;
        }
        int need = 0;
        char32_t cp = 0;
        unsigned lower = 0x80, upper = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                lower = 0xA0;
            else if (lead == 0xED)
                upper = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                lower = 0x90;
            else if (lead == 0xF4)
                upper = 0x8F;
        } else {
            Emit(Replacement);
            ++p;
            continue;
        }
        ++p;
        bool ok = true;
        for (int i = 0; i < need; ++i) {
            unsigned const lo = i == 0 ? lower : 0x80;
            unsigned const hi = i == 0 ? upper : 0xBF;
            if (p == end || *p < lo || *p > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
            ++p;
        }
        Emit(ok ? cp : Replacement);
    }
}

void AppendUtf8(std::string& Target, char32_t cp)
{
    if (cp < 0x80) {
        Target.push_back(char(cp));
    } else if (cp < 0x800) {
        Target.push_back(char(0xC0 | (cp >> 6)));
        Target.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        Target.push_back(char(0xE0 | (cp >> 12)));
        Target.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        Target.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        Target.push_back(char(0xF0 | (cp >> 18)));
        Target.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        Target.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        Target.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::u16string WidenAnsi(std::string_view Bytes)
{
    std::u16string result;
    result.reserve(Bytes.size());
    DecodeUtf8(Bytes, [&](char32_t cp) {
        if (cp < 0x10000) {
            result.push_back(char16_t(cp));
        } else {
            cp -= 0x10000;
            result.push_back(char16_t(0xD800 + (cp >> 10)));
            result.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        }
    });
    return result;
}

std::string ToValidUtf8(std::string_view Bytes)
{
    std::string result;
    result.reserve(Bytes.size());
    DecodeUtf8(Bytes, [&](char32_t cp) {
        AppendUtf8(result, cp);
    });
    return result;
}

std::string NarrowUtf16(std::u16string_view Text)
{
    std::string result;
    result.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        char32_t cp = Text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = Replacement;
        }
        AppendUtf8(result, cp);
    }
    return result;
}

std::string UpperCaseAscii(std::string_view Text)
{
    std::string result(Text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return result;
}

} // namespace rtl
