#pragma once
// Conversions between the UTF-16 record values and the UTF-8 used everywhere else.
#include <string>
#include <string_view>

namespace soap {

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view s);
void AppendUtf8(std::string& out, char32_t cp);
// Malformed sequences become U+FFFD.
std::u16string ToUtf16(std::string_view s);

// ASCII-only case folding helpers (namespace and name comparisons).
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
std::string AsciiLower(std::string_view s);

}  // namespace soap
