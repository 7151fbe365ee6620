/*
 * Checks that event argument classes hand back what their constructors were given and report null
 * or Nothing for the rest. Pointers to database objects are made-up addresses, which the tests
 * compare but do not dereference. Operation arguments with a buffer are made through an access
 * helper, and their length is checked against that buffer. The last test pins the numbers behind
 * some enumerators.
 */
#include <gtest/gtest.h>

#include <any>
#include <string>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivEventArgs.h>

#include "foundation/KivOperationOccurredEventArgsAccess.h"

using namespace Veltrane::Oristal::DataObjects;

namespace {
// Stand-ins for objects the database owns: the arguments only carry their addresses.
template <class T>
T* Fake(int n) {
    // Different values of n give different addresses, 1 giving 0x1000 and 4 giving 0x4000, so a
    // getter that returns the wrong pointer is noticed. No object lives there, so reading through
    // the result is not allowed.
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(0x1000 * n));
}
}  // namespace

TEST(KivEventArgsTest, SchemaChangedConstructorsLeaveTheRestEmpty) {
    auto* type = Fake<KivRelationshipType>(1);
    auto* table = Fake<KivTable>(2);
    auto* column = Fake<KivColumn>(3);

    const KivSchemaChangedEventArgs forType(KivDatabaseAction::RelationshipTypeAdded, type);
    EXPECT_EQ(forType.DatabaseAction(), KivDatabaseAction::RelationshipTypeAdded);
    EXPECT_EQ(forType.TableAction(), KivTableAction::Nothing);
    EXPECT_EQ(forType.RelationshipType(), type);
    EXPECT_EQ(forType.Table(), nullptr);
    EXPECT_EQ(forType.Column(), nullptr);

    const KivSchemaChangedEventArgs forColumn(KivDatabaseAction::TableAltered, KivTableAction::ColumnAdded, table, column);
    EXPECT_EQ(forColumn.TableAction(), KivTableAction::ColumnAdded);
    EXPECT_EQ(forColumn.Table(), table);
    EXPECT_EQ(forColumn.Column(), column);
    EXPECT_EQ(forColumn.RelationshipType(), nullptr);

    const KivSchemaChangedEventArgs forTable(KivDatabaseAction::TableDropped, table);
    EXPECT_EQ(forTable.TableAction(), KivTableAction::Nothing);
    EXPECT_EQ(forTable.Table(), table);
    EXPECT_EQ(forTable.Column(), nullptr);
    EXPECT_EQ(forTable.RelationshipType(), nullptr);
}

TEST(KivEventArgsTest, OperationOccurredBufferAndLength) {
    const KivOperationOccurredEventArgs plain(KivOperationCode::NewRow, std::string("data"));
    EXPECT_EQ(plain.OperationCode(), KivOperationCode::NewRow);
    EXPECT_EQ(std::any_cast<std::string>(plain.OperationData()), "data");
    EXPECT_TRUE(plain.Buffer().empty());
    EXPECT_EQ(plain.Length(), 0);

    // Length is kept apart from the size of the buffer: 3 is accepted for four elements, and the
    // buffer still holds all four.
    const KivOperationOccurredEventArgs recorded =
        KivOperationOccurredEventArgsAccess::Make(KivOperationCode::ColumnUpdated, {}, {1, 2, 3, 4}, 3);
    EXPECT_EQ(recorded.Buffer().size(), 4u);
    EXPECT_EQ(recorded.Length(), 3);

    using Veltrane::Oristal::Common::ArgumentOutOfRangeException;
    // A length beyond the buffer, 3 for two elements, or below zero is refused at construction, so
    // code reading the buffer can use Length as its bound.
    EXPECT_THROW(KivOperationOccurredEventArgsAccess::Make(KivOperationCode::RowDeleted, {}, {1, 2}, 3),
                 ArgumentOutOfRangeException);
    EXPECT_THROW(KivOperationOccurredEventArgsAccess::Make(KivOperationCode::RowDeleted, {}, {1, 2}, -1),
                 ArgumentOutOfRangeException);
}

TEST(KivEventArgsTest, RowConstraintsCheckCancelIsWritable) {
    KivRowConstraintsCheckEventArgs args(nullptr, KivRowAction::Delete);
    EXPECT_EQ(args.Action(), KivRowAction::Delete);
    EXPECT_FALSE(args.Cancel());
    // Unlike the const arguments in the other tests, this object changes after construction: the
    // flag starts as false and keeps what SetCancel gives it.
    args.SetCancel(true);
    EXPECT_TRUE(args.Cancel());
    EXPECT_EQ(args.Row(), nullptr);
}

TEST(KivEventArgsTest, PersistActionCarriesSetAndDatabase) {
    const KivRowIdSet ids{{5, 0}, {9, 0}};
    auto* database = Fake<KivDatabase>(4);
    const KivDatabasePersistActionEventArgs args(KivDatabasePersistAction::Accepted, &ids, database);
    EXPECT_EQ(args.Action(), KivDatabasePersistAction::Accepted);
    ASSERT_NE(args.RowIdsSet(), nullptr);
    // The entries pair 5 and 9 with 0, and the lookup goes by the first number alone. The set may
    // also be null, as with Disconnected below, so a reader has to check the pointer before using
    // it.
    EXPECT_EQ(args.RowIdsSet()->count(9), 1u);
    EXPECT_EQ(args.Database(), database);
    const KivDatabasePersistActionEventArgs none(KivDatabasePersistAction::Disconnected, nullptr, database);
    EXPECT_EQ(none.RowIdsSet(), nullptr);
}

TEST(KivEventArgsTest, EnumerationValues) {
    // Code that stores or passes these values as integers depends on the numbering, so a change
    // that shifts one of these enumerators has to fail here.
    EXPECT_EQ(static_cast<int>(KivDatabaseAction::RelationshipTypeDropped), 5);
    EXPECT_EQ(static_cast<int>(KivTableAction::ColumnDropped), 2);
    EXPECT_EQ(static_cast<int>(KivDatabasePersistAction::Disconnected), 6);
    EXPECT_EQ(static_cast<int>(KivRowAction::Uncached), 8);
    EXPECT_EQ(static_cast<int>(KivOperationCode::RelationshipAfterDeleted), 7);
}
