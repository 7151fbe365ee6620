#include "query/KivQueryResultsRow.h"

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "foundation/KivExceptionAccess.h"
#include "rows/KivRowAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Common::EqualsIgnoreCase;
using Data::DataRowState;
using Data::Value;

namespace {

bool IsGone(KivRow& row) {
    const DataRowState state = row.RowState();
    return state == DataRowState::Detached || state == DataRowState::Deleted;
}

// A read that the row kinds answer with null when it fails; the failure is traced.
template <class Read>
Value ReadOrNull(Read read) {
    try {
        return read();
    } catch (...) {
        Common::TraceSwallowedException();
        return Value::DbNull();
    }
}

}  // namespace

// ---- Common ---------------------------------------------------------------------------------------------------

KivQueryResultsRow::~KivQueryResultsRow() = default;

const std::string& KivQueryResultsRow::ColumnName(const KivColumn& column) { return column.Name(); }

std::shared_ptr<KivRow> KivQueryResultsRow::RequireLeftRow() const {
    std::shared_ptr<KivRow> row = LeftRow();
    if (!row) throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted);
    return row;
}

const KivQueryResultColumn& KivQueryResultsRow::ResultColumn(std::int32_t ordinal) const {
    KivQuery* query = m_node->Query();
    const KivQuery::ResultColumns* columns = query != nullptr ? query->ResultColumnList().get() : nullptr;
    if (columns == nullptr || ordinal < 0 || static_cast<std::size_t>(ordinal) >= columns->size())
        throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange);
    return (*columns)[static_cast<std::size_t>(ordinal)];
}

Value KivQueryResultsRow::Item(std::int32_t ordinal) { return Item(std::string_view(ResultColumn(ordinal).Name)); }

void KivQueryResultsRow::SetItem(std::int32_t ordinal, const Value& value) {
    SetItem(std::string_view(ResultColumn(ordinal).Name), value);
}

void KivQueryResultsRow::SetItem(const KivColumn& column, const Value& value) {
    SetItem(std::string_view(column.Name()), value);
}

void KivQueryResultsRow::SetItem(std::string_view columnName, const Value& value) {
    std::shared_ptr<KivRow> row = RequireLeftRow();
    KivColumn* column = m_node->GetTableColumn(columnName);
    if (column == nullptr) {
        KivTable* table = row->Table();
        throw KivExceptionAccess::Create(KivCompletionStatus::ReadOnlyColumn, table != nullptr ? table->Name() : "",
                                         columnName);
    }
    row->SetItem(*column, value);
}

bool KivQueryResultsRow::IsNull(std::int32_t ordinal) { return IsNull(std::string_view(ResultColumn(ordinal).Name)); }

std::int32_t KivQueryResultsRow::RowId() const { return RequireLeftRow()->RowId(); }

void KivQueryResultsRow::BeginEdit() { RequireLeftRow()->BeginEdit(); }
void KivQueryResultsRow::CancelEdit() { RequireLeftRow()->CancelEdit(); }
void KivQueryResultsRow::EndEdit() { RequireLeftRow()->EndEdit(); }
void KivQueryResultsRow::Delete() { throw Common::NotSupportedException("Rows of query results cannot be deleted."); }

DataRowState KivQueryResultsRow::RowState() {
    std::shared_ptr<KivRow> row = LeftRow();
    return row ? row->RowState() : DataRowState::Deleted;
}

void KivQueryResultsRow::SetModified() {
    if (std::shared_ptr<KivRow> row = LeftRow()) row->SetModified();
}

std::string KivQueryResultsRow::ClassName() { return RequireLeftRow()->ClassName(); }
std::int16_t KivQueryResultsRow::RevisionNumber() { return RequireLeftRow()->RevisionNumber(); }
void KivQueryResultsRow::SetRevisionNumber(std::int16_t revision) {
    KivRowAccess::SetRevisionNumber(*RequireLeftRow(), revision);
}
std::optional<Data::Guid> KivQueryResultsRow::RowGuid() { return RequireLeftRow()->RowGuid(); }
void KivQueryResultsRow::SetRowGuid(const std::optional<Data::Guid>& guid) {
    KivRowAccess::SetRowGuid(*RequireLeftRow(), guid);
}
std::int64_t KivQueryResultsRow::Timestamp() { return RequireLeftRow()->Timestamp(); }
void KivQueryResultsRow::SetTimestamp(std::int64_t ticks) {
    KivRowAccess::SetTimestamp(*RequireLeftRow(), ticks);
}
void KivQueryResultsRow::SetRowStatus(std::int16_t status) {
    KivRowAccess::SetRowStatus(*RequireLeftRow(), status);
}
void KivQueryResultsRow::AcceptChanges() { RequireLeftRow()->AcceptChanges(); }
void KivQueryResultsRow::RejectChanges() { RequireLeftRow()->RejectChanges(); }

// ---- Table rows -----------------------------------------------------------------------------------------------

KivTableQueryResultsRow::~KivTableQueryResultsRow() = default;

std::shared_ptr<KivRow> KivTableQueryResultsRow::LeftRow() const {
    KivTable* table = Node().Table();
    return table != nullptr && table->IsDisposed() ? nullptr : m_row;
}

Value KivTableQueryResultsRow::Item(std::string_view columnName) {
    std::shared_ptr<KivRow> row = LeftRow();
    if (!row) return Value::DbNull();
    if (KivQueryColumnDescriptor::Qualifier(columnName).empty()) return row->Item(columnName);
    KivTable* table = Node().Table();
    if (table == nullptr || table->IsDisposed()) return Value::DbNull();
    KivColumn* column = Node().GetTableColumn(columnName);
    if (column == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, table->Name(), columnName);
    return row->Item(*column);
}

// ---- Join rows ------------------------------------------------------------------------------------------------

KivJoinQueryResultsRow::~KivJoinQueryResultsRow() = default;

Value KivJoinQueryResultsRow::Item(std::string_view columnName) {
    auto& join = static_cast<KivPreparedJoinQuery&>(Node());
    return ReadOrNull([&] {
        // A table side's rows are its class's rows, read through the column the side finds.
        const KivPreparedJoinQuery::Resolution& resolved = join.Resolve(columnName);
        if (resolved.Left) return join.LeftIsTable() ? m_main->Item(*resolved.Column) : m_main->Item(columnName);
        if (!m_joined) return Value::DbNull();
        if (!join.RightIsTable()) return m_joined->Item(columnName);
        if (resolved.Column == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, join.Right().Table()->Name(),
                                             columnName);
        return m_joined->Item(*resolved.Column);
    });
}

bool KivJoinQueryResultsRow::IsNull(std::string_view columnName) {
    if (IsGone(*m_main)) return true;
    return Item(columnName).IsNull();
}

KivFullJoinQueryResultsRow::~KivFullJoinQueryResultsRow() = default;

Value KivFullJoinQueryResultsRow::Item(std::string_view columnName) {
    auto& join = static_cast<KivPreparedJoinQuery&>(Node());
    if (m_main && IsGone(*m_main)) return Value::DbNull();
    if (m_main && join.Left().GetTableColumn(columnName) != nullptr) return m_main->Item(columnName);
    if (m_joined && join.Right().GetTableColumn(columnName) != nullptr) return m_joined->Item(columnName);
    return Value::DbNull();
}

// ---- Set rows -------------------------------------------------------------------------------------------------

KivSetQueryResultsRow::~KivSetQueryResultsRow() = default;

Value KivSetQueryResultsRow::Item(std::string_view columnName) {
    auto& set = static_cast<KivPreparedSetQuery&>(Node());
    const KivColumnDescriptors& result = set.DescribeResults();
    const KivColumnDescriptors& side = m_fromLeft ? set.LeftDescriptors() : set.RightDescriptors();
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (!result[i].Matches(columnName)) continue;
        if (i >= side.size()) break;
        return m_row->Item(*side[i].Column());
    }
    KivTable* table = set.Table();
    throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, table != nullptr ? table->Name() : "",
                                     columnName);
}

// ---- Derived rows ---------------------------------------------------------------------------------------------

KivDerivedRow::~KivDerivedRow() = default;

std::shared_ptr<KivRow> KivDerivedRow::LeftRow() const {
    if (auto* represented = dynamic_cast<KivQueryResultsRow*>(m_row.get())) return represented->LeftRow();
    return m_row;
}

const KivQueryResultColumn* KivDerivedRow::Find(std::string_view name) const noexcept {
    for (const KivQueryResultColumn& column : *m_columns)
        if (EqualsIgnoreCase(column.Name, name)) return &column;
    return nullptr;
}

Value KivDerivedRow::ValueOf(const KivQueryResultColumn& column) {
    if (!column.Derived) return m_row->Item(std::string_view(column.Name));
    if (!m_values || column.AggregateIndex < 0 || static_cast<std::size_t>(column.AggregateIndex) >= m_values->size())
        return Value::DbNull();
    return (*m_values)[static_cast<std::size_t>(column.AggregateIndex)];
}

Value KivDerivedRow::Item(std::string_view columnName) {
    const KivQueryResultColumn* column = Find(columnName);
    if (column == nullptr) {
        KivTable* table = Table();
        throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, table != nullptr ? table->Name() : "",
                                         columnName);
    }
    return ValueOf(*column);
}

Value KivDerivedRow::Item(std::int32_t ordinal) {
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= m_columns->size())
        throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange);
    return ValueOf((*m_columns)[static_cast<std::size_t>(ordinal)]);
}

void KivDerivedRow::SetItem(std::string_view columnName, const Value& value) { m_row->SetItem(columnName, value); }

void KivDerivedRow::SetItem(std::int32_t ordinal, const Value& value) {
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= m_columns->size())
        throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange);
    m_row->SetItem(std::string_view((*m_columns)[static_cast<std::size_t>(ordinal)].Name), value);
}

std::int32_t KivDerivedRow::RowId() const { return m_row->RowId(); }

}  // namespace Veltrane::Oristal::DataObjects
