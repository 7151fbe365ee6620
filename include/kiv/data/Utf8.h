// UTF-8 helpers shared by the data set and the expression language. Ill-formed bytes decode one by one as U+FFFD, so
// every byte sequence decodes and lengths never run past the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Veltrane::Oristal::Data::Utf8 {

constexpr char32_t Replacement = 0xFFFD;

// Decodes the code point at pos and advances pos past it. pos must be below text.size().
inline char32_t Decode(std::string_view text, std::size_t& pos) noexcept {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length;
    char32_t c;
    if ((lead >> 5) == 0x6) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead >> 4) == 0xE) {
        length = 3;
        c = lead & 0x0F;
    } else if ((lead >> 3) == 0x1E) {
        length = 4;
        c = lead & 0x07;
    } else {
        ++pos;
        return Replacement;
    }
    if (pos + length > text.size()) {
        ++pos;
        return Replacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return Replacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return Replacement;
    }
    pos += length;
    return c;
}

inline void Append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

inline std::u32string ToCodePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(Decode(text, pos));
    return out;
}

// The length of the text in characters (code points), as the limits on names and values and the
// expression language count it.
inline std::size_t CountCodePoints(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) Decode(text, pos);
    return count;
}

// The first n characters of the text (all of it when it is shorter), counted as CountCodePoints
// counts them, so that the prefix never ends inside a well-formed character.
inline std::string_view CodePointPrefix(std::string_view text, std::size_t n) noexcept {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < n && pos < text.size(); ++count) Decode(text, pos);
    return text.substr(0, pos);
}

}  // namespace Veltrane::Oristal::Data::Utf8
