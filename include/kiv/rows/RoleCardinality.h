// How many rows may play one role of a relationship type. The numbers are stored in operation
// records; in the metadata the cardinality is written as the text "One" or "Many".
#pragma once

#include <cstdint>

namespace Veltrane::Oristal::DataObjects {

enum class RoleCardinality : std::int32_t {
    One = 0,
    Many = 1,
};

}  // namespace Veltrane::Oristal::DataObjects
