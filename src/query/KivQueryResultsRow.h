// The rows of query results. Each reads its values from the rows it is made of and passes edits
// and the system properties on to the row it stands for (LeftRow):
//  - KivTableQueryResultsRow: one row of a class (LeftRow: that row, null once the class is gone);
//  - KivJoinQueryResultsRow: a left row and the joined right row or none (LeftRow: the left row);
//    a side that is a table node gives its class's rows themselves, read through its columns;
//  - KivFullJoinQueryResultsRow: either row may be absent (LeftRow: the left row, else the right);
//  - KivSetQueryResultsRow: a row of one side of a union, read through that side's descriptors;
//  - KivDerivedRow: the first row of a group with the group's aggregate values.
// Values by index go through the query's result columns; by column, through the column's name.
// Setting a value needs the column in the node's tables (ReadOnlyColumn otherwise) and a row to
// stand for (RowHasBeenDeleted otherwise). Delete is not supported.
//
// Internal to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/data/Value.h>
#include <kiv/query/KivQuery.h>
#include <kiv/rows/KivRow.h>

#include "query/KivPreparedQuery.h"

namespace Veltrane::Oristal::DataObjects {

class KivQueryResultsRow : public KivRow {
public:
    ~KivQueryResultsRow() override;

    using KivRow::IsNull;
    using KivRow::Item;
    using KivRow::SetItem;

    // The row this one stands for; null when there is none.
    virtual std::shared_ptr<KivRow> LeftRow() const = 0;
    KivPreparedQuery& Node() const noexcept { return *m_node; }

    KivTable* Table() const override { return m_node->Table(); }
    Data::Value Item(std::int32_t ordinal) override;
    void SetItem(std::int32_t ordinal, const Data::Value& value) override;
    Data::Value Item(const KivColumn& column) override { return Item(std::string_view(ColumnName(column))); }
    void SetItem(const KivColumn& column, const Data::Value& value) override;
    void SetItem(std::string_view columnName, const Data::Value& value) override;
    bool IsNull(std::int32_t ordinal) override;
    bool IsNull(const KivColumn& column) override { return IsNull(std::string_view(ColumnName(column))); }
    std::int32_t RowId() const override;

    void BeginEdit() override;
    void CancelEdit() override;
    void EndEdit() override;
    void Delete() override;
    Data::DataRowState RowState() override;
    void SetModified() override;
    std::string ClassName() override;
    std::int16_t RevisionNumber() override;
    void SetRevisionNumber(std::int16_t revision) override;
    std::optional<Data::Guid> RowGuid() override;
    void SetRowGuid(const std::optional<Data::Guid>& guid) override;
    std::int64_t Timestamp() override;
    void SetTimestamp(std::int64_t ticks) override;
    void SetRowStatus(std::int16_t status) override;
    void AcceptChanges() override;
    void RejectChanges() override;

protected:
    explicit KivQueryResultsRow(std::shared_ptr<KivPreparedQuery> node) noexcept : m_node(std::move(node)) {}
    static const std::string& ColumnName(const KivColumn& column);
    // LeftRow, or RowHasBeenDeleted.
    std::shared_ptr<KivRow> RequireLeftRow() const;
    // The result column at the ordinal; IndexOutOfRange past the end.
    const KivQueryResultColumn& ResultColumn(std::int32_t ordinal) const;

private:
    std::shared_ptr<KivPreparedQuery> m_node;
};

class KivTableQueryResultsRow final : public KivQueryResultsRow {
public:
    KivTableQueryResultsRow(std::shared_ptr<KivPreparedQuery> node, std::shared_ptr<KivRow> row) noexcept
        : KivQueryResultsRow(std::move(node)), m_row(std::move(row)) {}
    ~KivTableQueryResultsRow() override;

    using KivQueryResultsRow::IsNull;
    using KivQueryResultsRow::Item;
    std::shared_ptr<KivRow> LeftRow() const override;
    Data::Value Item(std::string_view columnName) override;
    bool IsNull(std::string_view columnName) override { return Item(columnName).IsNull(); }

private:
    std::shared_ptr<KivRow> m_row;
};

class KivJoinQueryResultsRow final : public KivQueryResultsRow {
public:
    KivJoinQueryResultsRow(std::shared_ptr<KivPreparedQuery> node, std::shared_ptr<KivRow> mainRow,
                           std::shared_ptr<KivRow> joinedRow) noexcept
        : KivQueryResultsRow(std::move(node)), m_main(std::move(mainRow)), m_joined(std::move(joinedRow)) {}
    ~KivJoinQueryResultsRow() override;

    using KivQueryResultsRow::IsNull;
    using KivQueryResultsRow::Item;
    std::shared_ptr<KivRow> LeftRow() const override { return m_main; }
    const std::shared_ptr<KivRow>& JoinedRow() const noexcept { return m_joined; }
    Data::Value Item(std::string_view columnName) override;
    bool IsNull(std::string_view columnName) override;

private:
    std::shared_ptr<KivRow> m_main;
    std::shared_ptr<KivRow> m_joined;
};

class KivFullJoinQueryResultsRow final : public KivQueryResultsRow {
public:
    KivFullJoinQueryResultsRow(std::shared_ptr<KivPreparedQuery> node, std::shared_ptr<KivRow> mainRow,
                               std::shared_ptr<KivRow> joinedRow) noexcept
        : KivQueryResultsRow(std::move(node)), m_main(std::move(mainRow)), m_joined(std::move(joinedRow)) {}
    ~KivFullJoinQueryResultsRow() override;

    using KivQueryResultsRow::IsNull;
    using KivQueryResultsRow::Item;
    std::shared_ptr<KivRow> LeftRow() const override { return m_main ? m_main : m_joined; }
    const std::shared_ptr<KivRow>& MainRow() const noexcept { return m_main; }
    const std::shared_ptr<KivRow>& JoinedRow() const noexcept { return m_joined; }
    Data::Value Item(std::string_view columnName) override;
    bool IsNull(std::string_view columnName) override { return Item(columnName).IsNull(); }

private:
    std::shared_ptr<KivRow> m_main;
    std::shared_ptr<KivRow> m_joined;
};

class KivSetQueryResultsRow final : public KivQueryResultsRow {
public:
    KivSetQueryResultsRow(std::shared_ptr<KivPreparedQuery> node, std::shared_ptr<KivRow> row, bool fromLeft) noexcept
        : KivQueryResultsRow(std::move(node)), m_row(std::move(row)), m_fromLeft(fromLeft) {}
    ~KivSetQueryResultsRow() override;

    using KivQueryResultsRow::IsNull;
    using KivQueryResultsRow::Item;
    std::shared_ptr<KivRow> LeftRow() const override { return m_row; }
    bool FromLeft() const noexcept { return m_fromLeft; }
    // ColumnDoesNotExist for a name that is not a column of the set's result.
    Data::Value Item(std::string_view columnName) override;
    bool IsNull(std::string_view columnName) override { return Item(columnName).IsNull(); }

private:
    std::shared_ptr<KivRow> m_row;
    bool m_fromLeft;
};

class KivDerivedRow final : public KivQueryResultsRow {
public:
    KivDerivedRow(std::shared_ptr<KivPreparedQuery> node, std::shared_ptr<KivRow> represented,
                  std::optional<std::vector<Data::Value>> aggregates,
                  std::shared_ptr<const KivQuery::ResultColumns> columns) noexcept
        : KivQueryResultsRow(std::move(node)),
          m_row(std::move(represented)),
          m_values(std::move(aggregates)),
          m_columns(std::move(columns)) {}
    ~KivDerivedRow() override;

    using KivQueryResultsRow::IsNull;
    using KivQueryResultsRow::Item;
    using KivQueryResultsRow::SetItem;
    std::shared_ptr<KivRow> LeftRow() const override;
    const std::shared_ptr<KivRow>& RepresentedRow() const noexcept { return m_row; }
    Data::Value Item(std::string_view columnName) override;
    Data::Value Item(std::int32_t ordinal) override;
    bool IsNull(std::string_view columnName) override { return Item(columnName).IsNull(); }
    bool IsNull(std::int32_t ordinal) override { return Item(ordinal).IsNull(); }
    void SetItem(std::string_view columnName, const Data::Value& value) override;
    void SetItem(std::int32_t ordinal, const Data::Value& value) override;
    std::int32_t RowId() const override;
    void BeginEdit() override { m_row->BeginEdit(); }
    void CancelEdit() override { m_row->CancelEdit(); }
    void EndEdit() override { m_row->EndEdit(); }
    Data::DataRowState RowState() override { return m_row->RowState(); }
    std::string ClassName() override { return m_row->ClassName(); }
    std::int16_t RevisionNumber() override { return m_row->RevisionNumber(); }
    std::optional<Data::Guid> RowGuid() override { return m_row->RowGuid(); }
    std::int64_t Timestamp() override { return m_row->Timestamp(); }
    // A group stands for several rows: these change nothing.
    void SetRevisionNumber(std::int16_t) override {}
    void SetRowGuid(const std::optional<Data::Guid>&) override {}
    void SetTimestamp(std::int64_t) override {}
    void SetModified() override {}

private:
    const KivQueryResultColumn* Find(std::string_view name) const noexcept;
    Data::Value ValueOf(const KivQueryResultColumn& column);

    std::shared_ptr<KivRow> m_row;
    std::optional<std::vector<Data::Value>> m_values;
    std::shared_ptr<const KivQuery::ResultColumns> m_columns;
};

}  // namespace Veltrane::Oristal::DataObjects
