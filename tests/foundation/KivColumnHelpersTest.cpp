/*
 * Tests helpers for table columns and row values: creating a column and reading its extended
 * properties, ordering data rows by the text of chosen columns, and comparing value tuples as hash
 * map keys. Columns and tables are built in memory and checked through their accessors. The two
 * comparers differ in what they look at: the row comparer works on texts, while the tuple comparer
 * also tells values of different kinds apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <kiv/data/DataTable.h>
#include <kiv/foundation/KivHelpers.h>

#include "foundation/DataRowStringComparer.h"
#include "foundation/ProperyValueArrayComparer.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::DataRow;
using Veltrane::Oristal::Data::DataTable;
using Veltrane::Oristal::Data::DataType;
using Veltrane::Oristal::Data::LoadOption;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

namespace {

TEST(KivColumnHelpersTest, CreateColumnSetsOnlyWhatIsGiven) {
    // A length of 0 means that none is given, so MaxLength stays at -1, whereas 12 below is taken
    // over as it stands. The last argument arrives inverted: false leaves AllowDBNull true.
    auto plain = KivHelpers::CreateColumn("Name", std::nullopt, DataType::Of(ValueKind::String), 0, false);
    EXPECT_EQ(plain->ColumnName(), "Name");
    EXPECT_FALSE(plain->HasCaption());
    EXPECT_TRUE(plain->AllowDBNull());
    EXPECT_EQ(plain->MaxLength(), -1);
    auto full = KivHelpers::CreateColumn("Code", "The code", DataType::Of(ValueKind::String), 12, true);
    EXPECT_EQ(full->Caption(), "The code");
    EXPECT_FALSE(full->AllowDBNull());
    EXPECT_EQ(full->MaxLength(), 12);
    EXPECT_EQ(full->Kind(), ValueKind::String);
}

TEST(KivColumnHelpersTest, BooleanPropertiesReadBooleansAndTheirTexts) {
    auto column = KivHelpers::CreateColumn("C", std::nullopt, DataType::Of(ValueKind::Int32), 0, false);
    struct Case {
        Value Stored;
        bool Expected;  // read with the default true
    } cases[] = {{Value(false), false}, {Value("false"), false}, {Value("FALSE"), false}, {Value("True"), true},
                 {Value("yes"), true},  {Value("T"), true},      {Value(0), true},        {Value::DbNull(), true}};
    // With the default true, a false result must come from the stored value. The integer 0 still
    // gives true, so numbers are not converted but fall back to the default.
    for (const Case& c : cases) {
        KivHelpers::SetXProperty(*column, "ISCOUNTER", c.Stored);
        EXPECT_EQ(KivHelpers::GetBoolXProperty(*column, "ISCOUNTER", true), c.Expected) << c.Stored.ToString();
    }
    EXPECT_FALSE(KivHelpers::GetBoolXProperty(*column, "ABSENT", false));
    KivHelpers::SetBoolXProperty(*column, "ISCOUNTER", false);
    KivHelpers::SetBoolXProperty(*column, "ISUNIQUE", true);
    EXPECT_EQ(KivHelpers::GetXProperty(*column, "ISCOUNTER", Value()), Value(false));
    EXPECT_EQ(KivHelpers::GetXProperty(*column, "ISUNIQUE", Value()), Value(true));
    EXPECT_EQ(KivHelpers::GetXProperty(*column, "NONE", Value("d")), Value("d"));
    // Repeated writes to ISCOUNTER replace its entry, and reading ABSENT or NONE adds none, so
    // ISCOUNTER and ISUNIQUE are the two that remain.
    EXPECT_EQ(column->ExtendedProperties().Count(), 2u);
}

TEST(KivColumnHelpersTest, RowStringComparerOrdersRowsOfTwoTablesByKeyText) {
    auto makeTable = [](const char* name) {
        auto table = std::make_shared<DataTable>(name);
        table->Columns().Add("TableName", ValueKind::String);
        table->Columns().Add("Ordinal", ValueKind::Int32);
        return table;
    };
    auto left = makeTable("L"), right = makeTable("R");
    auto a = left->LoadDataRow(std::vector<Value>{Value("b"), Value(10)}, LoadOption::OverwriteChanges);
    auto b = right->LoadDataRow(std::vector<Value>{Value("b"), Value(9)}, LoadOption::OverwriteChanges);
    auto c = right->LoadDataRow(std::vector<Value>{Value("B"), Value::DbNull()}, LoadOption::OverwriteChanges);
    // The key columns come from the left table but are applied to rows of the right one too, which
    // works because makeTable gives both tables the same columns in the same order.
    DataRowStringComparer comparer({left->Columns().At(0), left->Columns().At(1)});
    EXPECT_LT(comparer.Compare(*a, *b), 0);  // "10" < "9" as texts
    EXPECT_GT(comparer.Compare(*a, *c), 0);  // case-sensitive: "B" < "b"
    EXPECT_EQ(comparer.Compare(*b, *b), 0);
    c->Delete();  // deleted rows compare by their original values
    EXPECT_GT(comparer.Compare(*a, *c), 0);
    // Without key columns nothing can tell two rows apart, so even a and b count as equal.
    EXPECT_EQ(DataRowStringComparer({}).Compare(*a, *b), 0);
}

TEST(KivColumnHelpersTest, ValueTupleComparerIsTypedAndHashesByFirstValue) {
    const auto& comparer = ProperyValueArrayComparer::Default();
    const std::vector<Value> x{Value(1), Value("a")}, y{Value(1), Value("a")}, longer{Value(1), Value("a"), Value(2)};
    EXPECT_TRUE(comparer.Equals(x, y));
    EXPECT_FALSE(comparer.Equals(x, longer));
    EXPECT_FALSE(comparer.Equals(longer, y));
    EXPECT_FALSE(comparer.Equals(std::vector<Value>{Value(1)}, std::vector<Value>{Value("1")}));
    EXPECT_FALSE(comparer.Equals(std::vector<Value>{Value(1)}, std::vector<Value>{Value(1L)}));
    EXPECT_TRUE(comparer.Equals(std::vector<Value>{Value::DbNull()}, std::vector<Value>{Value::DbNull()}));
    EXPECT_FALSE(comparer.Equals(std::vector<Value>{Value()}, std::vector<Value>{Value::DbNull()}));
    EXPECT_EQ(comparer.GetHashCode(std::vector<Value>{}), 0);
    // Only the first value goes into the hash, and an empty one gives 0, so the 3 plays no part.
    // For the same reason x and longer collide, and Equals has to separate them.
    EXPECT_EQ(comparer.GetHashCode(std::vector<Value>{Value(), Value(3)}), 0);
    EXPECT_EQ(comparer.GetHashCode(x), comparer.GetHashCode(longer));

    // The comparer serves as both hasher and equality test. The keys x and longer share a hash yet
    // stay two entries, while y, a separate vector with equal content, finds the entry of x.
    std::unordered_map<std::vector<Value>, int, ProperyValueArrayComparer, ProperyValueArrayComparer> map;
    map[x] = 1;
    map[longer] = 2;
    EXPECT_EQ(map.at(y), 1);
    EXPECT_EQ(map.size(), 2u);
}

}  // namespace
