// The culture rules of the expression language: character classes, case mapping and culture-aware
// comparison, all through ICU.
//
// The current culture is ICU's default locale, taken once on first use; the POSIX ("C") locale
// counts as the invariant culture, whose collation is the root collation. Case mapping is the
// simple one-to-one mapping of each code point (so "ß" stays "ß"), with the dotted and dotless i
// of the Turkic cultures; comparison uses the culture's collation, at secondary strength when case
// is ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// The culture rules of the expression language.
class KIV_API KivCulture {
public:
    // The ICU name of the current culture ("" for the invariant culture).
    static const std::string& Name();

    // Unicode letters (general category L) and decimal digits (category Nd).
    static bool IsLetter(char32_t c) noexcept;
    static bool IsDigit(char32_t c) noexcept;

    static char32_t ToUpper(char32_t c) noexcept;
    // The upper case of each of the 128 ASCII characters, for loops that map many characters.
    static const char32_t* AsciiUpperCase() noexcept;
    static char32_t ToLower(char32_t c) noexcept;
    static std::string ToUpper(std::string_view text);
    static std::string ToLower(std::string_view text);

    // Negative, 0 or positive by the current culture's collation.
    static int Compare(std::string_view a, std::string_view b, bool ignoreCase);
    // A hash under which texts that Compare finds equal hash alike (the hash of the collation's
    // sort key), for hash indexes whose equality is Compare's.
    static std::size_t Hash(std::string_view text, bool ignoreCase);
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
