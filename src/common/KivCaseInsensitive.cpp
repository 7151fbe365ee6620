#include <kiv/common/KivCaseInsensitive.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace Veltrane::Oristal::Common {

namespace {

// Ill-formed bytes are mapped above the Unicode range so that they stay distinct from every
// character and from each other.
constexpr std::int32_t kIllFormedBase = 0x110000;

// Reads the next code point of text at index i and returns its upper-case mapping.
std::int32_t NextUpper(std::string_view text, std::size_t& i) noexcept {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        ++i;
        return (byte >= 'a' && byte <= 'z') ? byte - 0x20 : byte;
    }
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto index = static_cast<std::int32_t>(i);
    UChar32 c;
    U8_NEXT(s, index, length, c);
    if (c < 0) {
        ++i;
        return kIllFormedBase + byte;
    }
    i = static_cast<std::size_t>(index);
    return u_toupper(c);
}

void AppendUtf8(std::string& text, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t written = 0;
    // The buffer holds any code point, and the case mappings return valid ones.
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), written, c);
    text.append(buffer, static_cast<std::size_t>(written));
}

bool IsAscii(std::string_view text) noexcept {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            auto x = static_cast<unsigned char>(a[i]);
            auto y = static_cast<unsigned char>(b[i]);
            if (x == y) continue;
            if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
        }
        return true;
    }
    return CompareIgnoreCase(a, b) == 0;
}

int CompareIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a == b) return 0;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::int32_t x = NextUpper(a, i);
        const std::int32_t y = NextUpper(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::size_t HashIgnoreCase(std::string_view text) noexcept {
    // FNV-1a over the upper-cased code points, one code point a step.
    std::uint64_t hash = 14695981039346656037ull;
    std::size_t i = 0;
    while (i < text.size()) {
        hash ^= static_cast<std::uint32_t>(NextUpper(text, i));
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

namespace {

// Each code point replaced by its mapping; ASCII takes the mapping given for it, ill-formed bytes
// stay as they are.
template <class AsciiMapping, class Mapping>
std::string MapInvariant(std::string_view text, AsciiMapping ascii, Mapping mapping) {
    std::string result;
    result.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        const auto byte = s[index];
        if (byte < 0x80) {
            result.push_back(ascii(static_cast<char>(byte)));
            ++index;
            continue;
        }
        const std::int32_t start = index;
        UChar32 c;
        U8_NEXT(s, index, length, c);
        if (c < 0) {
            result.append(reinterpret_cast<const char*>(s + start), static_cast<std::size_t>(index - start));
            continue;
        }
        AppendUtf8(result, mapping(c));
    }
    return result;
}

}  // namespace

std::string ToLowerInvariant(std::string_view text) {
    return MapInvariant(
        text, [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; },
        [](UChar32 c) { return u_tolower(c); });
}

std::string ToUpperInvariant(std::string_view text) {
    return MapInvariant(
        text, [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; },
        [](UChar32 c) { return u_toupper(c); });
}

std::string CaseKey(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            key.push_back(static_cast<char>((byte >= 'A' && byte <= 'Z') ? byte + 0x20 : byte));
            ++i;
            continue;
        }
        // Read as comparisons read it: one ill-formed byte at a time.
        const std::size_t start = i;
        const std::int32_t upper = NextUpper(text, i);
        if (upper >= kIllFormedBase) {
            key.push_back(text[start]);
            continue;
        }
        // Upper-case mappings are their own upper-case mappings, so two different ones never
        // give the same key: a lower-case form is used only where it maps back.
        const UChar32 lower = u_tolower(upper);
        AppendUtf8(key, u_toupper(lower) == upper ? lower : upper);
    }
    return key;
}

}  // namespace Veltrane::Oristal::Common
