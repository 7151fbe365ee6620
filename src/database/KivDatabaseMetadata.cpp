// The metadata side of the database: the twelve metadata tables, recording and dropping classes,
// column records, indexes and accepting schema changes in memory.
#include <algorithm>
#include <exception>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/Constraints.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivRoleType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivColumnsAccess.h"
#include "schema/KivDefinitionNames.h"
#include "schema/KivRelationshipTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataColumn;
using Data::DataRow;
using Data::DataRowState;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using IS = KivInformationSchema;

namespace {

using ColumnPtr = std::shared_ptr<DataColumn>;

// One column of a metadata table as MakeTable reads it. Entries that are not texts pass 0 for
// Length.
struct ColumnDef {
    std::string_view Name;
    ValueKind Kind;
    int Length;  // texts only
    bool NotNull;
};

// Builds the table from the definitions in the order given and adds it to the data set, which
// shares ownership with the returned pointer. The caller still has to set the key and the links.
std::shared_ptr<DataTable> MakeTable(Data::DataSet& dataSet, std::string_view name,
                                     std::initializer_list<ColumnDef> columns) {
    auto table = std::make_shared<DataTable>(std::string(name));
    for (const ColumnDef& def : columns)
        table->Columns().Add(KivHelpers::CreateColumn(std::string(def.Name), std::nullopt, Data::DataType::Of(def.Kind),
                                                      def.Length, def.NotNull));
    dataSet.Tables().Add(table);
    return table;
}

// Looks the columns up by name and keeps the order of the names, which matters because Link pairs
// parent and child columns by position. Each name must be a column that was already added, as the
// ordinal is cast to an unsigned index without a check.
std::vector<ColumnPtr> ColumnsOf(DataTable& table, std::initializer_list<std::string_view> names) {
    std::vector<ColumnPtr> columns;
    for (std::string_view name : names) columns.push_back(table.Columns().At(static_cast<std::size_t>(table.Columns().IndexOf(name))));
    return columns;
}

// The order of the names becomes the order of the key values in Rows().Find. With the key
// (TABLENAME, PROPERTYNAME), for example, the class name has to be passed first and the column
// name second.
void SetKey(DataTable& table, std::initializer_list<std::string_view> names) { table.SetPrimaryKey(ColumnsOf(table, names)); }

// The cascading "FK" from the child's columns to the parent's, and the relation when named.
void Link(Data::DataSet& dataSet, DataTable& parent, std::initializer_list<std::string_view> parentColumns,
          DataTable& child, std::initializer_list<std::string_view> childColumns, std::string_view relationName) {
    auto foreignKey = child.Constraints().Add("FK", ColumnsOf(parent, parentColumns), ColumnsOf(child, childColumns));
    // Deleting a parent row takes its child rows along. UndoCreateTable and DropTable rely on
    // this, as they delete only the class's definition row and leave its property and attribute
    // rows to the cascade.
    foreignKey->SetDeleteRule(Data::Rule::Cascade);
    foreignKey->SetUpdateRule(Data::Rule::Cascade);
    // Without a name only the foreign key exists, so the cascade works but GetChildRows has no
    // relation to follow by name. The two attribute tables are linked this way.
    if (!relationName.empty())
        dataSet.Relations().Add(std::string(relationName), ColumnsOf(parent, parentColumns), ColumnsOf(child, childColumns),
                                false);
}

constexpr int Text = KivDatabase::DefaultStringValueLength;

// The stored roles would name a class that is gone, and every relationship of the type would
// point at rows no class holds.
void CheckNoRoleNames(KivDatabase& db, const KivTable& table) {
    for (const auto& type : db.RelationshipTypes())
        for (const auto& role : type->RoleTypes()) {
            if (KivDatabase::CompareIdentifiers(role->RelatedTableName(), table.Name()) != 0) continue;
            KivExceptionParameters cause;
            cause.Add(KivException::PARAM_RELATIONSHIPTYPE, type->Name());
            cause.Add(KivException::PARAM_ROLENAME, role->Name());
            KivExceptionParameters parameters;
            parameters.Add(KivException::PARAM_TABLENAME, table.Name());
            throw KivExceptionAccess::Create(
                KivCompletionStatus::FailedToDropTable,
                std::make_exception_ptr(
                    KivExceptionAccess::Create(KivCompletionStatus::WrongTableInRole,
                                               std::make_exception_ptr(Common::InvalidOperationException(
                                                   "The class '" + table.Name() + "' plays the role '" + role->Name() +
                                                   "' of the relationship type '" + type->Name() + "'.")),
                                               cause)),
                parameters);
        }
}

}  // namespace

// Each parent table is made and keyed before the tables linked to it, because Link needs the
// columns of both sides. The version has no influence on the layout.
void KivDatabase::CreateMetadataTables(Data::DataSet& dataSet, std::int32_t /*version*/) {
    constexpr auto G = ValueKind::Guid;
    constexpr auto S = ValueKind::String;
    constexpr auto I16 = ValueKind::Int16;
    constexpr auto I32 = ValueKind::Int32;
    constexpr auto I64 = ValueKind::Int64;

    using D = IS::DATABASE_TABLE;
    // The only metadata table without a primary key, so its record cannot be looked up with
    // Rows().Find as the others can.
    MakeTable(dataSet, IS::DATABASE,
              {{D::DBID, G, 0, false}, {D::DBTYPE, S, Text, false}, {D::VERSION, I32, 0, false},
               {D::METADATAREVISION, I32, 0, false}, {D::DATAREVISION, I64, 0, false}});

    using T = IS::TABLES_TABLE;
    // BASETABLE may be null, which is how a class without a base is recorded. ABSTRACT is a text
    // because flags are stored as the words that FlagText returns.
    auto tables = MakeTable(dataSet, IS::TABLES,
                            {{T::TABLENAME, S, Text, true}, {T::BASETABLE, S, Text, false}, {T::ABSTRACT, S, 16, false},
                             {T::PHYSICALNAME, S, Text, false}, {T::REVISION, I32, 0, false},
                             {T::SYNCTIMESTAMP, I64, 0, false}});
    SetKey(*tables, {T::TABLENAME});

    using TS = IS::TOMBSTONE_TABLE;
    auto tombstone = MakeTable(dataSet, IS::TOMBSTONE,
                               {{TS::KIVGUID, G, 0, false}, {TS::CLASSNAME, S, Text, false}, {TS::TIMESTAMP, I64, 0, false}});
    SetKey(*tombstone, {TS::KIVGUID});

    using P = IS::PROPERTIES_TABLE;
    // One row for each column of a class, keyed by class and column name, so two classes can use
    // the same column name. The fields left nullable here are the ones a record may omit;
    // WriteKeyColumnRecord does so for the constraint, the default and the expression.
    auto properties = MakeTable(
        dataSet, IS::PROPERTIES,
        {{P::TABLENAME, S, Text, true}, {P::PROPERTYNAME, S, Text, true}, {P::PROPERTYTYPE, S, Text, true},
         {P::ISOBJECTID, S, 16, true}, {P::ISCOUNTER, S, 16, true}, {P::ISSYSTEM, S, 16, true},
         {P::ISUNIQUE, S, 16, false}, {P::CHECKCONSTRAINT, S, Text, false}, {P::DEFAULTVALUE, S, Text, false},
         {P::LENGTH, I32, 0, false}, {P::ISEXPRESSION, S, 16, false}, {P::EXPRESSION, S, 1024, false}});
    SetKey(*properties, {P::TABLENAME, P::PROPERTYNAME});
    Link(dataSet, *tables, {T::TABLENAME}, *properties, {P::TABLENAME}, "TableColumns");

    using RT = IS::RELATIONSHIPTYPES_TABLE;
    auto relationshipTypes =
        MakeTable(dataSet, IS::RELATIONSHIPTYPES,
                  {{RT::RELATIONSHIPTYPENAME, S, Text, true}, {RT::PHYSICALNAME, S, Text, false},
                   {RT::SYNCTIMESTAMP, I64, 0, false}});
    SetKey(*relationshipTypes, {RT::RELATIONSHIPTYPENAME});

    using R = IS::ROLETYPES_TABLE;
    auto roles = MakeTable(dataSet, IS::ROLETYPES,
                           {{R::RELATIONSHIPTYPENAME, S, Text, true}, {R::ROLETYPENAME, S, Text, true},
                            {R::TABLEINROLE, S, Text, true}, {R::CARDINALITY, S, 16, true}});
    SetKey(*roles, {R::RELATIONSHIPTYPENAME, R::ROLETYPENAME});
    Link(dataSet, *relationshipTypes, {RT::RELATIONSHIPTYPENAME}, *roles, {R::RELATIONSHIPTYPENAME}, "RelationshipRoles");

    using RP = IS::RELATIONSHIPPROPERTIES_TABLE;
    auto relationshipProperties =
        MakeTable(dataSet, IS::RELATIONSHIPPROPERTIES,
                  {{RP::RELATIONSHIPTYPENAME, S, Text, true}, {RP::PROPERTYNAME, S, Text, true},
                   {RP::PROPERTYTYPE, S, Text, true}});
    SetKey(*relationshipProperties, {RP::RELATIONSHIPTYPENAME, RP::PROPERTYNAME});
    Link(dataSet, *relationshipTypes, {RT::RELATIONSHIPTYPENAME}, *relationshipProperties, {RP::RELATIONSHIPTYPENAME},
         "RelationshipProperties");

    using TA = IS::TABLEATTRIBUTES_TABLE;
    auto tableAttributes =
        MakeTable(dataSet, IS::TABLEATTRIBUTES,
                  {{TA::TABLENAME, S, Text, true}, {TA::ATTRIBUTENAME, S, Text, true},
                   {TA::ATTRIBUTEVALUE, S, Text, true}, {TA::ATTRIBUTETYPE, S, Text, true}});
    SetKey(*tableAttributes, {TA::TABLENAME, TA::ATTRIBUTENAME});
    Link(dataSet, *tables, {T::TABLENAME}, *tableAttributes, {TA::TABLENAME}, "");

    using CA = IS::COLUMNATTRIBUTES_TABLE;
    // These rows hang on the class row and not on the property row. Dropping a class removes them
    // by cascade, while deleting a single column record does not reach them.
    auto columnAttributes =
        MakeTable(dataSet, IS::COLUMNATTRIBUTES,
                  {{CA::TABLENAME, S, Text, true}, {CA::COLUMNNAME, S, Text, true}, {CA::ATTRIBUTENAME, S, Text, true},
                   {CA::ATTRIBUTEVALUE, S, Text, true}});
    SetKey(*columnAttributes, {CA::TABLENAME, CA::COLUMNNAME, CA::ATTRIBUTENAME});
    Link(dataSet, *tables, {T::TABLENAME}, *columnAttributes, {CA::TABLENAME}, "");

    using RR = IS::ROWRELATIONS_TABLE;
    // The key is the pair of row and relation, so a relation is listed once for each row that
    // takes part in it. No foreign key leads here, hence no cascade clears these rows.
    auto rowRelations = MakeTable(dataSet, IS::ROWRELATIONS,
                                  {{RR::ROWID, I64, 0, true}, {RR::RELATIONID, I64, 0, true},
                                   {RR::RELATIONSHIPTYPENAME, S, Text, true}});
    SetKey(*rowRelations, {RR::ROWID, RR::RELATIONID});

    using X = IS::INDEXES_TABLE;
    // IDXNAME alone is the key, so index names are unique across all classes. There is no link to
    // the class table, which is why DropTable has to drop the indexes of a class itself.
    auto indexes = MakeTable(dataSet, IS::INDEXES,
                             {{X::IDXNAME, S, Text, true}, {X::TABLENAME, S, Text, true}, {X::ISUNIQUE, S, Text, true}});
    SetKey(*indexes, {X::IDXNAME});

    using XC = IS::INDEXCOLUMNS_TABLE;
    auto indexColumns =
        MakeTable(dataSet, IS::INDEXCOLUMNS, {{XC::IDXNAME, S, Text, true}, {XC::COLUMNNAME, S, Text, true}});
    SetKey(*indexColumns, {XC::IDXNAME, XC::COLUMNNAME});
    Link(dataSet, *indexes, {X::IDXNAME}, *indexColumns, {XC::IDXNAME}, "IndexColumns");
    (void)I16;
}

// Makes the column unique unless a constraint on just this column is there already, so repeated
// calls add nothing. Only the name of the passed column is used; the constraint is built on the
// table's own column of that name.
void KivDatabase::AddUniqueConstraint(DataTable& table, DataColumn& column) {
    for (const auto& constraint : table.Constraints()) {
        const auto* unique = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
        // Constraints of other kinds give a null cast and are passed over. A unique constraint
        // over several columns does not count either, since it does not make this column unique by
        // itself.
        if (unique != nullptr && unique->Columns().size() == 1 &&
            CompareIdentifiers(unique->Columns().front()->ColumnName(), column.ColumnName()) == 0)
            return;
    }
    const auto ordinal = table.Columns().IndexOf(column.ColumnName());
    if (ordinal < 0) throw Common::ArgumentException("The column does not belong to the table.", "column");
    // The name is put together from table and column: "Person" and "Email" give
    // "Person_Email_UNQ".
    table.Constraints().Add(table.TableName() + "_" + column.ColumnName() + "_UNQ",
                            {table.Columns().At(static_cast<std::size_t>(ordinal))}, false);
}

std::shared_ptr<KivTable> KivDatabase::MakePrincipalBaseTable() {
    using B = IS::KIVBASE_TABLE;
    auto table = std::make_shared<KivTable>(std::string(KivBase), nullptr, true);
    auto system = [](std::shared_ptr<KivColumn> column) {
        KivColumnAccess::SetIsSystem(*column, true);
        return column;
    };
    table->Columns().Add(system(std::make_shared<KivColumn>(std::string(B::KIVID), Data::DataType::Of(ValueKind::Int64), true)));
    table->Columns().Add(system(std::make_shared<KivColumn>(std::string(B::CLASSNAME), Data::DataType::Of(ValueKind::String),
                                                            DefaultStringValueLength)));
    table->Columns().Add(system(std::make_shared<KivColumn>(std::string(B::STATUS), Data::DataType::Of(ValueKind::Int16), 0)));
    table->Columns().Add(system(std::make_shared<KivColumn>(std::string(B::REVISION), Data::DataType::Of(ValueKind::Int16), 0)));
    table->Columns().Add(system(std::make_shared<KivColumn>(std::string(B::KIVGUID), Data::DataType::Of(ValueKind::Guid), 0)));
    table->Columns().Add(system(std::make_shared<KivColumn>(std::string(B::TIMESTAMP), Data::DataType::Of(ValueKind::Int64), 0)));
    DataTable& internals = table->GetInternals();
    internals.SetPrimaryKey({internals.Columns().At(static_cast<std::size_t>(internals.Columns().IndexOf(B::KIVID)))});
    return table;
}

// ---- Classes ---------------------------------------------------------------------------------------

std::vector<std::string> KivDatabase::GetDerivedTables(std::string_view tableName) const {
    // Reads the recorded class rows rather than loaded class objects, and finds direct children
    // only. With A as base of B and B as base of C, asking for A gives B but not C. Without a data
    // set or class table the result is empty.
    std::vector<std::string> names;
    DataTable* tables = m_dataSet ? m_dataSet->Tables().Find(IS::TABLES) : nullptr;
    if (tables == nullptr) return names;
    for (const auto& row : tables->Rows()) {
        // A dropped class keeps its row in the Deleted state until the changes are accepted.
        // Skipping it lets the base be dropped in the same session, right after its last derived
        // class.
        if (row->RowState() == DataRowState::Deleted) continue;
        const Value base = (*row)[IS::TABLES_TABLE::BASETABLE];
        // A class without a base holds DbNull here, so the kind is tested before the text is read.
        if (base.IsString() && CompareIdentifiers(base.GetString(), tableName) == 0)
            names.emplace_back((*row)[IS::TABLES_TABLE::TABLENAME].GetString());
    }
    return names;
}

// Looking at direct children is enough, since a class with any descendant has at least one direct
// child.
bool KivDatabase::TableHasDerivations(std::string_view tableName) const { return !GetDerivedTables(tableName).empty(); }

std::shared_ptr<DataRow> KivDatabase::WriteColumnRecord(KivTable& table, KivColumn& column) {
    using P = IS::PROPERTIES_TABLE;
    DataTable* properties = GetDataTable(IS::PROPERTIES);
    if (properties == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, table.Name(), "");
    auto row = properties->NewRow();
    row->SetItem(P::PROPERTYNAME, Value(column.Name()));
    row->SetItem(P::PROPERTYTYPE, Value(column.ColumnType().FullName()));
    row->SetItem(P::TABLENAME, Value(table.Name()));
    row->SetItem(P::ISOBJECTID, Value(IS::FlagText(table.IsPrimaryKey(column))));
    row->SetItem(P::ISCOUNTER, Value(IS::FlagText(column.IsCounter())));
    row->SetItem(P::ISSYSTEM, Value(IS::FlagText(column.IsSystem())));
    row->SetItem(P::ISUNIQUE, Value(IS::FlagText(column.IsUnique())));
    row->SetItem(P::ISEXPRESSION, Value(IS::FlagText(column.IsExpression())));
    row->SetItem(P::CHECKCONSTRAINT, Value(column.CheckConstraint()));
    row->SetItem(P::DEFAULTVALUE, IS::DefaultValueText(column.DefaultValue()));
    row->SetItem(P::LENGTH, Value(column.Length()));
    row->SetItem(P::EXPRESSION, Value(column.Expression()));
    properties->Rows().Add(row);
    KivColumnAccess::SetDefinitionRow(column, row);
    return row;
}

void KivDatabase::WriteKeyColumnRecord(KivTable& table, const DataColumn& column, bool isObjectId) {
    using P = IS::PROPERTIES_TABLE;
    DataTable* properties = GetDataTable(IS::PROPERTIES);
    if (properties == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, table.Name(), "");
    auto row = properties->NewRow();
    row->SetItem(P::PROPERTYNAME, Value(column.ColumnName()));
    row->SetItem(P::PROPERTYTYPE, Value(column.Type().FullName()));
    row->SetItem(P::TABLENAME, Value(table.Name()));
    row->SetItem(P::ISOBJECTID, Value(IS::FlagText(isObjectId)));
    row->SetItem(P::ISCOUNTER, Value(IS::FlagText(false)));
    row->SetItem(P::ISSYSTEM, Value(IS::FlagText(false)));
    row->SetItem(P::ISUNIQUE, Value(IS::FlagText(false)));
    row->SetItem(P::ISEXPRESSION, Value(IS::FlagText(false)));
    row->SetItem(P::LENGTH, Value(static_cast<std::int32_t>(column.MaxLength())));
    properties->Rows().Add(row);
}

// A missing property table or record is not an error; the call then simply does nothing. The key
// values go in as class first, column second, in the order of the primary key.
void KivDatabase::DeleteColumnRecord(KivTable& table, std::string_view columnName, bool synching) {
    DataTable* properties = GetDataTable(IS::PROPERTIES);
    if (properties == nullptr) return;
    auto row = properties->Rows().Find(table.Name(), columnName);
    if (!row) return;
    row->Delete();
    // When synching, the deletion is accepted at once and does not stay behind as a pending
    // change. A row that was only added has already left its table on deletion, has no table any
    // more and needs no accepting.
    if (synching && row->Table() != nullptr) row->AcceptChanges();
}

void KivDatabase::CreateTable(KivTable& table) {
    using T = IS::TABLES_TABLE;
    CheckVersion();
    KivTable* base = table.BaseTable();
    if (base != nullptr) {
        if (m_tablecoll.Find(base->Name()) != base)
            throw KivExceptionAccess::Create(KivCompletionStatus::BaseTableDoesNotExist, base->Name(), "");
        for (const auto& column : KivColumnsAccess::Items(table.Columns()))
            if (base->ContainsColumn(column->Name()))
                throw KivExceptionAccess::Create(KivCompletionStatus::ColumnAlreadyExistsInBaseTable, base->Name(),
                                                 column->Name());
    }
    DataTable* tables = GetDataTable(IS::TABLES);
    if (tables == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, std::string(IS::TABLES), "");
    if (tables->Rows().Find(table.Name()) != nullptr || m_dataSet->Tables().Find(table.PhysicalName()) != nullptr)
        throw Common::ArgumentException("A class named '" + table.Name() + "' exists already.", "table");

    DataTable& internals = table.GetInternals();
    std::vector<std::string> copied;
    std::shared_ptr<DataRow> definition;
    bool tableAdded = false;
    try {
        std::vector<ColumnPtr> keyCopies;
        std::shared_ptr<DataColumn> rowVersionCopy;
        if (base != nullptr) {
            for (const auto& key : base->GetInternals().PrimaryKey()) {
                auto copy = std::make_shared<DataColumn>(key->ColumnName(), key->Type());
                internals.Columns().Add(copy);
                copied.push_back(copy->ColumnName());
                keyCopies.push_back(copy);
            }
            internals.SetPrimaryKey(keyCopies);
            if (DataColumn* rowVersion = base->GetInternals().Columns().Find(IS::KIVBASE_TABLE::ROWVERSION);
                rowVersion != nullptr && rowVersion->ColumnName() == IS::KIVBASE_TABLE::ROWVERSION) {
                rowVersionCopy = std::make_shared<DataColumn>(rowVersion->ColumnName(), rowVersion->Type());
                internals.Columns().Add(rowVersionCopy);
                copied.push_back(rowVersionCopy->ColumnName());
            }
        }

        definition = tables->NewRow();
        definition->SetItem(T::ABSTRACT, Value(IS::FlagText(table.IsAbstract())));
        definition->SetItem(T::BASETABLE, base != nullptr ? Value(base->Name()) : Value::DbNull());
        definition->SetItem(T::TABLENAME, Value(table.Name()));
        definition->SetItem(T::PHYSICALNAME, Value(internals.TableName()));
        tables->Rows().Add(definition);

        // Adoption binds the columns; the column records are written before so each can adopt its row.
        std::vector<std::pair<KivColumn*, std::shared_ptr<DataRow>>> records;
        for (const auto& column : KivColumnsAccess::Items(table.Columns()))
            records.emplace_back(column.get(), WriteColumnRecord(table, *column));
        if (rowVersionCopy) WriteKeyColumnRecord(table, *rowVersionCopy, false);
        for (const auto& key : keyCopies) WriteKeyColumnRecord(table, *key, true);

        m_dataSet->Tables().Add(table.SharedInternals());
        tableAdded = true;
        table.Adopt(this, table.SharedInternals(), definition);
        for (auto& [column, record] : records) KivColumnAccess::Bind(*column, &table, record);
        if (base != nullptr) base->ResetDerivedTables();
    } catch (...) {
        UndoCreateTable(table, definition, copied, tableAdded);
        throw;
    }
    KivSchemaChangedEventArgs args(KivDatabaseAction::TableAdded, &table);
    m_OnSchemaChanged.Raise(*this, args);
}

void KivDatabase::UndoCreateTable(KivTable& table, const std::shared_ptr<DataRow>& definitionRow,
                                  const std::vector<std::string>& copiedColumns, bool tableAdded) {
    try {
        if (tableAdded) m_dataSet->Tables().Remove(table.GetInternals());
    } catch (...) {
        Common::TraceSwallowedException();
    }
    try {
        // An added row leaves its table on deletion; its column records go with it by cascade.
        if (definitionRow && definitionRow->Table() != nullptr) definitionRow->Delete();
    } catch (...) {
        Common::TraceSwallowedException();
    }
    DataTable& internals = table.GetInternals();
    try {
        if (!copiedColumns.empty()) internals.SetPrimaryKey({});
        for (auto it = copiedColumns.rbegin(); it != copiedColumns.rend(); ++it)
            if (internals.Columns().Contains(*it)) internals.Columns().Remove(*it);
    } catch (...) {
        Common::TraceSwallowedException();
    }
    table.m_db = nullptr;
    table.m_row.reset();
    for (const auto& column : KivColumnsAccess::Items(table.Columns())) KivColumnAccess::Bind(*column, &table, nullptr);
}

void KivDatabase::DropTable(KivTable& table, bool synching) {
    if (m_tablecoll.Find(table.Name()) != &table)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, table.Name(), "");
    CheckVersion();
    if (TableHasDerivations(table.Name()))
        throw KivExceptionAccess::Create(KivCompletionStatus::TableHasDerivations, table.Name(), "");
    // A synchronization drops what the other side dropped, roles included, in its own order.
    if (!synching) CheckNoRoleNames(*this, table);
    try {
        for (const auto& row : table.Select()) row->Delete();
        DataTable& internals = table.GetInternals();
        if (m_dataSet->Tables().Find(internals.TableName()) == &internals) m_dataSet->Tables().Remove(internals);
        if (DataRow* definition = table.DefinitionRow()) {
            std::shared_ptr<DataRow> keep = table.m_row;
            const std::string name = table.Name();
            keep->Delete();
            if (synching) {
                if (keep->Table() != nullptr) keep->AcceptChanges();
                for (std::string_view store : {IS::PROPERTIES, IS::TABLEATTRIBUTES, IS::COLUMNATTRIBUTES}) {
                    DataTable* metadata = GetDataTable(store);
                    if (metadata == nullptr) continue;
                    for (const auto& row : metadata->Select({}, DataRowState::Deleted))
                        if (CompareIdentifiers(row->Item(IS::PROPERTIES_TABLE::TABLENAME, Data::DataRowVersion::Original).GetString(), name) == 0)
                            row->AcceptChanges();
                }
            }
            (void)definition;
        }
        if (KivTable* base = table.BaseTable()) base->ResetDerivedTables();
        for (const std::string& index : IndexNames(table.Name())) DropIndex(index, synching);
        if (m_basetable == &table) m_basetable = nullptr;
    } catch (const std::exception&) {
        KivExceptionParameters parameters;
        parameters.Add(KivException::PARAM_TABLENAME, table.Name());
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToDropTable, std::current_exception(), parameters);
    }
    KivSchemaChangedEventArgs args(KivDatabaseAction::TableDropped, &table);
    m_OnSchemaChanged.Raise(*this, args);
}

// ---- Indexes ---------------------------------------------------------------------------------------

void KivDatabase::CreateIndex(const KivTableIndex* index) {
    using X = IS::INDEXES_TABLE;
    using XC = IS::INDEXCOLUMNS_TABLE;
    if (index == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::Failed);
    DefinitionNames::Check(index->Name(), DefinitionNames::Kind::Index);
    KivTable* table = m_tablecoll.Find(index->TableName());
    if (table == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, index->TableName(), "");
    if (index->Columns().empty())
        throw KivExceptionAccess::Create(KivCompletionStatus::NoIndexColumns, index->TableName(), "");
    if (IndexExists(index->Name()))
        throw KivExceptionAccess::Create(KivCompletionStatus::IndexAlreadyExists, index->TableName(), "");
    for (const std::string& column : index->Columns())
        if (!table->Columns().Contains(column))
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, index->TableName(), column);
    DataTable* indexes = GetDataTable(IS::INDEXES);
    DataTable* indexColumns = GetDataTable(IS::INDEXCOLUMNS);
    auto row = indexes->NewRow();
    row->SetItem(X::IDXNAME, Value(index->Name()));
    row->SetItem(X::TABLENAME, Value(table->Name()));
    row->SetItem(X::ISUNIQUE, Value(IS::FlagText(false)));
    indexes->Rows().Add(row);
    try {
        for (const std::string& column : index->Columns()) {
            auto columnRow = indexColumns->NewRow();
            columnRow->SetItem(XC::IDXNAME, Value(index->Name()));
            columnRow->SetItem(XC::COLUMNNAME, Value(column));
            indexColumns->Rows().Add(columnRow);
        }
    } catch (...) {
        row->Delete();  // the column rows already added go with it by cascade
        throw;
    }
}

// The deletion stays pending in the data set until the metadata changes are accepted.
void KivDatabase::DropIndex(std::string_view name) { DropIndex(name, false); }

void KivDatabase::DropIndex(std::string_view name, bool synching) {
    DataTable* indexes = GetDataTable(IS::INDEXES);
    auto row = indexes != nullptr ? indexes->Rows().Find(name) : nullptr;
    if (!row) throw KivExceptionAccess::Create(KivCompletionStatus::IndexDoesNotExist, "", "");
    DataTable* indexColumns = GetDataTable(IS::INDEXCOLUMNS);
    for (const auto& columnRow : row->GetChildRows("IndexColumns")) {
        columnRow->Delete();
        if (synching && columnRow->Table() != nullptr) columnRow->AcceptChanges();
    }
    row->Delete();
    if (synching && row->Table() != nullptr) row->AcceptChanges();
    (void)indexColumns;
}

// Without a data set or index table the answer is false rather than an exception.
bool KivDatabase::IndexExists(std::string_view name) const {
    DataTable* indexes = m_dataSet ? m_dataSet->Tables().Find(IS::INDEXES) : nullptr;
    return indexes != nullptr && indexes->Rows().Find(name) != nullptr;
}

// Without a class name the indexes of all classes are listed. The names are copies, so the caller
// may drop indexes while walking the result.
std::vector<std::string> KivDatabase::IndexNames(std::optional<std::string_view> tableName) const {
    std::vector<std::string> names;
    DataTable* indexes = m_dataSet ? m_dataSet->Tables().Find(IS::INDEXES) : nullptr;
    if (indexes == nullptr) return names;
    for (const auto& row : indexes->Rows()) {
        if (row->RowState() == DataRowState::Deleted) continue;
        if (tableName && CompareIdentifiers((*row)[IS::INDEXES_TABLE::TABLENAME].GetString(), *tableName) != 0) continue;
        names.emplace_back((*row)[IS::INDEXES_TABLE::IDXNAME].GetString());
    }
    return names;
}

// Returns a copy put together from the index row and its column rows; changing it does not touch
// the metadata. An unknown name gives an empty optional.
std::optional<KivTableIndex> KivDatabase::GetIndex(std::string_view name) const {
    DataTable* indexes = m_dataSet ? m_dataSet->Tables().Find(IS::INDEXES) : nullptr;
    auto row = indexes != nullptr ? indexes->Rows().Find(name) : nullptr;
    if (!row) return std::nullopt;
    std::vector<std::string> columns;
    for (const auto& columnRow : row->GetChildRows("IndexColumns"))
        columns.emplace_back((*columnRow)[IS::INDEXCOLUMNS_TABLE::COLUMNNAME].GetString());
    return KivTableIndex(std::string((*row)[IS::INDEXES_TABLE::IDXNAME].GetString()),
                         std::string((*row)[IS::INDEXES_TABLE::TABLENAME].GetString()), std::move(columns));
}

// ---- Schema changes ----------------------------------------------------------------------------------

namespace {
// The tables that count as schema when changes are looked for or accepted. The tombstones and row
// relations are left out, so their pending rows are neither reported nor accepted here.
constexpr std::string_view MetadataTables[] = {IS::DATABASE,          IS::TABLES,          IS::PROPERTIES,
                                                IS::TABLEATTRIBUTES,   IS::COLUMNATTRIBUTES, IS::RELATIONSHIPTYPES,
                                                IS::ROLETYPES,         IS::RELATIONSHIPPROPERTIES, IS::INDEXES,
                                                IS::INDEXCOLUMNS};
}

bool KivDatabase::MetadataHasChanges() const {
    if (!m_dataSet) return false;
    for (std::string_view name : MetadataTables) {
        DataTable* table = m_dataSet->Tables().Find(name);
        // The database record is passed over, so a change to it alone does not count as a schema
        // change. AcceptMetadataChanges does include it.
        if (table != nullptr && name != IS::DATABASE && table->HasChanges()) return true;
    }
    return false;
}

void KivDatabase::AcceptMetadataChanges() {
    for (std::string_view name : MetadataTables)
        if (DataTable* table = m_dataSet->Tables().Find(name)) table->AcceptChanges();
    // Properties saved just now are stored columns from here on.
    for (const auto& type : m_rtypecoll) KivRelationshipTypeAccess::DiscardSelectList(*type);
}

}  // namespace Veltrane::Oristal::DataObjects
