// A row of an in-memory table, with its versions and its state.
//
// A row has up to three versions of its values: Original (the values last accepted or loaded),
// Current (the values now) and Proposed (the values being edited between BeginEdit and EndEdit).
// An unchanged row shares one record for Original and Current, so only changed rows cost a second
// copy of their values. Its state follows from the versions it has:
//
//   state       Original  Current   how it gets there
//   Detached    -         yes/-     NewRow (not yet added), or the row has left its table
//   Added       -         yes       Rows().Add
//   Unchanged   = Current           loaded, or accepted
//   Modified    yes       yes       a value written, SetModified
//   Deleted     yes       -         Delete of an unchanged or modified row
//
// Rows are held by std::shared_ptr. A row handle stays valid after the row leaves its table: it
// then reads as Detached, Table() is null and reading its values fails with
// RowNotInTableException. Value access by ordinal, name or column reads the Default version:
// Proposed while editing, else Current; a deleted row has no Current values
// (DeletedRowInaccessibleException) but keeps its Original values readable.
//
// Writing a value converts it to the column's type (ArgumentException when it cannot be
// converted or is longer than the column's maximum length). Outside an edit, a write to an
// unchanged row makes it Modified and is checked against the table's constraints at once (or
// later, when the checks are deferred); inside an edit, writes go to Proposed and EndEdit checks
// and commits them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data {

class DataColumn;
class DataTable;
class DataRelation;
namespace Detail {
class KeyIndex;
class RowSet;
}  // namespace Detail

// These numbers are stored in operation records; they are bit flags, so states combine into masks.
enum class DataRowState : std::int32_t {
    Detached = 1,
    Unchanged = 2,
    Added = 4,
    Deleted = 8,
    Modified = 16,
};

constexpr DataRowState operator|(DataRowState a, DataRowState b) noexcept {
    return static_cast<DataRowState>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}
// Whether the mask includes the state.
constexpr bool HasState(DataRowState mask, DataRowState state) noexcept {
    return (static_cast<std::int32_t>(mask) & static_cast<std::int32_t>(state)) != 0;
}

enum class DataRowVersion : std::int32_t {
    Original = 256,
    Current = 512,
    Proposed = 1024,
    Default = 1536,
};

// A row of an in-memory table, with its versions and its state.
class KIV_API DataRow {
    struct Token {};

public:
    // Rows are made by DataTable::NewRow, Rows().Add(values), LoadDataRow and ImportRow.
    DataRow(Token, DataTable* table, std::int32_t record) noexcept;
    ~DataRow();
    DataRow(const DataRow&) = delete;
    DataRow& operator=(const DataRow&) = delete;

    // The owning table; null once the row has left it.
    DataTable* Table() const noexcept { return m_table; }
    // Inline: asked on nearly every access through the row objects above.
    DataRowState RowState() const noexcept {
        if (m_table == nullptr || m_position < 0) return DataRowState::Detached;
        if (m_current < 0) return DataRowState::Deleted;
        if (m_original < 0) return DataRowState::Added;
        return m_original == m_current ? DataRowState::Unchanged : DataRowState::Modified;
    }
    bool IsEditing() const noexcept { return m_proposed >= 0; }

    // Default version (Proposed while editing, else Current).
    Value operator[](std::size_t ordinal) const { return Item(ordinal, DataRowVersion::Default); }
    Value operator[](std::string_view columnName) const { return Item(columnName, DataRowVersion::Default); }
    Value operator[](const DataColumn& column) const { return Item(column, DataRowVersion::Default); }
    // VersionNotFoundException when the row has no such version.
    Value Item(std::size_t ordinal, DataRowVersion version) const;
    Value Item(std::string_view columnName, DataRowVersion version) const;
    Value Item(const DataColumn& column, DataRowVersion version) const;

    // The values of several columns in one version, as Item(ordinals[i], version) reads each
    // (values must be as long as ordinals); for readers of many rows.
    void ReadItems(std::span<const std::size_t> ordinals, DataRowVersion version, std::span<Value> values) const;

    void SetItem(std::size_t ordinal, const Value& value);
    void SetItem(std::string_view columnName, const Value& value);
    void SetItem(const DataColumn& column, const Value& value);

    bool IsNull(std::size_t ordinal) const { return Item(ordinal, DataRowVersion::Default).IsNull(); }
    bool IsNull(std::string_view columnName) const { return Item(columnName, DataRowVersion::Default).IsNull(); }
    bool IsNull(const DataColumn& column) const { return Item(column, DataRowVersion::Default).IsNull(); }
    bool IsNull(const DataColumn& column, DataRowVersion version) const { return Item(column, version).IsNull(); }

    bool HasVersion(DataRowVersion version) const noexcept;

    // Starts an edit: later writes go to a Proposed version. Nothing when already editing.
    void BeginEdit();
    // Checks the proposed values against the constraints and makes them current; on a constraint
    // failure the edit stays open with the proposed values.
    void EndEdit();
    void CancelEdit() noexcept;

    // An added row leaves the table (Detached); an unchanged or modified row becomes Deleted and
    // keeps its Original values. Child rows follow the foreign keys' delete rules.
    void Delete();
    // Makes the current values the original ones; a deleted row leaves the table.
    void AcceptChanges();
    // Restores the original values: an added row leaves the table, a modified row gets its
    // Original values back, a deleted row comes back Unchanged.
    void RejectChanges();
    // InvalidOperationException unless the row is Unchanged.
    void SetModified();
    void SetAdded();

    // All values of the Default version, in column order.
    std::vector<Value> ItemArray() const;
    // Writes every value in column order inside one edit; missing values leave a column unchanged.
    void SetItemArray(std::span<const Value> values);

    // Current rows related to this one through the relation (this row as parent, or as child).
    std::vector<std::shared_ptr<DataRow>> GetChildRows(const DataRelation& relation) const;
    std::vector<std::shared_ptr<DataRow>> GetChildRows(std::string_view relationName) const;
    std::shared_ptr<DataRow> GetParentRow(const DataRelation& relation) const;
    std::shared_ptr<DataRow> GetParentRow(std::string_view relationName) const;

private:
    friend class DataTable;
    friend class DataRowCollection;
    friend class DataRelation;
    friend class DataColumn;
    friend class ConstraintCollection;
    friend class Detail::KeyIndex;
    friend class Detail::RowSet;

    std::int32_t ReadRecord(DataRowVersion version) const;
    // The table; RowNotInTableException once the row has left it. Inline: every access asks.
    DataTable& RequireTable() const {
        if (m_table == nullptr) ThrowNotInTable();
        return *m_table;
    }
    [[noreturn]] static void ThrowNotInTable();
    // SetItem of a column of the row's table.
    void WriteItem(DataTable& table, const DataColumn& column, std::size_t ordinal, const Value& value);

    DataTable* m_table;
    // While the row is in its table, the table's reference that keeps it alive; null otherwise.
    std::shared_ptr<DataRow> m_self;
    std::int32_t m_original = -1;
    std::int32_t m_current = -1;
    std::int32_t m_proposed = -1;
    // Position in the table's insertion-ordered row list; -1 when not in the table.
    std::int32_t m_position = -1;
};

}  // namespace Veltrane::Oristal::Data
