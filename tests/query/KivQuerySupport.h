// Small databases and helpers for the query tests: two classes to join ("Left" with 32-bit keys,
// "Right" with 64-bit and text keys), rows made from lists of values (nulls included), and the
// rows of a query's results as lists of values in result-column order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <kiv/data/Value.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/query/KivQuery.h>
#include <kiv/query/KivQueryDefinition.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>
#include <kiv/schema/KivTables.h>

#include "support/KivClassTree.h"

namespace Veltrane::Oristal::Data {
// Values in failure messages: their text and kind.
inline void PrintTo(const Value& value, std::ostream* os) {
    *os << (value.IsNull() ? std::string("null") : value.ToString()) << ':' << static_cast<int>(value.Kind());
}
}  // namespace Veltrane::Oristal::Data

namespace KivQueryTest {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;

using Row = std::vector<D::Value>;
using Rows = std::vector<Row>;

// "Left" (K, K2: 32-bit; Name: text; V: 32-bit) and "Right" (K: 64-bit; KT: text; Name: text;
// W: double) below "KivBase", accepted, in a database without engine.
struct JoinDatabase {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("joins");
    DO::KivTable* Left = nullptr;
    DO::KivTable* Right = nullptr;

    JoinDatabase() {
        DO::KivTable* base = &Db->Tables()[DO::KivDatabase::KivBase];
        auto left = std::make_shared<DO::KivTable>("Left", base, false);
        left->Columns().Add(KivTest::Column("K", D::ValueKind::Int32));
        left->Columns().Add(KivTest::Column("K2", D::ValueKind::Int32));
        left->Columns().Add(KivTest::Column("Name", D::ValueKind::String, 40));
        left->Columns().Add(KivTest::Column("V", D::ValueKind::Int32));
        Db->Tables().Add(left);
        auto right = std::make_shared<DO::KivTable>("Right", base, false);
        right->Columns().Add(KivTest::Column("K", D::ValueKind::Int64));
        right->Columns().Add(KivTest::Column("KT", D::ValueKind::String, 40));
        right->Columns().Add(KivTest::Column("Name", D::ValueKind::String, 40));
        right->Columns().Add(KivTest::Column("W", D::ValueKind::Double));
        Db->Tables().Add(right);
        Db->AcceptChanges();
        Left = &Db->Tables()["Left"];
        Right = &Db->Tables()["Right"];
    }

    // A new row of the class with the values for the columns (a null value leaves the column
    // null); its row id.
    static std::int32_t Add(DO::KivTable& table, const std::vector<std::string>& columns, const Row& values) {
        auto row = table.NewRow();
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (!values[i].IsNull()) row->SetItem(columns[i], values[i]);
        table.Rows().Add(row);
        return row->RowId();
    }
};

inline std::shared_ptr<DO::KivTableQuerySpecification> TableSpec(const std::string& name, const std::string& alias = {},
                                                                  const std::string& filter = {}) {
    auto spec = std::make_shared<DO::KivTableQuerySpecification>(name, filter);
    if (!alias.empty()) spec->SetCorrelationName(alias);
    return spec;
}

inline std::shared_ptr<DO::KivEqualJoinQuerySpecification> Join(DO::JoinType type, std::vector<std::string> left,
                                                                 std::vector<std::string> right,
                                                                 DO::KivQuerySpecificationPtr leftSpec,
                                                                 DO::KivQuerySpecificationPtr rightSpec) {
    return std::make_shared<DO::KivEqualJoinQuerySpecification>(type, std::move(left), std::move(right),
                                                                std::move(leftSpec), std::move(rightSpec));
}

// Every row of the results, each as its values by result index.
inline Rows ReadRows(std::unique_ptr<DO::KivQueryResults> results, std::size_t width) {
    Rows rows;
    while (results->Next()) {
        auto row = results->CurrentRow();
        Row values;
        for (std::size_t i = 0; i < width; ++i) {
            D::Value value = row->Item(static_cast<std::int32_t>(i));
            values.push_back(value.IsNull() ? D::Value::DbNull() : value);
        }
        rows.push_back(std::move(values));
    }
    results->Close();
    results->Dispose();
    return rows;
}

inline Rows RunQuery(DO::KivQuery& query, const DO::KivRowIdArray* rowIds = nullptr, bool withIds = false) {
    auto results = withIds ? query.Execute(rowIds) : query.Execute();
    return ReadRows(std::move(results), query.DescribeResults().size());
}

inline Rows RunQuery(DO::KivDatabase& db, const DO::KivQueryDefinition& definition) {
    DO::KivQuery query(db, std::make_shared<DO::KivQueryDefinition>(definition));
    return RunQuery(query);
}

inline D::Value Null() { return D::Value::DbNull(); }

}  // namespace KivQueryTest
