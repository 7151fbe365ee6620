// Columns of an in-memory table: DataColumn (a typed column definition with its extended
// properties) and DataColumnCollection (the ordered columns of one table).
//
// A column belongs to at most one table. Columns are shared objects: the collection and anyone who
// keeps a column hold it by std::shared_ptr, and a column removed from its table stays a valid,
// table-less definition. Copying a column copies its definition (name, type, limits, caption,
// default, extended properties), never its table membership.
//
// Column names are looked up without regard to case, an exact match first: a table may hold
// "Name" and "NAME"; "name" then finds neither, as it would be ambiguous.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataType.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data {

class DataTable;

// Named values attached to a column, kept in the order they were first set. Names are compared
// exactly.
class KIV_API PropertyCollection {
public:
    using Entry = std::pair<std::string, Value>;

    std::size_t Count() const noexcept { return m_entries.size(); }
    bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }
    // The value, or nullptr when there is no property of that name.
    const Value* Find(std::string_view name) const noexcept;
    // The value, or missing when absent.
    Value Get(std::string_view name) const;
    // Replaces the value, or appends the property when absent.
    void Set(std::string_view name, Value value);
    bool Remove(std::string_view name);
    void Clear() noexcept { m_entries.clear(); }

    auto begin() const noexcept { return m_entries.begin(); }
    auto end() const noexcept { return m_entries.end(); }

    friend bool operator==(const PropertyCollection&, const PropertyCollection&) = default;

private:
    std::vector<Entry> m_entries;
};

// A typed column of an in-memory table, with its maximum length, nullability and extended
// properties.
class KIV_API DataColumn : public std::enable_shared_from_this<DataColumn> {
public:
    DataColumn(std::string columnName, const DataType& type);
    DataColumn(std::string columnName, ValueKind kind);
    // Copies the definition only; the copy belongs to no table.
    DataColumn(const DataColumn& other);
    DataColumn& operator=(const DataColumn&) = delete;
    ~DataColumn();

    const std::string& ColumnName() const noexcept { return m_name; }
    // DuplicateNameException when the table already has a column of exactly that name.
    void SetColumnName(std::string name);

    const DataType& Type() const noexcept { return *m_type; }
    ValueKind Kind() const noexcept { return m_type->Kind(); }
    // ArgumentException once the column's table holds rows.
    void SetType(const DataType& type);

    // Longest text in code points; -1 means no limit. Only text columns are checked.
    int MaxLength() const noexcept { return m_maxLength; }
    // ArgumentException when a stored text of the table is longer than the new limit.
    void SetMaxLength(int maxLength);

    bool AllowDBNull() const noexcept { return m_allowDBNull; }
    // Turning it off checks the stored rows (DataException when one holds a null) unless the
    // table's constraint checks are deferred; then the rows are checked when they are enforced.
    void SetAllowDBNull(bool allow);

    // The caption, or the column name when none was set.
    const std::string& Caption() const noexcept { return m_hasCaption ? m_caption : m_name; }
    bool HasCaption() const noexcept { return m_hasCaption; }
    void SetCaption(std::string caption);

    // A read-only column can be written only while a row has no original version (new rows).
    bool ReadOnly() const noexcept { return m_readOnly; }
    void SetReadOnly(bool readOnly) noexcept { m_readOnly = readOnly; }

    // The value a new row starts with; the database null unless set. Converted to the column's type.
    const Value& DefaultValue() const noexcept { return m_default; }
    void SetDefaultValue(const Value& value);

    // Position in the table, -1 when the column belongs to no table.
    int Ordinal() const noexcept { return m_ordinal; }
    DataTable* Table() const noexcept { return m_table; }

    PropertyCollection& ExtendedProperties() noexcept { return m_extendedProperties; }
    const PropertyCollection& ExtendedProperties() const noexcept { return m_extendedProperties; }

private:
    friend class DataColumnCollection;
    friend class DataTable;
    friend class ConstraintCollection;

    std::string m_name;
    const DataType* m_type;
    int m_maxLength = -1;
    bool m_allowDBNull = true;
    bool m_readOnly = false;
    bool m_hasCaption = false;
    std::string m_caption;
    Value m_default = Value::DbNull();
    PropertyCollection m_extendedProperties;
    DataTable* m_table = nullptr;
    int m_ordinal = -1;
    // How many of its table's indexes cover the column; kept by the table, which asks it on
    // every write.
    int m_indexCount = 0;
};

// The columns of one in-memory table, by position and by name.
class KIV_API DataColumnCollection {
public:
    using Iterator = std::vector<std::shared_ptr<DataColumn>>::const_iterator;

    DataColumnCollection(const DataColumnCollection&) = delete;
    DataColumnCollection& operator=(const DataColumnCollection&) = delete;

    std::size_t Count() const noexcept { return m_columns.size(); }
    // ArgumentOutOfRangeException outside 0 .. Count()-1.
    DataColumn& operator[](std::size_t ordinal) const;
    // ArgumentException when the table has no such column.
    DataColumn& operator[](std::string_view name) const;
    const std::shared_ptr<DataColumn>& At(std::size_t ordinal) const;
    DataColumn* Find(std::string_view name) const noexcept;
    // The ordinal, or -1.
    int IndexOf(std::string_view name) const noexcept;
    bool Contains(std::string_view name) const noexcept { return IndexOf(name) >= 0; }

    // Adds at the end. Existing rows get the column's default value. DuplicateNameException for a
    // name already used exactly; ArgumentException for a column of another table.
    std::shared_ptr<DataColumn> Add(std::string name, const DataType& type);
    std::shared_ptr<DataColumn> Add(std::string name, ValueKind kind);
    void Add(const std::shared_ptr<DataColumn>& column);
    // ArgumentException when the column is part of a constraint or relation, or not of this table.
    void Remove(std::string_view name);
    void Remove(DataColumn& column);
    bool CanRemove(const DataColumn& column) const noexcept;

    Iterator begin() const noexcept { return m_columns.begin(); }
    Iterator end() const noexcept { return m_columns.end(); }

private:
    friend class DataTable;
    friend class DataColumn;
    explicit DataColumnCollection(DataTable& table) noexcept : m_table(table) {}
    void Renumber() noexcept;

    DataTable& m_table;
    std::vector<std::shared_ptr<DataColumn>> m_columns;
};

}  // namespace Veltrane::Oristal::Data
