// Conversions of values the way the evaluators need them. Internal to the expression language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/data/DataType.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::DataObjects::Expression::Values {

// The platform's conversions: numbers with a range check (OverflowException), fractions rounded
// half to even, booleans as 1 and 0, texts parsed with invariant rules (FormatException); other
// kinds fail with InvalidCastException.
inline std::int32_t ToInt32(const Data::Value& v) {
    switch (v.Kind()) {
        case Data::ValueKind::Int32: return v.GetInt32();
        case Data::ValueKind::Int16: return v.GetInt16();
        case Data::ValueKind::Boolean: return v.GetBoolean() ? 1 : 0;
        default: return Data::DataType::Of(Data::ValueKind::Int32).Convert(v).GetInt32();
    }
}

inline std::int64_t ToInt64(const Data::Value& v) {
    switch (v.Kind()) {
        case Data::ValueKind::Int64: return v.GetInt64();
        case Data::ValueKind::Int32: return v.GetInt32();
        case Data::ValueKind::Int16: return v.GetInt16();
        case Data::ValueKind::Boolean: return v.GetBoolean() ? 1 : 0;
        default: return Data::DataType::Of(Data::ValueKind::Int64).Convert(v).GetInt64();
    }
}

inline double ToDouble(const Data::Value& v) {
    switch (v.Kind()) {
        case Data::ValueKind::Double: return v.GetDouble();
        case Data::ValueKind::Int32: return v.GetInt32();
        case Data::ValueKind::Int64: return static_cast<double>(v.GetInt64());
        case Data::ValueKind::Int16: return v.GetInt16();
        case Data::ValueKind::Single: return v.GetSingle();
        default: return Data::DataType::Of(Data::ValueKind::Double).Convert(v).GetDouble();
    }
}

// The text of a value: a text as it is, anything else by its invariant text form. The view is
// valid while the value and the buffer live.
inline std::string_view TextOf(const Data::Value& v, std::string& buffer) {
    if (v.IsString()) return v.GetString();
    buffer = v.ToString();
    return buffer;
}

inline std::string TextOf(const Data::Value& v) { return v.IsString() ? std::string(v.GetString()) : v.ToString(); }

// The value as a value of the kind, when that kind can hold it: a text converts to any kind by
// parsing and every value converts to a text; between other kinds the conversion must keep the
// value (2.5 has no 16-bit integer form, 3 no boolean form). Nothing when it cannot.
std::optional<Data::Value> ConvertExactly(const Data::Value& v, Data::ValueKind kind);

// Whether values of the kind can be put in order.
inline bool HasNaturalOrdering(Data::ValueKind kind) noexcept {
    return kind != Data::ValueKind::Bytes && kind != Data::ValueKind::RowVersion && kind != Data::ValueKind::Missing &&
           kind != Data::ValueKind::DbNull;
}

// Orders two values of the same kind by that kind's own ordering (NaN first). ArgumentException
// when the kinds differ or have no ordering.
int CompareSameKind(const Data::Value& a, const Data::Value& b);

}  // namespace Veltrane::Oristal::DataObjects::Expression::Values
