// Equality and hash of value tuples (one value per column), the key comparer of hash maps keyed
// by tuples. Two tuples are equal when they are as long and equal element by element by the
// value's own typed equality (the integer 1 and the text "1" differ; two database nulls are
// equal; missing equals only missing). The hash is the first element's, 0 for an empty tuple or a
// missing first value, so tuples sharing their first value share a bucket.
//
// The class serves as both the hasher and the key-equality of a standard unordered map:
//   std::unordered_map<std::vector<Value>, T, ProperyValueArrayComparer, ProperyValueArrayComparer>
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::DataObjects {

class KIV_API ProperyValueArrayComparer {
public:
    // The shared instance.
    static const ProperyValueArrayComparer& Default() noexcept;

    bool Equals(std::span<const Data::Value> x, std::span<const Data::Value> y) const noexcept;
    std::int32_t GetHashCode(std::span<const Data::Value> values) const noexcept;

    std::size_t operator()(const std::vector<Data::Value>& values) const noexcept {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(GetHashCode(values)));
    }
    bool operator()(const std::vector<Data::Value>& x, const std::vector<Data::Value>& y) const noexcept {
        return Equals(x, y);
    }
};

}  // namespace Veltrane::Oristal::DataObjects
