// Equality and hashing of lists of strings, for maps keyed by composite names such as
// (class name, column name). Elements compare ordinally without regard to case, as names do, and
// the hash agrees: lists equal under Equals hash alike. Usable as both the hasher and the key
// equality of an unordered map:
//   std::unordered_map<std::vector<std::string>, V, StringCollectionEqualityComparer,
//                      StringCollectionEqualityComparer>
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Common {

class KIV_API StringCollectionEqualityComparer {
public:
    // Same length and, position by position, equal ignoring case.
    static bool Equals(std::span<const std::string> x, std::span<const std::string> y) noexcept;
    static std::size_t GetHashCode(std::span<const std::string> list) noexcept;

    bool operator()(const std::vector<std::string>& x, const std::vector<std::string>& y) const noexcept {
        return Equals(x, y);
    }
    std::size_t operator()(const std::vector<std::string>& list) const noexcept { return GetHashCode(list); }
};

}  // namespace Veltrane::Oristal::Common
