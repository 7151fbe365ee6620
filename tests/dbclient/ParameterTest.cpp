/*
 * Fixes the rules of a parameter's type, size and name, and of the collection that holds it. A
 * parameter takes its type from its value until one is set. While it is in a collection, that
 * collection checks its name on adding and on renaming, and no second collection accepts it. The
 * collection's version changes with its names and members but not with values. The collection
 * tests start from an empty collection supplied by the fixture.
 */
#include <gtest/gtest.h>

#include <memory>

#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbParameter.h>

namespace Veltrane::Oristal::Data::Client {
namespace {

// A null carries no kind, so the type falls back to Object. Once Int64 is set, a text value no
// longer changes it; the reset derives the type from the value held at that moment, the text, and
// gives String.
TEST(DbParameterTest, TypeFollowsValueUntilSet) {
    DbParameter parameter("@p", Value(std::int32_t{5}));
    EXPECT_EQ(parameter.DbType(), DbType::Int32);
    EXPECT_FALSE(parameter.IsDbTypeSet());
    parameter.SetValue(Value(Guid::NewGuid()));
    EXPECT_EQ(parameter.DbType(), DbType::Guid);
    parameter.SetValue(Value::DbNull());
    EXPECT_EQ(parameter.DbType(), DbType::Object);
    parameter.SetDbType(DbType::Int64);
    parameter.SetValue(Value("text"));
    EXPECT_EQ(parameter.DbType(), DbType::Int64);
    parameter.ResetDbType();
    EXPECT_EQ(parameter.DbType(), DbType::String);
    EXPECT_EQ(parameter.Direction(), ParameterDirection::Input);
}

TEST(DbParameterTest, EveryTypeMapsToTheKindItSends) {
    for (DbType type : {DbType::Boolean, DbType::Byte, DbType::SByte, DbType::Int16, DbType::UInt16, DbType::Int32,
                        DbType::UInt32, DbType::Int64, DbType::UInt64, DbType::Single, DbType::Double, DbType::Decimal,
                        DbType::String, DbType::Guid, DbType::DateTime, DbType::Binary}) {
        // Going from type to kind and back must return the same type, so two listed types that
        // shared a kind would fail here. Object is checked separately because it maps to Missing.
        EXPECT_EQ(DbParameter::DbTypeOf(DbParameter::ValueKindOf(type)), type) << static_cast<int>(type);
    }
    EXPECT_EQ(DbParameter::ValueKindOf(DbType::Object), ValueKind::Missing);
}

TEST(DbParameterTest, SizeBelowMinusOneIsRefused) {
    DbParameter parameter;
    // -1 is the lowest size accepted.
    parameter.SetSize(-1);
    EXPECT_EQ(parameter.Size(), -1);
    EXPECT_THROW(parameter.SetSize(-2), Common::ArgumentOutOfRangeException);
}

class DbParameterCollectionTest : public testing::Test {
protected:
    DbParameterCollection m_parameters;
};

TEST_F(DbParameterCollectionTest, FindsNamesWithoutCaseOrMarker) {
    m_parameters.AddWithValue("@KivID", Value(1L));
    m_parameters.Add(":Name", DbType::String, 40);
    EXPECT_EQ(m_parameters.IndexOf("kivid"), 0);
    EXPECT_EQ(m_parameters.IndexOf("$KIVID"), 0);
    EXPECT_EQ(m_parameters.IndexOf("@name"), 1);
    // IndexOf reports an unknown name as -1, while indexing by that name throws.
    EXPECT_EQ(m_parameters.IndexOf("@other"), -1);
    EXPECT_EQ(m_parameters["name"].Size(), 40);
    EXPECT_THROW((void)m_parameters["other"], Common::ArgumentException);
    EXPECT_THROW((void)m_parameters[2], Common::ArgumentOutOfRangeException);
}

TEST_F(DbParameterCollectionTest, RefusesDuplicateNamesAndSharedParameters) {
    m_parameters.AddWithValue("@p1", Value(1));
    // Markers and case are ignored in comparisons, so ":P1" is the same name as "@p1".
    EXPECT_THROW(m_parameters.AddWithValue(":P1", Value(2)), Common::ArgumentException);
    auto second = std::make_shared<DbParameter>("@p2", Value(2));
    m_parameters.Add(second);
    // Renaming through the shared pointer is still checked by the collection that holds the
    // parameter. When refused, the old name stays.
    EXPECT_THROW(second->SetParameterName("p1"), Common::ArgumentException);
    EXPECT_EQ(second->ParameterName(), "@p2");
    DbParameterCollection other;
    EXPECT_THROW(other.Add(second), Common::ArgumentException);
    EXPECT_THROW(m_parameters.Add(nullptr), Common::ArgumentNullException);
    // Unnamed (positional) parameters may repeat.
    m_parameters.AddWithValue("", Value(3));
    m_parameters.AddWithValue("", Value(4));
    // @p1, @p2 and the two unnamed ones; the refused additions left nothing behind.
    EXPECT_EQ(m_parameters.Count(), 4u);
}

TEST_F(DbParameterCollectionTest, VersionChangesWithTheLayout) {
    const auto start = m_parameters.Version();
    auto& p = m_parameters.AddWithValue("@a", Value(1));
    const auto added = m_parameters.Version();
    EXPECT_NE(added, start);
    p.SetValue(Value(2));
    // A value is not part of the layout, so the version stays.
    EXPECT_EQ(m_parameters.Version(), added);
    p.SetParameterName("@b");
    const auto renamed = m_parameters.Version();
    EXPECT_NE(renamed, added);
    DbParameterCollection other;
    other.AddWithValue("@b", Value(1));
    // Both collections now hold just one parameter named @b, yet their versions differ: equal
    // versions are not to be expected from equal contents.
    EXPECT_NE(other.Version(), renamed);
    EXPECT_TRUE(m_parameters.Remove("b"));
    EXPECT_NE(m_parameters.Version(), renamed);
}

// RemoveAt and Clear must both release the parameter, or the next collection would refuse it as
// already taken.
TEST_F(DbParameterCollectionTest, RemovedParameterCanJoinAnotherCollection) {
    auto parameter = std::make_shared<DbParameter>("@x", Value(1));
    m_parameters.Add(parameter);
    m_parameters.RemoveAt(0);
    DbParameterCollection other;
    EXPECT_NO_THROW(other.Add(parameter));
    other.Clear();
    EXPECT_NO_THROW(m_parameters.Add(parameter));
}

}  // namespace
}  // namespace Veltrane::Oristal::Data::Client
