// The relationship-type side of the database's metadata: recording and dropping types with their
// "KivRelationshipTypes", "KivRoleTypes" and "KivRelationshipProperties" rows, and building the
// in-memory tables of stored types from those rows.
//
// Everything here works in memory. Physical tables of relationship types are made by the storage
// step, when the first relationships of a type are saved or tables are materialized; creating a
// type only records it.
#include <exception>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/schema/KivRelationshipType.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivRelationshipPropertyAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivRoleTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataColumn;
using Data::DataRow;
using Data::DataRowState;
using Data::DataRowVersion;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using IS = KivInformationSchema;

namespace {

// The type's rows of "KivRoleTypes" or "KivRelationshipProperties" (both name the owning type in
// "RelationshipTypeName"), in table order; deleted rows are matched on their original values.
std::vector<std::shared_ptr<DataRow>> TypeRows(DataTable& table, std::string_view typeName, bool deleted) {
    // The matches are collected into a separate list before anything is returned, so callers can
    // delete or accept the rows while looping without disturbing a walk over the table itself.
    std::vector<std::shared_ptr<DataRow>> rows;
    const DataRowState states = deleted ? DataRowState::Deleted
                                        : DataRowState::Unchanged | DataRowState::Added | DataRowState::Modified;
    for (const auto& row : table.Select({}, states)) {
        const DataRowVersion version = deleted ? DataRowVersion::Original : DataRowVersion::Current;
        const Value name = row->Item(IS::ROLETYPES_TABLE::RELATIONSHIPTYPENAME, version);
        // Rows whose type name is not a string are passed over. The comparison goes through
        // CompareIdentifiers, so names match by the database's identifier rules and not byte by
        // byte.
        if (name.IsString() && KivDatabase::CompareIdentifiers(name.GetString(), typeName) == 0) rows.push_back(row);
    }
    return rows;
}

// Turns a missing metadata table into a TableDoesNotExist error, for callers that cannot go on
// without it. Callers that can do without the table use GetDataTable and test for null instead.
DataTable& RequireMetadataTable(const KivDatabase& db, std::string_view name) {
    DataTable* table = KivDatabaseAccess::GetDataTable(db, name);
    if (table == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, name, "");
    return *table;
}

}  // namespace

// Builds the type purely in memory, with both roles over the base table and both of cardinality
// Many. No metadata row is written and no database is attached here.
std::shared_ptr<KivRelationshipType> KivDatabase::MakeReferenceRelationshipType() {
    auto type = std::make_shared<KivRelationshipType>(std::string(KivRelationshipType::ReferenceRelationship));
    type->RoleTypes().Add(std::make_shared<KivRoleType>(std::string(KivRelationshipType::ReferencingRole),
                                                        std::string(KivBase), RoleCardinality::Many));
    type->RoleTypes().Add(std::make_shared<KivRoleType>(std::string(KivRelationshipType::ReferencedRole),
                                                        std::string(KivBase), RoleCardinality::Many));
    return type;
}

// ---- Metadata rows ---------------------------------------------------------------------------------------

std::shared_ptr<DataRow> KivDatabase::WriteRoleTypeRecord(KivRelationshipType& type, KivRoleType& role) {
    using R = IS::ROLETYPES_TABLE;
    DataTable& roles = RequireMetadataTable(*this, IS::ROLETYPES);
    auto row = roles.NewRow();
    row->SetItem(R::RELATIONSHIPTYPENAME, Value(type.Name()));
    row->SetItem(R::ROLETYPENAME, Value(role.Name()));
    row->SetItem(R::TABLEINROLE, Value(role.RelatedTable()));
    // Cardinality is stored as text; RoleColumnFromInfRow turns it back into the enum with
    // ReadCardinality, so the two conversions must stay in step.
    row->SetItem(R::CARDINALITY, Value(IS::CardinalityText(role.Cardinality())));
    roles.Rows().Add(row);
    // The role is tied to its row only once the row is in the table. UndoCreateRelationshipType
    // clears this link again when a later step of the creation fails.
    KivRoleTypeAccess::SetDefinitionRow(role, row);
    return row;
}

// Unlike WriteRoleTypeRecord, this does not link the row to its object: the property is const
// here, and CreateRelationshipType hands it the returned row through Adopt at the end.
std::shared_ptr<DataRow> KivDatabase::WriteRelationshipPropertyRecord(KivRelationshipType& type,
                                                                      const KivRelationshipProperty& property) {
    using P = IS::RELATIONSHIPPROPERTIES_TABLE;
    DataTable& properties = RequireMetadataTable(*this, IS::RELATIONSHIPPROPERTIES);
    auto row = properties.NewRow();
    row->SetItem(P::RELATIONSHIPTYPENAME, Value(type.Name()));
    row->SetItem(P::PROPERTYNAME, Value(property.Name()));
    // The full type name is what RelationshipPropertyColumnFromInfRow later passes to
    // ResolvePropertyType, so a name that cannot be resolved there would stop the stored type from
    // being built.
    row->SetItem(P::PROPERTYTYPE, Value(property.PropertyType().FullName()));
    properties.Rows().Add(row);
    return row;
}

void KivDatabase::DeleteRelationshipPropertyRecord(KivRelationshipType& type, std::string_view propertyName) {
    DataTable* properties = GetDataTable(IS::RELATIONSHIPPROPERTIES);
    if (properties == nullptr) return;
    // The lookup key is the pair of type name and property name, in that order. A row that is not
    // found is ignored, as is a missing table.
    if (auto row = properties->Rows().Find(type.Name(), propertyName)) row->Delete();
}

// ---- Creating and dropping -----------------------------------------------------------------------------------

void KivDatabase::CreateRelationshipType(KivRelationshipType& type) {
    using RT = IS::RELATIONSHIPTYPES_TABLE;
    CheckVersion();
    for (const auto& role : type.RoleTypes()) {
        const std::string related = role->RelatedTable();
        // Every role must point to a table the database knows. The check runs before the first
        // write, so a refusal here leaves nothing to undo.
        if (m_tablecoll.Find(related) == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::WrongTableInRole, related, "");
    }
    DataTable& definitions = RequireMetadataTable(*this, IS::RELATIONSHIPTYPES);
    // Two names can clash: the type's name among the recorded types, and its physical name among
    // the tables of the data set. Either one is enough to refuse the type.
    if (definitions.Rows().Find(type.Name()) != nullptr ||
        m_dataSet->Tables().Find(KivRelationshipTypeAccess::PhysicalName(type)) != nullptr)
        throw Common::ArgumentException("A relationship type or table named '" + type.Name() + "' exists already.", "type");

    // These three live outside the try block so that the handler can tell how far the work got: a
    // null definition, a partly filled list and a false flag are all valid input for the undo.
    std::shared_ptr<DataRow> definition;
    std::vector<std::shared_ptr<DataRow>> records;
    bool tableAdded = false;
    try {
        definition = definitions.NewRow();
        definition->SetItem(RT::RELATIONSHIPTYPENAME, Value(type.Name()));
        definition->SetItem(RT::PHYSICALNAME, Value(KivRelationshipTypeAccess::PhysicalName(type)));
        definitions.Rows().Add(definition);
        for (const auto& role : type.RoleTypes()) records.push_back(WriteRoleTypeRecord(type, *role));
        // Property rows are also kept in a list of their own, because records starts with the role
        // rows. With two roles and three properties, records holds five rows, and the first
        // property's row is records[2] but propertyRecords[0].
        std::vector<std::shared_ptr<DataRow>> propertyRecords;
        for (const auto& property : type.Properties()) {
            propertyRecords.push_back(WriteRelationshipPropertyRecord(type, *property));
            records.push_back(propertyRecords.back());
        }
        m_dataSet->Tables().Add(KivRelationshipTypeAccess::SharedDataTable(type));
        // Set only after Add has returned, so that the undo does not try to remove a table that
        // never got in.
        tableAdded = true;
        KivRelationshipTypeAccess::Adopt(type, this, KivRelationshipTypeAccess::SharedDataTable(type), definition);
        std::size_t i = 0;
        // Pairs properties with rows by position, which relies on type.Properties() being walked
        // in the same order as in the loop that wrote the rows.
        for (const auto& property : type.Properties())
            KivRelationshipPropertyAccess::Adopt(*property, &type, propertyRecords[i++]);
    } catch (...) {
        UndoCreateRelationshipType(type, definition, records, tableAdded);
        throw;
    }
    // Raised after the try block: an exception thrown by a handler reaches the caller without
    // rolling back the recorded type.
    KivSchemaChangedEventArgs args(KivDatabaseAction::RelationshipTypeAdded, &type);
    m_OnSchemaChanged.Raise(*this, args);
}

// Takes back whatever CreateRelationshipType managed to do. Each removal has its own try block, so
// one failure neither stops the others nor replaces the exception the caller is about to rethrow.
void KivDatabase::UndoCreateRelationshipType(KivRelationshipType& type, const std::shared_ptr<DataRow>& definitionRow,
                                             const std::vector<std::shared_ptr<DataRow>>& records, bool tableAdded) {
    try {
        if (tableAdded) m_dataSet->Tables().Remove(KivRelationshipTypeAccess::AsDataTable(type));
    } catch (...) {
        Common::TraceSwallowedException();
    }
    // Added rows leave their tables when deleted; the children go first so that no cascade is needed.
    for (const auto& record : records) {
        try {
            if (record->Table() != nullptr) record->Delete();
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }
    try {
        if (definitionRow && definitionRow->Table() != nullptr) definitionRow->Delete();
    } catch (...) {
        Common::TraceSwallowedException();
    }
    // The type returns to its unattached state, without database, table or definition row.
    // Properties lose only their row and keep the type as owner.
    KivRelationshipTypeAccess::Adopt(type, nullptr, nullptr, nullptr);
    for (const auto& role : type.RoleTypes()) KivRoleTypeAccess::SetDefinitionRow(*role, nullptr);
    for (const auto& property : type.Properties()) KivRelationshipPropertyAccess::Adopt(*property, &type, nullptr);
}

void KivDatabase::DropRelationshipType(KivRelationshipType& type, bool synching) {
    // Tested outside the try block, so an unknown type is reported as RelationshipTypeDoesNotExist
    // and is not wrapped as a failed drop.
    if (!m_rtypecoll.Contains(type))
        throw KivExceptionAccess::Create(KivCompletionStatus::RelationshipTypeDoesNotExist, type.Name(), "");
    CheckVersion();
    try {
        // All three metadata tables are fetched before anything changes; if one is missing, the
        // drop ends with the type's table and rows still in place.
        DataTable& definitions = RequireMetadataTable(*this, IS::RELATIONSHIPTYPES);
        DataTable& roles = RequireMetadataTable(*this, IS::ROLETYPES);
        DataTable& properties = RequireMetadataTable(*this, IS::RELATIONSHIPPROPERTIES);
        std::shared_ptr<DataRow> definition = KivRelationshipTypeAccess::SharedDefinitionRow(type);
        // The row remembered by the type may have been deleted or have left its table, in which
        // case it is looked up by name. If that finds nothing either, the drop carries on without
        // a definition row.
        if (!definition || definition->Table() == nullptr || definition->RowState() == DataRowState::Deleted)
            definition = definitions.Rows().Find(type.Name());

        DataTable& internals = KivRelationshipTypeAccess::AsDataTable(type);
        // Compares addresses, not just names: a different table that happens to have the same name
        // in the data set is left alone.
        const bool inDataSet = m_dataSet->Tables().Find(internals.TableName()) == &internals;
        if (inDataSet) m_dataSet->Tables().Remove(internals);
        try {
            // The role and property rows go before the type's row, so that nothing depends on cascading.
            for (DataTable* children : {&roles, &properties})
                for (const auto& row : TypeRows(*children, type.Name(), false)) row->Delete();
            if (definition) definition->Delete();
        } catch (...) {
            // Puts the type's table back when deleting the metadata rows fails, but only if this
            // call took it out and its name is still free.
            if (inDataSet && m_dataSet->Tables().Find(internals.TableName()) == nullptr)
                m_dataSet->Tables().Add(KivRelationshipTypeAccess::SharedDataTable(type));
            throw;
        }
        // When synching, the deletions are accepted at once and are not left as pending changes. A
        // row that was only Added has already left its table on Delete, hence the Table() test;
        // TypeRows finds the remaining deleted children by their original type name.
        if (synching) {
            if (definition && definition->Table() != nullptr) definition->AcceptChanges();
            for (DataTable* children : {&roles, &properties})
                for (const auto& row : TypeRows(*children, type.Name(), true)) row->AcceptChanges();
        }
        for (const auto& role : type.RoleTypes()) KivRoleTypeAccess::ClearRowIdRelEntries(*role);
        ForgetRelationshipsOfType(type);
    } catch (const std::exception&) {
        // The original exception travels inside the new one, so callers see a single status for a
        // failed drop and can still reach the cause.
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToDropRelationshipType, std::current_exception());
    }
    KivSchemaChangedEventArgs args(KivDatabaseAction::RelationshipTypeDropped, &type);
    m_OnSchemaChanged.Raise(*this, args);
}

// ---- Building stored types ----------------------------------------------------------------------------------

std::shared_ptr<DataColumn> KivDatabase::RoleColumnFromInfRow(const DataRow& row) {
    using R = IS::ROLETYPES_TABLE;
    // A role becomes an Int32 column named after it. The related table and the cardinality have no
    // place in a plain column, so they go along as extended properties.
    auto column = std::make_shared<DataColumn>(std::string(row[R::ROLETYPENAME].GetString()), ValueKind::Int32);
    const Value related = row[R::TABLEINROLE];
    // A value that is not a string is replaced by an empty string, so readers of this property
    // find a string in either case.
    KivHelpers::SetXProperty(*column, KivRoleType::XPROP_TABLEINROLE, related.IsString() ? related : Value(std::string()));
    KivHelpers::SetXProperty(*column, KivRoleType::XPROP_CARDINALITY,
                             Value(static_cast<std::int32_t>(IS::ReadCardinality(row[R::CARDINALITY]))));
    return column;
}

std::shared_ptr<DataColumn> KivDatabase::RelationshipPropertyColumnFromInfRow(const DataRow& row) const {
    using P = IS::RELATIONSHIPPROPERTIES_TABLE;
    const Value typeName = row[P::PROPERTYTYPE];
    const Value name = row[P::PROPERTYNAME];
    const Value owner = row[P::RELATIONSHIPTYPENAME];
    // A type name that is not a string and one that cannot be resolved both end as null, and so
    // raise the same error.
    const Data::DataType* type = typeName.IsString() ? ResolvePropertyType(typeName.GetString()) : nullptr;
    if (type == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::UnregognizedPropertyType,
                                         owner.IsString() ? owner.GetString() : "",
                                         name.IsString() ? name.GetString() : "");
    return std::make_shared<DataColumn>(std::string(name.GetString()), *type);
}

void KivDatabase::CreateRelationshipTypeTables() {
    DataTable& definitions = RequireMetadataTable(*this, IS::RELATIONSHIPTYPES);
    for (const auto& row : definitions.Rows())
        if (row->RowState() != DataRowState::Deleted) BuildRelationshipTypeTable(*row);
}

// Creates the type's table, or completes one that exists already by adding the role and property
// columns it lacks. Running it again for the same definition therefore adds no column twice.
void KivDatabase::BuildRelationshipTypeTable(const DataRow& definition) {
    using RT = IS::RELATIONSHIPTYPES_TABLE;
    using R = IS::RELATIONSHIP_TABLE;
    const std::string name(definition[RT::RELATIONSHIPTYPENAME].GetString());
    const Value physical = definition[RT::PHYSICALNAME];
    // The type's own name stands in when the physical name is null or empty. Only the table uses
    // physicalName; the role and property rows below are still found by name.
    const std::string physicalName = physical.IsString() && !physical.GetString().empty() ? std::string(physical.GetString()) : name;

    std::shared_ptr<DataTable> table;
    if (DataTable* existing = m_dataSet->Tables().Find(physicalName)) {
        table = m_dataSet->Tables().Share(*existing);
    } else {
        table = std::make_shared<DataTable>(physicalName);
        auto id = table->Columns().Add(std::string(R::KIVID), ValueKind::Int64);
        table->SetPrimaryKey({id});
        // Relationship tables carry their system columns from version 2 on.
        if (Version() >= DB_VERSION_1_5) {
            table->Columns().Add(std::string(R::KIVGUID), ValueKind::Guid);
            table->Columns().Add(std::string(R::TIMESTAMP), ValueKind::Int64);
        }
    }
    if (DataTable* roles = GetDataTable(IS::ROLETYPES))
        for (const auto& row : TypeRows(*roles, name, false))
            if (!table->Columns().Contains(row->Item(IS::ROLETYPES_TABLE::ROLETYPENAME, DataRowVersion::Current).GetString()))
                table->Columns().Add(RoleColumnFromInfRow(*row));
    // Properties come after the roles, so a property named like an existing column is skipped. A
    // new table with three system columns, two roles and one property ends with six columns.
    if (DataTable* properties = GetDataTable(IS::RELATIONSHIPPROPERTIES))
        for (const auto& row : TypeRows(*properties, name, false))
            if (!table->Columns().Contains(
                    row->Item(IS::RELATIONSHIPPROPERTIES_TABLE::PROPERTYNAME, DataRowVersion::Current).GetString()))
                table->Columns().Add(RelationshipPropertyColumnFromInfRow(*row));
    // Only a newly made table still needs adding. Because this comes last, a property type that
    // cannot be resolved throws before a half-built new table reaches the data set.
    if (table->DataSet() == nullptr) m_dataSet->Tables().Add(table);
}

}  // namespace Veltrane::Oristal::DataObjects
