// The accumulators of derived properties, one per property, and the row comparer of grouping.
//
// An accumulator takes the rows of one group (Next), gives the group's value (Complete) and
// starts over (Reset). Count counts rows, null or not; Min and Max keep the smallest or largest
// non-null value by the values' own order; Sum adds the non-null values as double; Avg divides
// that sum by the number of rows of the group, nulls included. A value that does not convert to
// double fails Sum and Avg with the conversion's failure.
//
// Internal to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivPreparedSortItem.h>

namespace Veltrane::Oristal::DataObjects {

class RTExpressionColumn {
public:
    virtual ~RTExpressionColumn();
    RTExpressionColumn(const RTExpressionColumn&) = delete;
    RTExpressionColumn& operator=(const RTExpressionColumn&) = delete;

    // The aggregated source column and its table; both null for a row count.
    KivTable* Table() const noexcept { return m_table; }
    KivColumn* Column() const noexcept { return m_column; }
    const std::string& Name() const noexcept { return m_name; }
    const std::shared_ptr<KivColumn>& ResultColumn() const noexcept { return m_resultColumn; }
    std::pair<KivTable*, KivColumn*> Descriptor() const noexcept { return {m_table, m_resultColumn.get()}; }

    virtual void Reset() = 0;
    // Next(row) is NextValue with the row's value of the aggregated column.
    void Next(KivRow& row) { NextValue(m_column != nullptr ? Read(row) : Data::Value()); }
    virtual void NextValue(const Data::Value& value) = 0;
    // The name under which the aggregated column is read from result rows; empty for a row count.
    const std::string& SourceName() const noexcept { return m_sourceName; }
    virtual Data::Value Complete() = 0;
    virtual Data::Value Value() const = 0;

protected:
    RTExpressionColumn(KivTable* table, KivColumn* column, std::string name, std::shared_ptr<KivColumn> result)
        : m_table(table), m_column(column), m_name(std::move(name)), m_resultColumn(std::move(result)) {}
    // The row's value of the aggregated column.
    Data::Value Read(KivRow& row) const;
    // The new column of a count, sum or average: named after the property, of that type, system.
    static std::shared_ptr<KivColumn> NewResultColumn(const std::string& name, Data::ValueKind kind);
    // A copy of the source column named after the property, system.
    static std::shared_ptr<KivColumn> CopyResultColumn(const KivColumn& source, const std::string& name);

private:
    KivTable* m_table;
    KivColumn* m_column;
    std::string m_name;
    std::shared_ptr<KivColumn> m_resultColumn;

public:
    // The name under which the source is read from result rows (the property name as written,
    // which rows of nested joins resolve to the right side's column when it is qualified).
    void SetSourceName(std::string name) { m_sourceName = std::move(name); }

private:
    std::string m_sourceName;
};

class AggregateCountColumn final : public RTExpressionColumn {
public:
    AggregateCountColumn(KivTable* table, KivColumn* column, std::string name);
    void Reset() override { m_count = 0; }
    void NextValue(const Data::Value&) override { ++m_count; }
    Data::Value Complete() override { return Data::Value(m_count); }
    Data::Value Value() const override { return Data::Value(m_count); }

private:
    std::int32_t m_count = 0;
};

class AggregateMinMaxColumn : public RTExpressionColumn {
public:
    void Reset() override { m_value = Data::Value::DbNull(); }
    void NextValue(const Data::Value& value) override;
    Data::Value Complete() override { return m_value; }
    Data::Value Value() const override { return m_value; }

protected:
    AggregateMinMaxColumn(KivTable* table, KivColumn& column, std::string name, bool keepLarger);

private:
    Data::Value m_value = Data::Value::DbNull();
    bool m_keepLarger;
};

class AggregateMinColumn final : public AggregateMinMaxColumn {
public:
    AggregateMinColumn(KivTable* table, KivColumn& column, std::string name)
        : AggregateMinMaxColumn(table, column, std::move(name), false) {}
};

class AggregateMaxColumn final : public AggregateMinMaxColumn {
public:
    AggregateMaxColumn(KivTable* table, KivColumn& column, std::string name)
        : AggregateMinMaxColumn(table, column, std::move(name), true) {}
};

class AggregateSumColumn : public RTExpressionColumn {
public:
    AggregateSumColumn(KivTable* table, KivColumn& column, std::string name);
    void Reset() override { m_sum = 0.0; }
    void NextValue(const Data::Value& value) override;
    Data::Value Complete() override { return Data::Value(m_sum); }
    Data::Value Value() const override { return Data::Value(m_sum); }

protected:
    double m_sum = 0.0;
};

class AggregateAvgColumn final : public AggregateSumColumn {
public:
    AggregateAvgColumn(KivTable* table, KivColumn& column, std::string name)
        : AggregateSumColumn(table, column, std::move(name)) {}
    void Reset() override {
        AggregateSumColumn::Reset();
        m_count = 0;
    }
    void NextValue(const Data::Value& value) override {
        AggregateSumColumn::NextValue(value);
        ++m_count;
    }
    Data::Value Complete() override { return Value(); }
    Data::Value Value() const override { return Data::Value(m_count != 0 ? m_sum / m_count : 0.0); }

private:
    std::int32_t m_count = 0;
};

// Compares two rows by their values under the sort columns' names, with the columns' comparison;
// the first difference decides, negated for a descending item. No comparison override is used.
class KIV_API RowComparer {
public:
    explicit RowComparer(std::vector<KivPreparedSortItem> items) : m_items(std::move(items)) {}
    std::int32_t Compare(KivRow& x, KivRow& y) const;

private:
    std::vector<KivPreparedSortItem> m_items;
};

}  // namespace Veltrane::Oristal::DataObjects
