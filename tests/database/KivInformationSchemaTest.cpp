// The stored format in memory: the twelve metadata tables, their keys, foreign keys and
// relations, and the encodings of flags, cardinalities, type names and default values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/data/Constraints.h>
#include <kiv/data/DataSet.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/RowVersion.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::DataSet;
using Veltrane::Oristal::Data::DataTable;
using Veltrane::Oristal::Data::DataType;
using Veltrane::Oristal::Data::ForeignKeyConstraint;
using Veltrane::Oristal::Data::Rule;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;
using IS = KivInformationSchema;

namespace {

// Keeps the table's own column order, so the comparison below checks order as well as names.
std::vector<std::string> ColumnNames(const DataTable& table) {
    std::vector<std::string> names;
    for (const auto& column : table.Columns()) names.push_back(column->ColumnName());
    return names;
}

// Names the key columns in key order; a table without a primary key gives an empty list.
std::vector<std::string> KeyNames(const DataTable& table) {
    std::vector<std::string> names;
    for (const auto& column : table.PrimaryKey()) names.push_back(column->ColumnName());
    return names;
}

}  // namespace

// Order matters at three levels here: tables in the set, columns in a table and columns in a key
// are all compared as sequences, so moving one fails the test even when nothing is missing.
TEST(KivMetadataTables, TwelveTablesInLayoutOrderWithStoredColumnOrder) {
    DataSet dataSet;
    KivDatabaseAccess::CreateMetadataTables(dataSet, KivDatabase::DB_VERSION_CURRENT);
    std::vector<std::string> tables;
    for (const auto& table : dataSet.Tables()) tables.push_back(table->TableName());
    EXPECT_EQ(tables, (std::vector<std::string>{"KivDatabase", "KivTables", "KivTombstone", "KivProperties",
                                                "KivRelationshipTypes", "KivRoleTypes", "KivRelationshipProperties",
                                                "KivTableAttributes", "KivColumnAttributes", "KivRowRelations",
                                                "KivIndexes", "KivIndexColumns"}));

    struct Case {
        std::string_view Table;
        std::vector<std::string> Columns;
        std::vector<std::string> Key;
    };
    // An empty key list is an expectation too: the descriptor table has no primary key, so its row
    // has to be reached by position and not by a key lookup.
    const Case cases[] = {
        {IS::DATABASE, {"DBID", "DBType", "Version", "MetadataRevision", "DataRevision"}, {}},
        {IS::TABLES,
         {"TableName", "BaseTable", "Abstract", "PhysicalName", "Revision", "SyncTimestamp"},
         {"TableName"}},
        {IS::TOMBSTONE, {"KivGuid", "KivClassName", "KivTimestamp"}, {"KivGuid"}},
        {IS::PROPERTIES,
         {"TableName", "PropertyName", "PropertyType", "IsObjectId", "IsCounter", "IsSystem", "IsUnique",
          "CheckConstraint", "DefaultValue", "Length", "IsExpression", "Expression"},
         {"TableName", "PropertyName"}},
        {IS::RELATIONSHIPTYPES, {"RelationshipTypeName", "PhysicalName", "SyncTimestamp"}, {"RelationshipTypeName"}},
        {IS::ROLETYPES,
         {"RelationshipTypeName", "RoletypeName", "TableInRole", "Cardinality"},
         {"RelationshipTypeName", "RoletypeName"}},
        {IS::RELATIONSHIPPROPERTIES,
         {"RelationshipTypeName", "PropertyName", "PropertyType"},
         {"RelationshipTypeName", "PropertyName"}},
        {IS::TABLEATTRIBUTES,
         {"TableName", "AttributeName", "AttributeValue", "AttributeType"},
         {"TableName", "AttributeName"}},
        {IS::COLUMNATTRIBUTES,
         {"TableName", "ColumnName", "AttributeName", "AttributeValue"},
         {"TableName", "ColumnName", "AttributeName"}},
        {IS::ROWRELATIONS, {"ROWID", "RELID", "RelationshipTypeName"}, {"ROWID", "RELID"}},
        {IS::INDEXES, {"IndexName", "TableName", "IsUnique"}, {"IndexName"}},
        {IS::INDEXCOLUMNS, {"IndexName", "ColumnName"}, {"IndexName", "ColumnName"}},
    };
    for (const Case& c : cases) {
        // Adds the table's name to each failure message, since every case runs through the same
        // two checks.
        SCOPED_TRACE(std::string(c.Table));
        const DataTable& table = dataSet.Tables()[c.Table];
        EXPECT_EQ(ColumnNames(table), c.Columns);
        EXPECT_EQ(KeyNames(table), c.Key);
    }
}

TEST(KivMetadataTables, TypesLengthsAndNullability) {
    DataSet dataSet;
    // This data set is made for version 0, unlike those of the neighbouring tests, so the types
    // and lengths below are checked on the oldest layout.
    KivDatabaseAccess::CreateMetadataTables(dataSet, KivDatabase::DB_VERSION_0);
    const DataTable& properties = dataSet.Tables()[IS::PROPERTIES];
    // Flags are stored as text, and the width of 16 leaves ample room for FALSE with its five
    // characters.
    EXPECT_EQ(properties.Columns()["IsObjectId"].MaxLength(), 16);
    EXPECT_FALSE(properties.Columns()["IsObjectId"].AllowDBNull());
    // IsUnique may be null while IsObjectId may not. A property row can therefore leave out
    // IsUnique, as the row in the cascade test below does, and ReadFlag takes a null as false.
    EXPECT_TRUE(properties.Columns()["IsUnique"].AllowDBNull());
    EXPECT_EQ(properties.Columns()["Expression"].MaxLength(), 1024);
    EXPECT_EQ(properties.Columns()["Length"].Kind(), ValueKind::Int32);
    const DataTable& descriptor = dataSet.Tables()[IS::DATABASE];
    EXPECT_EQ(descriptor.Columns()["DBID"].Kind(), ValueKind::Guid);
    EXPECT_EQ(descriptor.Columns()["DataRevision"].Kind(), ValueKind::Int64);
    EXPECT_EQ(dataSet.Tables()[IS::ROWRELATIONS].Columns()["ROWID"].Kind(), ValueKind::Int64);
    EXPECT_EQ(dataSet.Tables()[IS::TABLES].Columns()["Abstract"].MaxLength(), 16);
}

TEST(KivMetadataTables, CascadingForeignKeysAndRelations) {
    DataSet dataSet;
    KivDatabaseAccess::CreateMetadataTables(dataSet, KivDatabase::DB_VERSION_CURRENT);
    for (std::string_view child : {IS::PROPERTIES, IS::ROLETYPES, IS::RELATIONSHIPPROPERTIES, IS::TABLEATTRIBUTES,
                                   IS::COLUMNATTRIBUTES, IS::INDEXCOLUMNS}) {
        SCOPED_TRACE(std::string(child));
        // The constraint has the same name, FK, in each of the six child tables. The cast gives
        // null when it is missing or of another kind, and the assertion then ends the test before
        // the pointer is used.
        auto* foreignKey = dynamic_cast<ForeignKeyConstraint*>(dataSet.Tables()[child].Constraints().Find("FK"));
        ASSERT_NE(foreignKey, nullptr);
        EXPECT_EQ(foreignKey->DeleteRule(), Rule::Cascade);
        EXPECT_EQ(foreignKey->UpdateRule(), Rule::Cascade);
    }
    // Relations are kept apart from the constraints and looked up by their own names, so a foreign
    // key alone would not satisfy this check.
    for (std::string_view relation : {"TableColumns", "RelationshipRoles", "RelationshipProperties", "IndexColumns"})
        EXPECT_TRUE(dataSet.Relations().Contains(relation)) << relation;

    // Deleting a class row takes its column rows with it.
    DataTable& tables = dataSet.Tables()[IS::TABLES];
    DataTable& properties = dataSet.Tables()[IS::PROPERTIES];
    auto classRow = tables.NewRow();
    classRow->SetItem("TableName", Value("Pump"));
    // The class row goes in before its column row, because the foreign key needs the parent to
    // exist when the child is added.
    tables.Rows().Add(classRow);
    auto columnRow = properties.NewRow();
    // The first element spells out std::pair so that the type of the list can be deduced; the
    // others are converted to it. Both key parts and the flags that may not be null are filled in.
    for (auto [name, value] : {std::pair{"TableName", "Pump"},
                               {"PropertyName", "Flow"},
                               {"PropertyType", "System.Int32"},
                               {"IsObjectId", "FALSE"},
                               {"IsCounter", "FALSE"},
                               {"IsSystem", "FALSE"}})
        columnRow->SetItem(name, Value(value));
    properties.Rows().Add(columnRow);
    // Both rows are accepted first, so the deletion meets settled rows and the child is expected
    // as Deleted, not as an addition that was taken back.
    dataSet.AcceptChanges();
    // Only the class row is deleted by hand; the state checked on the column row can come from the
    // cascade alone.
    classRow->Delete();
    EXPECT_EQ(columnRow->RowState(), Veltrane::Oristal::Data::DataRowState::Deleted);
}

// Anything but the word TRUE reads as false without an error, including shortened forms, null and
// the number 1. A flag written in another way is therefore silently off.
TEST(KivMetadataEncodings, FlagsReadTrueOnlyForTrueInAnyCase) {
    const struct {
        Value Text;
        bool Expected;
    } cases[] = {{Value("TRUE"), true},    {Value("true"), true},          {Value("True"), true},
                 {Value("T"), false},      {Value("YES"), false},          {Value("FALSE"), false},
                 {Value::DbNull(), false}, {Value(std::int32_t{1}), false}};
    for (const auto& c : cases) EXPECT_EQ(IS::ReadFlag(c.Text), c.Expected) << c.Text.ToString();
    EXPECT_EQ(IS::FlagText(true), "TRUE");
    EXPECT_EQ(IS::FlagText(false), "FALSE");
}

// Many is the fallback: a null or an unknown word such as Single reads as Many, and only the word
// One, in any case, narrows the role.
TEST(KivMetadataEncodings, CardinalityIsOneOnlyForOneInAnyCase) {
    const struct {
        Value Text;
        RoleCardinality Expected;
    } cases[] = {{Value("One"), RoleCardinality::One},   {Value("one"), RoleCardinality::One},
                 {Value("ONE"), RoleCardinality::One},   {Value("Single"), RoleCardinality::Many},
                 {Value("Many"), RoleCardinality::Many}, {Value::DbNull(), RoleCardinality::Many}};
    for (const auto& c : cases) EXPECT_EQ(IS::ReadCardinality(c.Text), c.Expected) << c.Text.ToString();
    // Writing uses a single spelling for each value, and both spellings are among those read back
    // correctly above.
    EXPECT_EQ(IS::CardinalityText(RoleCardinality::One), "One");
    EXPECT_EQ(IS::CardinalityText(RoleCardinality::Many), "Many");
}

TEST(KivMetadataEncodings, TypeNamesAndDefaultValues) {
    // Types are compared by address, since each type is one shared object. An unknown type name
    // gives null, not an exception, so callers have to check the result before using it.
    EXPECT_EQ(IS::ResolvePropertyType("System.Int32"), &DataType::Of(ValueKind::Int32));
    EXPECT_EQ(IS::ResolvePropertyType(DataTypes::RowVersion::FullName), &DataTypes::RowVersion::Type());
    EXPECT_EQ(IS::ResolvePropertyType("System.Widget"), nullptr);

    const DataType& int32 = DataType::Of(ValueKind::Int32);
    // The text is converted to the column's type where it parses: 42 becomes an Int32, while 4x2
    // is kept as it was written, so the result need not be of the column's type.
    EXPECT_EQ(IS::ReadDefaultValue(int32, "42"), Value(std::int32_t{42}));
    EXPECT_EQ(IS::ReadDefaultValue(int32, "4x2"), Value("4x2"));  // does not parse: stays the text
    EXPECT_TRUE(IS::ReadDefaultValue(int32, "").IsMissing());
    // For a text column nothing is converted, so the leading zeros of 007 survive.
    EXPECT_EQ(IS::ReadDefaultValue(DataType::Of(ValueKind::String), "007"), Value("007"));
    // The stored form is the text 42 and not the number, which is what ReadDefaultValue turns back
    // into an Int32.
    EXPECT_EQ(IS::DefaultValueText(Value(std::int32_t{42})), Value("42"));
    // A missing value and a database null are both stored as null, so the difference between them
    // is lost once a default has been written.
    EXPECT_TRUE(IS::DefaultValueText(Value()).IsDbNull());
    EXPECT_TRUE(IS::DefaultValueText(Value::DbNull()).IsDbNull());
}
