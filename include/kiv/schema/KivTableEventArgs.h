// Arguments of the events a class (KivTable) raises, and the event member types.
//
// Every class event is a Common::KivEvent<KivTable, Args>: the sender is the class that raises it.
// Rows are passed as shared row objects, so a handler may keep them; columns are non-owning
// pointers that stay valid while the event is being raised. Argument objects are only built when
// the event has subscribers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivEvent.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivEventArgs.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

class KivAbstractRow;

enum class KivExpressionAction : std::int32_t {
    Get = 0,
    Set = 1,
};

// A column or extension column was added to or removed from a class.
class KIV_API KivTableDefinitionChangeEventArgs {
public:
    KivTableDefinitionChangeEventArgs(KivColumn* column, KivTableAction action) noexcept
        : m_column(column), m_action(action) {}
    KivColumn* Column() const noexcept { return m_column; }
    KivTableAction Action() const noexcept { return m_action; }
    void Dispose() noexcept {}

private:
    KivColumn* m_column;
    KivTableAction m_action;
};

// Before and after a column value changes. Row is the row object of the level that owns the column.
class KIV_API KivColumnChangeEventArgs {
public:
    KivColumnChangeEventArgs(std::shared_ptr<KivRow> row, KivColumn* column, Data::Value proposedValue,
                             Data::Value currentValue) noexcept
        : m_row(std::move(row)),
          m_column(column),
          m_proposedValue(std::move(proposedValue)),
          m_currentValue(std::move(currentValue)) {}
    const std::shared_ptr<KivRow>& Row() const noexcept { return m_row; }
    KivColumn* Column() const noexcept { return m_column; }
    const Data::Value& ProposedValue() const noexcept { return m_proposedValue; }
    const Data::Value& CurrentValue() const noexcept { return m_currentValue; }
    void Dispose() noexcept {}

private:
    std::shared_ptr<KivRow> m_row;
    KivColumn* m_column;
    Data::Value m_proposedValue;
    Data::Value m_currentValue;
};

// An edit began, was committed or rolled back; a row is deleted. TableName is the raising level's
// class for RowChanging and RowChanged, the row's concrete class for RowDeleting and RowDeleted.
class KIV_API KivRowChangeEventArgs {
public:
    KivRowChangeEventArgs(KivRowAction action, std::shared_ptr<KivRow> row, std::string tableName,
                          std::int32_t rowId) noexcept
        : m_action(action), m_row(std::move(row)), m_tableName(std::move(tableName)), m_rowId(rowId) {}
    KivRowAction Action() const noexcept { return m_action; }
    const std::shared_ptr<KivRow>& Row() const noexcept { return m_row; }
    const std::string& TableName() const noexcept { return m_tableName; }
    std::int32_t RowId() const noexcept { return m_rowId; }
    void Dispose() noexcept {}

private:
    KivRowAction m_action;
    std::shared_ptr<KivRow> m_row;
    std::string m_tableName;
    std::int32_t m_rowId;
};

// A new row was added; Row is the row object of the raising level.
class KIV_API KivTableNewRowEventArgs {
public:
    explicit KivTableNewRowEventArgs(std::shared_ptr<KivRow> row) noexcept : m_row(std::move(row)) {}
    const std::shared_ptr<KivRow>& Row() const noexcept { return m_row; }
    void Dispose() noexcept {}

private:
    std::shared_ptr<KivRow> m_row;
};

// Rows enter or leave the row cache. A handler keeps a row cached by SetCancel(true) when it is
// about to be released.
class KIV_API KivRowCacheStatusChangedEventArgs {
public:
    KivRowCacheStatusChangedEventArgs(std::int32_t rowId, std::shared_ptr<KivRow> row, KivRowAction action) noexcept
        : m_rowId(rowId), m_row(std::move(row)), m_action(action) {}
    std::int32_t RowId() const noexcept { return m_rowId; }
    const std::shared_ptr<KivRow>& Row() const noexcept { return m_row; }
    KivRowAction Action() const noexcept { return m_action; }
    bool Cancel() const noexcept { return m_cancel; }
    void SetCancel(bool cancel) noexcept { m_cancel = cancel; }
    void Dispose() noexcept {}

private:
    std::int32_t m_rowId;
    std::shared_ptr<KivRow> m_row;
    KivRowAction m_action;
    bool m_cancel = false;
};

// A callback expression column is read (Get: the handler supplies Value) or written (Set: Value is
// the written value). Row is the row being evaluated: a cached row, or any other row kind the
// column is evaluated for; it is valid while the event is being raised.
class KIV_API KivExpressionColumnEventArgs {
public:
    KivExpressionColumnEventArgs(KivExpressionAction action, KivAbstractRow* row, KivColumn* column,
                                 Data::Value value = Data::Value::DbNull()) noexcept
        : m_action(action), m_row(row), m_column(column), m_value(std::move(value)) {}
    KivExpressionAction Action() const noexcept { return m_action; }
    KivAbstractRow* Row() const noexcept { return m_row; }
    KivColumn* Column() const noexcept { return m_column; }
    const Data::Value& Value() const noexcept { return m_value; }
    void SetValue(Data::Value value) noexcept { m_value = std::move(value); }
    void Dispose() noexcept {}

private:
    KivExpressionAction m_action;
    KivAbstractRow* m_row;
    KivColumn* m_column;
    Data::Value m_value;
};

using KivTableChangedEvent = Common::KivEvent<KivTable, KivTableDefinitionChangeEventArgs>;
using KivColumnChangeEvent = Common::KivEvent<KivTable, KivColumnChangeEventArgs>;
using KivRowChangeEvent = Common::KivEvent<KivTable, KivRowChangeEventArgs>;
using KivTableNewRowEvent = Common::KivEvent<KivTable, KivTableNewRowEventArgs>;
using KivRowCacheStatusChangedEvent = Common::KivEvent<KivTable, KivRowCacheStatusChangedEventArgs>;
using KivExpressionColumnEvent = Common::KivEvent<KivTable, KivExpressionColumnEventArgs>;

}  // namespace Veltrane::Oristal::DataObjects
