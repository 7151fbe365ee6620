// A small table of typed columns, rows of values, and the production that binds names in an
// expression to the table's columns, for the expression tests and the fuzz target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/KivCaseInsensitive.h"
#include "common/KivErrors.h"
#include "data/Value.h"
#include "expression/KivAbstractRow.h"
#include "expression/KivExpressionException.h"
#include "expression/KivQryError.h"
#include "expression/KivQryProduction.h"
#include "expression/RowColFunction.h"

namespace KivExpressionTest {

namespace Expr = Veltrane::Oristal::DataObjects::Expression;
namespace DO = Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

struct TestColumn {
    std::string Name;
    ValueKind Type;
};

struct TestTable {
    std::string Name;
    std::vector<TestColumn> Columns;

    // The ordinal of the column, names compared without regard to case; -1 when there is none.
    std::int32_t Find(std::string_view name) const {
        for (std::size_t i = 0; i < Columns.size(); ++i)
            if (Veltrane::Oristal::Common::EqualsIgnoreCase(Columns[i].Name, name)) return static_cast<std::int32_t>(i);
        return -1;
    }
};

// A row holding one value per column of its table.
class TestRow final : public DO::KivAbstractRow {
public:
    TestRow(const TestTable& table, std::vector<Value> values, std::int32_t rowId = 1)
        : m_table(table), m_values(std::move(values)), m_rowId(rowId) {
        m_values.resize(table.Columns.size(), Value::DbNull());
    }

    DO::KivTable* Table() const override { return nullptr; }
    Value Item(std::string_view columnName) override { return m_values[Ordinal(columnName)]; }
    void SetItem(std::string_view columnName, const Value& value) override { m_values[Ordinal(columnName)] = value; }
    Value Item(std::int32_t ordinal) override { return m_values[Checked(ordinal)]; }
    void SetItem(std::int32_t ordinal, const Value& value) override { m_values[Checked(ordinal)] = value; }
    bool IsNull(std::string_view columnName) override { return m_values[Ordinal(columnName)].IsNull(); }
    bool IsNull(std::int32_t ordinal) override { return m_values[Checked(ordinal)].IsNull(); }
    std::int32_t RowId() const override { return m_rowId; }

private:
    std::size_t Ordinal(std::string_view name) const {
        const std::int32_t ordinal = m_table.Find(name);
        if (ordinal < 0) throw Veltrane::Oristal::Common::ArgumentException("Column '" + std::string(name) + "' does not belong to the table.");
        return static_cast<std::size_t>(ordinal);
    }
    std::size_t Checked(std::int32_t ordinal) const {
        if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= m_values.size())
            throw Veltrane::Oristal::Common::ArgumentOutOfRangeException("ordinal");
        return static_cast<std::size_t>(ordinal);
    }

    const TestTable& m_table;
    std::vector<Value> m_values;
    std::int32_t m_rowId;
};

// A column reference bound by the last part of its name to a column of the table; the type is
// the column's type.
class TestColumnRef final : public Expr::KivQryObjectRef {
public:
    TestColumnRef(const TestTable& table, std::unique_ptr<Expr::KivQryObjectName> name, std::int32_t position)
        : KivQryObjectRef(std::move(name), position), m_table(table) {}

    std::unique_ptr<Expr::KivQryNode> Clone() const override {
        auto copy = std::make_unique<TestColumnRef>(m_table, nullptr, 0);
        CloneInto(*copy);
        return copy;
    }

    ValueKind prepareSExpr(const std::any*) override {
        const std::string name = m_Name ? m_Name->Name().Body() : std::string();
        m_ordinal = m_table.Find(name);
        if (m_ordinal < 0) {
            DO::KivExceptionParameters parameters;
            parameters.Add(DO::KivException::PARAM_COLUMNNAME, name);
            parameters.Add(DO::KivException::PARAM_TABLENAME, m_table.Name);
            throw Expr::KivExpressionException(Expr::EQryError::eQrySynErColumnNotFound, parameters);
        }
        return m_table.Columns[static_cast<std::size_t>(m_ordinal)].Type;
    }

    Value executeSExpr(DO::KivAbstractRow* row) override {
        DO::KivAbstractRow& r = RowOf(row);
        if (m_ordinal < 0) throw Expr::KivQryError(Expr::EQryError::eQrySQLDYNNOTPREPARED);
        if (r.IsNull(m_ordinal)) return Value::DbNull();
        return r.Item(m_ordinal);
    }

private:
    const TestTable& m_table;
    std::int32_t m_ordinal = -1;
};

class TestProduction final : public Expr::KivQryProduction {
public:
    explicit TestProduction(const TestTable& table) : m_table(table) {}

    std::unique_ptr<Expr::KivQryObjectRef> makeObjectRef(std::unique_ptr<Expr::KivQryObjectName> name,
                                                         std::int32_t position) override {
        return std::make_unique<TestColumnRef>(m_table, std::move(name), position);
    }
    std::unique_ptr<Expr::KivQryFunction> makeFunction(std::unique_ptr<Expr::KivQryObjectName> qualifier,
                                                       std::int32_t position) override {
        return std::make_unique<Expr::RowColFunction>(nullptr, std::move(qualifier), position);
    }

private:
    const TestTable& m_table;
};

// A table with a column of every type the type rules tell apart, and a few others.
inline const TestTable& SampleTable() {
    static const TestTable table{"Pumps",
                                 {{"Name", ValueKind::String},
                                  {"Weight", ValueKind::Double},
                                  {"Big", ValueKind::Int64},
                                  {"Count", ValueKind::Int32},
                                  {"Status", ValueKind::Int16},
                                  {"Flag", ValueKind::Boolean},
                                  {"Id", ValueKind::Guid},
                                  {"Made", ValueKind::DateTime},
                                  {"Price", ValueKind::Decimal},
                                  {"Blob", ValueKind::Bytes},
                                  {"x", ValueKind::Int32},
                                  {"my col", ValueKind::String}}};
    return table;
}

}  // namespace KivExpressionTest
