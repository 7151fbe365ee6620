/*
 * Compares and hashes UTF-8 text without regard to case by walking both texts code point by code
 * point and folding each one on the fly. Comparison, equality and hash share the same decoding and
 * folding, and this keeps them in agreement; a change to either step must reach all three. ASCII
 * bytes bypass the decoder and ICU.
 */
#include "data/TextCompare.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace Veltrane::Oristal::Data {

namespace {

// Reads the next code point of text at pos and advances pos. A byte that does not start a
// well-formed sequence is returned as 0x110000 + byte, outside the Unicode range, so that it only
// equals itself.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) noexcept {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // The high bits of the lead byte give the length: 0xC3 starts two bytes, 0xE2 three, 0xF0
    // four. A stray continuation byte such as 0x80 gives 0.
    const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length != 0 && pos + length <= text.size()) {
        char32_t c = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        bool ok = true;
        for (std::size_t i = 1; i < length && ok; ++i) {
            const auto next = static_cast<unsigned char>(text[pos + i]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Smallest code point allowed for each length, which refuses overlong forms: C0 80 would
        // decode to 0, below 0x80.
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && c >= kMinimum[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) {
            pos += length;
            return c;
        }
    }
    // Skips one byte only, so a well-formed sequence right after a bad byte is still recognised.
    ++pos;
    return 0x110000 + lead;
}

char32_t Fold(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // The values standing for ill-formed bytes are not code points, so they must not reach ICU.
    if (c > 0x10FFFF) return c;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

char AsciiFold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

int CompareOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if ((ca | cb) < 0x80) {
            const char fa = AsciiFold(static_cast<char>(ca)), fb = AsciiFold(static_cast<char>(cb));
            if (fa != fb) return static_cast<unsigned char>(fa) < static_cast<unsigned char>(fb) ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        // The two positions advance separately because equal characters may differ in length: the
        // Kelvin sign U+212A takes three bytes and folds to the one-byte 'k'.
        const char32_t fa = Fold(NextCodePoint(a, i)), fb = Fold(NextCodePoint(b, j));
        if (fa != fb) return fa < fb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool EqualsOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() == b.size()) {
        // Fast path for ASCII texts of equal length, the usual case of names and keys.
        std::size_t k = 0;
        for (; k < a.size(); ++k) {
            const auto ca = static_cast<unsigned char>(a[k]), cb = static_cast<unsigned char>(b[k]);
            if ((ca | cb) >= 0x80) break;
            if (AsciiFold(static_cast<char>(ca)) != AsciiFold(static_cast<char>(cb))) return false;
        }
        if (k == a.size()) return true;
    }
    // Unequal lengths do not prove the texts different, so they need the full comparison, as does
    // non-ASCII text, which starts again from the beginning.
    return CompareOrdinalIgnoreCase(a, b) == 0;
}

std::size_t HashOrdinalIgnoreCase(std::string_view text) noexcept {
    std::uint64_t h = 0xCBF29CE484222325ull;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        char32_t folded;
        if (c < 0x80) {
            folded = static_cast<unsigned char>(AsciiFold(static_cast<char>(c)));
            ++pos;
        } else {
            folded = Fold(NextCodePoint(text, pos));
        }
        h = (h ^ folded) * 0x100000001B3ull;
    }
    // Multiplication carries changes only towards higher bits; these shifts bring them back down,
    // so the low bits depend on the whole hash too.
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

}  // namespace Veltrane::Oristal::Data
