// What the engine tests share: class table definitions in the form the database gives them to an
// engine, and statements written only with the engine's own dialect hooks, so that every engine
// can run them. The engines themselves are listed in support/KivEngineList.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/data/DataTable.h>
#include <kiv/data/Value.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/expression/KivIdent.h>
#include <kiv/expression/KivQryProduction.h>
#include <kiv/expression/KivQryValueNodes.h>
#include <kiv/foundation/KivHelpers.h>

namespace KivEngineTest {

namespace DO = Veltrane::Oristal::DataObjects;
namespace Eng = Veltrane::Oristal::DataObjects::DbEngine;
using Veltrane::Oristal::Data::DataTable;
using Veltrane::Oristal::Data::DataType;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;
using Veltrane::Oristal::Data::Client::DbDataReader;

struct ColumnSpec {
    std::string Name;
    ValueKind Kind;
    int Length = 0;
};

// A class table: "KivID" (64-bit) as primary key, then the columns.
std::shared_ptr<DataTable> ClassTable(const std::string& name, const std::vector<ColumnSpec>& columns);

// The principal base class with its system columns.
std::shared_ptr<DataTable> BaseClass();

using Row = std::vector<std::pair<std::string, Value>>;

// Inserts a row through the engine's own command, names and parameters.
void Insert(Eng::KivDbEngine& engine, std::string_view table, const Row& row);

// Every row the reader gives, as values in column order.
std::vector<std::vector<Value>> ReadAll(std::unique_ptr<DbDataReader> reader);

// The first column of every row, as 64-bit integers.
std::vector<std::int64_t> FirstColumn(std::unique_ptr<DbDataReader> reader);

// The names of the reader's columns in order.
std::vector<std::string> ColumnNames(const DbDataReader& reader);

// A parameter that holds a value, as the parameters of a prepared select filter do.
class HeldParameter final : public DO::Expression::KivQryParRef {
public:
    using Held = Veltrane::Oristal::Data::Value;
    HeldParameter(std::int32_t index, const DO::Expression::KivIdent& name, Held value)
        : KivQryParRef(index, name), m_value(std::move(value)) {}
    std::unique_ptr<DO::Expression::KivQryNode> Clone() const override {
        return std::make_unique<HeldParameter>(Index(), Name(), m_value);
    }
    Held Value() const override { return m_value; }

private:
    Held m_value;
};

// Parses parameters as HeldParameter with the value of their name.
class HeldParameters final : public DO::Expression::KivQryProduction {
public:
    explicit HeldParameters(std::map<std::string, Value> values) : m_values(std::move(values)) {}
    std::unique_ptr<DO::Expression::KivQryParRef> makeParRef(std::int32_t index,
                                                             const DO::Expression::KivIdent& name) override {
        return std::make_unique<HeldParameter>(index, name, m_values.at(name.Body()));
    }

private:
    std::map<std::string, Value> m_values;
};

}  // namespace KivEngineTest
