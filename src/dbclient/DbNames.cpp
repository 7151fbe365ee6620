#include <kiv/dbclient/DbNames.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace Veltrane::Oristal::Data::Client {

namespace {

char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAscii(std::string_view text) noexcept {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Next code point of text from offset, or a negative value for an ill-formed byte (which then
// compares as itself through the byte).
UChar32 NextCodePoint(std::string_view text, std::int32_t& offset) noexcept {
    UChar32 c;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    U8_NEXT(bytes, offset, length, c);
    return c;
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) noexcept {
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
        }
        return true;
    }
    std::int32_t i = 0, j = 0;
    while (i < static_cast<std::int32_t>(a.size()) && j < static_cast<std::int32_t>(b.size())) {
        const std::int32_t startA = i, startB = j;
        const UChar32 ca = NextCodePoint(a, i);
        const UChar32 cb = NextCodePoint(b, j);
        if (ca < 0 || cb < 0) {
            // Ill-formed input: equal only byte for byte.
            if (a.substr(static_cast<std::size_t>(startA), static_cast<std::size_t>(i - startA)) !=
                b.substr(static_cast<std::size_t>(startB), static_cast<std::size_t>(j - startB)))
                return false;
            continue;
        }
        if (ca != cb && u_toupper(ca) != u_toupper(cb)) return false;
    }
    return i == static_cast<std::int32_t>(a.size()) && j == static_cast<std::int32_t>(b.size());
}

std::string_view ParameterNameBody(std::string_view name) noexcept {
    if (!name.empty() && (name.front() == '@' || name.front() == ':' || name.front() == '$')) name.remove_prefix(1);
    return name;
}

}  // namespace Veltrane::Oristal::Data::Client
