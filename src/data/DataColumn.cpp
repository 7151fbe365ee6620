/*
 * Describes a table's columns and keeps the ordered list of them, together with a small list of
 * named properties. A column stands alone until DataColumnCollection::Add gives it a table and an
 * ordinal; from then on its setters check the new setting against the other columns or the stored
 * rows before taking it over. The ordinal is also the position of the column's store in the
 * table's m_stores, so the list and the stores must grow, shrink and be renumbered together.
 * Columns used by an index can be neither removed nor given another type.
 */
#include <kiv/data/DataColumn.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/Utf8.h>

#include "data/ColumnStore.h"
#include "data/TextCompare.h"

namespace Veltrane::Oristal::Data {

using Common::ArgumentException;
using Common::ArgumentNullException;
using Common::ArgumentOutOfRangeException;

// ---- PropertyCollection ------------------------------------------------------------------------

const Value* PropertyCollection::Find(std::string_view name) const noexcept {
    // Names are compared exactly, case included. The pointer leads into the list, so it is good
    // only until the entries change.
    for (const Entry& entry : m_entries)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

Value PropertyCollection::Get(std::string_view name) const {
    const Value* value = Find(name);
    return value != nullptr ? *value : Value();
}

// An existing name keeps its place and gets the new value; a new name goes to the end.
void PropertyCollection::Set(std::string_view name, Value value) {
    for (Entry& entry : m_entries) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(std::string(name), std::move(value));
}

bool PropertyCollection::Remove(std::string_view name) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == name; });
    if (it == m_entries.end()) return false;
    m_entries.erase(it);
    return true;
}

// ---- DataColumn --------------------------------------------------------------------------------

DataColumn::DataColumn(std::string columnName, const DataType& type) : m_name(std::move(columnName)), m_type(&type) {
    // Missing and DbNull describe the lack of a value, and a store needs a kind of value to hold.
    // The type is kept by pointer, so it must outlive the column.
    if (type.Kind() == ValueKind::Missing || type.Kind() == ValueKind::DbNull)
        throw ArgumentException("A column cannot have the type " + std::string(type.FullName()) + ".", "type");
}

DataColumn::DataColumn(std::string columnName, ValueKind kind) : DataColumn(std::move(columnName), DataType::Of(kind)) {}

// Copies the description of the column but not its table or ordinal, so the copy can be added to
// another table. The base is built afresh, as the copy is an object with its own shared ownership.
DataColumn::DataColumn(const DataColumn& other)
    : std::enable_shared_from_this<DataColumn>(),
      m_name(other.m_name),
      m_type(other.m_type),
      m_maxLength(other.m_maxLength),
      m_allowDBNull(other.m_allowDBNull),
      m_readOnly(other.m_readOnly),
      m_hasCaption(other.m_hasCaption),
      m_caption(other.m_caption),
      m_default(other.m_default),
      m_extendedProperties(other.m_extendedProperties) {}

DataColumn::~DataColumn() = default;

void DataColumn::SetColumnName(std::string name) {
    if (name == m_name) return;
    if (m_table != nullptr) {
        // Only an exact match is refused, so Id and ID may stand side by side; IndexOf then finds
        // them by their exact spelling alone.
        for (const auto& column : m_table->Columns())
            if (column.get() != this && column->ColumnName() == name)
                throw DuplicateNameException("A column named '" + name + "' already belongs to this DataTable.");
    }
    m_name = std::move(name);
}

void DataColumn::SetType(const DataType& type) {
    // Types are told apart by address, not by kind.
    if (&type == m_type) return;
    if (type.Kind() == ValueKind::Missing || type.Kind() == ValueKind::DbNull)
        throw ArgumentException("A column cannot have the type " + std::string(type.FullName()) + ".", "type");
    if (m_table != nullptr) {
        // The column counts as empty when every record handed out has been freed again: with a top
        // of 5 and 5 free records the change goes ahead, with 4 free records one is still in use
        // and it throws.
        if (m_table->m_recordTop != static_cast<std::int32_t>(m_table->m_freeRecords.size()))
            throw ArgumentException("Cannot change DataType of a column once it has data.", "type");
        // An index over the column works on its stored values, so the store must not be exchanged
        // beneath it.
        if (!m_table->Columns().CanRemove(*this))
            throw ArgumentException("Cannot change DataType of a column that is part of a constraint or relation.", "type");
        // The new store is complete before it replaces the old one, so a failure while building it
        // leaves the table as it was. It is sized to the full record capacity, since records are
        // handed out without regard to single columns.
        auto store = Detail::MakeColumnStore(type.Kind());
        store->Resize(static_cast<std::size_t>(m_table->m_recordCapacity));
        m_table->m_stores[static_cast<std::size_t>(m_ordinal)] = std::move(store);
    }
    m_type = &type;
    // A null default stays the database null; any other is converted, so that it matches the kind
    // of the new store.
    m_default = m_default.IsNull() ? Value::DbNull() : type.Convert(m_default);
}

void DataColumn::SetMaxLength(int maxLength) {
    // All negative lengths are kept as -1, and a negative length skips the check of stored texts.
    if (maxLength < -1) maxLength = -1;
    if (m_table != nullptr && maxLength >= 0 && Kind() == ValueKind::String) {
        const auto& store = *m_table->m_stores[static_cast<std::size_t>(m_ordinal)];
        for (const DataRow* row : m_table->m_rowList) {
            if (row == nullptr) continue;
            // Both versions are visited, as a changed row keeps its original beside its current
            // record. A negative number means that the row lacks that version.
            for (std::int32_t record : {row->m_original, row->m_current}) {
                if (record < 0 || store.IsNull(record)) continue;
                const std::string_view text = store.Get(record).GetString();
                if (Utf8::CountCodePoints(text) > static_cast<std::size_t>(maxLength))
                    throw ArgumentException("Cannot change MaxLength of column '" + m_name +
                                                "': a stored value is longer.",
                                            "maxLength");
            }
        }
    }
    m_maxLength = maxLength;
}

void DataColumn::SetAllowDBNull(bool allow) {
    if (allow == m_allowDBNull) return;
    // Only forbidding nulls needs a check; allowing them cannot make a stored value invalid.
    if (!allow && m_table != nullptr) {
        if (m_table->ChecksDeferred()) {
            // While checks are deferred the rows are not read; the flag leaves a note on the table
            // that nulls are still unverified.
            m_table->m_nullsUnverified = true;
        } else {
            const auto& store = *m_table->m_stores[static_cast<std::size_t>(m_ordinal)];
            // Only current records count. A null that survives solely in a row's original version
            // does not stop the change.
            for (const DataRow* row : m_table->m_rowList)
                if (row != nullptr && row->m_current >= 0 && store.IsNull(row->m_current))
                    throw DataException("Column '" + m_name + "' has null values in it.");
        }
    }
    m_allowDBNull = allow;
}

void DataColumn::SetCaption(std::string caption) {
    m_caption = std::move(caption);
    // Records that a caption was set at all, so an empty one can be told from none.
    m_hasCaption = true;
}

void DataColumn::SetDefaultValue(const Value& value) {
    // Converted on entry, so the default is held either in the column's own type or as the
    // database null.
    m_default = value.IsNull() ? Value::DbNull() : m_type->Convert(value);
}

// ---- DataColumnCollection ----------------------------------------------------------------------

DataColumn& DataColumnCollection::operator[](std::size_t ordinal) const { return *At(ordinal); }

const std::shared_ptr<DataColumn>& DataColumnCollection::At(std::size_t ordinal) const {
    if (ordinal >= m_columns.size())
        throw ArgumentOutOfRangeException("ordinal", "Cannot find column " + std::to_string(ordinal) + ".");
    return m_columns[ordinal];
}

DataColumn& DataColumnCollection::operator[](std::string_view name) const {
    const int ordinal = IndexOf(name);
    if (ordinal < 0)
        throw ArgumentException("Column '" + std::string(name) + "' does not belong to table " + m_table.TableName() +
                                    ".",
                                "name");
    return *m_columns[static_cast<std::size_t>(ordinal)];
}

// Null stands both for an unknown name and for one that fits several columns when case is ignored.
DataColumn* DataColumnCollection::Find(std::string_view name) const noexcept {
    const int ordinal = IndexOf(name);
    return ordinal < 0 ? nullptr : m_columns[static_cast<std::size_t>(ordinal)].get();
}

int DataColumnCollection::IndexOf(std::string_view name) const noexcept {
    // An exact match wins wherever it stands; only without one are the names compared ignoring
    // case (and a name that matches two of them that way matches none).
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i]->ColumnName() == name) return static_cast<int>(i);
    int folded = -1;
    bool ambiguous = false;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const std::string& candidate = m_columns[i]->ColumnName();
        if (EqualsOrdinalIgnoreCase(candidate, name)) {
            // With columns ID and Id, looking for id sets folded to 0 and then to 1 and ends as
            // ambiguous, giving -1, whereas Id is found at 1 by the exact pass above.
            if (folded >= 0) ambiguous = true;
            folded = static_cast<int>(i);
        }
    }
    return ambiguous ? -1 : folded;
}

std::shared_ptr<DataColumn> DataColumnCollection::Add(std::string name, const DataType& type) {
    auto column = std::make_shared<DataColumn>(std::move(name), type);
    Add(column);
    return column;
}

std::shared_ptr<DataColumn> DataColumnCollection::Add(std::string name, ValueKind kind) {
    return Add(std::move(name), DataType::Of(kind));
}

void DataColumnCollection::Add(const std::shared_ptr<DataColumn>& column) {
    if (!column) throw ArgumentNullException("column");
    if (column->m_table != nullptr)
        throw ArgumentException("Column '" + column->ColumnName() + "' already belongs to " +
                                    (column->m_table == &m_table ? std::string("this") : std::string("another")) +
                                    " DataTable.",
                                "column");
    if (column->ColumnName().empty()) {
        // Starts at the count plus one and skips names in use: in a table of two columns the first
        // try is Column3, then Column4.
        for (int n = static_cast<int>(m_columns.size()) + 1;; ++n) {
            std::string candidate = "Column" + std::to_string(n);
            if (IndexOf(candidate) < 0) {
                column->m_name = std::move(candidate);
                break;
            }
        }
    }
    for (const auto& existing : m_columns)
        if (existing->ColumnName() == column->ColumnName())
            throw DuplicateNameException("A column named '" + column->ColumnName() +
                                         "' already belongs to this DataTable.");
    m_columns.push_back(column);
    // The column is fully attached before OnColumnAdded runs, so the table sees it with its final
    // ordinal. If that throws, list, table and ordinal are put back; a generated name stays.
    column->m_table = &m_table;
    column->m_ordinal = static_cast<int>(m_columns.size() - 1);
    try {
        m_table.OnColumnAdded(*column);
    } catch (...) {
        m_columns.pop_back();
        column->m_table = nullptr;
        column->m_ordinal = -1;
        throw;
    }
}

bool DataColumnCollection::CanRemove(const DataColumn& column) const noexcept {
    // Asks whether any index of the table covers the column. SetType uses the same answer before
    // it exchanges a store.
    return column.m_table == &m_table && !m_table.IndexesColumn(column);
}

void DataColumnCollection::Remove(std::string_view name) {
    const int ordinal = IndexOf(name);
    if (ordinal < 0)
        throw ArgumentException("Column '" + std::string(name) + "' does not belong to table " + m_table.TableName() +
                                    ".",
                                "name");
    Remove(*m_columns[static_cast<std::size_t>(ordinal)]);
}

void DataColumnCollection::Remove(DataColumn& column) {
    if (column.m_table != &m_table)
        throw ArgumentException("Column '" + column.ColumnName() + "' does not belong to table " + m_table.TableName() +
                                    ".",
                                "column");
    if (!CanRemove(column))
        throw ArgumentException("Cannot remove column '" + column.ColumnName() +
                                    "', because it is part of a constraint or relation.",
                                "column");
    const auto ordinal = static_cast<std::size_t>(column.m_ordinal);
    // The list may hold the last reference, and the column is still written to after the erase.
    std::shared_ptr<DataColumn> keep = m_columns[ordinal];
    m_columns.erase(m_columns.begin() + static_cast<std::ptrdiff_t>(ordinal));
    // Gets the old ordinal, which is still the position of the column's store. Renumbering comes
    // after it: when ordinal 1 of four columns goes, 2 and 3 become 1 and 2.
    m_table.OnColumnRemoved(ordinal);
    column.m_table = nullptr;
    column.m_ordinal = -1;
    Renumber();
}

void DataColumnCollection::Renumber() noexcept {
    for (std::size_t i = 0; i < m_columns.size(); ++i) m_columns[i]->m_ordinal = static_cast<int>(i);
}

}  // namespace Veltrane::Oristal::Data
