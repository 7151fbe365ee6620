#include "database/KivInformationSchema.h"

#include <kiv/common/KivCaseInsensitive.h>

namespace Veltrane::Oristal::DataObjects {

std::string_view KivInformationSchema::FlagText(bool flag) noexcept { return flag ? FLAG_TRUE : FLAG_FALSE; }

bool KivInformationSchema::ReadFlag(const Data::Value& value) noexcept {
    return value.IsString() && Common::EqualsIgnoreCase(value.GetString(), FLAG_TRUE);
}

std::string_view KivInformationSchema::CardinalityText(RoleCardinality cardinality) noexcept {
    return cardinality == RoleCardinality::One ? CARDINALITY_ONE : CARDINALITY_MANY;
}

RoleCardinality KivInformationSchema::ReadCardinality(const Data::Value& value) noexcept {
    return value.IsString() && Common::EqualsIgnoreCase(value.GetString(), CARDINALITY_ONE) ? RoleCardinality::One
                                                                                            : RoleCardinality::Many;
}

const Data::DataType* KivInformationSchema::ResolvePropertyType(std::string_view fullName) noexcept {
    return Data::DataType::FromFullName(fullName);
}

Data::Value KivInformationSchema::ReadDefaultValue(const Data::DataType& type, std::string_view text) {
    if (text.empty()) return {};
    // String types take the text unparsed, so TryParse is not asked about them.
    if (type.Kind() == Data::ValueKind::String) return Data::Value(text);
    // A failed parse is no error: the text then comes back as a string value, so a caller cannot
    // count on the result having the kind of the given type.
    if (auto parsed = type.TryParse(text)) return *parsed;
    return Data::Value(text);
}

Data::Value KivInformationSchema::DefaultValueText(const Data::Value& defaultValue) {
    if (defaultValue.IsNull()) return Data::Value::DbNull();
    return Data::Value(defaultValue.ToString());
}

}  // namespace Veltrane::Oristal::DataObjects
