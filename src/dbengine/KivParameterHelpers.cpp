// KivHelpers::SetParameterValue lives with the engine layer: the helper class is a foundation
// class, and only this layer may reach the database client's parameters.
#include <kiv/dbclient/DbParameter.h>
#include <kiv/foundation/KivHelpers.h>

namespace Veltrane::Oristal::DataObjects {

void KivHelpers::SetParameterValue(Data::Client::DbParameter& parameter, const Data::Value& value) {
    if (parameter.DbType() == Data::Client::DbType::Guid && !value.IsNull() &&
        value.Kind() != Data::ValueKind::Guid) {
        parameter.SetValue(Data::Value(GetGuid(value)));
        return;
    }
    parameter.SetValue(value);
}

}  // namespace Veltrane::Oristal::DataObjects
