// The library's access point to the members of KivColumn that a host never calls (see
// foundation/KivAccess.h): the forwarders reach the private members of the same name, and
// MakeLoaded the constructor of a column of a loaded class.
#pragma once

#include <memory>
#include <utility>

#include <kiv/schema/KivColumn.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivColumnAccess {
public:
    // A column over a platform column of a loaded class table, with its definition row.
    static std::shared_ptr<KivColumn> MakeLoaded(std::shared_ptr<Data::DataColumn> column,
                                                 std::shared_ptr<Data::DataRow> definitionRow) {
        return std::shared_ptr<KivColumn>(new KivColumn(std::move(column), std::move(definitionRow)));
    }

    KIV_ACCESS_FORWARD(KivColumn, SetName)
    KIV_ACCESS_FORWARD(KivColumn, SetIsSystem)
    KIV_ACCESS_FORWARD(KivColumn, SetIsExpression)
    KIV_ACCESS_FORWARD(KivColumn, EvaluateExpression)
    KIV_ACCESS_FORWARD(KivColumn, CheckExpressionDefinition)
    KIV_ACCESS_FORWARD(KivColumn, ValidateValue)
    KIV_ACCESS_FORWARD(KivColumn, GetDataColumn)
    KIV_ACCESS_FORWARD(KivColumn, SharedDataColumn)
    KIV_ACCESS_FORWARD(KivColumn, DefinitionRow)
    KIV_ACCESS_FORWARD(KivColumn, Bind)
    KIV_ACCESS_FORWARD(KivColumn, SetDefinitionRow)
    KIV_ACCESS_FORWARD(KivColumn, Unbind)
    KIV_ACCESS_FORWARD(KivColumn, SetExtension)
    KIV_ACCESS_FORWARD(KivColumn, ExtensionName)
    KIV_ACCESS_FORWARD(KivColumn, IsCallbackColumn)
    KIV_ACCESS_FORWARD(KivColumn, IsReadWriteCallback)
};

}  // namespace Veltrane::Oristal::DataObjects
