/*
 * Presents the records that a cursor reads from one engine as rows of a class that can be read but
 * not changed. The constructor prepares the filter, opens the cursor and looks up the positions of
 * the five system columns once; Read() then steps the cursor. Lookups by name go through ByName,
 * which can fall back to computed values, while the system properties use the stored positions
 * through At. Both paths pass through Values(), which refuses access while the cursor has no
 * record.
 */
#include "storage/KivPersistentCacheReader.h"

#include <utility>

#include <kiv/common/KivErrors.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivSelectFilter.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "schema/KivSelectFilterAccess.h"
#include "schema/KivTableAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::Value;
using IS = KivInformationSchema;

namespace {

// The message names the operation, as in "KivPersistentCacheReader::Delete"; the three SetItem
// overloads share one name. The cursor is not consulted, so a modifying call fails the same way
// with or without a current row.
[[noreturn]] void ReadOnly(const char* operation) {
    throw Common::NotImplementedException(std::string("KivPersistentCacheReader::") + operation);
}

// The pointer returned carries no ownership. The constructor passes m_filter, which is declared
// before the cursor and is therefore destroyed after it.
const Expression::KivQryNode* PreparedCondition(const std::shared_ptr<KivSelectFilter>& filter) {
    if (!filter) return nullptr;
    filter->Prepare();
    return filter->Expression();
}

// The filter's prepared command for reading the class without ids on this engine, its parameters
// given their current values; null when it carries none for the engine.
DbEngine::KivDbSelectCommand* FilterCommand(const std::shared_ptr<KivSelectFilter>& filter,
                                            const DbEngine::KivDbEngine& engine, const KivRowIdArray* rowIds) {
    // Only the pointer is tested: an empty list of ids is still a list and rules the command out
    // too.
    if (!filter || rowIds != nullptr) return nullptr;
    filter->Prepare();
    DbEngine::KivDbSelectCommand* command = filter->CommandToExecute();
    // Engines are compared by address. The test comes before SetParameterValues, so a command that
    // will not run here keeps its parameters as they were.
    if (command == nullptr || KivSelectFilterAccess::CommandToExecuteEngine(*filter) != &engine) return nullptr;
    filter->SetParameterValues();
    return command;
}

}  // namespace

// The initialisers use m_table and m_filter because the parameters have been moved from by then;
// this relies on both being declared before m_cursor, and the positions after it. The table must
// not be null, as it is dereferenced here. PreparedCondition and FilterCommand may be evaluated in
// either order, so each prepares the filter itself.
KivPersistentCacheReader::KivPersistentCacheReader(DbEngine::KivDbEngine& engine, std::shared_ptr<KivTable> table,
                                                   std::shared_ptr<KivSelectFilter> filter, const KivRowIdArray* rowIds)
    : m_table(std::move(table)),
      m_filter(std::move(filter)),
      m_cursor(engine, KivTableAccess::PhysicalName(*m_table), true, std::string(IS::KIVBASE_TABLE::KIVID),
               KivTableAccess::SelectListColumns(*m_table), PreparedCondition(m_filter), rowIds,
               FilterCommand(m_filter, engine, rowIds)),
      m_idPos(m_cursor.Position(IS::KIVBASE_TABLE::KIVID)),
      m_classNamePos(m_cursor.Position(IS::KIVBASE_TABLE::CLASSNAME)),
      m_revisionPos(m_cursor.Position(IS::KIVBASE_TABLE::REVISION)),
      m_guidPos(m_cursor.Position(IS::KIVBASE_TABLE::KIVGUID)),
      m_timestampPos(m_cursor.Position(IS::KIVBASE_TABLE::TIMESTAMP)) {}

KivPersistentCacheReader::~KivPersistentCacheReader() = default;

bool KivPersistentCacheReader::Read() { return m_cursor.Read(); }

void KivPersistentCacheReader::Close() noexcept { m_cursor.Close(); }

const std::vector<Value>& KivPersistentCacheReader::Values() const {
    if (!m_cursor.HasRecord()) throw Common::InvalidOperationException("The reader is not on a row.");
    return m_cursor.Values();
}

// Values() runs before the position is looked at, so even a missing column (-1) fails without a
// current row instead of giving null.
Value KivPersistentCacheReader::At(std::int32_t position) const {
    const std::vector<Value>& values = Values();
    return position >= 0 ? values[static_cast<std::size_t>(position)] : Value::DbNull();
}

Value KivPersistentCacheReader::GetValue(std::int32_t ordinal) const {
    // At would turn a negative ordinal into null and does not check the upper end, so both bounds
    // are tested here: with 5 fields, 0 to 4 pass, while -1 and 5 throw.
    if (ordinal < 0 || ordinal >= FieldCount())
        throw Common::ArgumentOutOfRangeException("ordinal", "The ordinal is outside the record.");
    return At(ordinal);
}

Value KivPersistentCacheReader::ByName(std::string_view columnName, const KivColumn* column) {
    const std::int32_t position = m_cursor.Position(columnName);
    if (position >= 0) return At(position);
    // Called for its check alone: without a current row, a name outside the select list must fail
    // just as a listed one does in At.
    Values();
    if (column == nullptr) column = m_table->FindColumnOrNull(columnName);
    if (column == nullptr) return Value::DbNull();
    if (column->IsExpression()) return GetExpressionColumnValue(const_cast<KivColumn&>(*column));
    if (column->IsExtensionColumn()) return GetExtensionColumnValue(column->Name());
    return Value::DbNull();
}

Value KivPersistentCacheReader::Item(std::string_view columnName) { return ByName(columnName, nullptr); }
Value KivPersistentCacheReader::Item(const KivColumn& column) { return ByName(column.Name(), &column); }
// The ordinal is looked up among the table's columns, not in the select list as in GetValue, so
// the same number can mean different columns in the two methods.
Value KivPersistentCacheReader::Item(std::int32_t ordinal) {
    const KivColumn& column = m_table->FindColumn(ordinal);
    return ByName(column.Name(), &column);
}
// The null tests fetch the whole value, so asking about an expression column outside the select
// list evaluates it.
bool KivPersistentCacheReader::IsNull(std::string_view columnName) { return Item(columnName).IsNull(); }
bool KivPersistentCacheReader::IsNull(std::int32_t ordinal) { return Item(ordinal).IsNull(); }
bool KivPersistentCacheReader::IsNull(const KivColumn& column) { return Item(column).IsNull(); }

std::int32_t KivPersistentCacheReader::RowId() const {
    const Value id = At(m_idPos);
    return id.IsInteger() ? static_cast<std::int32_t>(id.GetInteger()) : -1;
}

std::string KivPersistentCacheReader::ClassName() {
    const Value name = At(m_classNamePos);
    return name.IsString() ? std::string(name.GetString()) : std::string();
}

std::int16_t KivPersistentCacheReader::RevisionNumber() {
    const Value revision = At(m_revisionPos);
    return revision.IsInteger() ? static_cast<std::int16_t>(revision.GetInteger()) : std::int16_t{-1};
}

// The optional returned is always filled: a null or a value of another kind gives the empty GUID,
// not an empty optional.
std::optional<Data::Guid> KivPersistentCacheReader::RowGuid() {
    const Value guid = At(m_guidPos);
    return guid.Kind() == Data::ValueKind::Guid ? guid.GetGuid() : Data::Guid();
}

std::int64_t KivPersistentCacheReader::Timestamp() {
    const Value ticks = At(m_timestampPos);
    return ticks.IsInteger() ? ticks.GetInteger() : 0;
}

void KivPersistentCacheReader::SetItem(std::string_view, const Value&) { ReadOnly("SetItem"); }
void KivPersistentCacheReader::SetItem(std::int32_t, const Value&) { ReadOnly("SetItem"); }
void KivPersistentCacheReader::SetItem(const KivColumn&, const Value&) { ReadOnly("SetItem"); }
void KivPersistentCacheReader::BeginEdit() { ReadOnly("BeginEdit"); }
void KivPersistentCacheReader::CancelEdit() { ReadOnly("CancelEdit"); }
void KivPersistentCacheReader::Delete() { ReadOnly("Delete"); }
void KivPersistentCacheReader::EndEdit() { ReadOnly("EndEdit"); }
void KivPersistentCacheReader::SetModified() { ReadOnly("SetModified"); }
void KivPersistentCacheReader::SetRevisionNumber(std::int16_t) { ReadOnly("SetRevisionNumber"); }
void KivPersistentCacheReader::SetRowGuid(const std::optional<Data::Guid>&) { ReadOnly("SetRowGuid"); }
void KivPersistentCacheReader::SetTimestamp(std::int64_t) { ReadOnly("SetTimestamp"); }
void KivPersistentCacheReader::SetRowStatus(std::int16_t) { ReadOnly("SetRowStatus"); }
void KivPersistentCacheReader::SetPropertyValue(std::string_view, const Value&) { ReadOnly("SetPropertyValue"); }
void KivPersistentCacheReader::AcceptChanges() { ReadOnly("AcceptChanges"); }
void KivPersistentCacheReader::RejectChanges() { ReadOnly("RejectChanges"); }

}  // namespace Veltrane::Oristal::DataObjects
