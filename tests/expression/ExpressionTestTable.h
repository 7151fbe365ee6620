// A data-set table of typed columns, its rows seen through the row interface of the evaluators,
// and the production that binds names in an expression to the table's columns, for the
// expression tests, the allocation test and the fuzz target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/Value.h>
#include <kiv/expression/KivAbstractRow.h>
#include <kiv/expression/KivExpressionException.h>
#include <kiv/expression/KivQryProduction.h>

#include "expression/KivQryError.h"
#include "expression/RowColFunction.h"

namespace KivExpressionTest {

namespace Expr = Veltrane::Oristal::DataObjects::Expression;
namespace DO = Veltrane::Oristal::DataObjects;
namespace Data = Veltrane::Oristal::Data;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

// A row of a data-set table, read through the row interface of the evaluators.
class TestRow final : public DO::KivAbstractRow {
public:
    // Adds a row to the table holding the values in column order (nulls for the rest).
    TestRow(Data::DataTable& table, std::vector<Value> values, std::int32_t rowId = 1) : m_rowId(rowId) {
        values.resize(table.Columns().Count(), Value::DbNull());
        m_row = table.Rows().Add(values);
    }

    DO::KivTable* Table() const override { return nullptr; }
    Value Item(std::string_view columnName) override { return (*m_row)[columnName]; }
    void SetItem(std::string_view columnName, const Value& value) override { m_row->SetItem(columnName, value); }
    Value Item(std::int32_t ordinal) override { return (*m_row)[Checked(ordinal)]; }
    void SetItem(std::int32_t ordinal, const Value& value) override { m_row->SetItem(Checked(ordinal), value); }
    bool IsNull(std::string_view columnName) override { return m_row->IsNull(columnName); }
    bool IsNull(std::int32_t ordinal) override { return m_row->IsNull(Checked(ordinal)); }
    std::int32_t RowId() const override { return m_rowId; }

    Data::DataRow& Row() const noexcept { return *m_row; }

private:
    static std::size_t Checked(std::int32_t ordinal) {
        if (ordinal < 0) throw Veltrane::Oristal::Common::ArgumentOutOfRangeException("ordinal");
        return static_cast<std::size_t>(ordinal);
    }

    std::shared_ptr<Data::DataRow> m_row;
    std::int32_t m_rowId;
};

// A column reference bound by the last part of its name to a column of the table; the type is
// the column's type.
class TestColumnRef final : public Expr::KivQryObjectRef {
public:
    TestColumnRef(const Data::DataTable& table, std::unique_ptr<Expr::KivQryObjectName> name, std::int32_t position)
        : KivQryObjectRef(std::move(name), position), m_table(table) {}

    std::unique_ptr<Expr::KivQryNode> Clone() const override {
        auto copy = std::make_unique<TestColumnRef>(m_table, nullptr, 0);
        CloneInto(*copy);
        return copy;
    }

    ValueKind prepareSExpr(const std::any*) override {
        const std::string name = m_Name ? m_Name->Name().Body() : std::string();
        m_ordinal = m_table.Columns().IndexOf(name);
        if (m_ordinal < 0) {
            DO::KivExceptionParameters parameters;
            parameters.Add(DO::KivException::PARAM_COLUMNNAME, name);
            parameters.Add(DO::KivException::PARAM_TABLENAME, m_table.TableName());
            throw Expr::KivExpressionException(Expr::EQryError::eQrySynErColumnNotFound, parameters);
        }
        return m_table.Columns()[static_cast<std::size_t>(m_ordinal)].Kind();
    }

    Value executeSExpr(DO::KivAbstractRow* row) override {
        DO::KivAbstractRow& r = RowOf(row);
        if (m_ordinal < 0) throw Expr::KivQryError(Expr::EQryError::eQrySQLDYNNOTPREPARED);
        if (r.IsNull(m_ordinal)) return Value::DbNull();
        return r.Item(m_ordinal);
    }

private:
    const Data::DataTable& m_table;
    std::int32_t m_ordinal = -1;
};

class TestProduction final : public Expr::KivQryProduction {
public:
    explicit TestProduction(const Data::DataTable& table) : m_table(table) {}

    std::unique_ptr<Expr::KivQryObjectRef> makeObjectRef(std::unique_ptr<Expr::KivQryObjectName> name,
                                                         std::int32_t position) override {
        return std::make_unique<TestColumnRef>(m_table, std::move(name), position);
    }
    std::unique_ptr<Expr::KivQryFunction> makeFunction(std::unique_ptr<Expr::KivQryObjectName> qualifier,
                                                       std::int32_t position) override {
        return std::make_unique<Expr::RowColFunction>(nullptr, std::move(qualifier), position);
    }

private:
    const Data::DataTable& m_table;
};

// A table with a column of every type the type rules tell apart, and a few others.
inline Data::DataTable& SampleTable() {
    static const std::shared_ptr<Data::DataTable> table = [] {
        auto made = std::make_shared<Data::DataTable>("Pumps");
        const std::pair<const char*, ValueKind> columns[] = {
            {"Name", ValueKind::String},  {"Weight", ValueKind::Double}, {"Big", ValueKind::Int64},
            {"Count", ValueKind::Int32},  {"Status", ValueKind::Int16},  {"Flag", ValueKind::Boolean},
            {"Id", ValueKind::Guid},      {"Made", ValueKind::DateTime}, {"Price", ValueKind::Decimal},
            {"Blob", ValueKind::Bytes},   {"x", ValueKind::Int32},       {"my col", ValueKind::String}};
        for (const auto& [name, kind] : columns) made->Columns().Add(name, kind);
        return made;
    }();
    return *table;
}

}  // namespace KivExpressionTest
