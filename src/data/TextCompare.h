// Ordinal text comparison without regard to case, the comparison of keys, names and row filters
// of the data set. Texts are UTF-8; they are compared code point by code point after simple case
// folding (ASCII letters directly, every other code point through ICU), so no text is allocated.
// Bytes that are not well-formed UTF-8 compare as themselves and fold to nothing else.
#pragma once

#include <cstddef>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data {

// Negative, zero or positive as a orders before, equal to or after b.
KIV_API int CompareOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept;
KIV_API bool EqualsOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept;
// Texts that are equal ignoring case hash alike.
KIV_API std::size_t HashOrdinalIgnoreCase(std::string_view text) noexcept;

}  // namespace Veltrane::Oristal::Data
