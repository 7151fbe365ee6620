// Lengths of texts in characters (Unicode code points) for the limits on names and values, and
// cutting a text to its first n characters. Texts are UTF-8; a byte that is not a continuation
// byte starts a character, so ill-formed input is counted byte by byte and never overruns.
#pragma once

#include <cstddef>
#include <string_view>

namespace Veltrane::Oristal::DataObjects::Text {

inline bool IsContinuationByte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

inline std::size_t CodePointCount(std::string_view text) noexcept {
    std::size_t count = 0;
    for (char c : text)
        if (!IsContinuationByte(c)) ++count;
    return count;
}

// The first n characters of the text (all of it when it is shorter).
inline std::string_view CodePointPrefix(std::string_view text, std::size_t n) noexcept {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuationByte(text[i])) continue;
        if (seen == n) return text.substr(0, i);
        ++seen;
    }
    return text;
}

}  // namespace Veltrane::Oristal::DataObjects::Text
