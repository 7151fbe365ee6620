/*
 * Hashing reads the first value alone while equality walks both tuples, so tuples that differ only
 * later collide and are told apart by Equals.
 */
#include "foundation/ProperyValueArrayComparer.h"

#include <algorithm>

namespace Veltrane::Oristal::DataObjects {

const ProperyValueArrayComparer& ProperyValueArrayComparer::Default() noexcept {
    static const ProperyValueArrayComparer instance;
    return instance;
}

bool ProperyValueArrayComparer::Equals(std::span<const Data::Value> x, std::span<const Data::Value> y) const noexcept {
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

std::int32_t ProperyValueArrayComparer::GetHashCode(std::span<const Data::Value> values) const noexcept {
    if (values.empty() || values.front().IsMissing()) return 0;
    const std::size_t hash = values.front().Hash();
    // Folds the upper half into the lower: 0x100000002 gives 2 ^ 1 = 3.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(hash ^ (hash >> 32)));
}

}  // namespace Veltrane::Oristal::DataObjects
