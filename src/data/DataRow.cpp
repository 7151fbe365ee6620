/*
 * Keeps the versions of a table row as record numbers, while the values themselves lie in the
 * table's column stores under those numbers. A row has up to three: original, current and
 * proposed. A negative number means that the version is absent, and an original without a current
 * or proposed record marks a deleted row. Reads pick a record through ReadRecord and then ask the
 * column's store; writes pass through WriteItem, which chooses the proposed record, the current
 * record or the table's own write path. Beginning and ending edits, deleting, accepting and
 * rejecting are handed to the table.
 */
#include <kiv/data/DataRow.h>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataRelation.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/DataTable.h>

#include "data/ColumnStore.h"

namespace Veltrane::Oristal::Data {

using Common::ArgumentException;
using Common::ArgumentOutOfRangeException;
using Common::InvalidOperationException;

DataRow::DataRow(Token, DataTable* table, std::int32_t record) noexcept : m_table(table), m_current(record) {}

DataRow::~DataRow() {
    // A row in its table is kept alive by the table, so a row that goes is detached; a detached
    // row made by NewRow still holds records of its table.
    if (m_table != nullptr) m_table->ForgetDetachedRow(*this);
}

void DataRow::ThrowNotInTable() {
    throw RowNotInTableException("This row has been removed from a table and does not have any data.");
}

// Inline, so that the readers below reach it without a call through the symbol table.
inline std::int32_t DataRow::ReadRecord(DataRowVersion version) const {
    RequireTable();
    switch (version) {
        case DataRowVersion::Original:
            if (m_original < 0) throw VersionNotFoundException("There is no Original data to access.");
            return m_original;
        case DataRowVersion::Current:
            // An original without a current record is how a deleted row looks, so the caller gets
            // the deleted-row error; with neither, the version does not exist at all.
            if (m_current < 0) {
                if (m_original >= 0)
                    throw DeletedRowInaccessibleException("Deleted row information cannot be accessed through the row.");
                throw VersionNotFoundException("There is no Current data to access.");
            }
            return m_current;
        case DataRowVersion::Proposed:
            if (m_proposed < 0) throw VersionNotFoundException("There is no Proposed data to access.");
            return m_proposed;
        case DataRowVersion::Default:
            break;
    }
    // Default prefers the pending edit, then the current values. With m_original 4, m_current 7
    // and m_proposed 9 it gives 9, and 7 once the edit is cancelled. A deleted row throws here,
    // although its values can still be read by asking for Original.
    if (m_proposed >= 0) return m_proposed;
    if (m_current >= 0) return m_current;
    if (m_original >= 0)
        throw DeletedRowInaccessibleException("Deleted row information cannot be accessed through the row.");
    throw RowNotInTableException("This row has been removed from a table and does not have any data.");
}

// Tells without throwing whether ReadRecord would find a record, so the two must stay in step. For
// a deleted row Default is false even though Original is true.
bool DataRow::HasVersion(DataRowVersion version) const noexcept {
    if (m_table == nullptr) return false;
    switch (version) {
        case DataRowVersion::Original: return m_original >= 0;
        case DataRowVersion::Current: return m_current >= 0;
        case DataRowVersion::Proposed: return m_proposed >= 0;
        case DataRowVersion::Default: return m_proposed >= 0 || m_current >= 0;
    }
    return false;
}

Value DataRow::Item(std::size_t ordinal, DataRowVersion version) const {
    const DataTable& table = RequireTable();
    // The column is checked before the version, so a bad ordinal is reported as such even on a
    // deleted row.
    if (ordinal >= table.Columns().Count())
        throw ArgumentOutOfRangeException("ordinal", "Cannot find column " + std::to_string(ordinal) + ".");
    return table.m_stores[ordinal]->Get(ReadRecord(version));
}

Value DataRow::Item(std::string_view columnName, DataRowVersion version) const {
    const DataTable& table = RequireTable();
    const int ordinal = table.Columns().IndexOf(columnName);
    if (ordinal < 0)
        throw ArgumentException("Column '" + std::string(columnName) + "' does not belong to table " +
                                    table.TableName() + ".",
                                "columnName");
    return table.m_stores[static_cast<std::size_t>(ordinal)]->Get(ReadRecord(version));
}

Value DataRow::Item(const DataColumn& column, DataRowVersion version) const {
    const DataTable& table = RequireTable();
    // A column of another table has an ordinal that would quietly pick an unrelated store here, so
    // its owner is compared first.
    if (column.Table() != &table)
        throw ArgumentException("Column '" + column.ColumnName() + "' does not belong to table " + table.TableName() +
                                    ".",
                                "column");
    return table.m_stores[static_cast<std::size_t>(column.Ordinal())]->Get(ReadRecord(version));
}

void DataRow::ReadItems(std::span<const std::size_t> ordinals, DataRowVersion version, std::span<Value> values) const {
    const DataTable& table = m_table != nullptr ? *m_table : RequireTable();
    const std::size_t count = table.Columns().Count();
    // The ordinals are checked before the first value is written, so a bad one leaves the caller's
    // span untouched.
    for (const std::size_t ordinal : ordinals)
        if (ordinal >= count)
            throw ArgumentOutOfRangeException("ordinal", "Cannot find column " + std::to_string(ordinal) + ".");
    // The current version of a row that has one, the usual case, without the general lookup.
    const std::int32_t record = version == DataRowVersion::Current && m_current >= 0 ? m_current : ReadRecord(version);
    // Straight from the column stores: this runs once per row a table adapter sends.
    const auto& stores = table.m_stores;
    // Results follow the order of the ordinals, not of the columns: {2, 0} puts column 2 in
    // values[0] and column 0 in values[1]. The caller must supply at least as many values as
    // ordinals.
    for (std::size_t i = 0; i < ordinals.size(); ++i) values[i] = stores[ordinals[i]]->Get(record);
}

// Inline, so that the public overloads reach it without a call through the symbol table.
inline void DataRow::WriteItem(DataTable& table, const DataColumn& column, std::size_t ordinal, const Value& value) {
    if (m_current < 0 && m_proposed < 0) {
        if (m_original >= 0) throw DeletedRowInaccessibleException("Cannot set a value of a deleted row.");
        throw RowNotInTableException("This row has been removed from a table and does not have any data.");
    }
    // Coercion comes before the stores are touched, so a value that cannot be converted leaves the
    // row as it was.
    const DataTable::Change change{ordinal, table.Coerce(column, value)};
    // A read-only column can still be filled while the row has no original record, as in a row
    // that is new.
    if (column.ReadOnly() && m_original >= 0)
        throw ReadOnlyException("Column '" + column.ColumnName() + "' is read only.");
    // During an edit the value goes to the proposed record alone, so the current values stay as
    // they were for CancelEdit to fall back on.
    if (m_proposed >= 0) {
        table.m_stores[ordinal]->Set(m_proposed, change.NewValue);
        return;
    }
    // A row outside the table's list is written in place, whereas a listed one goes through
    // WriteCurrent, so that the table takes part in the change.
    if (m_position < 0) {
        table.m_stores[ordinal]->Set(m_current, change.NewValue);
        return;
    }
    table.WriteCurrent(*this, std::span<const DataTable::Change>(&change, 1));
}

void DataRow::SetItem(std::size_t ordinal, const Value& value) {
    DataTable& table = RequireTable();
    WriteItem(table, table.Columns()[ordinal], ordinal, value);
}

void DataRow::SetItem(std::string_view columnName, const Value& value) {
    DataTable& table = RequireTable();
    const int ordinal = table.Columns().IndexOf(columnName);
    if (ordinal < 0)
        throw ArgumentException("Column '" + std::string(columnName) + "' does not belong to table " +
                                    table.TableName() + ".",
                                "columnName");
    const auto at = static_cast<std::size_t>(ordinal);
    WriteItem(table, table.Columns()[at], at, value);
}

void DataRow::SetItem(const DataColumn& column, const Value& value) {
    DataTable& table = RequireTable();
    if (column.Table() != &table)
        throw ArgumentException("Column '" + column.ColumnName() + "' does not belong to table " + table.TableName() +
                                    ".",
                                "column");
    WriteItem(table, column, static_cast<std::size_t>(column.Ordinal()), value);
}

void DataRow::BeginEdit() { RequireTable().BeginEditRow(*this); }

// Without an open edit there is nothing to commit and the call is ignored, unlike BeginEdit, which
// throws when the row has no table.
void DataRow::EndEdit() {
    if (m_table == nullptr || m_proposed < 0) return;
    m_table->EndEditRow(*this);
}

void DataRow::CancelEdit() noexcept {
    if (m_table == nullptr || m_proposed < 0) return;
    // Edited values were written to this record alone, so giving it back undoes the edit. The
    // number is then cleared, so that the freed record is neither read nor freed again.
    m_table->FreeRecord(m_proposed);
    m_proposed = -1;
}

void DataRow::Delete() { RequireTable().DeleteRow(*this); }

// Ignored by a row without a table, where Delete and BeginEdit throw.
void DataRow::AcceptChanges() {
    if (m_table != nullptr) m_table->AcceptRow(*this);
}

void DataRow::RejectChanges() {
    if (m_table != nullptr) m_table->RejectRow(*this);
}

void DataRow::SetModified() {
    DataTable& table = RequireTable();
    if (RowState() != DataRowState::Unchanged)
        throw InvalidOperationException("SetAdded and SetModified can only be called on DataRows with Unchanged DataRowState.");
    table.StartModified(*this);
}

void DataRow::SetAdded() {
    DataTable& table = RequireTable();
    if (RowState() != DataRowState::Unchanged)
        throw InvalidOperationException("SetAdded and SetModified can only be called on DataRows with Unchanged DataRowState.");
    // The table is told while the row still has both versions. Dropping the original number
    // afterwards leaves a current record alone, which is what an added row has. An unchanged row
    // can use one record for both versions, so the record is not freed here.
    table.MarkChanged(*this);
    m_original = -1;
}

std::vector<Value> DataRow::ItemArray() const {
    const DataTable& table = RequireTable();
    // The record is chosen once, so the whole array comes from one version: the proposed values
    // during an edit, otherwise the current ones.
    const std::int32_t record = ReadRecord(DataRowVersion::Default);
    std::vector<Value> values;
    values.reserve(table.Columns().Count());
    for (std::size_t i = 0; i < table.Columns().Count(); ++i) values.push_back(table.ReadCell(i, record));
    return values;
}

// Sets the leading columns from the array: a shorter one leaves the remaining columns alone, and a
// missing value skips its column. For three columns, {5, missing} sets column 0 and nothing else.
void DataRow::SetItemArray(std::span<const Value> values) {
    DataTable& table = RequireTable();
    if (values.size() > table.Columns().Count())
        throw ArgumentException("Input array is longer than the number of columns in this table.", "values");
    const bool wasEditing = IsEditing();
    const bool attached = m_position >= 0;
    // A listed row that is not being edited gets an edit of its own, so the values take effect
    // together at EndEdit. An edit opened by the caller is left open for the caller to finish.
    if (attached && !wasEditing) BeginEdit();
    try {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!values[i].IsMissing()) SetItem(i, values[i]);
        if (attached && !wasEditing) EndEdit();
    } catch (...) {
        // Drops the edit opened above, so a value refused part-way leaves the current values
        // unchanged. If the edit is already gone, CancelEdit does nothing.
        if (attached && !wasEditing) CancelEdit();
        throw;
    }
}

std::vector<std::shared_ptr<DataRow>> DataRow::GetChildRows(const DataRelation& relation) const {
    return relation.GetChildRows(*this);
}

std::vector<std::shared_ptr<DataRow>> DataRow::GetChildRows(std::string_view relationName) const {
    const DataTable& table = RequireTable();
    // Relations are looked up by name in the data set, so a table outside a set has none to offer.
    if (table.DataSet() == nullptr) throw ArgumentException("The relation '" + std::string(relationName) + "' is not known.");
    return GetChildRows(table.DataSet()->Relations()[relationName]);
}

std::shared_ptr<DataRow> DataRow::GetParentRow(const DataRelation& relation) const {
    return relation.GetParentRow(*this);
}

std::shared_ptr<DataRow> DataRow::GetParentRow(std::string_view relationName) const {
    const DataTable& table = RequireTable();
    if (table.DataSet() == nullptr) throw ArgumentException("The relation '" + std::string(relationName) + "' is not known.");
    return GetParentRow(table.DataSet()->Relations()[relationName]);
}

}  // namespace Veltrane::Oristal::Data
