// The façade's reading services over a stored class tree: the row and relationship readers, the
// single-row reads, the lookups of a row's class and existence through the prepared commands, and
// the revisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivFilterParameter.h>
#include <kiv/rows/KivDirectTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivSelectFilter.h>

#include "rows/KivRelationshipAccess.h"
#include "rows/KivRowAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivTableAccess.h"
#include "storage/KivPersistentCacheAccess.h"
#include "storage/KivPersistentCacheReader.h"
#include "storage/KivPersistentCacheRelationshipReader.h"
#include "storage/StorageTestSupport.h"

using namespace KivFacadeTest;
using DO::KivPersistentCacheReader;
using DO::KivPersistentCacheRelationshipReader;
using Veltrane::Oristal::Common::ArgumentOutOfRangeException;
using Veltrane::Oristal::Common::InvalidOperationException;
using Veltrane::Oristal::Common::NotImplementedException;

namespace {

// Reads stored objects and connections back through m_cache after writing them directly through
// the engine, so that a test of reading does not rest on the façade's own writes. The fixture
// stores the same four objects and two connections before each test, and a test that needs other
// rows adds them itself. Readers stand before their first row: Read() moves to a row and tells
// whether there is one, and only then can values be taken. Where no order is asked for, results
// are sorted or gathered in a set before they are compared. Pumps 1 to 3 share this one guid.
const D::Guid kGuid = D::Guid::NewGuid();

// Pumps 1 to 3 and centrifugal pump 4; 1 and 4 connected, 2 and 3 connected.
class Reading : public StoredTree {
protected:
    // The base fixture and the storage come first, because the objects below are written with
    // m_engine and m_tree.
    void SetUp() override {
        StoredTree::SetUp();
        MakeStorage();
        // Values follow from the id, so expectations can be worked out: pump 2 has Flow 10, time
        // stamp 2000 and revision 2.
        for (std::int64_t id = 1; id <= 3; ++id)
            StoreObject(*m_engine, *m_tree.Pump, id,
                        {{"Tag", Value("P-" + std::to_string(id))}, {"Flow", Value(static_cast<std::int32_t>(id * 5))},
                         {"KivGuid", Value(kGuid)}, {"KivTimestamp", Value(id * 1000)},
                         {"KivRevision", Value(static_cast<std::int16_t>(id))}});
        // Row 4 is given no Flow, so a filter on Flow does not find it, and its Stages column
        // belongs to the derived class.
        StoreObject(*m_engine, *m_tree.Centrifugal, 4, {{"Tag", Value("C-4")}, {"Stages", Value(std::int16_t{3})}});
        // The arguments are the connection's id, its From and To objects and its Weight, as the
        // relationship test reads them back.
        StoreConnection(*m_engine, 100, 1, 4, 0.5);
        StoreConnection(*m_engine, 101, 2, 3, 1.5);
    }

    // (row id, Tag) of every row the reader gives.
    static std::vector<std::pair<std::int32_t, std::string>> Rows(std::unique_ptr<KivPersistentCacheReader> reader) {
        // Takes over the reader and drains it, so each call needs a fresh one. The pairs are then
        // sorted by row id, since SelectDataRows was asked for no order.
        std::vector<std::pair<std::int32_t, std::string>> rows;
        while (reader->Read()) rows.emplace_back(reader->RowId(), std::string(reader->Item("Tag").GetString()));
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

}  // namespace

// Covers the id list and the filter alone and together; given both, a row must satisfy both.
TEST_F(Reading, SelectDataRowsReadsTheClassViewByIdsAndFilter) {
    using Rows_t = std::vector<std::pair<std::int32_t, std::string>>;
    // Row 4 was stored as a centrifugal pump and still appears, because the view of a class also
    // gives the objects of its derived classes.
    const Rows_t all{{1, "P-1"}, {2, "P-2"}, {3, "P-3"}, {4, "C-4"}};
    EXPECT_EQ(Rows(m_cache->SelectDataRows(*m_tree.Pump, nullptr, nullptr, true)), all);

    // Id 99 is stored nowhere and simply yields no row.
    const KivRowIdArray ids{3, 1, 99};
    EXPECT_EQ(Rows(m_cache->SelectDataRows(*m_tree.Pump, nullptr, &ids, true)), (Rows_t{{1, "P-1"}, {3, "P-3"}}));
    // An empty list is not the same as a null pointer: null reads every row, an empty list reads
    // none.
    const KivRowIdArray none;
    EXPECT_EQ(Rows(m_cache->SelectDataRows(*m_tree.Pump, nullptr, &none, true)), Rows_t{});

    // The flows are 5, 10 and 15, so the strict comparison leaves out pump 1, which lies exactly
    // on the limit.
    EXPECT_EQ(Rows(m_cache->SelectDataRows(*m_tree.Pump, m_tree.Pump->PrepareFilter("Flow > 5"), nullptr, true)),
              (Rows_t{{2, "P-2"}, {3, "P-3"}}));

    // The parameter is found by its name without the colon and gets its type and value before the
    // filter is used. The value "p-2" finds the stored "P-2", so the comparison ignores case.
    auto byTag = m_tree.Pump->PrepareFilter("Tag = :t");
    auto parameter = byTag->Parameters().Find("t");
    parameter->SetParamType(&D::DataType::Of(ValueKind::String));
    parameter->SetValue(Value("p-2"));
    // The filter matches row 2 only, and ids holds 3 and 1, so nothing is left. The list below
    // contains 2 and lets the row through.
    EXPECT_EQ(Rows(m_cache->SelectDataRows(*m_tree.Pump, byTag, &ids, true)), Rows_t{});
    const KivRowIdArray two{2, 3};
    EXPECT_EQ(Rows(m_cache->SelectDataRows(*m_tree.Pump, byTag, &two, true)), (Rows_t{{2, "P-2"}}));
}

TEST_F(Reading, ReaderServesValuesAndSystemProperties) {
    auto expression = std::make_shared<DO::KivColumn>("Doubled", D::DataType::Of(ValueKind::Int32), 0, "Flow * 2");
    m_tree.Pump->Columns().Add(expression);

    const KivRowIdArray ids{2};
    auto reader = m_cache->SelectDataRows(*m_tree.Pump, nullptr, &ids, false);
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->Table(), m_tree.Pump);
    EXPECT_EQ(reader->RowId(), 2);
    EXPECT_EQ(reader->ClassName(), "Pump");
    EXPECT_EQ(reader->RevisionNumber(), 2);
    EXPECT_EQ(reader->RowGuid(), kGuid);
    EXPECT_EQ(reader->Timestamp(), 2000);
    EXPECT_EQ(reader->RowState(), D::DataRowState::Unchanged);

    EXPECT_EQ(reader->Item("tag"), Value("P-2"));
    EXPECT_EQ(reader->Item(m_tree.Pump->FindColumn("Flow")), Value(std::int32_t{10}));
    const std::int32_t flowOrdinal = KivTableAccess::GetSelectColumnOrdinal(*m_tree.Pump, "Flow");
    EXPECT_EQ(reader->GetValue(flowOrdinal), Value(std::int32_t{10}));
    EXPECT_EQ((*reader)["Doubled"], Value(std::int32_t{20}));
    EXPECT_TRUE(reader->IsNull("NoSuchColumn"));
    EXPECT_TRUE(reader->IsNull("Rated"));
    EXPECT_EQ(reader->FieldCount(), static_cast<std::int32_t>(KivTableAccess::SelectListColumns(*m_tree.Pump).size()));
    EXPECT_THROW(reader->GetValue(reader->FieldCount()), ArgumentOutOfRangeException);
    EXPECT_FALSE(reader->Read());
    EXPECT_THROW(reader->Item("Tag"), InvalidOperationException);
}

// Nulls in the system columns must not throw. A null revision reads as -1, which keeps it apart
// from a real revision 0, while a time stamp reads as 0 and a class name as the empty string.
TEST_F(Reading, NullSystemValuesReadAsTheirDefaults) {
    StoreObject(*m_engine, *m_tree.Pump, 8,
                {{"KivClassName", Value::DbNull()}, {"KivRevision", Value::DbNull()}, {"Tag", Value("P-8")}});
    const KivRowIdArray ids{8};
    auto reader = m_cache->SelectDataRows(*m_tree.Pump, nullptr, &ids, false);
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->ClassName(), "");
    EXPECT_EQ(reader->RevisionNumber(), -1);
    EXPECT_EQ(reader->RowGuid(), D::Guid());
    EXPECT_EQ(reader->Timestamp(), 0);
}

TEST_F(Reading, ReaderRefusesEveryChange) {
    const KivRowIdArray ids{1};
    auto reader = m_cache->SelectDataRows(*m_tree.Pump, nullptr, &ids, false);
    ASSERT_TRUE(reader->Read());
    DO::KivRow& row = *reader;
    const DO::KivColumn& tag = m_tree.Pump->FindColumn("Tag");
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"BeginEdit", [&] { row.BeginEdit(); }},
        {"EndEdit", [&] { row.EndEdit(); }},
        {"CancelEdit", [&] { row.CancelEdit(); }},
        {"Delete", [&] { row.Delete(); }},
        {"SetItem by name", [&] { row.SetItem("Tag", Value("X")); }},
        {"SetItem by ordinal", [&] { row.SetItem(0, Value("X")); }},
        {"SetItem by column", [&] { row.SetItem(tag, Value("X")); }},
        {"SetModified", [&] { row.SetModified(); }},
        {"SetRevisionNumber", [&] { KivRowAccess::SetRevisionNumber(row, 3); }},
        {"SetRowGuid", [&] { KivRowAccess::SetRowGuid(row, std::nullopt); }},
        {"SetTimestamp", [&] { KivRowAccess::SetTimestamp(row, 1); }},
        {"SetRowStatus", [&] { KivRowAccess::SetRowStatus(row, 1); }},
        {"SetPropertyValue", [&] { row.SetPropertyValue("Tag", Value("X")); }},
        {"AcceptChanges", [&] { row.AcceptChanges(); }},
        {"RejectChanges", [&] { row.RejectChanges(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        EXPECT_THROW(change(), NotImplementedException);
    }
    EXPECT_EQ(row.Item("Tag"), Value("P-1"));
}

TEST_F(Reading, LongIdListsAreReadGroupByGroup) {
    // One transaction around the 2500 inserts spares a commit for each of them.
    m_engine->StartTransaction();
    for (std::int64_t id = 1000; id < 3500; ++id) StoreObject(*m_engine, *m_tree.Base, id, {});
    m_engine->CommitTransaction();

    // 1751 ids from high to low, some stored nowhere, and 3001 again at the end, so that it falls
    // in the first group and in the last.
    KivRowIdArray ids;
    // Gives the 1750 odd ids from 3999 down to 501. Those above 3499 or below 1000 have no row, so
    // groups with few or no hits must not end the reading early.
    for (std::int32_t id = 3999; id >= 500; id -= 2) ids.AddLast(id);
    ids.AddLast(3001);
    // A multiset keeps repeated ids, which a set would hide.
    std::multiset<std::int32_t> read;
    auto reader = m_cache->SelectDataRows(*m_tree.Base, nullptr, &ids, false);
    while (reader->Read()) read.insert(reader->RowId());

    std::multiset<std::int32_t> expected;
    // The odd ids from 1001 to 3499 are 1250 rows; with the repeated 3001 the reader gives 1251.
    for (std::int32_t id = 3499; id >= 1000; id -= 2) expected.insert(id);
    EXPECT_EQ(read.size(), expected.size() + 1);
    EXPECT_EQ(read.count(3001), 2u);
    // Erasing through the iterator removes a single copy. Erasing by value would remove both, and
    // the comparison below would fail.
    read.erase(read.find(3001));
    EXPECT_EQ(read, expected);
}

TEST_F(Reading, SingleRowsAndTheirClasses) {
    const std::vector<std::string> selectList{"Tag", "Stages", "NoSuchColumn"};
    auto direct = m_cache->GetDataRow(*m_tree.Centrifugal, 4, &selectList, true);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->RowId(), 4);
    const auto& values = KivRowAccess::Values(*direct);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& column = KivTableAccess::SelectListColumns(*m_tree.Centrifugal)[i];
        SCOPED_TRACE(column);
        EXPECT_EQ(values[i].IsMissing(), column != "KivID" && column != "Tag" && column != "Stages");
    }
    EXPECT_EQ(values[static_cast<std::size_t>(KivTableAccess::GetSelectColumnOrdinal(*m_tree.Centrifugal, "Stages"))],
              Value(std::int16_t{3}));

    auto whole = m_cache->GetDataRow(2, nullptr, true);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->Table(), m_tree.Pump);
    for (const auto& value : KivRowAccess::Values(*whole)) EXPECT_FALSE(value.IsMissing());
    EXPECT_EQ(KivRowAccess::Values(
                  *whole)[static_cast<std::size_t>(KivTableAccess::GetSelectColumnOrdinal(*m_tree.Pump, "Tag"))],
              Value("P-2"));

    EXPECT_EQ(m_cache->GetDataRow(*m_tree.Pump, 99, nullptr, true), nullptr);
    EXPECT_EQ(m_cache->GetDataRow(99, nullptr, true), nullptr);

    auto reader = m_cache->GetDataRowReader(*m_tree.Pump, 3, false);
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(KivEngineTest::ColumnNames(*reader), KivTableAccess::SelectListColumns(*m_tree.Pump));

    struct Case {
        std::int32_t Id;
        const char* ClassName;
        bool Exists;
    };
    for (const Case& c : {Case{1, "Pump", true}, Case{4, "CentrifugalPump", true}, Case{99, "", false}, Case{0, "", false}}) {
        SCOPED_TRACE(c.Id);
        EXPECT_EQ(m_cache->GetRowClassName(c.Id), std::optional<std::string>(c.ClassName));
        EXPECT_EQ(m_cache->RowExists(c.Id), c.Exists);
        EXPECT_EQ(m_cache->LoadDataRow(c.Id), c.Exists);
    }
}

// The stored class name can still be looked up, but there is no class table to read the row with,
// so GetDataRow gives null.
TEST_F(Reading, ARowOfAClassTheDatabaseDoesNotKnowHasNoDirectRow) {
    StoreObject(*m_engine, *m_tree.Base, 50, {{"KivClassName", Value("Valve")}});
    EXPECT_EQ(m_cache->GetRowClassName(50), std::optional<std::string>("Valve"));
    EXPECT_EQ(m_cache->GetDataRow(50, nullptr, false), nullptr);
}

TEST_F(Reading, RevisionsOfRows) {
    // Id 42 is not stored and is left out, so three ids give two rows, each holding the row id and
    // then its revision.
    const KivRowIdArray ids{3, 1, 42};
    auto rows = KivEngineTest::ReadAll(m_cache->SelectRevisions(ids));
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0].GetInteger() < b[0].GetInteger(); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<Value>{Value(std::int64_t{1}), Value(std::int16_t{1})}));
    EXPECT_EQ(rows[1], (std::vector<Value>{Value(std::int64_t{3}), Value(std::int16_t{3})}));
}

TEST_F(Reading, LookupCommandsArePreparedOnceUntilDisconnecting) {
    auto* checker = KivPersistentCacheAccess::RowChecker(*m_cache);
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(KivPersistentCacheAccess::RowChecker(*m_cache), checker);
    EXPECT_EQ(&checker->DBEngine(), m_engine.get());
    EXPECT_EQ(KivPersistentCacheAccess::CacheRowSynchChecker(*m_cache), nullptr);
    ASSERT_NE(KivPersistentCacheAccess::DbRowSynchChecker(*m_cache), nullptr);

    auto* relations = KivPersistentCacheAccess::RowRelationsGetter(*m_cache);
    relations->SetParameterValue("p1", Value(std::int64_t{4}));
    EXPECT_EQ(KivEngineTest::ReadAll(relations->Execute()),
              (std::vector<std::vector<Value>>{{Value(std::int64_t{100}), Value("Connects")}}));
    auto* relation = KivPersistentCacheAccess::RowRelationChecker(*m_cache);
    relation->SetParameterValue("rid", Value(std::int64_t{2}));
    relation->SetParameterValue("relid", Value(std::int64_t{101}));
    EXPECT_EQ(KivEngineTest::FirstColumn(relation->Execute()), std::vector<std::int64_t>{2});
    relation->SetParameterValue("relid", Value(std::int64_t{100}));
    EXPECT_TRUE(KivEngineTest::FirstColumn(relation->Execute()).empty());

    m_cache->Disconnect();
    m_cache->Connect(m_parameters);
    EXPECT_TRUE(m_cache->RowExists(3));
    EXPECT_EQ(m_cache->GetRowClassName(4), std::optional<std::string>("CentrifugalPump"));
}

// While disconnected, the answer is nullopt, which callers can tell from the empty string given
// for a row that does not exist.
TEST_F(Reading, ALookupThatCannotBePreparedAnswersNone) {
    m_cache->Disconnect();
    EXPECT_EQ(m_cache->GetRowClassName(1), std::nullopt);
}

TEST_F(Reading, RelationshipReaderAndRecords) {
    auto reader = m_cache->SelectRelationshipRows(m_connects, nullptr, true);
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t, double>> relationships;
    while (reader->Read())
        relationships.emplace_back(reader->RelationshipId(), (*reader)["From"], reader->Item("To"),
                                   reader->GetPropertyValue("Weight").GetDouble());
    std::sort(relationships.begin(), relationships.end());
    EXPECT_EQ(relationships, (decltype(relationships){{100, 1, 4, 0.5}, {101, 2, 3, 1.5}}));

    const KivRowIdArray ids{101};
    reader = m_cache->SelectRelationshipRows(m_connects, &ids, true);
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(&reader->RelationshipType(), &m_connects);
    EXPECT_EQ(reader->TableName(), "Connects");
    EXPECT_EQ(reader->Timestamp(), 1010);
    EXPECT_FALSE(reader->RelationshipGuid().IsEmpty());
    EXPECT_EQ(reader->RelationshipState(), D::DataRowState::Unchanged);
    EXPECT_FALSE(reader->IsPropertyValueNull("Weight"));
    EXPECT_EQ(StatusOf([&] { reader->GetPropertyValue("Length"); }), KivCompletionStatus::IndexOutOfRange);
    EXPECT_EQ(StatusOf([&] { reader->Item("Over"); }), KivCompletionStatus::IndexOutOfRange);
    EXPECT_THROW(reader->SetPropertyValue("Weight", Value(1.0)), NotImplementedException);
    EXPECT_THROW(reader->Delete(), NotImplementedException);
    EXPECT_THROW(reader->BeginEdit(), NotImplementedException);
    EXPECT_FALSE(reader->Read());
    EXPECT_THROW(reader->Values(), InvalidOperationException);

    const std::shared_ptr<DO::KivDirectRelationship> direct = m_cache->GetRelationship(m_connects, 100, false);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->RelationshipType(), &m_connects);
    EXPECT_EQ(DO::KivRelationshipAccess::ColumnNames(*direct), KivRelationshipTypeAccess::SelectListColumns(m_connects));
    EXPECT_EQ((*direct)["From"], 1);
    EXPECT_EQ((*direct)["To"], 4);
    EXPECT_EQ(DO::KivRelationshipAccess::GetPropertyValue(*direct, "Weight"), Value(0.5));
    EXPECT_EQ(direct->Timestamp(), 1000);
    EXPECT_EQ(direct->RelationshipState(), D::DataRowState::Unchanged);
    EXPECT_EQ(KivPersistentCacheAccess::GetRelationshipReaderCommand(*m_cache, m_connects),
              KivPersistentCacheAccess::GetRelationshipReaderCommand(*m_cache, m_connects));
    EXPECT_EQ(m_cache->GetRelationship(m_connects, 102, false), nullptr);
}

TEST_F(Reading, LocalCacheSelectCommandReadsTableOrView) {
    // Pumps 2 and 3 have flows 10 and 15 and pass the inclusive limit; the descending sort puts 3
    // first, so this result is compared unsorted.
    auto view = m_cache->CreateSelectCommandLocalCache("Pump", true, "Flow >= 10", {"KivID", "Tag"}, false,
                                                       {DO::KivSortItem("KivID", DO::ListSortDirection::Descending)});
    EXPECT_EQ(view->TableName(), m_engine->MakeViewName("Pump"));
    EXPECT_EQ(KivEngineTest::FirstColumn(view->Execute()), (std::vector<std::int64_t>{3, 2}));
    // With false the class's own table is read instead of the view. It has four rows, because
    // centrifugal pump 4 has a row at the Pump level too.
    auto table = m_cache->CreateSelectCommandLocalCache("Pump", false, "", {"KivID"}, false, {});
    EXPECT_EQ(KivEngineTest::FirstColumn(table->Execute()).size(), 4u);
}

TEST_F(Reading, AReadFailurePassesTheEnginesHandler) {
    // Both readers are opened and moved to a first row before the engine disconnects, so the
    // failure arises in the middle of reading and not on opening.
    auto reader = m_cache->SelectDataRows(*m_tree.Pump, nullptr, nullptr, false);
    ASSERT_TRUE(reader->Read());
    auto relationships = m_cache->SelectRelationshipRows(m_connects, nullptr, false);
    ASSERT_TRUE(relationships->Read());
    m_engine->Disconnect();
    // The engine's handler turns the failure of the closed connection into its own.
    EXPECT_EQ(StatusOf([&] { reader->Read(); }), KivCompletionStatus::DatabaseDisconnected);
    EXPECT_EQ(StatusOf([&] { relationships->Read(); }), KivCompletionStatus::DatabaseDisconnected);
}
