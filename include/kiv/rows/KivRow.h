// A row of a class, as the host sees it: values by column name, ordinal or column object, edit
// mode, deletion, the row state and the system properties kept in "KivBase".
//
// KivRow is abstract; the row objects of the row cache are KivTableRow (one per class level, see
// KivTableRow.h) and rows read directly from the persistent local cache are KivDirectTableRow.
// Rows are shared objects (std::shared_ptr): the class collections hold them and a host may keep
// one as long as it likes; a row released from the cache, deleted, or whose class was dropped
// answers as described with each operation (reload, RowHasBeenDeleted, ObjectExposed) and never
// touches freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/Guid.h>
#include <kiv/data/Value.h>
#include <kiv/expression/KivAbstractRow.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

class KivTableRow;

// A row of a class, as the host sees it.
class KIV_API KivRow : public KivAbstractRow, public std::enable_shared_from_this<KivRow> {
public:
    ~KivRow() override;

    using KivAbstractRow::IsNull;
    using KivAbstractRow::Item;
    using KivAbstractRow::SetItem;
    using KivAbstractRow::operator[];

    virtual Data::Value Item(const KivColumn& column) = 0;
    // ReadOnlyColumn for a system, counter or expression column (other than "#ReadWriteCallback").
    virtual void SetItem(const KivColumn& column, const Data::Value& value) = 0;
    Data::Value operator[](const KivColumn& column) { return Item(column); }

    virtual void BeginEdit() = 0;
    virtual void CancelEdit() = 0;
    virtual void Delete() = 0;
    virtual void EndEdit() = 0;
    virtual bool IsNull(const KivColumn& column) = 0;
    virtual Data::DataRowState RowState() = 0;
    virtual void SetModified() = 0;

    // System properties ("KivClassName", "KivRevision", "KivGuid", "KivTimestamp").
    virtual std::string ClassName() = 0;
    virtual std::int16_t RevisionNumber() = 0;
    // Null when the row has none.
    virtual std::optional<Data::Guid> RowGuid() = 0;
    // 100-nanosecond ticks since 0001-01-01, UTC.
    virtual std::int64_t Timestamp() = 0;

    // Writes without the read-only check, events or operation reporting. Does nothing here.
    virtual void SetPropertyValue(std::string_view name, const Data::Value& value);
    virtual Data::Value GetExtensionColumnValue(std::string_view name, Data::DataRowVersion version);
    Data::Value GetExtensionColumnValue(std::string_view name) {
        return GetExtensionColumnValue(name, Data::DataRowVersion::Current);
    }
    virtual Data::Value GetExpressionColumnValue(KivColumn& column);

    // Accept or reject the data rows of all levels, parent first.
    virtual void AcceptChanges() = 0;
    virtual void RejectChanges() = 0;

    // Kept for hosts that dispose every disposable object; a row releases nothing of its own.
    void Dispose() noexcept {}

protected:
    KivRow() = default;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRowAccess (src/rows/KivRowAccess.h), which only the library, its modules, tests
    // and benchmarks include. Derived rows override these privately as well.
    friend class KivRowAccess;

    // Setters of the system properties; they also refresh the time stamp.
    virtual void SetRevisionNumber(std::int16_t revision) = 0;
    virtual void SetRowGuid(const std::optional<Data::Guid>& guid) = 0;
    virtual void SetTimestamp(std::int64_t ticks) = 0;
    virtual void SetRowStatus(std::int16_t status) = 0;
    // Library-internal: the row as a row object of the row cache; null for other kinds of rows.
    virtual KivTableRow* AsTableRow() noexcept { return nullptr; }
};

}  // namespace Veltrane::Oristal::DataObjects