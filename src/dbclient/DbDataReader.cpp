/*
 * Supplies the typed getters of a reader on top of two calls the concrete reader answers,
 * FieldCount and GetValue. A typed getter fetches the value, passes it through ConvertForGetter
 * and unwraps the result, so null handling and conversion are decided in one place. A reader for
 * another engine gets these getters by implementing GetValue.
 */
#include <kiv/dbclient/DbDataReader.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>

namespace Veltrane::Oristal::Data::Client {

DbDataReader::~DbDataReader() = default;

std::int32_t DbDataReader::GetValues(std::span<Data::Value> values) const {
    // The shorter side decides: a row of 5 fields and a span of 3 copies 3 values and returns 3.
    // Elements beyond the count keep what they held.
    const std::int32_t count = std::min<std::int32_t>(FieldCount(), static_cast<std::int32_t>(values.size()));
    for (std::int32_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = GetValue(i);
    return count;
}

Data::Value DbDataReader::ConvertForGetter(const Data::Value& value, ValueKind kind) {
    // Null is refused before the kinds are compared, so callers must test IsDBNull first.
    if (value.IsNull())
        throw Common::InvalidCastException("Data is Null. This method or property cannot be called on Null values.");
    // A value already of the wanted kind skips conversion.
    if (value.Kind() == kind) return value;
    return DataType::Of(kind).Convert(value);
}

bool DbDataReader::GetBoolean(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::Boolean).GetBoolean();
}

std::uint8_t DbDataReader::GetByte(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::Byte).GetByte();
}

std::int16_t DbDataReader::GetInt16(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::Int16).GetInt16();
}

std::int32_t DbDataReader::GetInt32(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::Int32).GetInt32();
}

std::int64_t DbDataReader::GetInt64(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::Int64).GetInt64();
}

float DbDataReader::GetFloat(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::Single).GetSingle();
}

double DbDataReader::GetDouble(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::Double).GetDouble();
}

Data::Decimal DbDataReader::GetDecimal(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::Decimal).GetDecimal();
}

std::string DbDataReader::GetString(std::int32_t ordinal) const {
    return std::string(ConvertForGetter(GetValue(ordinal), ValueKind::String).GetString());
}

Data::Guid DbDataReader::GetGuid(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::Guid).GetGuid();
}

Data::DateTime DbDataReader::GetDateTime(std::int32_t ordinal) const {
    return ConvertForGetter(GetValue(ordinal), ValueKind::DateTime).GetDateTime();
}

std::vector<std::uint8_t> DbDataReader::GetBytes(std::int32_t ordinal) const {
    // The value is held in a local because the bytes are copied from it in a later statement, when
    // a temporary would be gone.
    const Data::Value value = ConvertForGetter(GetValue(ordinal), ValueKind::Bytes);
    const auto bytes = value.GetBytes();
    return {bytes.begin(), bytes.end()};
}

}  // namespace Veltrane::Oristal::Data::Client
