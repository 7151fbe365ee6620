// Ordinal comparison of names without regard to case. Texts are UTF-8; each code point is
// compared by its simple (one-to-one) upper-case mapping, so "straße" and "STRASSE" differ while
// "Pump" and "PUMP" are equal. Ill-formed UTF-8 bytes compare as themselves, never equal to a
// well-formed character. ASCII text takes a fast path that allocates nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Common {

KIV_API bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept;
// Negative, 0 or positive, ordering by the upper-case mapping of each code point.
KIV_API int CompareIgnoreCase(std::string_view a, std::string_view b) noexcept;
// Equal for texts that EqualsIgnoreCase finds equal.
KIV_API std::size_t HashIgnoreCase(std::string_view text) noexcept;
// Each code point replaced by its simple lower-case mapping (culture-independent); ill-formed
// bytes stay as they are.
KIV_API std::string ToLowerInvariant(std::string_view text);
// Each code point replaced by its simple upper-case mapping (culture-independent); ill-formed
// bytes stay as they are.
KIV_API std::string ToUpperInvariant(std::string_view text);
// One text for exactly the texts that EqualsIgnoreCase finds equal, for stores that compare
// names with regard to case: each code point is replaced by the lower-case mapping of its
// upper-case mapping when that maps back to the same upper-case one ("PUMP" and "pump" give
// "pump"), else by the upper-case mapping itself (the Kelvin sign stays apart from "k", as it
// does in comparisons); ill-formed bytes stay as they are.
KIV_API std::string CaseKey(std::string_view text);

// Functors for unordered containers keyed by names. Transparent, so a lookup by string_view
// builds no std::string.
struct KivCIHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return HashIgnoreCase(text); }
};

// Ordinal comparison of names without regard to case.
struct KivCIEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return EqualsIgnoreCase(a, b); }
};

}  // namespace Veltrane::Oristal::Common
