#include "expression/KivQryValues.h"

#include <cmath>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::DataObjects::Expression::Values {

using Data::DataType;
using Data::Value;
using Data::ValueKind;

std::optional<Value> ConvertExactly(const Value& v, ValueKind kind) {
    if (v.Kind() == kind) return v;
    if (v.IsNull()) return std::nullopt;
    if (kind == ValueKind::String) return Value(TextOf(v));
    try {
        Value converted = DataType::Of(kind).Convert(v);
        if (v.IsString()) return converted;
        if (DataType::Of(v.Kind()).Convert(converted) == v) return converted;
    } catch (const Common::InvalidCastException&) {
        Common::TraceSwallowedException();
    } catch (const Common::OverflowException&) {
        Common::TraceSwallowedException();
    } catch (const Common::FormatException&) {
        Common::TraceSwallowedException();
    } catch (const Common::ArgumentException&) {
        Common::TraceSwallowedException();
    }
    return std::nullopt;
}

namespace {

template <class T>
int Order(T a, T b) noexcept {
    return a < b ? -1 : b < a ? 1 : 0;
}

template <class T>
int OrderFloating(T a, T b) noexcept {
    // NaN is less than nothing and nothing is less than it, so Order alone would call it equal to
    // every number and break sorting. Here two NaNs are equal and one NaN precedes any number.
    if (std::isnan(a)) return std::isnan(b) ? 0 : -1;
    if (std::isnan(b)) return 1;
    return Order(a, b);
}

}  // namespace

int CompareSameKind(const Value& a, const Value& b) {
    if (a.Kind() != b.Kind())
        throw Common::ArgumentException("Object must be of type " + std::string(DataType::Of(a.Kind()).FullName()) + ".");
    switch (a.Kind()) {
        case ValueKind::Boolean: return Order(a.GetBoolean(), b.GetBoolean());
        case ValueKind::Char: return Order(a.GetChar(), b.GetChar());
        case ValueKind::SByte: return Order(a.GetSByte(), b.GetSByte());
        case ValueKind::Byte: return Order(a.GetByte(), b.GetByte());
        case ValueKind::Int16: return Order(a.GetInt16(), b.GetInt16());
        case ValueKind::UInt16: return Order(a.GetUInt16(), b.GetUInt16());
        case ValueKind::Int32: return Order(a.GetInt32(), b.GetInt32());
        case ValueKind::UInt32: return Order(a.GetUInt32(), b.GetUInt32());
        case ValueKind::Int64: return Order(a.GetInt64(), b.GetInt64());
        case ValueKind::UInt64: return Order(a.GetUInt64(), b.GetUInt64());
        case ValueKind::Single: return OrderFloating(a.GetSingle(), b.GetSingle());
        case ValueKind::Double: return OrderFloating(a.GetDouble(), b.GetDouble());
        case ValueKind::Decimal: {
            const auto order = a.GetDecimal() <=> b.GetDecimal();
            return order < 0 ? -1 : order > 0 ? 1 : 0;
        }
        case ValueKind::DateTime: return Order(a.GetDateTime().Ticks(), b.GetDateTime().Ticks());
        case ValueKind::Guid: {
            const auto order = a.GetGuid() <=> b.GetGuid();
            return order < 0 ? -1 : order > 0 ? 1 : 0;
        }
        case ValueKind::String: return Order(a.GetString(), b.GetString());
        default: break;
    }
    throw Common::ArgumentException("The value of type " + std::string(DataType::Of(a.Kind()).FullName()) +
                                    " has no natural ordering.");
}

}  // namespace Veltrane::Oristal::DataObjects::Expression::Values
