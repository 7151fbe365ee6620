/*
 * Compares and hashes string lists in element order, ignoring case.
 */
#include "common/StringCollectionEqualityComparer.h"

#include <kiv/common/KivCaseInsensitive.h>

namespace Veltrane::Oristal::Common {

bool StringCollectionEqualityComparer::Equals(std::span<const std::string> x, std::span<const std::string> y) noexcept {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!EqualsIgnoreCase(x[i], y[i])) return false;
    return true;
}

std::size_t StringCollectionEqualityComparer::GetHashCode(std::span<const std::string> list) noexcept {
    std::size_t hash = list.size();
    // Multiplying before each XOR makes position count, so ("a", "b") and ("b", "a") generally
    // differ. An empty list keeps its length, 0, as the hash.
    for (const std::string& element : list) hash = hash * 1000003u ^ HashIgnoreCase(element);
    return hash;
}

}  // namespace Veltrane::Oristal::Common
