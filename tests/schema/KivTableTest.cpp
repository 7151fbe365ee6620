// Classes: the class tree, the ordinal space, adding and removing columns with their events and
// failure paths, creating and dropping classes, and the class collection.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/RowVersion.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivTableAccess.h"
#include "support/KivClassTree.h"
#include "support/KivStatus.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::DataRowState;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;
using KivTest::Column;
using KivTest::TypeOf;
using IS = KivInformationSchema;

namespace {

using KivTest::StatusOf;

// Keeps the iteration order, so the comparisons that use it check the order of the columns as well
// as their names.
std::vector<std::string> Names(const KivColumns& columns) {
    std::vector<std::string> names;
    for (const KivColumn& column : columns) names.push_back(column.Name());
    return names;
}

// Counts the definition rows of one class. Deleted rows stay in the table until they are accepted,
// so they are skipped, and the state is tested before the row's cells are read.
std::size_t PropertyRows(KivDatabase& db, std::string_view table) {
    std::size_t count = 0;
    for (const auto& row : KivDatabaseAccess::GetDataTable(db, IS::PROPERTIES)->Rows())
        if (row->RowState() != DataRowState::Deleted && (*row)["TableName"] == Value(table)) ++count;
    return count;
}

}  // namespace

// Builds a class below CentrifugalPump with one column for each listed kind plus a row version.
// Each column name comes from the number of its kind, so the later loops can form the same name
// again without a second list.
TEST(KivTableTree, EveryColumnTypeInAThreeLevelTree) {
    KivTest::ClassTree tree;
    auto everything = std::make_shared<KivTable>("Everything", tree.Centrifugal, false);
    const ValueKind kinds[] = {ValueKind::Boolean, ValueKind::Char,   ValueKind::SByte,   ValueKind::Byte,
                               ValueKind::Int16,   ValueKind::UInt16, ValueKind::Int32,   ValueKind::UInt32,
                               ValueKind::Int64,   ValueKind::UInt64, ValueKind::Single,  ValueKind::Double,
                               ValueKind::Decimal, ValueKind::DateTime, ValueKind::Guid,  ValueKind::String};
    for (ValueKind kind : kinds) everything->Columns().Add(Column("C" + std::to_string(static_cast<int>(kind)), kind));
    everything->Columns().Add(std::make_shared<KivColumn>("Stamp", DataTypes::RowVersion::Type(), 0));
    // The class is complete before it joins the database, so this one call has to write the
    // definition rows for all its columns.
    tree.Db->Tables().Add(everything);

    // IsKindOf climbs the base chain and ignores case. It works in one direction only: Everything
    // is a Pump, but Pump is not an Everything.
    EXPECT_TRUE(everything->IsKindOf("kivbase"));
    EXPECT_TRUE(everything->IsKindOf("Pump"));
    EXPECT_FALSE(tree.Pump->IsKindOf("Everything"));
    EXPECT_EQ(tree.Centrifugal->DerivedTables(), std::vector<std::string>{"Everything"});
    EXPECT_TRUE(tree.Centrifugal->HasDerivedTables());
    EXPECT_FALSE(everything->HasDerivedTables());
    EXPECT_EQ(tree.Pump->BaseTableName(), "Equipment");
    EXPECT_EQ(tree.Base->BaseTableName(), "");

    for (ValueKind kind : kinds) {
        const std::string name = "C" + std::to_string(static_cast<int>(kind));
        auto record = KivDatabaseAccess::GetDataTable(*tree.Db, IS::PROPERTIES)->Rows().Find("Everything", name);
        ASSERT_TRUE(record) << name;
        EXPECT_EQ((*record)["PropertyType"], Value(TypeOf(kind).FullName()));
    }
    // The row version has no entry in the kinds array, so its stored type name is checked
    // separately.
    auto stamp = KivDatabaseAccess::GetDataTable(*tree.Db, IS::PROPERTIES)->Rows().Find("Everything", "Stamp");
    ASSERT_TRUE(stamp);
    EXPECT_EQ((*stamp)["PropertyType"], Value(DataTypes::RowVersion::FullName));

    auto row = everything->NewRow();
    everything->Rows().Add(row);
    // A text is handed to a Decimal column. Nothing is read back, so the step passes as long as
    // SetItem accepts the value.
    row->SetItem("C" + std::to_string(static_cast<int>(ValueKind::Decimal)), Value("12.50"));
    row->SetItem("C" + std::to_string(static_cast<int>(ValueKind::Guid)), Value(Veltrane::Oristal::Data::Guid::NewGuid()));
    // Tag is declared on Equipment, three levels up, yet it is written and read through the row of
    // the derived class, which still reports its own class name.
    row->SetItem("Tag", Value("E-1"));
    EXPECT_EQ(row->Item("Tag"), Value("E-1"));
    EXPECT_EQ(row->ClassName(), "Everything");
}

// The constructor that takes a base class accepts 128 characters and refuses 129, while the one
// that takes only a name does not apply this limit: 300 characters pass.
TEST(KivTableTree, NameLengthAndTheClassCollection) {
    EXPECT_EQ(StatusOf([] { KivTable(std::string(129, 'c'), nullptr, false); }), KivCompletionStatus::NameIsTooLong);
    EXPECT_NO_THROW(KivTable(std::string(128, 'c'), nullptr, false));
    EXPECT_NO_THROW(KivTable(std::string(300, 'c')));

    KivTest::ClassTree tree;
    KivTables& tables = tree.Db->Tables();
    EXPECT_EQ(&tables["kivbase"], tree.Base);
    // An unknown name is reported with a completion status, a bad position with
    // ArgumentOutOfRangeException; 17 is well past the four classes of the tree.
    EXPECT_EQ(StatusOf([&] { tables["Widget"]; }), KivCompletionStatus::TableDoesNotExist);
    EXPECT_THROW(tables[17], Veltrane::Oristal::Common::ArgumentOutOfRangeException);
    EXPECT_THROW(tables.Clear(), Veltrane::Oristal::Common::NotSupportedException);
    EXPECT_TRUE(tables.Contains("PUMP"));
    std::vector<std::string> order;
    for (const auto& table : tables) order.push_back(table->Name());
    // Base classes come before the classes derived from them.
    EXPECT_EQ(order, (std::vector<std::string>{"KivBase", "Equipment", "Pump", "CentrifugalPump"}));
    // Five slots for four classes: from position 1 they just fit (1 + 4 = 5), and from position 2
    // they would need six.
    std::vector<KivTable*> copy(5, nullptr);
    tables.CopyTo(copy, 1);
    EXPECT_EQ(copy[1], tree.Base);
    EXPECT_THROW(tables.CopyTo(copy, 2), Veltrane::Oristal::Common::ArgumentException);
    EXPECT_THROW(tables.CopyTo(copy, -1), Veltrane::Oristal::Common::ArgumentOutOfRangeException);
    // A default span has no storage at all, which is reported as a null argument and not as a lack
    // of room.
    EXPECT_THROW(tables.CopyTo(std::span<KivTable*>(), 0), Veltrane::Oristal::Common::ArgumentNullException);
}

// Ordinals run from the root of the chain downwards, so a class's own columns follow all the
// inherited ones.
TEST(KivTableTree, OrdinalSpaceAcrossTheBaseChain) {
    KivTest::ClassTree tree;
    KivTable& centrifugal = *tree.Centrifugal;
    EXPECT_EQ(&centrifugal.FindColumn(0), &tree.Base->Columns()["KivID"]);
    // Six columns from KivBase, three from Equipment and two from Pump, so the first own column of
    // CentrifugalPump has ordinal 11. With its own two the count is 13 and the last valid ordinal
    // is 12.
    EXPECT_EQ(centrifugal.ColumnIndexBase(), 6 + 3 + 2);
    EXPECT_EQ(centrifugal.FindColumn(centrifugal.ColumnIndexBase()).Name(), "Stages");
    EXPECT_EQ(centrifugal.ColumnsCount(), 13);
    EXPECT_EQ(StatusOf([&] { centrifugal.FindColumn(13); }), KivCompletionStatus::IndexOutOfRange);
    EXPECT_EQ(StatusOf([&] { centrifugal.FindColumn(-1); }), KivCompletionStatus::IndexOutOfRange);
    EXPECT_EQ(Names(tree.Equipment->AllColumns()),
              (std::vector<std::string>{"KivID", "KivClassName", "KivStatus", "KivRevision", "KivGuid", "KivTimestamp",
                                        "Tag", "Weight", "Serial"}));
    // The derived tables' key copies are carried, not presented.
    EXPECT_EQ(Names(tree.Pump->Columns()), (std::vector<std::string>{"Flow", "Rated"}));
    // Compares addresses: the lookup from a derived class must return the base class's own column
    // object, not the key copy that the derived table carries.
    EXPECT_EQ(&centrifugal.FindColumn("kivid"), &tree.Base->Columns()["KivID"]);

    // Columns() knows only what the class itself declares, so Flow, inherited from Pump, is
    // refused here. AllColumns() covers the chain and reports an unknown name with a different
    // status.
    EXPECT_EQ(StatusOf([&] { centrifugal.Columns()["Flow"]; }), KivCompletionStatus::IndexOutOfRange);
    EXPECT_EQ(StatusOf([&] { centrifugal.AllColumns()["NoSuch"]; }), KivCompletionStatus::ColumnDoesNotExist);
    EXPECT_EQ(StatusOf([&] { centrifugal.Columns()[5]; }), KivCompletionStatus::IndexOutOfRange);
    // The combined and extension collections refuse changes. Columns() can be added to and removed
    // from, but not cleared in one call.
    EXPECT_THROW(centrifugal.AllColumns().Add(Column("X", ValueKind::Int32)), Veltrane::Oristal::Common::NotSupportedException);
    EXPECT_THROW(centrifugal.ExtensionColumns().Clear(), Veltrane::Oristal::Common::NotSupportedException);
    EXPECT_THROW(centrifugal.Columns().Clear(), Veltrane::Oristal::Common::NotSupportedException);

    const auto& select = KivTableAccess::SelectListColumns(*tree.Pump);
    EXPECT_EQ(select.front(), "KivID");
    // Nine columns come before Flow: six from KivBase and three from Equipment. An unknown name
    // gives -1 and does not throw.
    EXPECT_EQ(KivTableAccess::GetSelectColumnOrdinal(*tree.Pump, "flow"), 9);
    EXPECT_EQ(KivTableAccess::GetSelectColumnOrdinal(*tree.Pump, "NoSuch"), -1);
}

// Lookups by name remember what they found; each answer must follow the columns as they change,
// whatever the case of the name and however many names are asked for in turn.
TEST(KivTableTree, NameLookupsFollowColumnChanges) {
    KivTest::ClassTree tree;
    KivTable& centrifugal = *tree.Centrifugal;
    KivColumn* tag = &tree.Equipment->Columns()["Tag"];
    for (const char* name : {"Tag", "TAG", "tag", "Tag"}) EXPECT_EQ(centrifugal.FindColumnOrNull(name), tag) << name;

    // The column is added to Pump but looked up through CentrifugalPump, so a change in a base
    // class has to reach what the derived class remembers.
    tree.Pump->Columns().Add(Column("Head", ValueKind::Double));
    KivColumn* head = centrifugal.FindColumnOrNull("Head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head, &tree.Pump->Columns()["Head"]);
    tree.Pump->Columns().Remove("Head");
    // The name was found a moment ago; returning the remembered pointer now would hand out a
    // column that has been removed.
    EXPECT_EQ(centrifugal.FindColumnOrNull("Head"), nullptr);
    // The miss just before must not be remembered either. The new column has the same name but
    // another type, so Int32 proves that the answer is not the old Double column.
    tree.Pump->Columns().Add(Column("Head", ValueKind::Int32));
    EXPECT_EQ(centrifugal.FindColumnOrNull("Head"), &tree.Pump->Columns()["Head"]);
    EXPECT_EQ(centrifugal.FindColumn("Head").ColumnType().Kind(), ValueKind::Int32);

    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("Property" + std::to_string(i));
        tree.Pump->Columns().Add(Column(names.back(), ValueKind::Int32));
    }
    // Forty names are asked for in turn, three times over, so each name comes round again after 39
    // others.
    for (int round = 0; round < 3; ++round)
        for (const std::string& name : names) EXPECT_EQ(centrifugal.FindColumn(name).Name(), name);
    EXPECT_EQ(centrifugal.FindColumnOrNull(std::string(40, 'x')), nullptr);
}

// Both handlers write to one log, which fixes the order as well as the content: for each change
// the class's own event comes first, then the database's.
TEST(KivTableColumns, AddingAColumnRecordsItAndReportsIt) {
    KivTest::ClassTree tree;
    std::vector<std::string> log;
    tree.Pump->TableChanged().Subscribe([&](KivTable& table, KivTableDefinitionChangeEventArgs& args) {
        log.push_back(table.Name() + (args.Action() == KivTableAction::ColumnAdded ? " added " : " dropped ") +
                      args.Column()->Name());
    });
    tree.Db->SchemaChanged().Subscribe([&](KivDatabase&, KivSchemaChangedEventArgs& args) {
        log.push_back("schema " + args.Table()->Name() + " " + args.Column()->Name() +
                      (args.TableAction() == KivTableAction::ColumnAdded ? " added" : " dropped"));
        EXPECT_EQ(args.DatabaseAction(), KivDatabaseAction::TableAltered);
    });
    const std::int32_t revision = KivTableAccess::SchemaRevision(*tree.Pump);
    tree.Pump->Columns().Add(Column("Head", ValueKind::Double));
    tree.Pump->Columns().Add(Column("Speed", ValueKind::Double));
    EXPECT_EQ(KivTableAccess::SchemaRevision(*tree.Pump), revision + 1);  // once between saves
    EXPECT_TRUE(tree.Pump->Columns()["Head"].IsNew());
    EXPECT_EQ(KivTableAccess::GetSelectColumnOrdinal(*tree.Pump, "Head"), -1);  // not loaded before it is saved
    tree.Pump->Columns().Remove("Head");
    EXPECT_FALSE(tree.Pump->ContainsColumn("Head"));
    EXPECT_EQ(tree.Pump->GetInternals().Columns().IndexOf("Head"), -1);
    // Head was never saved, so its definition row is no longer found after the removal, and the
    // class's internal table has lost the column too.
    EXPECT_FALSE(KivDatabaseAccess::GetDataTable(*tree.Db, IS::PROPERTIES)->Rows().Find("Pump", "Head"));
    EXPECT_EQ(log, (std::vector<std::string>{"Pump added Head", "schema Pump Head added", "Pump added Speed",
                                             "schema Pump Speed added", "Pump dropped Head", "schema Pump Head dropped"}));
}

// Each case is an add that must fail and leave everything as it was: the column count, the
// definition rows, the pending changes and the column object itself.
TEST(KivTableColumns, RefusedAddsChangeNothing) {
    KivTest::ClassTree tree;
    const std::size_t records = PropertyRows(*tree.Db, "Pump");
    // TableParameter is the class the failure must name, which is where the clash lies and not
    // always where the add was made: adding Stages to Equipment collides two levels down and names
    // CentrifugalPump.
    const struct {
        KivTable* Table;
        std::shared_ptr<KivColumn> Column;
        KivCompletionStatus Status;
        std::string TableParameter;
    } cases[] = {
        {tree.Pump, Column("Flow", ValueKind::Double), KivCompletionStatus::ColumnAlreadyExists, "Pump"},
        {tree.Equipment, Column("Stages", ValueKind::Double), KivCompletionStatus::ColumnAlreadyExistsInDerivedClass,
         "CentrifugalPump"},
        {tree.Pump, Column("KivID", ValueKind::Int64), KivCompletionStatus::FailedToAddColumn, "Pump"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Column->Name());
        const std::int32_t count = c.Table->Columns().Count();
        try {
            c.Table->Columns().Add(c.Column);
            ADD_FAILURE() << "the add went through";
        } catch (const KivException& failure) {
            EXPECT_EQ(failure.ErrorCode(), c.Status);
            EXPECT_EQ(failure.Parameters()[KivException::PARAM_TABLENAME], c.TableParameter);
            EXPECT_EQ(failure.Parameters()[KivException::PARAM_COLUMNNAME], c.Column->Name());
        }
        EXPECT_EQ(c.Table->Columns().Count(), count);
        // A refused column must not stay tied to the class.
        EXPECT_EQ(c.Column->Table(), nullptr);
    }
    EXPECT_EQ(PropertyRows(*tree.Db, "Pump"), records);
    // One more than the three columns that Equipment presents (Tag, Weight and Serial).
    EXPECT_EQ(PropertyRows(*tree.Db, "Equipment"), 4u);
    EXPECT_FALSE(tree.Db->HasChanges());
}

// A handler that fails after the column's definition row was written used to leave that row
// pending and the revision raised, so the next save altered the stored table for a column the
// class did not have.
TEST(KivTableColumns, FailedAddLeavesNoDefinitionRowAndNoRevision) {
    KivTest::ClassTree tree;
    const std::int32_t revision = KivTableAccess::SchemaRevision(*tree.Pump);
    // The token is kept because the handler has to be removed later for the second attempt.
    auto token = tree.Pump->TableChanged().Subscribe(
        [](KivTable&, KivTableDefinitionChangeEventArgs&) { throw std::runtime_error("handler refuses"); });
    auto head = Column("Head", ValueKind::Double);
    // A unique column also brings a constraint, Pump_Head_UNQ, so the failed add has one more
    // thing to take back.
    head->SetIsUnique(true);
    try {
        tree.Pump->Columns().Add(head);
        FAIL() << "the add went through";
    } catch (const KivException& failure) {
        // The handler's own exception does not come out as it is: it is wrapped in a KivException
        // and kept as the inner one.
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::FailedToAddColumn);
        EXPECT_TRUE(failure.InnerException());
    }
    // Each check looks at a different place the add had touched or could have touched: the class's
    // columns, the internal table, its constraints, the definition rows, the revision and the
    // pending changes.
    EXPECT_FALSE(tree.Pump->ContainsColumn("Head"));
    EXPECT_EQ(tree.Pump->GetInternals().Columns().IndexOf("Head"), -1);
    EXPECT_FALSE(tree.Pump->GetInternals().Constraints().Contains("Pump_Head_UNQ"));
    EXPECT_FALSE(KivDatabaseAccess::GetDataTable(*tree.Db, IS::PROPERTIES)->Rows().Find("Pump", "Head"));
    EXPECT_EQ(KivTableAccess::SchemaRevision(*tree.Pump), revision);
    EXPECT_FALSE(tree.Db->HasChanges());

    tree.Pump->TableChanged().Unsubscribe(token);
    tree.Pump->Columns().Add(head);  // the same column goes in once the handler is gone
    EXPECT_TRUE(tree.Pump->ContainsColumn("Head"));
    EXPECT_TRUE(tree.Pump->GetInternals().Constraints().Contains("Pump_Head_UNQ"));
    // One above the start, so the failed attempt neither used up a revision nor kept the next add
    // from raising it.
    EXPECT_EQ(KivTableAccess::SchemaRevision(*tree.Pump), revision + 1);
}

// Both refusals report the same status although the reasons differ: one column does not exist, the
// other is the key.
TEST(KivTableColumns, RemovingAMissingOrKeyColumnChangesNothing) {
    KivTest::ClassTree tree;
    const std::int32_t revision = KivTableAccess::SchemaRevision(*tree.Base);
    EXPECT_EQ(StatusOf([&] { tree.Pump->Columns().Remove("NoSuch"); }), KivCompletionStatus::FailedToRemoveColumn);
    EXPECT_EQ(StatusOf([&] { tree.Base->Columns().Remove("KivID"); }), KivCompletionStatus::FailedToRemoveColumn);
    EXPECT_TRUE(tree.Base->ContainsColumn("KivID"));
    EXPECT_TRUE(KivDatabaseAccess::GetDataTable(*tree.Db, IS::PROPERTIES)->Rows().Find("KivBase", "KivID"));
    EXPECT_EQ(KivTableAccess::SchemaRevision(*tree.Base), revision);
    EXPECT_FALSE(tree.Db->HasChanges());
}

TEST(KivTableCreation, RefusedClassesLeaveNoTrace) {
    KivTest::ClassTree tree;
    auto stray = std::make_shared<KivTable>("Stray");
    // The base class is passed as a plain pointer; the local stray keeps it alive for the whole
    // test. It was never added to the database, which is why Orphan is refused.
    auto orphan = std::make_shared<KivTable>("Orphan", stray.get(), false);
    EXPECT_EQ(StatusOf([&] { tree.Db->Tables().Add(orphan); }), KivCompletionStatus::BaseTableDoesNotExist);

    auto repeating = std::make_shared<KivTable>("Repeating", tree.Pump, false);
    // Equipment already has Tag, and names ignore case. The add itself goes through because the
    // class is not in the database yet; the clash is found when the class is added.
    repeating->Columns().Add(Column("tag", ValueKind::String));
    try {
        tree.Db->Tables().Add(repeating);
        FAIL();
    } catch (const KivException& failure) {
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::ColumnAlreadyExistsInBaseTable);
        // The failure names the direct base, Pump, although the column is declared one level
        // higher, on Equipment.
        EXPECT_EQ(failure.Parameters()[KivException::PARAM_TABLENAME], "Pump");
    }
    auto twice = std::make_shared<KivTable>("pump", tree.Equipment, false);
    EXPECT_THROW(tree.Db->Tables().Add(twice), Veltrane::Oristal::Common::ArgumentException);

    // The refused "pump" still finds a class, because the lookup ignores case and returns the
    // original Pump; the other two names find nothing.
    for (const char* name : {"Orphan", "Repeating", "pump"}) EXPECT_EQ(tree.Db->Tables().Find(name), name == std::string("pump") ? tree.Pump : nullptr);
    EXPECT_FALSE(tree.Db->HasChanges());
    // The refused class must not keep a key column in its internal table.
    EXPECT_EQ(repeating->GetInternals().Columns().IndexOf("KivID"), -1);
    EXPECT_EQ(repeating->Database(), nullptr);
    // Once repaired, the same class object goes in.
    repeating->Columns().Remove("tag");
    // This must be the same object as before, so it also shows that the refusal left nothing
    // behind that would block a second attempt.
    tree.Db->Tables().Add(repeating);
    EXPECT_EQ(tree.Db->Tables().Find("Repeating"), repeating.get());
}

TEST(KivTableCreation, DroppingAClass) {
    KivTest::ClassTree tree;
    // A class with derived classes cannot be dropped, so the rest of the test uses the leaf.
    EXPECT_EQ(StatusOf([&] { tree.Db->Tables().Remove("Pump"); }), KivCompletionStatus::TableHasDerivations);
    std::vector<std::string> events;
    // Other schema changes raise this event too, so only drops are logged.
    tree.Db->SchemaChanged().Subscribe([&](KivDatabase&, KivSchemaChangedEventArgs& args) {
        if (args.DatabaseAction() == KivDatabaseAction::TableDropped) events.push_back("dropped " + args.Table()->Name());
    });
    // The row and the index are made before the drop, so that the drop has data, a cached row and
    // an index to clear away.
    auto row = tree.Add(*tree.Centrifugal);
    tree.Db->AcceptChanges();
    const KivTableIndex index("IX_Stages", "CentrifugalPump", {"Stages"});
    tree.Db->CreateIndex(&index);
    // Shares ownership so that the class object outlives its removal from the collection; without
    // it the checks on keep would have no object to look at.
    std::shared_ptr<KivTable> keep = tree.Db->Tables().Share("CentrifugalPump");
    EXPECT_TRUE(tree.Db->Tables().Remove("centrifugalpump"));
    EXPECT_EQ(events, std::vector<std::string>{"dropped CentrifugalPump"});
    EXPECT_FALSE(tree.Db->Tables().Contains("CentrifugalPump"));
    EXPECT_TRUE(keep->IsDisposed());
    EXPECT_EQ(keep->Database(), nullptr);
    EXPECT_FALSE(tree.Db->IndexExists("IX_Stages"));
    EXPECT_FALSE(tree.Pump->HasDerivedTables());
    // The drop also deletes the rows of the class: the database reports the row as deleted, and
    // the base class no longer has it in its cache.
    EXPECT_TRUE(tree.Db->IsRowDeleted(row->RowId()));
    EXPECT_EQ(KivRowsAccess::FindCached(tree.Base->Rows(), row->RowId()), nullptr);
    EXPECT_EQ(KivDatabaseAccess::GetDataTable(*tree.Db, "CentrifugalPump"), nullptr);
    // The row also has a part in the table of the base class. That table is checked after the
    // accept, when the deletion is final and no row may remain.
    tree.Db->AcceptChanges();
    EXPECT_EQ(tree.Base->GetInternals().Rows().Count(), 0u);
}
