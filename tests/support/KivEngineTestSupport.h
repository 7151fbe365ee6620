// What the engine tests share: class table definitions in the form the database gives them to an
// engine, and statements written only with the engine's own dialect hooks, so that every engine
// can run them. The engines themselves are listed in support/KivEngineList.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kiv/data/DataTable.h>
#include <kiv/data/Value.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbengine/KivDbEngine.h>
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
inline std::shared_ptr<DataTable> ClassTable(const std::string& name, const std::vector<ColumnSpec>& columns) {
    auto table = std::make_shared<DataTable>(name);
    auto id = DO::KivHelpers::CreateColumn("KivID", std::nullopt, DataType::Of(ValueKind::Int64), 0, true);
    table->Columns().Add(id);
    for (const auto& column : columns)
        table->Columns().Add(DO::KivHelpers::CreateColumn(column.Name, std::nullopt, DataType::Of(column.Kind), column.Length, false));
    table->SetPrimaryKey({id});
    return table;
}

// The principal base class with its system columns.
inline std::shared_ptr<DataTable> BaseClass() {
    return ClassTable("KivBase", {{"KivClassName", ValueKind::String, 100},
                                  {"KivStatus", ValueKind::Int16},
                                  {"KivRevision", ValueKind::Int16},
                                  {"KivGuid", ValueKind::Guid},
                                  {"KivTimestamp", ValueKind::Int64}});
}

using Row = std::vector<std::pair<std::string, Value>>;

// Inserts a row through the engine's own command, names and parameters.
inline void Insert(Eng::KivDbEngine& engine, std::string_view table, const Row& row) {
    std::string columns;
    std::string values;
    std::vector<std::shared_ptr<Veltrane::Oristal::Data::Client::DbParameter>> parameters;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i != 0) {
            columns += ',';
            values += ',';
        }
        columns += engine.ToIdentifier(row[i].first);
        const ValueKind kind = row[i].second.IsNull() ? ValueKind::String : row[i].second.Kind();
        auto parameter = engine.MakeParameter("p" + std::to_string(i), DataType::Of(kind), -1);
        parameter->SetValue(row[i].second.IsNull() ? Value::DbNull() : row[i].second);
        values += parameter->ParameterName();
        parameters.push_back(std::move(parameter));
    }
    auto command = engine.CreateCommand("insert into " + engine.MakeQualifiedTableName(table) + " (" + columns +
                                        ") values (" + values + ")");
    for (auto& parameter : parameters) command->Parameters().Add(parameter);
    command->SetTransaction(engine.Transaction());
    command->ExecuteNonQuery();
}

// Every row the reader gives, as values in column order.
inline std::vector<std::vector<Value>> ReadAll(std::unique_ptr<DbDataReader> reader) {
    std::vector<std::vector<Value>> rows;
    if (!reader) return rows;
    while (reader->Read()) {
        std::vector<Value> values(static_cast<std::size_t>(reader->FieldCount()));
        reader->GetValues(values);
        rows.push_back(std::move(values));
    }
    return rows;
}

// The first column of every row, as 64-bit integers.
inline std::vector<std::int64_t> FirstColumn(std::unique_ptr<DbDataReader> reader) {
    std::vector<std::int64_t> ids;
    for (const auto& row : ReadAll(std::move(reader))) ids.push_back(row.at(0).GetInteger());
    return ids;
}

inline std::vector<std::string> ColumnNames(const DbDataReader& reader) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < reader.FieldCount(); ++i) names.push_back(reader.GetName(i));
    return names;
}

}  // namespace KivEngineTest
