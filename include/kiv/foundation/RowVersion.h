// The row-version column type: a column of this type holds a stamp that the database server
// keeps for each row. The class carries no state; it names the type, whose descriptor is the
// one for ValueKind::RowVersion.
#pragma once

#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataType.h>

namespace Veltrane::Oristal::DataObjects::DataTypes {

// The row-version column type: a stamp the database server keeps for each row.
class KIV_API RowVersion {
public:
    static constexpr std::string_view FullName = "Veltrane.Oristal.DataObjects.DataTypes.RowVersion";

    static const Data::DataType& Type() noexcept { return Data::DataType::Of(Data::ValueKind::RowVersion); }
};

}  // namespace Veltrane::Oristal::DataObjects::DataTypes
