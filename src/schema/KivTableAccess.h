// The library's access point to the members of KivTable that a host never calls (see
// foundation/KivAccess.h): the forwarders reach the private members of the same name, and
// MakeLoaded the constructor of a class of a loaded database.
#pragma once

#include <memory>
#include <utility>

#include <kiv/schema/KivTable.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

// Has no state of its own. Constructor and forwarders rely on KivTable granting this class access,
// so a private member that library code needs gets its own line in the list below.
class KivTableAccess {
public:
    // A class of a loaded database over its in-memory table and its "KivTables" row.
    static std::shared_ptr<KivTable> MakeLoaded(KivDatabase* database, std::shared_ptr<Data::DataTable> table,
                                                std::shared_ptr<Data::DataRow> definitionRow) {
        // Plain new is used because std::make_shared could not reach the private constructor. The
        // object must be in a shared_ptr from the start, since shared_from_this depends on it when
        // the class later serves as a base. The constructor throws if the base named in the row is
        // not in the database yet, so callers have to make bases first.
        return std::shared_ptr<KivTable>(new KivTable(database, std::move(table), std::move(definitionRow)));
    }

    // The callers keep the order that the members need. Adopt drops the cached select list and
    // derived names, and CleanRowsetSchema also reaches the derived classes. DeleteTableAttribute
    // and DeleteColumnAttribute have two overloads each: the one with the synching argument leaves
    // the revision alone, the other raises it. SetSchemaRevision writes the number given, while
    // IncrementRevision acts just on an Unchanged definition row.
    KIV_ACCESS_FORWARD(KivTable, ResetDerivedTables)
    KIV_ACCESS_FORWARD(KivTable, SharedInternals)
    KIV_ACCESS_FORWARD(KivTable, AddColumn)
    KIV_ACCESS_FORWARD(KivTable, RemoveColumn)
    KIV_ACCESS_FORWARD(KivTable, DeleteTableAttribute)
    KIV_ACCESS_FORWARD(KivTable, DeleteColumnAttribute)
    KIV_ACCESS_FORWARD(KivTable, SchemaRevision)
    KIV_ACCESS_FORWARD(KivTable, SetSchemaRevision)
    KIV_ACCESS_FORWARD(KivTable, IncrementRevision)
    KIV_ACCESS_FORWARD(KivTable, LastSyncDateTime)
    KIV_ACCESS_FORWARD(KivTable, SetLastSyncDateTime)
    KIV_ACCESS_FORWARD(KivTable, WasLastSyncDateTimeChanged)
    KIV_ACCESS_FORWARD(KivTable, ClearLastSyncDateTimeChanged)
    KIV_ACCESS_FORWARD(KivTable, PhysicalName)
    KIV_ACCESS_FORWARD(KivTable, PhysicalTableExists)
    KIV_ACCESS_FORWARD(KivTable, SetPhysicalTableExists)
    KIV_ACCESS_FORWARD(KivTable, RowsetSchema)
    KIV_ACCESS_FORWARD(KivTable, SetRowsetSchema)
    KIV_ACCESS_FORWARD(KivTable, CleanRowsetSchema)
    KIV_ACCESS_FORWARD(KivTable, SelectListColumns)
    KIV_ACCESS_FORWARD(KivTable, GetSelectColumnOrdinal)
    KIV_ACCESS_FORWARD(KivTable, DefinitionRow)
    KIV_ACCESS_FORWARD(KivTable, Adopt)
    KIV_ACCESS_FORWARD(KivTable, Disconnecting)
    KIV_ACCESS_FORWARD(KivTable, NewRow)
    KIV_ACCESS_FORWARD(KivTable, AcquireRowId)
    KIV_ACCESS_FORWARD(KivTable, AddRow)
    KIV_ACCESS_FORWARD(KivTable, UndoAddRow)
    KIV_ACCESS_FORWARD(KivTable, RemoveConcreteRow)
    KIV_ACCESS_FORWARD(KivTable, RemoveRow)
    KIV_ACCESS_FORWARD(KivTable, UneraseRow)
    KIV_ACCESS_FORWARD(KivTable, MakeTableRow)
    KIV_ACCESS_FORWARD(KivTable, HasRow)
    KIV_ACCESS_FORWARD(KivTable, SelectRow)
    KIV_ACCESS_FORWARD(KivTable, SelectInternal)
    KIV_ACCESS_FORWARD(KivTable, SelectCached)
    KIV_ACCESS_FORWARD(KivTable, PrepareForLoad)
    KIV_ACCESS_FORWARD(KivTable, BeginLoadData)
    KIV_ACCESS_FORWARD(KivTable, LoadDataRow)
    KIV_ACCESS_FORWARD(KivTable, EndLoadData)
    KIV_ACCESS_FORWARD(KivTable, DoneWithLoad)
    KIV_ACCESS_FORWARD(KivTable, RecoverRowsCollection)
    KIV_ACCESS_FORWARD(KivTable, InitializeRowsCollection)
    KIV_ACCESS_FORWARD(KivTable, InitializeLoadedRowsCollection)
    KIV_ACCESS_FORWARD(KivTable, TakeLoadedRows)
    KIV_ACCESS_FORWARD(KivTable, CacheDirectRow)
    KIV_ACCESS_FORWARD(KivTable, FireRowCacheStatusChanged)
};

}  // namespace Veltrane::Oristal::DataObjects
