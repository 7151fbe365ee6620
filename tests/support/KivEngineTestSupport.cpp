/*
 * Builds table definitions and moves rows in and out of an engine for the engine tests. Insert
 * writes one row using names, parameters and a command that the engine supplies, while ReadAll
 * drains a reader into memory and FirstColumn reduces that result to integers.
 */
#include "support/KivEngineTestSupport.h"

namespace KivEngineTest {

std::shared_ptr<DataTable> ClassTable(const std::string& name, const std::vector<ColumnSpec>& columns) {
    auto table = std::make_shared<DataTable>(name);
    auto id = DO::KivHelpers::CreateColumn("KivID", std::nullopt, DataType::Of(ValueKind::Int64), 0, true);
    table->Columns().Add(id);
    for (const auto& column : columns)
        table->Columns().Add(
            DO::KivHelpers::CreateColumn(column.Name, std::nullopt, DataType::Of(column.Kind), column.Length, false));
    // The key is set with the same column object that was added to the table, not with a second
    // one of that name.
    table->SetPrimaryKey({id});
    return table;
}

std::shared_ptr<DataTable> BaseClass() {
    return ClassTable("KivBase", {{"KivClassName", ValueKind::String, 100},
                                  {"KivStatus", ValueKind::Int16},
                                  {"KivRevision", ValueKind::Int16},
                                  {"KivGuid", ValueKind::Guid},
                                  {"KivTimestamp", ValueKind::Int64}});
}

// A row of KivID and Tag gives parameters made as p0 and p1, and the text lists both columns and
// both parameter names in the same order.
void Insert(Eng::KivDbEngine& engine, std::string_view table, const Row& row) {
    std::string columns;
    std::string values;
    std::vector<std::shared_ptr<Veltrane::Oristal::Data::Client::DbParameter>> parameters;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i != 0) {
            columns += ',';
            values += ',';
        }
        columns += engine.ToIdentifier(row[i].first);
        // A null is sent as DbNull in a parameter typed String, whatever the type of its column.
        const ValueKind kind = row[i].second.IsNull() ? ValueKind::String : row[i].second.Kind();
        auto parameter = engine.MakeParameter("p" + std::to_string(i), DataType::Of(kind), -1);
        parameter->SetValue(row[i].second.IsNull() ? Value::DbNull() : row[i].second);
        // The name is read back from the parameter, so the text matches whatever spelling the
        // engine gave it.
        values += parameter->ParameterName();
        parameters.push_back(std::move(parameter));
    }
    auto command = engine.CreateCommand("insert into " + engine.MakeQualifiedTableName(table) + " (" + columns +
                                        ") values (" + values + ")");
    for (auto& parameter : parameters) command->Parameters().Add(parameter);
    command->SetTransaction(engine.Transaction());
    command->ExecuteNonQuery();
}

std::vector<std::vector<Value>> ReadAll(std::unique_ptr<DbDataReader> reader) {
    std::vector<std::vector<Value>> rows;
    // A null reader counts as no rows.
    if (!reader) return rows;
    while (reader->Read()) {
        std::vector<Value> values(static_cast<std::size_t>(reader->FieldCount()));
        reader->GetValues(values);
        rows.push_back(std::move(values));
    }
    return rows;
}

std::vector<std::int64_t> FirstColumn(std::unique_ptr<DbDataReader> reader) {
    std::vector<std::int64_t> ids;
    // at(0) throws std::out_of_range if a row has no columns.
    for (const auto& row : ReadAll(std::move(reader))) ids.push_back(row.at(0).GetInteger());
    return ids;
}

std::vector<std::string> ColumnNames(const DbDataReader& reader) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < reader.FieldCount(); ++i) names.push_back(reader.GetName(i));
    return names;
}

}  // namespace KivEngineTest
