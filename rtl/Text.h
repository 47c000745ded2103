#pragma once

#include <string>
#include <string_view>

namespace rtl {

/// Widens 8-bit text to UTF-16 through the platform's 8-bit code page, which is UTF-8 here.
/// Every ill-formed sequence becomes one U+FFFD per maximal ill-formed subpart, as browsers and
/// Qt do, so any bytes widen without failing.
std::u16string WidenAnsi(std::string_view Bytes);

/// The same decoding as WidenAnsi, re-encoded as UTF-8: always valid UTF-8.
std::string ToValidUtf8(std::string_view Bytes);

/// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string NarrowUtf16(std::u16string_view Text);

/// Changes only the ASCII letters a to z to their capitals.
std::string UpperCaseAscii(std::string_view Text);

} // namespace rtl
