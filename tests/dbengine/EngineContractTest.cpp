// The engine contract, run on every engine of KivTest::EnginesUnderTest() against a real
// database: the same cases for each, written only with the contract's operations and the
// engine's own dialect hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataColumn.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbengine/KivCounter.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivExpressionException.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivRowIdArray.h>

#include "support/KivEngineList.h"
#include "support/KivEngineTestSupport.h"
#include "support/KivStatus.h"
#include "support/KivTempDir.h"

using namespace KivEngineTest;
using DO::KivCompletionStatus;
using DO::KivException;
using DO::KivRowIdArray;
using DO::KivSortItem;
using DO::ListSortDirection;
using Eng::KivConnectionMode;
using Eng::KivDbEngine;
using KivTest::EngineUnderTest;
using KivTest::StatusOf;
using KivTest::TempDir;

namespace {

// Runs each case once per engine on a database of its own. SetUp creates the database and connects
// m_engine; the test works through that engine, at times with a second one beside it; TearDown
// drops the database.
class EngineContract : public ::testing::TestWithParam<EngineUnderTest> {
protected:
    void SetUp() override {
        const auto parameters = GetParam().Database(m_temp.Path(), "contract");
        // A skip leaves m_engine null, which TearDown checks before it touches the database.
        if (!parameters) GTEST_SKIP() << GetParam().Name << " cannot run here";
        m_parameters = *parameters;
        m_engine = MakeEngine();
        // The database must exist before the engine can connect to it. The same parameters are
        // kept for reconnecting and for second engines.
        m_engine->CreateDatabase(m_parameters);
        m_engine->Connect(m_parameters);
    }
    void TearDown() override {
        if (!m_engine) return;
        // Some tests end disconnected, and dropping the database needs a connection.
        if (!m_engine->IsConnected()) m_engine->Connect(m_parameters);
        m_engine->DropDatabase();
    }

    std::shared_ptr<KivDbEngine> MakeEngine() const { return GetParam().Make(); }
    // A separate engine with its own connection to the same database. Tests use it to see what has
    // really been committed and to stand in for another user.
    std::shared_ptr<KivDbEngine> SecondEngine() const {
        auto engine = MakeEngine();
        engine->Connect(m_parameters);
        return engine;
    }

    // KivBase and Equipment below it, with rows 1 to 3 (Equipment 1 and 2).
    void MakeClasses() {
        // The base table comes first, because the view of Equipment draws on it.
        m_base = BaseClass();
        m_engine->CreateTable(*m_base, nullptr);
        m_equipment = ClassTable("Equipment", {{"Tag", ValueKind::String, 50}, {"Weight", ValueKind::Double}});
        m_engine->CreateTable(*m_equipment, m_base.get());
        // Rows 1 and 2 belong to Equipment and get a second row in its table below; row 3 exists
        // in the base table alone. Many expected counts rest on this split of three and two.
        for (std::int64_t id = 1; id <= 3; ++id)
            Insert(*m_engine, m_base->TableName(),
                   {{"KivID", Value(id)}, {"KivClassName", Value(id <= 2 ? "Equipment" : "KivBase")},
                    {"KivRevision", Value(std::int16_t(1))}});
        Insert(*m_engine, m_equipment->TableName(), {{"KivID", Value(std::int64_t(1))}, {"Tag", Value("P-101")}, {"Weight", Value(2.5)}});
        Insert(*m_engine, m_equipment->TableName(), {{"KivID", Value(std::int64_t(2))}, {"Tag", Value("P-102")}, {"Weight", Value(7.0)}});
    }

    // No id list and no condition, so the whole table is read and its rows are counted in memory.
    std::int64_t CountRows(KivDbEngine& engine, const std::string& table) {
        return static_cast<std::int64_t>(ReadAll(engine.GetReader(table, "", nullptr, nullptr, {}, false, {})).size());
    }

    TempDir m_temp;
    Eng::KivConnectionParameters m_parameters;
    std::shared_ptr<KivDbEngine> m_engine;
    std::shared_ptr<DataTable> m_base;
    std::shared_ptr<DataTable> m_equipment;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, EngineContract, ::testing::ValuesIn(KivTest::EnginesUnderTest()), KivTest::EngineName);

// ---- connecting ----

TEST_P(EngineContract, ConnectsOnceAndAgainAfterDisconnecting) {
    EXPECT_TRUE(m_engine->IsConnected());
    EXPECT_TRUE(m_engine->PingServer());
    EXPECT_FALSE(m_engine->DbName().empty());
    // A second Connect is reported by status and must leave the existing connection usable.
    EXPECT_EQ(StatusOf([&] { m_engine->Connect(m_parameters); }), KivCompletionStatus::DatabaseAlreadyConnected);
    EXPECT_TRUE(m_engine->IsConnected());

    m_engine->Disconnect();
    EXPECT_FALSE(m_engine->IsConnected());
    EXPECT_FALSE(m_engine->PingServer());
    EXPECT_EQ(m_engine->Connection(), nullptr);

    // An engine can be connected again after Disconnect, here in another mode.
    m_engine->Connect(m_parameters, KivConnectionMode::Shared);
    EXPECT_TRUE(m_engine->IsConnected());
    EXPECT_EQ(m_engine->Mode(), KivConnectionMode::Shared);
}

TEST_P(EngineContract, FactoryAnswersNoneForAClassTheModuleDoesNotDefine) {
    // An unknown class name gives null instead of an exception, with or without a module file.
    EXPECT_EQ(KivDbEngine::Create(GetParam().ModuleFile, "Veltrane.Oristal.DataObjects.DbEngine.KivNoSuchEngine"), nullptr);
    EXPECT_EQ(KivDbEngine::Create("", "Veltrane.Oristal.DataObjects.DbEngine.KivNoSuchEngine"), nullptr);
}

TEST_P(EngineContract, StatementsOnADisconnectedEngineFailAsDisconnected) {
    // The tables have to exist, so that a failure can be put down to the lost connection and not
    // to a missing table.
    MakeClasses();
    m_engine->Disconnect();
    const KivRowIdArray ids{1};
    EXPECT_EQ(StatusOf([&] { m_engine->GetReader("KivBase", "KivID", &ids, nullptr, {}, false, {}); }),
              KivCompletionStatus::DatabaseDisconnected);
    EXPECT_EQ(StatusOf([&] { m_engine->DeleteRows("KivBase", "KivID = 1"); }), KivCompletionStatus::DatabaseDisconnected);
    EXPECT_EQ(StatusOf([&] { m_engine->StartTransaction(); }), KivCompletionStatus::DatabaseDisconnected);
    // The refused start must not have raised the level, or a later commit would count one too
    // many.
    EXPECT_EQ(m_engine->TransactionLevel(), 0);
}

// ---- transactions ----

TEST_P(EngineContract, NestedTransactionsAreFlat) {
    // Steps are run in order on one engine; RowStays tells whether another connection finds the
    // row afterwards.
    struct Case {
        const char* Name;
        std::vector<std::string> Steps;  // start, commit, rollback, insert
        bool RowStays;
    };
    // Levels are only counted: in the first case two starts give level 2, the inner rollback
    // lowers it to 1 without undoing the insert, and the outer commit stores the row. The
    // outermost end decides. At level 0 a commit or rollback does nothing, and an insert is stored
    // at once.
    const std::vector<Case> cases = {
        {"inner rollback, outer commit", {"start", "start", "insert", "rollback", "commit"}, true},
        {"inner commit, outer rollback", {"start", "insert", "start", "commit", "rollback"}, false},
        {"commit without a transaction", {"commit", "insert"}, true},
        {"rollback without a transaction", {"rollback", "insert", "rollback"}, true},
        {"three levels committed", {"start", "start", "start", "insert", "commit", "commit", "commit"}, true},
    };
    m_base = BaseClass();
    m_engine->CreateTable(*m_base, nullptr);
    std::int64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case inserts an id of its own, so rows kept by earlier cases do not affect its
        // result.
        ++id;
        for (const std::string& step : c.Steps) {
            if (step == "start") m_engine->StartTransaction();
            if (step == "commit") m_engine->CommitTransaction();
            if (step == "rollback") m_engine->RollbackTransaction();
            if (step == "insert") Insert(*m_engine, "KivBase", {{"KivID", Value(id)}});
        }
        EXPECT_EQ(m_engine->TransactionLevel(), 0);
        EXPECT_EQ(m_engine->Transaction(), nullptr);
        const KivRowIdArray ids{static_cast<std::int32_t>(id)};
        // Read through a second connection, since the first one would also see its own uncommitted
        // row.
        auto other = SecondEngine();
        EXPECT_EQ(ReadAll(other->GetReader("KivBase", "KivID", &ids, nullptr, {}, false, {})).size(), c.RowStays ? 1u : 0u);
    }
}

TEST_P(EngineContract, DisconnectingRollsBackEveryLevelOnce) {
    m_base = BaseClass();
    m_engine->CreateTable(*m_base, nullptr);
    m_engine->StartTransaction();
    m_engine->StartTransaction();
    m_engine->StartTransaction();
    Insert(*m_engine, "KivBase", {{"KivID", Value(std::int64_t(7))}});
    EXPECT_EQ(m_engine->TransactionLevel(), 3);
    m_engine->Disconnect();
    // One Disconnect ends the three levels together, so the counter goes straight from 3 to 0.
    EXPECT_EQ(m_engine->TransactionLevel(), 0);
    EXPECT_EQ(m_engine->Transaction(), nullptr);
    m_engine->CommitTransaction();  // nothing is left to end

    m_engine->Connect(m_parameters);
    // The insert was made inside the transaction, so it must be gone after reconnecting.
    EXPECT_EQ(CountRows(*m_engine, "KivBase"), 0);
}

// ---- tables, views, columns, indexes ----

TEST_P(EngineContract, ClassViewsPutTheBaseColumnsFirst) {
    MakeClasses();
    EXPECT_TRUE(m_engine->TableExists("Equipment"));
    EXPECT_TRUE(m_engine->TableExists(m_engine->MakeViewName("Equipment")));
    EXPECT_TRUE(m_engine->TableExists(m_engine->MakeViewName("KivBase")));

    auto reader = m_engine->GetViewReader("Equipment", "KivID", nullptr, nullptr, {}, false,
                                          {KivSortItem("KivID", ListSortDirection::Ascending)});
    ASSERT_NE(reader, nullptr);
    // Six base columns come first, then the two of the class. KivID is in both tables but appears
    // once in the view.
    EXPECT_EQ(ColumnNames(*reader), (std::vector<std::string>{"KivID", "KivClassName", "KivStatus", "KivRevision",
                                                              "KivGuid", "KivTimestamp", "Tag", "Weight"}));
    const auto rows = ReadAll(std::move(reader));
    // Row 3 has no Equipment record, so the view leaves it out.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], Value("Equipment"));
    EXPECT_EQ(rows[0][6], Value("P-101"));
    EXPECT_EQ(rows[1][7], Value(7.0));
}

TEST_P(EngineContract, ADerivedClassWithoutColumnsOfItsOwnStillGetsAView) {
    MakeClasses();
    auto marker = ClassTable("Marker", {});
    m_engine->CreateTable(*marker, m_equipment.get());
    // Of the two Equipment rows, just this one is also a Marker, so the view of Marker shows a
    // single row.
    Insert(*m_engine, "Marker", {{"KivID", Value(std::int64_t(2))}});
    auto reader = m_engine->GetViewReader("Marker", "KivID", nullptr, nullptr, {}, false, {});
    ASSERT_NE(reader, nullptr);
    // The last column comes from the parent Equipment, which shows that the view reaches through
    // the whole chain of classes.
    EXPECT_EQ(ColumnNames(*reader).back(), "Weight");
    EXPECT_EQ(FirstColumn(std::move(reader)), (std::vector<std::int64_t>{2}));
}

TEST_P(EngineContract, PhysicalTableNamesAvoidExistingOnesAndAreCut) {
    MakeClasses();
    auto again = ClassTable("Equipment", {{"Other", ValueKind::Int32}});
    m_engine->CreateTable(*again, m_base.get());
    // CreateTable writes the name it chose back into the table object, so callers must take the
    // physical name from there and not from the class name.
    EXPECT_EQ(again->TableName(), "Equipment1");
    EXPECT_TRUE(m_engine->TableExists("Equipment1"));
    // The first table still has its own columns: the second class did not replace or alter it.
    EXPECT_TRUE(m_engine->ColumnExists("Equipment", "Tag"));
    EXPECT_FALSE(m_engine->ColumnExists("Equipment", "Other"));

    const std::string longName(60, 'L');
    auto tall = ClassTable(longName, {});
    m_engine->CreateTable(*tall);
    // Sixty letters are cut to 56.
    EXPECT_EQ(tall->TableName(), std::string(56, 'L'));
}

TEST_P(EngineContract, AddedAndDroppedColumnsReachTheView) {
    MakeClasses();
    // The table object is changed before the database, because the call below passes the column by
    // name and its type and length stand in the object.
    m_equipment->Columns().Add(
        DO::KivHelpers::CreateColumn("Maker", std::nullopt, DataType::Of(ValueKind::String), 40, false));
    m_engine->AlterTableAddColumn(*m_equipment, m_base.get(), "Maker");
    EXPECT_TRUE(m_engine->ColumnExists("Equipment", "Maker"));
    auto reader = m_engine->GetViewReader("Equipment", "KivID", nullptr, nullptr, {}, false, {});
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ColumnNames(*reader).back(), "Maker");
    // An open reader can hold a lock on the table, so it is released before the next change.
    reader.reset();

    // Again the object goes first, so that it already lacks the column when the database is
    // altered.
    m_equipment->Columns().Remove("Weight");
    m_engine->AlterTableDropColumn(*m_equipment, m_base.get(), "Weight");
    EXPECT_FALSE(m_engine->ColumnExists("Equipment", "Weight"));
    reader = m_engine->GetViewReader("Equipment", "KivID", nullptr, nullptr, {}, false, {});
    ASSERT_NE(reader, nullptr);
    const auto names = ColumnNames(*reader);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Weight"), 0);
    // Dropping a column leaves the rows in place.
    EXPECT_EQ(ReadAll(std::move(reader)).size(), 2u);
}

TEST_P(EngineContract, DroppingATableDropsItsView) {
    MakeClasses();
    auto pump = ClassTable("Pump", {{"Flow", ValueKind::Int32}});
    m_engine->CreateTable(*pump, m_equipment.get());
    m_engine->DropTable("Pump");
    EXPECT_FALSE(m_engine->TableExists("Pump"));
    EXPECT_FALSE(m_engine->TableExists(m_engine->MakeViewName("Pump")));
    m_engine->DropTable("Pump");  // nothing left to drop
    // Dropping the derived class must not touch its parent.
    EXPECT_TRUE(m_engine->TableExists("Equipment"));
}

TEST_P(EngineContract, IndexesAreMadeFoundAndDropped) {
    MakeClasses();
    // CreateIndex takes the index name first and the table second; DropIndex below takes them the
    // other way round.
    m_engine->CreateIndex("IX_Tag", "Equipment", {"Tag"});
    EXPECT_TRUE(m_engine->IndexExists("IX_Tag", "Equipment"));
    EXPECT_FALSE(m_engine->IndexExists("IX_Tag", "KivBase"));
    // Another class may use the same index name.
    m_engine->CreateIndex("IX_Tag", "KivBase", {"KivClassName"});
    EXPECT_TRUE(m_engine->IndexExists("IX_Tag", "KivBase"));
    m_engine->DropIndex("Equipment", "IX_Tag");
    EXPECT_FALSE(m_engine->IndexExists("IX_Tag", "Equipment"));
    // Dropping the index of one table leaves the one of the same name on the other.
    EXPECT_TRUE(m_engine->IndexExists("IX_Tag", "KivBase"));
}

TEST_P(EngineContract, UniqueConstraintsAreKeptByTheDatabase) {
    m_base = BaseClass();
    m_engine->CreateTable(*m_base, nullptr);
    auto tagged = ClassTable("Tagged", {{"Tag", ValueKind::String, 20}});
    // Column 0 is KivID, so At(1) is Tag.
    tagged->Constraints().Add("UQ_Tag", {tagged->Columns().At(1)}, false);
    m_engine->CreateTable(*tagged, m_base.get());
    Insert(*m_engine, "Tagged", {{"KivID", Value(std::int64_t(1))}, {"Tag", Value("A")}});
    // The ids differ and the tags are equal, so it is the constraint on Tag that refuses the row.
    // The exception type is left open, as the error comes from the engine's own database.
    EXPECT_ANY_THROW(Insert(*m_engine, "Tagged", {{"KivID", Value(std::int64_t(2))}, {"Tag", Value("A")}}));
    EXPECT_EQ(CountRows(*m_engine, "Tagged"), 1);
}

TEST_P(EngineContract, ExistenceTestsAnswerForTablesViewsColumnsAndIndexes) {
    MakeClasses();
    // Table and column names are looked up without regard to case.
    EXPECT_TRUE(m_engine->TableExists("equipment"));
    EXPECT_FALSE(m_engine->TableExists("Valve"));
    EXPECT_TRUE(m_engine->ColumnExists(m_engine->MakeViewName("Equipment"), "KivClassName"));
    EXPECT_TRUE(m_engine->ColumnExists("Equipment", "tag"));
    // A missing table is answered with false, not with an exception.
    EXPECT_FALSE(m_engine->ColumnExists("Valve", "Tag"));
    EXPECT_FALSE(m_engine->IndexExists("IX_None", "Equipment"));
}

// ---- readers ----

TEST_P(EngineContract, ReadersSelectByIdsConditionColumnsAndOrder) {
    MakeClasses();
    const KivRowIdArray all{1, 2, 3};
    EXPECT_EQ(FirstColumn(m_engine->GetReader("KivBase", "KivID", &all, nullptr, {"KivID"}, false,
                                              {KivSortItem("KivID", ListSortDirection::Descending)})),
              (std::vector<std::int64_t>{3, 2, 1}));

    // An empty id list selects nothing and gives no reader at all, whereas a null list means no
    // restriction by id. Callers must keep the two apart.
    const KivRowIdArray none;
    EXPECT_EQ(m_engine->GetReader("KivBase", "KivID", &none, nullptr, {}, false, {}), nullptr);

    // An OR in the condition does not reach past the id list.
    DO::Expression::KivQryParser parser;
    // On its own this condition matches rows 1, 2 and 3. Joined to the id list without brackets,
    // the part after OR would let row 3 through beside row 1.
    const auto condition = parser.ParseCondition("KivClassName = 'Equipment' OR KivID = 3");
    const KivRowIdArray first{1};
    EXPECT_EQ(FirstColumn(m_engine->GetReader("KivBase", "KivID", &first, condition.get(), {"KivID"}, false, {})),
              (std::vector<std::int64_t>{1}));
    EXPECT_EQ(FirstColumn(m_engine->GetReader("KivBase", "KivID", nullptr, condition.get(), {"KivID"}, false,
                                              {KivSortItem("KivID", ListSortDirection::Ascending)})),
              (std::vector<std::int64_t>{1, 2, 3}));

    // Three rows carry two different class names, so the distinct read gives two.
    auto distinct = m_engine->GetReader("KivBase", "", nullptr, nullptr, {"KivClassName"}, true,
                                        {KivSortItem("KivClassName", ListSortDirection::Ascending)});
    ASSERT_NE(distinct, nullptr);
    EXPECT_EQ(ReadAll(std::move(distinct)), (std::vector<std::vector<Value>>{{Value("Equipment")}, {Value("KivBase")}}));

    // Id 3 is not an Equipment, so the view returns row 2 alone.
    const KivRowIdArray equipment{2, 3};
    EXPECT_EQ(FirstColumn(m_engine->GetViewReader("Equipment", "KivID", &equipment, nullptr, {"KivID", "Tag"}, false, {})),
              (std::vector<std::int64_t>{2}));
}

TEST_P(EngineContract, AReaderOfAMissingTableIsNone) {
    EXPECT_EQ(m_engine->GetReader("Nowhere", "KivID", nullptr, nullptr, {}, false, {}), nullptr);
    // The failed read must leave the connection usable.
    EXPECT_TRUE(m_engine->IsConnected());
}

TEST_P(EngineContract, RowReadersKeepTheirFirstSelectList) {
    MakeClasses();
    // The first call fixes the select list for this view.
    auto first = m_engine->GetRowViewReader("Equipment", "KivID", 2, {"KivID", "Tag"});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ReadAll(std::move(first)), (std::vector<std::vector<Value>>{{Value(std::int64_t(2)), Value("P-102")}}));
    auto second = m_engine->GetRowViewReader("equipment", "KivID", 1, {"Weight"});
    ASSERT_NE(second, nullptr);
    // The request for Weight has no effect, because the reader kept for this view is used again
    // with its first columns. Its name is matched without case.
    EXPECT_EQ(ColumnNames(*second), (std::vector<std::string>{"KivID", "Tag"}));
    EXPECT_EQ(ReadAll(std::move(second)), (std::vector<std::vector<Value>>{{Value(std::int64_t(1)), Value("P-101")}}));
    // An id without a row gives a reader with no rows, unlike a missing table, which gives none.
    EXPECT_TRUE(ReadAll(m_engine->GetRowViewReader("Equipment", "KivID", 99, {})).empty());

    // Takes the name of the view, not of the class. After this the next call builds a new
    // statement with its own select list.
    m_engine->InvalidateRowReader(m_engine->MakeViewName("Equipment"));
    auto third = m_engine->GetRowViewReader("Equipment", "KivID", 1, {"Weight"});
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(ColumnNames(*third), (std::vector<std::string>{"Weight"}));
}

TEST_P(EngineContract, RowReadersFollowChangesOfTheTable) {
    MakeClasses();
    // KivID, Tag and Weight make three values. This read also leaves a kept reader behind, which
    // the change below has to discard.
    EXPECT_EQ(ReadAll(m_engine->GetRowReader("Equipment", "KivID", 1, {})).at(0).size(), 3u);
    m_equipment->Columns().Add(DO::KivHelpers::CreateColumn("Maker", std::nullopt, DataType::Of(ValueKind::String), 40, false));
    m_engine->AlterTableAddColumn(*m_equipment, m_base.get(), "Maker");
    // Without discarding the kept reader, the row would still have three values.
    EXPECT_EQ(ReadAll(m_engine->GetRowReader("Equipment", "KivID", 1, {})).at(0).size(), 4u);
}

TEST_P(EngineContract, TableHasRowsAnswersForEmptyAndFilledTables) {
    m_base = BaseClass();
    m_engine->CreateTable(*m_base, nullptr);
    EXPECT_FALSE(m_engine->TableHasRows("KivBase"));
    Insert(*m_engine, "KivBase", {{"KivID", Value(std::int64_t(1))}});
    EXPECT_TRUE(m_engine->TableHasRows("KivBase"));
    // A missing table counts as one without rows.
    EXPECT_FALSE(m_engine->TableHasRows("Nowhere"));
}

TEST_P(EngineContract, SelectCommandsTakeTheirParametersFromTheCaller) {
    MakeClasses();
    // The condition marks its parameters with ':', while AddParameter and SetParameterValue take
    // the bare names.
    auto command = m_engine->CreateSelectCommand(m_engine->MakeViewName("Equipment"), "Tag = :t OR Weight > :w",
                                                 {"KivID"}, false, {KivSortItem("KivID", ListSortDirection::Ascending)});
    command->Prepare();
    command->AddParameter("t", DataType::Of(ValueKind::String), 50);
    command->AddParameter("w", DataType::Of(ValueKind::Double), -1);
    command->SetParameterValue("t", Value("P-101"));
    command->SetParameterValue("w", Value(5.0));
    // Row 1 matches by its tag and row 2 by its weight, 7.0 being above 5.0.
    EXPECT_EQ(FirstColumn(command->Execute()), (std::vector<std::int64_t>{1, 2}));
    // A new value is enough to run the prepared command again; 7.0 is not above 100.0, so row 2
    // drops out.
    command->SetParameterValue("w", Value(100.0));
    EXPECT_EQ(FirstColumn(command->Execute()), (std::vector<std::int64_t>{1}));
}

TEST_P(EngineContract, SelectCommandsOfMissingTablesFailToPrepare) {
    auto command = m_engine->CreateSelectCommand("Nowhere", "", {}, false, {});
    // Creating the command checks nothing; a missing table or a condition that does not parse
    // shows up in Prepare.
    EXPECT_ANY_THROW(command->Prepare());
    auto bad = m_engine->CreateSelectCommand("KivBase", "KivID = = 1", {}, false, {});
    EXPECT_THROW(bad->Prepare(), DO::Expression::KivExpressionException);
}

// ---- deletes and updates ----

TEST_P(EngineContract, DeletesAndUpdatesRowsByCondition) {
    MakeClasses();
    m_engine->UpdateRows("Equipment", {{"Weight", Value(9.5)}, {"Tag", Value("O'Brien")}}, "Tag = 'P-102'");
    // This first row read also fixes the select list of Equipment's row reader to Tag and Weight.
    auto row = ReadAll(m_engine->GetRowReader("Equipment", "KivID", 2, {"Tag", "Weight"}));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0], Value("O'Brien"));
    EXPECT_EQ(row[0][1], Value(9.5));

    m_engine->UpdateRows("Equipment", {{"Tag", Value::DbNull()}}, "KivID = 1");
    // The empty select list asks for the whole row, but the row reader kept from above still
    // returns Tag and Weight, so index 0 is Tag and not KivID.
    EXPECT_TRUE(ReadAll(m_engine->GetRowReader("Equipment", "KivID", 1, {})).at(0)[0].IsDbNull());

    m_engine->DeleteRows("KivBase", "KivClassName = 'KivBase'");
    // Row 3 was the one with class name KivBase, which leaves two.
    EXPECT_EQ(CountRows(*m_engine, "KivBase"), 2);
    // An empty condition matches the whole table, so this deletes every row of it.
    m_engine->DeleteRows("Equipment", "");
    EXPECT_EQ(CountRows(*m_engine, "Equipment"), 0);
}

TEST_P(EngineContract, UpdatedValuesAreStoredAsGiven) {
    MakeClasses();
    // These texts would end the literal, break the line or pass for a parameter name if they were
    // written into the statement. They must come back unchanged.
    const std::vector<std::string> texts = {"x'); delete from \"KivBase\"; --", "a\"b", "line\nbreak", "@KivValue0"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        m_engine->UpdateRows("Equipment", {{"Tag", Value(text)}}, "KivID = 1");
        EXPECT_EQ(ReadAll(m_engine->GetRowReader("Equipment", "KivID", 1, {"Tag"})).at(0)[0], Value(text));
        // The base table still has its three rows, so the delete inside the first text was stored
        // and not run.
        EXPECT_EQ(CountRows(*m_engine, "KivBase"), 3);
    }
    // A value parameter does not take the name of one of the condition's parameters.
    EXPECT_ANY_THROW(m_engine->UpdateRows("Equipment", {{"Weight", Value(1.0)}}, "Tag = :KivValue0"));
}

TEST_P(EngineContract, ConditionsThatDoNotParseChangeNothing) {
    MakeClasses();
    // The condition is parsed before anything is sent, so a syntax error leaves the rows as they
    // were.
    EXPECT_THROW(m_engine->DeleteRows("KivBase", "KivID ="), DO::Expression::KivExpressionException);
    EXPECT_THROW(m_engine->UpdateRows("KivBase", {{"KivStatus", Value(std::int16_t(1))}}, "(KivID = 1"),
                 DO::Expression::KivExpressionException);
    EXPECT_EQ(CountRows(*m_engine, "KivBase"), 3);
}

TEST_P(EngineContract, DeletesRowsById) {
    MakeClasses();
    const KivRowIdArray none;
    // An empty id list deletes nothing.
    m_engine->DeleteRows("KivBase", "KivID", &none);
    EXPECT_EQ(CountRows(*m_engine, "KivBase"), 3);
    // An id listed twice does no harm: rows 1 and 3 go and row 2 stays.
    const KivRowIdArray some{1, 3, 1};
    m_engine->DeleteRows("KivBase", "KivID", &some);
    EXPECT_EQ(FirstColumn(m_engine->GetReader("KivBase", "", nullptr, nullptr, {"KivID"}, false, {})),
              (std::vector<std::int64_t>{2}));
    // A null list means no restriction and empties the table, the opposite of the empty list
    // above.
    m_engine->DeleteRows("KivBase", "KivID", nullptr);
    EXPECT_EQ(CountRows(*m_engine, "KivBase"), 0);
}

// ---- counters ----

TEST_P(EngineContract, CountersServeBlocksFromMemory) {
    // Asking for a counter creates its table in the database, named after class and column. A
    // second request gives the same object, so both callers draw from one block.
    auto counter = m_engine->GetCounter("Valve", "Tag");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->CounterName(), "KivSys_Valve_Tag");
    EXPECT_TRUE(m_engine->TableExists("KivSys_Valve_Tag"));
    EXPECT_EQ(m_engine->GetCounter("Valve", "Tag"), counter);

    std::vector<std::int64_t> values;
    // One more than the first 100 values, which must follow one another without a gap. The last
    // one may come from a new block, so it only has to be larger.
    for (int i = 0; i < 101; ++i) values.push_back(counter->NextValue());
    for (std::size_t i = 1; i < 100; ++i) EXPECT_EQ(values[i], values[0] + static_cast<std::int64_t>(i));
    EXPECT_GE(values[100], values[99] + 1);
}

TEST_P(EngineContract, TwoEnginesReceiveDisjointBlocks) {
    auto other = SecondEngine();
    auto mine = m_engine->GetCounter("KivBase", "KivID");
    auto theirs = other->GetCounter("KivBase", "KivID");
    std::set<std::int64_t> seen;
    // With 100 numbers to a block, 250 values make each engine reserve several times, in turn with
    // the other. A number handed out twice makes insert report false.
    for (int i = 0; i < 250; ++i) {
        EXPECT_TRUE(seen.insert(mine->NextValue()).second);
        EXPECT_TRUE(seen.insert(theirs->NextValue()).second);
    }
}

TEST_P(EngineContract, NumbersOfARolledBackReservationAreNotHandedOutTwice) {
    auto other = SecondEngine();
    auto mine = m_engine->GetCounter("KivBase", "KivID");
    for (int i = 0; i < 100; ++i) mine->NextValue();  // the first block is used up
    // The block reserved in the transaction goes with it; what mine hands out afterwards must
    // not be what the other engine receives.
    m_engine->StartTransaction();
    // With the first block used up, this value forces a new reservation inside the transaction.
    mine->NextValue();
    // The rollback also undoes the reservation in the counter's table, so the other engine can be
    // given the same numbers next. The rest of the block held in memory must not be used any more.
    m_engine->RollbackTransaction();

    std::set<std::int64_t> seen;
    // Reserves after the rollback and before mine goes on, the order in which a stale block would
    // produce duplicates.
    auto theirs = other->GetCounter("KivBase", "KivID");
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(theirs->NextValue()).second);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(mine->NextValue()).second);
}

TEST_P(EngineContract, SeededCountersContinueAtOrAfterTheValue) {
    auto counter = m_engine->GetCounter("Pump", "Number");
    // The seed is a lower bound, not the exact next number, hence the comparison with at least
    // 5000.
    counter->Seed(5000);
    EXPECT_GE(counter->NextValue(), 5000);
    auto other = SecondEngine();
    // The other engine has its own counter object, so it can know the seed only through the
    // database.
    EXPECT_GE(other->GetCounter("Pump", "Number")->NextValue(), 5000);
}

TEST_P(EngineContract, ClassTablesMakeTheCountersOfTheirCounterColumns) {
    m_base = BaseClass();
    m_engine->CreateTable(*m_base, nullptr);
    auto valve = ClassTable("Valve", {{"Number", ValueKind::Int32}});
    // The mark is set before CreateTable, which reads it to decide which counters to make.
    DO::KivHelpers::SetBoolXProperty(valve->Columns()["Number"], "IsCounter", true);
    m_engine->CreateTable(*valve, m_base.get());
    EXPECT_TRUE(m_engine->TableExists("KivSys_Valve_Number"));
}

// ---- adapters ----

TEST_P(EngineContract, AdaptersAreFoundOnlyWhileConnectedAndForKnownTables) {
    MakeClasses();
    const auto adapter = m_engine->FindAdapter(*m_equipment);
    ASSERT_NE(adapter, nullptr);
    // Repeated requests give the same adapter until it is invalidated.
    EXPECT_EQ(m_engine->FindAdapter(*m_equipment), adapter);
    m_engine->InvalidateTableAdapter(*m_equipment);
    // The old adapter is still held here, so a new one cannot have the same address and the
    // comparison is reliable.
    EXPECT_NE(m_engine->FindAdapter(*m_equipment), adapter);

    const auto unknown = ClassTable("Valve", {});
    // A table the database does not have and a lost connection are told apart by status.
    EXPECT_EQ(StatusOf([&] { m_engine->FindAdapter(*unknown); }), KivCompletionStatus::UnregognizedTable);
    m_engine->Disconnect();
    EXPECT_EQ(StatusOf([&] { m_engine->FindAdapter(*m_equipment); }), KivCompletionStatus::DatabaseDisconnected);
}

TEST_P(EngineContract, AdaptersFillAndWriteChangedRows) {
    MakeClasses();
    // The test edits rows in a clone, so m_equipment remains a plain description of the table.
    auto rows = m_equipment->Clone();
    auto adapter = m_engine->FindAdapter(*rows);
    EXPECT_EQ(adapter->Fill(*rows), 2);

    // One row changed, one deleted and one added, so a single Update has to run three kinds of
    // statement and returns 3.
    rows->Rows().Find(std::int64_t(1))->SetItem("Tag", Value("P-101A"));
    rows->Rows().Find(std::int64_t(2))->Delete();
    rows->Rows().Add(std::vector<Value>{Value(std::int64_t(3)), Value("V-300"), Value::DbNull()});
    m_engine->StartTransaction();
    EXPECT_EQ(adapter->Update(*rows), 3);
    m_engine->CommitTransaction();
    // Rows that were written are marked as unchanged, so a second Update would not send them
    // again.
    EXPECT_FALSE(rows->HasChanges());

    auto other = SecondEngine();
    EXPECT_EQ(ReadAll(other->GetReader("Equipment", "", nullptr, nullptr, {"KivID", "Tag"}, false,
                                       {KivSortItem("KivID", ListSortDirection::Ascending)})),
              (std::vector<std::vector<Value>>{{Value(std::int64_t(1)), Value("P-101A")},
                                               {Value(std::int64_t(3)), Value("V-300")}}));
}

TEST_P(EngineContract, AdapterWritesRollBackWithTheTransaction) {
    MakeClasses();
    auto rows = m_equipment->Clone();
    auto adapter = m_engine->FindAdapter(*rows);  // found before the transaction begins
    m_engine->StartTransaction();
    rows->Rows().Add(std::vector<Value>{Value(std::int64_t(3)), Value("V-300"), Value(1.0)});
    // The adapter was made outside the transaction and must join the one pending now, or the new
    // row would survive the rollback.
    adapter->Update(*rows);
    m_engine->RollbackTransaction();
    EXPECT_EQ(CountRows(*m_engine, "Equipment"), 2);
}

TEST_P(EngineContract, RowsThatAffectNoRecordArePassedOnAndCountAsWritten) {
    MakeClasses();
    auto rows = m_equipment->Clone();
    auto adapter = m_engine->FindAdapter(*rows);
    adapter->Fill(*rows);
    // Removes the row behind the back of the filled table. The second engine is a temporary and is
    // gone after this statement.
    SecondEngine()->DeleteRows("Equipment", "KivID = 2");

    std::vector<std::int64_t> affected;
    const KivDbEngine* sender = nullptr;
    const auto token = m_engine->RowUpdated.Subscribe(
        [&](KivDbEngine& engine, Veltrane::Oristal::Data::Client::RowUpdatedEventArgs& args) {
            sender = &engine;
            affected.push_back(args.RecordsAffected());
        });
    // The row still exists in memory, so the adapter sends an update that finds no record.
    rows->Rows().Find(std::int64_t(2))->SetItem("Weight", Value(1.0));
    // The result counts rows handled, not records changed: the handler sees 0 affected records,
    // yet the row counts as 1 and is marked unchanged.
    EXPECT_EQ(adapter->Update(*rows), 1);
    EXPECT_EQ(sender, m_engine.get());
    EXPECT_EQ(affected, (std::vector<std::int64_t>{0}));
    EXPECT_FALSE(rows->HasChanges());
    // The handler refers to locals of this test, while the engine lives on into TearDown, so the
    // subscription is ended first.
    m_engine->RowUpdated.Unsubscribe(token);
}

TEST_P(EngineContract, AdaptersFollowChangesOfTheTable) {
    MakeClasses();
    // Held until the comparison below, so that the new adapter cannot reuse its address.
    auto before = m_engine->FindAdapter(*m_equipment);
    m_equipment->Columns().Add(DO::KivHelpers::CreateColumn("Maker", std::nullopt, DataType::Of(ValueKind::String), 40, false));
    m_engine->AlterTableAddColumn(*m_equipment, m_base.get(), "Maker");
    auto after = m_engine->FindAdapter(*m_equipment);
    EXPECT_NE(after, before);
    auto rows = m_equipment->Clone();
    // Four values, in column order with the added column last; the earlier adapter was made for
    // three.
    rows->Rows().Add(std::vector<Value>{Value(std::int64_t(3)), Value("V-300"), Value(1.0), Value("Acme")});
    after->Update(*rows);
    EXPECT_EQ(ReadAll(m_engine->GetRowReader("Equipment", "KivID", 3, {"Maker"})).at(0)[0], Value("Acme"));
}

TEST_P(EngineContract, AdaptersTakeTheBatchSizeSetting) {
    MakeClasses();
    ::setenv("KIV_SETTING_KivUpdateBatchSize", "2", 1);
    // The batch size is taken when the adapter is made, so the variable has to be set just around
    // this call. The adapter keeps 2 after it is removed.
    const auto adapter = m_engine->FindAdapter(*m_equipment);
    ::unsetenv("KIV_SETTING_KivUpdateBatchSize");
    EXPECT_EQ(adapter->UpdateBatchSize(), 2);
    auto rows = m_equipment->Clone();
    for (std::int64_t id = 10; id < 15; ++id)
        rows->Rows().Add(std::vector<Value>{Value(id), Value("T"), Value(1.0)});
    std::vector<std::int32_t> batches;
    const auto token = m_engine->RowUpdated.Subscribe(
        [&](KivDbEngine&, Veltrane::Oristal::Data::Client::RowUpdatedEventArgs& args) { batches.push_back(args.RowCount()); });
    adapter->Update(*rows);
    m_engine->RowUpdated.Unsubscribe(token);
    // Five rows in batches of two give 2, 2 and 1, with one notification per batch.
    EXPECT_EQ(batches, (std::vector<std::int32_t>{2, 2, 1}));
}

TEST_P(EngineContract, AnAdapterKeptAfterItsEngineStillWrites) {
    MakeClasses();
    auto other = SecondEngine();
    auto adapter = other->FindAdapter(*m_equipment);
    int notified = 0;
    other->RowUpdated.Subscribe([&](KivDbEngine&, Veltrane::Oristal::Data::Client::RowUpdatedEventArgs&) { ++notified; });
    // Releases the engine while its adapter is still held. The adapter must bring along what it
    // needs to write.
    other.reset();
    auto rows = m_equipment->Clone();
    rows->Rows().Add(std::vector<Value>{Value(std::int64_t(3)), Value("V-300"), Value(1.0)});
    EXPECT_EQ(adapter->Update(*rows), 1);
    // With the engine gone there is no sender to pass on, so the handler is not called although
    // the row is written.
    EXPECT_EQ(notified, 0);
    // Counted through the first engine, which shows that the row reached the database.
    EXPECT_EQ(CountRows(*m_engine, "Equipment"), 3);
}
