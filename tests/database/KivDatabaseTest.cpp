// The in-memory database: a new database's contents, the descriptor and version check, a database
// built again from its data set, offline counters, indexes, schema changes and closing.
#include <gtest/gtest.h>

#include <kiv/data/DataSet.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "support/KivClassTree.h"
#include "support/KivDataSetCopy.h"
#include "support/KivStatus.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::DataSet;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;
using IS = KivInformationSchema;

namespace {

using KivTest::CopyOf;
using KivTest::StatusOf;

}  // namespace

// The system columns are compared by position as well as by name, so their order is part of what
// the base class promises. The same class is then looked at through its stored description in the
// properties table, where flags are texts and types are names.
TEST(KivDatabaseInMemory, NewDatabaseHoldsAbstractKivBaseWithSixSystemColumns) {
    auto db = KivDatabase::CreateInMemory("");
    EXPECT_EQ(db->Name(), "tempname");
    EXPECT_EQ(db->Version(), KivDatabase::DB_VERSION_CURRENT);
    EXPECT_EQ(db->DbType(), "Regular");
    EXPECT_FALSE(db->DbId().IsEmpty());
    EXPECT_EQ(db->SchemaRevision(), 0);
    // The base class and its metadata rows are already there, yet they do not count as pending
    // changes: accepting a fresh database has nothing to raise its revision for.
    EXPECT_FALSE(db->HasChanges());

    // The class is asked for in lower case, and the next check compares addresses, so the lookup
    // must ignore case and give back the one table object that serves as the principal base.
    KivTable& base = db->Tables()["kivbase"];
    EXPECT_EQ(&base, KivDatabaseAccess::PrincipalBaseTable(*db));
    EXPECT_TRUE(base.IsAbstract());
    EXPECT_TRUE(base.IsPrincipalBase());
    ASSERT_EQ(base.Columns().Count(), 6);
    const std::pair<const char*, ValueKind> expected[] = {
        {"KivID", ValueKind::Int64},       {"KivClassName", ValueKind::String}, {"KivStatus", ValueKind::Int16},
        {"KivRevision", ValueKind::Int16}, {"KivGuid", ValueKind::Guid},        {"KivTimestamp", ValueKind::Int64}};
    for (std::int32_t i = 0; i < 6; ++i) {
        KivColumn& column = base.Columns()[i];
        EXPECT_EQ(column.Name(), expected[i].first);
        EXPECT_EQ(column.ColumnType().Kind(), expected[i].second);
        EXPECT_TRUE(column.IsSystem());
        EXPECT_FALSE(column.IsNew());
    }
    EXPECT_TRUE(base.Columns()["KivID"].IsCounter());
    EXPECT_TRUE(base.IsPrimaryKey(base.Columns()["KivID"]));
    EXPECT_EQ(base.Columns()["KivClassName"].Length(), 255);

    // The key of the properties table has two parts, class name first and property name second.
    // The flags are compared with the text TRUE because the stored format keeps them as text.
    auto properties = KivDatabaseAccess::GetDataTable(*db, IS::PROPERTIES)->Rows().Find("KivBase", "KivID");
    ASSERT_TRUE(properties);
    EXPECT_EQ((*properties)["IsObjectId"], Value("TRUE"));
    EXPECT_EQ((*properties)["IsCounter"], Value("TRUE"));
    EXPECT_EQ((*properties)["PropertyType"], Value("System.Int64"));
}

// One object of a derived class is stored as one row per level of its class chain, joined by the
// shared KivID. The first loop checks the key column that makes this possible, the second checks
// the rows themselves.
TEST(KivDatabaseInMemory, DerivedClassesCarryOneKeyColumnAndTheSameRowIdOnEveryLevel) {
    KivTest::ClassTree tree;
    for (KivTable* table : {tree.Equipment, tree.Pump, tree.Centrifugal}) {
        auto& internals = table->GetInternals();
        EXPECT_EQ(internals.Columns().IndexOf("KivID") >= 0, true);
        EXPECT_EQ(internals.PrimaryKey().size(), 1u);
        auto record = KivDatabaseAccess::GetDataTable(*tree.Db, IS::PROPERTIES)->Rows().Find(table->Name(), "KivID");
        ASSERT_TRUE(record) << table->Name();
        EXPECT_EQ((*record)["IsObjectId"], Value("TRUE"));
        // The key column of a derived class is an object id but not a system column, while the
        // KivID of the base class answers true to IsSystem. Code that looks for the key by the
        // system flag alone would miss it here.
        EXPECT_EQ((*record)["IsSystem"], Value("FALSE"));
    }
    // Adding a single row to the most derived class is enough: the loop below expects its id in
    // all four tables, abstract ones included.
    auto row = tree.Add(*tree.Centrifugal);
    for (KivTable* table : {tree.Base, tree.Equipment, tree.Pump, tree.Centrifugal}) {
        auto dataRow = table->GetInternals().Rows().Find(static_cast<std::int64_t>(row->RowId()));
        EXPECT_TRUE(dataRow) << table->Name();
    }
}

TEST(KivDatabaseInMemory, BuiltAgainFromItsDataSet) {
    KivTest::ClassTree tree;
    auto code = KivTest::Column("Code", ValueKind::String);
    // The unique column is added to Equipment next to Tag, which stays without the flag, so the
    // checks after reopening can tell a restored flag from one that is set for every column.
    code->SetIsUnique(true);
    tree.Equipment->Columns().Add(code);
    auto row = tree.Add(*tree.Centrifugal);
    row->SetItem("Tag", Value("P-7"));
    // Accepting comes before the copy, so the second database is built from settled rows and not
    // from pending ones.
    tree.Db->AcceptChanges();

    const std::unique_ptr<KivDatabase> reopenedDatabase = KivDatabaseAccess::MakeEmpty();
    KivDatabase& reopened = *reopenedDatabase;
    // The empty database learns its classes, columns and rows from the data set alone; nothing
    // else of the first database is handed over.
    KivDatabaseAccess::AdoptDataSet(reopened, CopyOf(*KivDatabaseAccess::GetDataSet(*tree.Db)), "again");
    ASSERT_EQ(reopened.Tables().Count(), 4);
    // Position 0 is the base class and position 3 the most derived one, so classes come back with
    // a base ahead of what derives from it. The count is asserted first because these lookups need
    // four entries.
    EXPECT_EQ(reopened.Tables()[0].Name(), "KivBase");
    EXPECT_EQ(reopened.Tables()[3].Name(), "CentrifugalPump");
    KivTable& centrifugal = reopened.Tables()["CentrifugalPump"];
    EXPECT_EQ(centrifugal.BaseTableName(), "Pump");
    EXPECT_TRUE(reopened.Tables()["Equipment"].IsAbstract());
    // Only the columns declared by the class itself are listed. Tag and Serial belong to Equipment
    // and must not appear, although the row read below does give its Tag.
    EXPECT_EQ(centrifugal.ColumnNames(), (std::vector<std::string>{"Stages", "Impeller"}));
    EXPECT_TRUE(reopened.Tables()["Equipment"].Columns()["Serial"].IsCounter());
    EXPECT_TRUE(reopened.Tables()["Equipment"].Columns()["Code"].IsUnique());
    EXPECT_FALSE(reopened.Tables()["Equipment"].Columns()["Tag"].IsUnique());
    EXPECT_EQ(reopened.Tables()["Pump"].Columns()["Flow"].DefaultValue(), Value(std::int32_t{7}));

    auto found = centrifugal.Rows().Find(row->RowId());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Item("Tag"), Value("P-7"));
    EXPECT_EQ(found->ClassName(), "CentrifugalPump");
}

TEST(KivDatabaseInMemory, OlderStorageReadsButRefusesChanges) {
    KivTest::ClassTree tree;
    tree.Add(*tree.Pump);
    tree.Db->AcceptChanges();
    // A null version reads as 0 and the number 1 as 1; both lie below the current version, and
    // each round adopts its own copy of the data.
    for (const Value& version : {Value::DbNull(), Value(std::int32_t{1})}) {
        auto data = CopyOf(*KivDatabaseAccess::GetDataSet(*tree.Db));
        data->Tables()[IS::DATABASE].Rows()[0]->SetItem("Version", version);
        // The edited version is accepted in the copy, so the database does not take over a data
        // set with a change still pending.
        data->AcceptChanges();
        const std::unique_ptr<KivDatabase> olderDatabase = KivDatabaseAccess::MakeEmpty();
        KivDatabase& older = *olderDatabase;
        KivDatabaseAccess::AdoptDataSet(older, std::move(data), "older");
        const std::string expected = version.IsNull() ? "0" : "1";
        EXPECT_EQ(older.Version(), std::stoi(expected));
        KivTable& pump = older.Tables()["Pump"];
        // The assertion guards the next line, which dereferences begin() and needs at least one
        // row.
        ASSERT_EQ(pump.Rows().Count(), 1);
        auto row = *pump.Rows().begin();
        EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{7}));
        // The exception is caught here by hand, not through StatusOf, because its version
        // parameter is checked along with the status code.
        try {
            row->SetItem("Flow", Value(std::int32_t{8}));
            FAIL() << "a change of an older storage went through";
        } catch (const KivException& failure) {
            EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::OlderDatabaseVersion);
            EXPECT_EQ(failure.Parameters()[KivException::PARAM_VERSION], expected);
        }
        // A refused change must leave no trace: the value is still the 7 read before the attempt,
        // not the 8 that was offered.
        EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{7}));
        EXPECT_EQ(StatusOf([&] { pump.Rows().Add(pump.NewRow()); }), KivCompletionStatus::OlderDatabaseVersion);
    }
}

// Without a storage engine the next counter value comes from the rows in memory. The highest
// Serial held is 41, so the first request gives 42 and the second 43.
TEST(KivDatabaseInMemory, OfflineCountersContinueFromTheRowsHeld) {
    KivTest::ClassTree tree;
    auto first = tree.Add(*tree.Pump);
    EXPECT_EQ(first->Item("Serial"), Value(std::int32_t{1}));
    // The raised value leaves a gap after the 1 that was handed out, so counting rows or starting
    // again from 1 would not give the 42 expected below.
    first->SetPropertyValue("Serial", Value(std::int32_t{41}));
    tree.Db->AcceptChanges();

    const std::unique_ptr<KivDatabase> reopenedDatabase = KivDatabaseAccess::MakeEmpty();
    KivDatabase& reopened = *reopenedDatabase;
    KivDatabaseAccess::AdoptDataSet(reopened, CopyOf(*KivDatabaseAccess::GetDataSet(*tree.Db)), "again");
    EXPECT_EQ(KivDatabaseAccess::GetNextCounterValue(reopened, "Equipment", "Serial"), 42);
    EXPECT_EQ(KivDatabaseAccess::GetCurrentCounterValue(reopened, "Equipment", "Serial"),
              43);  // asking the current one advances it too
    // The row id counter follows the same rule: one object is held, so the next id is its own id
    // plus one.
    EXPECT_EQ(KivDatabaseAccess::GetNextCounterValue(reopened, "KivBase", "KivID"), first->RowId() + 1);
    EXPECT_EQ(StatusOf([&] { KivDatabaseAccess::GetNextCounterValue(reopened, "NoSuchClass", "Serial"); }),
              KivCompletionStatus::ReadOnlyDatabase);
}

TEST(KivDatabaseInMemory, IndexDefinitions) {
    KivTest::ClassTree tree;
    KivDatabase& db = *tree.Db;
    // The columns are given as Rated, then Flow, and must come back in that order, since the order
    // of columns is part of an index. The name is found in any case but returned as it was first
    // written.
    const KivTableIndex good("IX_Pump", "Pump", {"Rated", "Flow"});
    db.CreateIndex(&good);
    ASSERT_TRUE(db.IndexExists("ix_pump"));
    EXPECT_EQ(db.GetIndex("IX_Pump")->Columns(), (std::vector<std::string>{"Rated", "Flow"}));
    EXPECT_EQ(db.IndexNames("pump"), std::vector<std::string>{"IX_Pump"});
    EXPECT_EQ((*KivDatabaseAccess::GetDataTable(db, IS::INDEXES)->Rows().Find("IX_Pump"))["IsUnique"], Value("FALSE"));

    const KivTableIndex unknownClass("IX_A", "Widget", {"Flow"});
    const KivTableIndex noColumns("IX_B", "Pump", {});
    const KivTableIndex taken("ix_pump", "Pump", {"Flow"});
    // KivClassName is declared by KivBase, not by Pump, and an index may only name columns of its
    // own class, so an inherited column counts as one that does not exist.
    const KivTableIndex inherited("IX_C", "Pump", {"KivClassName"});
    const struct {
        const KivTableIndex* Index;
        KivCompletionStatus Status;
    } refused[] = {{nullptr, KivCompletionStatus::Failed},
                   {&unknownClass, KivCompletionStatus::TableDoesNotExist},
                   {&noColumns, KivCompletionStatus::NoIndexColumns},
                   {&taken, KivCompletionStatus::IndexAlreadyExists},
                   {&inherited, KivCompletionStatus::ColumnDoesNotExist}};
    // A null definition is refused with the general Failed status. The name ix_pump differs from
    // the existing index only in case and is taken for that reason.
    for (const auto& c : refused) EXPECT_EQ(StatusOf([&] { db.CreateIndex(c.Index); }), c.Status);
    // None of the five refused definitions may be left behind; without a class to filter by, the
    // list still holds IX_Pump alone.
    EXPECT_EQ(db.IndexNames(std::nullopt).size(), 1u);

    EXPECT_EQ(StatusOf([&] { db.DropIndex("IX_None"); }), KivCompletionStatus::IndexDoesNotExist);
    db.DropIndex("IX_Pump");
    EXPECT_FALSE(db.IndexExists("IX_Pump"));
    // Asking for a dropped index gives an empty optional, whereas dropping an unknown one throws.
    EXPECT_FALSE(db.GetIndex("IX_Pump").has_value());
}

TEST(KivDatabaseInMemory, AcceptingSchemaChangesRaisesTheRevisionOnlyWhenSomethingChanged) {
    KivTest::ClassTree tree;
    const std::int32_t before = tree.Db->SchemaRevision();
    // Nothing has changed since the tree was built, so this call must leave the revision where it
    // was.
    tree.Db->AcceptSchemaChanges();
    EXPECT_EQ(tree.Db->SchemaRevision(), before);
    tree.Pump->Columns().Add(KivTest::Column("Head", ValueKind::Double));
    EXPECT_TRUE(tree.Pump->Columns()["Head"].IsNew());
    // The single new column raises the revision by exactly one, and accepting also clears the
    // column's IsNew mark.
    tree.Db->AcceptSchemaChanges();
    EXPECT_EQ(tree.Db->SchemaRevision(), before + 1);
    EXPECT_FALSE(tree.Pump->Columns()["Head"].IsNew());
}

TEST(KivDatabaseInMemory, ClosedDatabaseFailsWithNotInitialized) {
    auto db = KivDatabase::CreateInMemory("closing");
    db->Close();
    EXPECT_TRUE(db->IsDisposed());
    EXPECT_EQ(StatusOf([&] { KivDatabaseAccess::GetDataTable(*db, IS::TABLES); }), KivCompletionStatus::NotInitialized);
    // After closing, reading a metadata table throws, but the class list is merely empty and a row
    // lookup gives null, so callers of these two have to check what they get.
    EXPECT_EQ(db->Tables().Count(), 0);
    EXPECT_EQ(db->GetRow(1), nullptr);
    // Closing a second time must be harmless; an exception here would fail the test.
    db->Close();
}
