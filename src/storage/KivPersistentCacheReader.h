// A forward-only row cursor over the select-list columns of one class, read from one engine (the
// storage façade's SelectDataRows hands them out): the rows of a list of ids (none: all) that
// satisfy a select filter's condition, read from the class's view. Read() moves to the next row.
// Without a list of ids, a filter that carries a prepared command for the reader's engine (the
// local cache file's, CommandToExecute) has that command run, with the filter's current parameter
// values, instead of a statement of the reader's own.
//
// Values by name come from the current record's select-list position; a name the select list
// lacks gives, for an expression column, the evaluated expression, for an extension column the
// extension's value, and otherwise the database null. The system properties read the positions
// of "KivID", "KivClassName", "KivRevision", "KivGuid" and "KivTimestamp" and answer -1, "", -1,
// the empty GUID and 0 when the select list lacks the column or the value is null. The reader is
// a row that cannot change: RowState() is always Unchanged and every modifying operation
// (editing, deleting, every setter, accepting and rejecting) fails with NotImplementedException.
//
// It is also a KivDataRecord over its current record, so that a class can load it.
//
// The reader refers to its engine, which must outlive it, and keeps its class (and the filter it
// was opened with) alive. Reading without a current row fails with InvalidOperationException.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/rows/KivRow.h>

#include "rows/KivDataRecord.h"
#include "storage/KivPersistentCacheCursor.h"

namespace Veltrane::Oristal::DataObjects {

class KivSelectFilter;

class KIV_API KivPersistentCacheReader final : public KivRow, public KivDataRecord {
public:
    // The filter (none: every row) is prepared when it is not yet.
    KivPersistentCacheReader(DbEngine::KivDbEngine& engine, std::shared_ptr<KivTable> table,
                             std::shared_ptr<KivSelectFilter> filter, const KivRowIdArray* rowIds);
    ~KivPersistentCacheReader() override;

    bool Read();
    void Close() noexcept;
    // The columns read, in order: the class's select list when the reader was opened.
    const std::vector<std::string>& SelectList() const noexcept { return m_cursor.SelectList(); }
    // The current record in select-list order.
    const std::vector<Data::Value>& Values() const;
    DbEngine::KivDbEngine& Engine() const noexcept { return m_cursor.Engine(); }

    // ---- KivAbstractRow ------------------------------------------------------------------------------
    KivTable* Table() const override { return m_table.get(); }
    Data::Value Item(std::string_view columnName) override;
    void SetItem(std::string_view columnName, const Data::Value& value) override;
    Data::Value Item(std::int32_t ordinal) override;
    void SetItem(std::int32_t ordinal, const Data::Value& value) override;
    bool IsNull(std::string_view columnName) override;
    bool IsNull(std::int32_t ordinal) override;
    std::int32_t RowId() const override;

    // ---- KivRow ---------------------------------------------------------------------------------------
    Data::Value Item(const KivColumn& column) override;
    void SetItem(const KivColumn& column, const Data::Value& value) override;
    void BeginEdit() override;
    void CancelEdit() override;
    void Delete() override;
    void EndEdit() override;
    bool IsNull(const KivColumn& column) override;
    Data::DataRowState RowState() override { return Data::DataRowState::Unchanged; }
    void SetModified() override;
    std::string ClassName() override;
    std::int16_t RevisionNumber() override;
    void SetRevisionNumber(std::int16_t revision) override;
    std::optional<Data::Guid> RowGuid() override;
    void SetRowGuid(const std::optional<Data::Guid>& guid) override;
    std::int64_t Timestamp() override;
    void SetTimestamp(std::int64_t ticks) override;
    void SetRowStatus(std::int16_t status) override;
    void SetPropertyValue(std::string_view name, const Data::Value& value) override;
    void AcceptChanges() override;
    void RejectChanges() override;

    // ---- KivDataRecord ----------------------------------------------------------------------------------
    std::int32_t FieldCount() const override { return static_cast<std::int32_t>(SelectList().size()); }
    // ArgumentOutOfRangeException outside 0 .. FieldCount()-1.
    Data::Value GetValue(std::int32_t ordinal) const override;

private:
    // The value at the select-list position, or the database null for -1.
    Data::Value At(std::int32_t position) const;
    Data::Value ByName(std::string_view columnName, const KivColumn* column);

    std::shared_ptr<KivTable> m_table;
    std::shared_ptr<KivSelectFilter> m_filter;
    KivPersistentCacheCursor m_cursor;
    std::int32_t m_idPos;
    std::int32_t m_classNamePos;
    std::int32_t m_revisionPos;
    std::int32_t m_guidPos;
    std::int32_t m_timestampPos;
};

}  // namespace Veltrane::Oristal::DataObjects
