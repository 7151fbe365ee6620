// The library's access point to the members of KivRelationshipProperty and
// KivRelationshipProperties that a host never calls (see foundation/KivAccess.h): the forwarders
// reach the private members of the same name, and MakeLoaded the constructor of a property of a
// loaded type.
#pragma once

#include <memory>
#include <utility>

#include <kiv/schema/KivRelationshipProperty.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivRelationshipPropertyAccess {
public:
    // A property over a column of a loaded type's table, with its "KivRelationshipProperties" row.
    static std::shared_ptr<KivRelationshipProperty> MakeLoaded(std::shared_ptr<Data::DataColumn> column,
                                                               std::shared_ptr<Data::DataRow> definitionRow) {
        return std::shared_ptr<KivRelationshipProperty>(
            new KivRelationshipProperty(std::move(column), std::move(definitionRow)));
    }

    KIV_ACCESS_FORWARD(KivRelationshipProperty, AsDataColumn)
    KIV_ACCESS_FORWARD(KivRelationshipProperty, SharedDataColumn)
    KIV_ACCESS_FORWARD(KivRelationshipProperty, DefinitionRow)
    KIV_ACCESS_FORWARD(KivRelationshipProperty, SharedDefinitionRow)
    KIV_ACCESS_FORWARD(KivRelationshipProperty, Adopt)
    KIV_ACCESS_FORWARD(KivRelationshipProperty, SetDefinitionRow)

    // The property list.
    KIV_ACCESS_FORWARD(KivRelationshipProperties, Initialize)
    KIV_ACCESS_FORWARD(KivRelationshipProperties, AddItem)
    KIV_ACCESS_FORWARD(KivRelationshipProperties, RemoveItem)
    KIV_ACCESS_FORWARD(KivRelationshipProperties, ReleaseAll)
};

}  // namespace Veltrane::Oristal::DataObjects
