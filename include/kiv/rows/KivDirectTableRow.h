// A row read from the persistent local cache without entering the row cache. It holds the values
// of its class's select list (or only its row id) and reads through to the cached row of its id
// once there is one. Writing, deleting, SetModified and SetPropertyValue first make it a cached
// row (KivTable::CacheDirectRow) and then act on that row; BeginEdit before that is remembered
// and performed at the first write.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/rows/KivTableRow.h>

namespace Veltrane::Oristal::DataObjects {

// A row read from the persistent local cache without entering the row cache.
class KIV_API KivDirectTableRow final : public KivTableRow {
public:
    // A row of the id with no values yet: every read goes to the persistent local cache.
    KivDirectTableRow(std::shared_ptr<KivTable> table, std::int32_t rowId);
    // Values in select-list order; the row id is the value at the position of "KivID".
    KivDirectTableRow(std::shared_ptr<KivTable> table, std::vector<Data::Value> values);
    ~KivDirectTableRow() override;

    std::int32_t RowId() const override { return m_rowId; }
    Data::Value Item(std::string_view columnName) override;
    void SetItem(std::string_view columnName, const Data::Value& value) override;
    Data::Value Item(std::int32_t ordinal) override;
    void SetItem(std::int32_t ordinal, const Data::Value& value) override;
    bool IsNull(std::string_view columnName) override;
    bool IsNull(std::int32_t ordinal) override;
    Data::Value Item(const KivColumn& column) override;
    void SetItem(const KivColumn& column, const Data::Value& value) override;
    bool IsNull(const KivColumn& column) override;
    Data::Value Item(std::string_view columnName, Data::DataRowVersion version) override;
    Data::Value Item(std::int32_t ordinal, Data::DataRowVersion version) override;
    Data::Value Item(const KivColumn& column, Data::DataRowVersion version) override;

    void BeginEdit() override;
    void CancelEdit() override;
    void Delete() override;
    void EndEdit() override;
    Data::DataRowState RowState() override;
    void SetModified() override;
    // NullSystemColumnValue when the system column is null or cannot be read.
    std::string ClassName() override;
    std::int16_t RevisionNumber() override;
    std::optional<Data::Guid> RowGuid() override;
    std::int64_t Timestamp() override;
    void SetPropertyValue(std::string_view name, const Data::Value& value) override;
    void AcceptChanges() override;
    void RejectChanges() override;
    std::shared_ptr<KivRow> Clone() override;

    // The value of the column from this row's own values (or the local cache), without looking at
    // a cached row.
    Data::Value ReadOwnValue(const KivColumn& column);

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRowAccess (src/rows/KivRowAccess.h), which only the library, its modules, tests
    // and benchmarks include.
    friend class KivRowAccess;

    KivTableRow* AsTableRow() noexcept override { return nullptr; }
    void SetRevisionNumber(std::int16_t revision) override;
    void SetRowGuid(const std::optional<Data::Guid>& guid) override;
    void SetTimestamp(std::int64_t ticks) override;
    void SetRowStatus(std::int16_t status) override;

    void InitializeDataRow(std::shared_ptr<Data::DataRow> dataRow) override;
    void SetAdded() override;
    bool InEditMode() const noexcept override;
    void SetInEditMode(bool editing) noexcept override;
    void SetRowId(std::int32_t) override {}
    KivBaseTableRow& PrincipalLevel() override;

    // Library-internal: the values in select-list order (missing slots are not read yet).
    const std::vector<Data::Value>& Values() const noexcept { return m_vals; }
    // Library-internal: the cached row this row reads through to, or null.
    std::shared_ptr<KivTableRow> CachedRow();

    KivTableRow& Cached();
    Data::Value SystemColumn(std::string_view name);

    std::vector<Data::Value> m_vals;
    std::shared_ptr<KivTableRow> m_cachedRow;
    std::int32_t m_rowId = -1;
    bool m_delayedBeginEdit = false;
};

}  // namespace Veltrane::Oristal::DataObjects