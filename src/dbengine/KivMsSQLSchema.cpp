// The schema side of the SQL Server engine: tables, views, columns, indexes, existence tests and
// the type mapping.
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivText.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/Constraints.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/Utf8.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>

#include "dbengine/KivMsSQLCounter.h"
#include "dbengine/KivMsSQLDbEngine.h"
#include "foundation/KivExceptionAccess.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

using Data::DataColumn;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using Data::Client::DbType;

namespace {

constexpr std::int32_t kMaxBoundedText = 4000;

// Counts characters by decoding them, so the cut does not fall inside a multi-byte sequence: three
// characters of "Größe" are "Grö", which is four bytes. A shorter text comes back whole.
std::string FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) Data::Utf8::Decode(text, pos);
    return std::string(text.substr(0, pos));
}

// Tells a lost connection from a statement that merely failed. The methods here that swallow
// failures rethrow on it, because going on without a connection is pointless.
bool IsDisconnected(const KivException& failure) noexcept {
    return failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected;
}

}  // namespace

// ---- types ----

std::string KivMsSQLDbEngine::TypeToSQLString(const DataColumn& column) const {
    switch (column.Kind()) {
        case ValueKind::Boolean: return "bit";
        case ValueKind::Char: return "smallint";
        case ValueKind::Byte: return "tinyint";
        case ValueKind::Int16:
        case ValueKind::UInt16: return "smallint";
        case ValueKind::Int32:
        case ValueKind::UInt32: return "integer";
        case ValueKind::Int64: return "bigint";
        case ValueKind::Single: return "float";
        case ValueKind::Double:
        case ValueKind::Decimal: return "double precision";
        case ValueKind::String: {
            const int length = column.MaxLength();
            // A length of 50 gives NVarChar (50) and 5000 gives NVarChar(max). A length below 1
            // counts as unspecified and gives NVarChar (4000).
            if (length > kMaxBoundedText) return "NVarChar(max)";
            return "NVarChar (" + std::to_string(length >= 1 ? length : kMaxBoundedText) + ")";
        }
        case ValueKind::RowVersion: return "rowversion";
        case ValueKind::Guid: return "uniqueidentifier";
        default: break;
    }
    // The message needs the table and column names; a column that belongs to no table passes an
    // empty table name.
    throw KivExceptionAccess::Create(KivCompletionStatus::UnsupportedDataType,
                                     column.Table() ? column.Table()->TableName() : "", column.ColumnName());
}

// Has to stay in step with TypeToSQLString, which declares the column that a parameter of this
// type is written to: Char is smallint there and Int16 here, Decimal is double precision there and
// Double here.
DbType KivMsSQLDbEngine::TypeToSqlDbType(ValueKind kind) {
    switch (kind) {
        case ValueKind::Boolean: return DbType::Boolean;
        case ValueKind::Char:
        case ValueKind::Int16:
        case ValueKind::UInt16: return DbType::Int16;
        case ValueKind::Byte: return DbType::Byte;
        case ValueKind::Int32:
        case ValueKind::UInt32: return DbType::Int32;
        case ValueKind::Int64: return DbType::Int64;
        case ValueKind::Single: return DbType::Single;
        case ValueKind::Double:
        case ValueKind::Decimal: return DbType::Double;
        case ValueKind::String: return DbType::String;
        case ValueKind::RowVersion: return DbType::Binary;
        case ValueKind::Guid: return DbType::Guid;
        default: break;
    }
    throw KivExceptionAccess::Create(KivCompletionStatus::UnsupportedDataType);
}

// ---- existence ----

bool KivMsSQLDbEngine::TableObjectExists(std::string_view name, std::string_view kind) {
    // object_id yields NULL when there is no object of that name and kind. It parses its argument
    // as an SQL name, which is why the name is prefixed and quoted although it travels as a
    // parameter.
    return !ExecuteScalar("select object_id(@KivObjectName,@KivObjectKind)",
                          {{"@KivObjectName", Value(SchemaPrefix() + ToIdentifier(name))}, {"@KivObjectKind", Value(kind)}})
                .IsNull();
}

// U stands for a user table and V for a view, so a view counts as a table here.
// CreateViewDefinitionInternal and DropTable depend on that when they test for a view.
bool KivMsSQLDbEngine::TableExists(std::string_view name) {
    return TableObjectExists(name, "U") || TableObjectExists(name, "V");
}

bool KivMsSQLDbEngine::ColumnExists(std::string_view tableName, std::string_view columnName) {
    // The column name is compared as plain text and so stays unquoted, while the table name goes
    // through object_id and needs quoting. For a missing table object_id is NULL, the comparison
    // matches no row and the answer is false.
    return !ExecuteScalar("select object_id from sys.columns where Name=@KivColumnName and object_id = "
                          "object_id (@KivObjectName)",
                          {{"@KivColumnName", Value(columnName)},
                           {"@KivObjectName", Value(SchemaPrefix() + ToIdentifier(tableName))}})
                .IsNull();
}

// SQL Server keeps index names unique per table, not per database, so the test needs both names.
bool KivMsSQLDbEngine::IndexExists(std::string_view indexName, std::string_view tableName) {
    return !ExecuteScalar("SELECT 1 FROM sys.indexes WHERE name=@KivIndexName and object_id=OBJECT_ID (@KivObjectName)",
                          {{"@KivIndexName", Value(indexName)},
                           {"@KivObjectName", Value(SchemaPrefix() + ToIdentifier(tableName))}})
                .IsNull();
}

// Tries the name itself and then numbered variants: with Orders and Orders1 taken, the result is
// Orders2. PhysicalNameLength limits the base and not the suffix, and an existing view makes a
// name taken too.
std::string KivMsSQLDbEngine::MakePhysicalTableName(std::string_view name) {
    const std::string base = FirstCharacters(name, PhysicalNameLength);
    std::string candidate = base;
    for (std::int64_t suffix = 1; TableExists(candidate); ++suffix) candidate = base + std::to_string(suffix);
    return candidate;
}

// Works like MakePhysicalTableName, but a name is taken only if this same table has an index
// called so.
std::string KivMsSQLDbEngine::MakePhysicalIndexName(std::string_view name, std::string_view tableName) {
    const std::string base = FirstCharacters(name, PhysicalNameLength);
    std::string candidate = base;
    for (std::int64_t suffix = 1; IndexExists(candidate, tableName); ++suffix) candidate = base + std::to_string(suffix);
    return candidate;
}

// ---- statements ----

void KivMsSQLDbEngine::AlterTableSQL(std::string_view tableName, std::string text) {
    // An empty table name skips the test and runs the statement regardless; a named table or view
    // that does not exist turns the call into a silent no-op.
    if (!tableName.empty() && !TableExists(tableName)) return;
    ExecuteStatement(std::move(text));
    // These follow the statement, so an exception from it leaves the cached adapter and readers
    // alone.
    InvalidateTableAdapter(tableName);
    InvalidateRowReaders();
}

// Creates the table, then its counters, then its unique indexes, and returns the column names in
// table order for the view definition that CreateTable may build next.
std::vector<std::string> KivMsSQLDbEngine::CreateTableInternal(DataTable& table) {
    // Types are checked before anything runs.
    std::vector<std::string> definitions;
    std::vector<std::string> physical;
    for (const auto& column : table.Columns()) {
        definitions.push_back(ToIdentifier(column->ColumnName()) + " " + TypeToSQLString(*column));
        physical.push_back(column->ColumnName());
    }
    // The free name is written back into the caller's table, so the steps below and the view made
    // afterwards all refer to the physical table.
    table.SetTableName(MakePhysicalTableName(table.TableName()));
    std::string text = "Create table " + MakeQualifiedTableName(table.TableName()) + " (" + Common::Join(definitions, ",");
    // For key columns A and B this appends ",Primary key ([A],[B])"; a table without a key gets no
    // such clause.
    const auto primaryKey = table.PrimaryKey();
    if (!primaryKey.empty()) {
        std::vector<std::string> keys;
        for (const auto& column : primaryKey) keys.push_back(ToIdentifier(column->ColumnName()));
        text += ",Primary key (" + Common::Join(keys, ",") + ")";
    }
    text += ")";
    ExecuteStatement(std::move(text));
    InvalidateTableAdapter(table.TableName());
    InvalidateRowReaders();

    // Counters are made by a separate call that takes the table's name, so the table has to exist
    // first.
    for (const auto& column : table.Columns())
        if (KivHelpers::GetBoolXProperty(*column, KivCounter::XPROP_ISCOUNTER, false))
            KivMsSQLCounter::Create(*this, table.TableName(), column->ColumnName());

    for (const auto& constraint : table.Constraints()) {
        const auto* unique = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
        // The primary key is already part of the create statement, and constraints of other kinds
        // have no index to make.
        if (unique == nullptr || unique->IsPrimaryKey()) continue;
        std::vector<std::string> columns;
        for (const auto& column : unique->Columns()) columns.push_back(ToIdentifier(column->ColumnName()));
        try {
            ExecuteStatement("create unique index " +
                             ToIdentifier(MakePhysicalIndexName(unique->ConstraintName(), table.TableName())) + " on " +
                             MakeQualifiedTableName(table.TableName()) + " (" + Common::Join(columns, ",") + ")");
        } catch (const KivException& failure) {
            // Without a connection the remaining indexes would fail as well, so this failure ends
            // the loop; after others the loop goes on to the next constraint.
            if (IsDisconnected(failure)) throw;
            Common::TraceSwallowedException();
        } catch (...) {
            // A unique index the server cannot make leaves the table without it.
            Common::TraceSwallowedException();
        }
    }
    return physical;
}

void KivMsSQLDbEngine::CreateTable(DataTable& table) {
    CheckEngine();
    CreateTableInternal(table);
}

void KivMsSQLDbEngine::CreateTable(DataTable& table, const DataTable* baseTable) {
    CheckEngine();
    const std::vector<std::string> physical = CreateTableInternal(table);
    // The table already exists at this point, and a failure of the view does not drop it. The
    // exception passes through HandleException and then reaches the caller.
    try {
        CreateViewDefinitionInternal(table, baseTable, &physical);
    } catch (...) {
        HandleException(std::current_exception());
        throw;
    }
}

void KivMsSQLDbEngine::CreateViewDefinition(const DataTable& table, const DataTable* baseTable) {
    CheckEngine();
    // No table was created in this call, so there is no list of physical columns to hand over.
    CreateViewDefinitionInternal(table, baseTable, nullptr);
}

void KivMsSQLDbEngine::CreateViewDefinitionInternal(const DataTable& table, const DataTable* baseTable,
                                                    const std::vector<std::string>* physicalColumns) {
    std::string text = ViewDefinitionText(table, baseTable, physicalColumns);
    // Three cases end quietly without a view: there is no definition text, the table does not
    // exist, or a base table is given whose own view does not exist.
    if (text.empty()) return;
    if (!TableExists(table.TableName())) return;
    if (baseTable != nullptr && !TableExists(MakeViewName(baseTable->TableName()))) return;
    // The tests above have been made, so the empty name keeps AlterTableSQL from testing again.
    AlterTableSQL({}, std::move(text));
}

void KivMsSQLDbEngine::DropViewDefinition(const DataTable& table, const DataTable*) {
    CheckEngine();
    try {
        AlterTableSQL({}, "drop view " + MakeQualifiedTableName(MakeViewName(table.TableName())));
    } catch (const KivException& failure) {
        // A lost connection is the one failure of the drop that reaches the caller.
        if (IsDisconnected(failure)) throw;
        Common::TraceSwallowedException();
    } catch (...) {
        // A view that does not exist is no failure here.
        Common::TraceSwallowedException();
    }
}

void KivMsSQLDbEngine::DropTable(std::string_view tableName) {
    CheckEngine();
    // When the table is missing the call ends here, and its view is not looked at.
    if (!TableExists(tableName)) return;
    AlterTableSQL(tableName, "Drop table " + MakeQualifiedTableName(tableName));
    const std::string view = MakeViewName(tableName);
    // Passing the view's name lets AlterTableSQL skip the drop for a table that never had a view.
    AlterTableSQL(view, "drop view " + MakeQualifiedTableName(view));
}

// The overload taking a column name drops that column, while the one taking a DataColumn adds it.
void KivMsSQLDbEngine::AlterTable(std::string_view tableName, std::string_view columnName) {
    CheckEngine();
    AlterTableSQL(tableName, "Alter table " + MakeQualifiedTableName(tableName) + " drop column " + ToIdentifier(columnName));
}

void KivMsSQLDbEngine::AlterTable(std::string_view tableName, const DataColumn& column) {
    CheckEngine();
    // The type is worked out before AlterTableSQL tests for the table, so an unsupported type
    // throws even if the table does not exist.
    AlterTableSQL(tableName, "Alter table " + MakeQualifiedTableName(tableName) + " add " +
                                 ToIdentifier(column.ColumnName()) + " " + TypeToSQLString(column));
}

void KivMsSQLDbEngine::CreateIndex(std::string_view indexName, std::string_view tableName,
                                   const std::vector<std::string>& columns) {
    CheckEngine();
    std::vector<std::string> quoted;
    for (const auto& column : columns) quoted.push_back(ToIdentifier(column));
    try {
        // With the empty name a missing table is not noticed beforehand: the server refuses the
        // statement and the handlers below swallow that.
        AlterTableSQL({}, "create index " + ToIdentifier(indexName) + " on " + MakeQualifiedTableName(tableName) + " (" +
                              Common::Join(quoted, ",") + ")");
    } catch (const KivException& failure) {
        if (IsDisconnected(failure)) throw;
        Common::TraceSwallowedException();
    } catch (...) {
        // As on every engine, an index that cannot be made is left out.
        Common::TraceSwallowedException();
    }
}

void KivMsSQLDbEngine::DropIndex(std::string_view tableName, std::string_view indexName) {
    CheckEngine();
    // In contrast to CreateIndex, a failure is not swallowed here, so dropping an index that does
    // not exist reaches the caller as an exception.
    AlterTableSQL({}, "drop index " + MakeQualifiedTableName(tableName) + "." + ToIdentifier(indexName));
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
