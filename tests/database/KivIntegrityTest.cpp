// Integrity over real SQLite files: ids at the end of their range, names storage cannot hold or
// the library keeps, dropping a class that plays a role, and rejecting a drop.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <limits>
#include <string>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivTableIndex.h>

#include "database/ProjectDatabaseSupport.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "support/KivEngineList.h"
#include "support/KivStatus.h"
#include "support/KivPlant.h"

namespace {

using namespace KivTest;
using DO::KivCompletionStatus;
using DO::KivException;
using DO::KivRowAccess;
using DO::KivRowsAccess;
namespace C = Veltrane::Oristal::Common;

// Runs one statement on the file through a connection of its own.
void Sql(const std::filesystem::path& file, const std::string& text) {
    // Uses the bare SQLite API, so the statement bypasses the library and whatever it has cached.
    // The assertions return from this helper only: a caller goes on to its next line after a
    // failure.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
    // The message is copied before its buffer is freed, and the connection is closed before the
    // result is asserted, so a failed statement leaves no second client on the file.
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Hands back a copy of the exception, so that a test can look at its code, parameters and inner
// cause after the handler has ended. Another exception type passes through to the caller. When the
// action succeeds, a failure is recorded and a default exception returned, so the checks that
// follow still run.
KivException KivFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const KivException& failure) {
        return failure;
    }
    ADD_FAILURE() << "no failure";
    return KivException();
}

// The stored counter is the next id to give out. Set to 2147483646, it gives that id to "A" and
// 2147483647, the largest 32-bit value, to "B"; "C" would need one more and has to be refused.
TEST(RowIds, PastTheLargestIdAreRefusedBeforeAnythingChanges) {
    ProjectFiles files;
    {
        auto db = files.Create();
        Plant plant = Plant::Define(*db);
        plant.Add(*plant.Vessel, "V");
        db->AcceptChanges();
    }
    // The block above has ended and closed its database, so the counter is changed between two
    // openings and the next one starts from the new value.
    Sql(files.File(), "update KivSys_KivBase_KivID set cnt = 2147483646");
    auto db = files.Open();
    Plant plant = Plant::Bind(*db);
    const std::int32_t last = plant.Add(*plant.Pump, "A");
    EXPECT_EQ(plant.Add(*plant.Pump, "B"), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(last, std::numeric_limits<std::int32_t>::max() - 1);
    const KivException failure = KivFailure([&] { plant.Add(*plant.Pump, "C"); });
    const std::string why = Describe(std::make_exception_ptr(failure));
    EXPECT_NE(why.find("2147483647"), std::string::npos) << why;
    // The refused row must not be left behind in the class: only "A" and "B" are counted, and the
    // accept below has just these two to write.
    EXPECT_EQ(plant.Pump->Rows().Count(), 2);
    db->AcceptChanges();
    db.reset();
    auto reopened = files.Open();
    EXPECT_EQ(reopened->Tables()["Pump"].Select().size(), 2u);
}

// Each name is refused where it is given, with ArgumentException naming it, and the database
// stays as it was: it still opens, with none of the refused definitions.
TEST(DefinitionNames, NamesStorageCannotHoldOrTheLibraryKeepsAreRefused) {
    ProjectFiles files;
    auto db = files.Create();
    Plant plant = Plant::Define(*db);
    using D::ValueKind;
    // The explicit length keeps all four characters, 'T', 'a', NUL and 'g'. Built from the literal
    // alone, the string would end at "Ta", an ordinary name.
    const std::string nul("Ta\0g", 4);
    // Each case pairs a name with the step that must refuse it. The role and relationship property
    // cases build a relationship type that is never added to the database, so the refusal has to
    // come before that. "kivsys_KivBase_KivID" differs only in case from the counter table
    // "KivSys_KivBase_KivID", so kept names must be compared without regard to case.
    const struct {
        const char* what;
        std::string name;
        std::function<void(const std::string&)> define;
    } cases[] = {
        {"class", "", [&](const std::string& n) { db->Tables().Add(std::make_shared<DO::KivTable>(n, plant.Equipment, false)); }},
        {"class", "   ", [&](const std::string& n) { db->Tables().Add(std::make_shared<DO::KivTable>(n, plant.Equipment, false)); }},
        {"class", "Line\nFeed", [&](const std::string& n) { db->Tables().Add(std::make_shared<DO::KivTable>(n, plant.Equipment, false)); }},
        {"class", "KivTables", [&](const std::string& n) { db->Tables().Add(std::make_shared<DO::KivTable>(n, plant.Equipment, false)); }},
        {"class", "kivsys_KivBase_KivID", [&](const std::string& n) { db->Tables().Add(std::make_shared<DO::KivTable>(n, plant.Equipment, false)); }},
        {"property", "", [&](const std::string& n) { plant.Pump->Columns().Add(std::make_shared<DO::KivColumn>(n, D::DataType::Of(ValueKind::Int32), 0)); }},
        {"property", nul, [&](const std::string& n) { plant.Pump->Columns().Add(std::make_shared<DO::KivColumn>(n, D::DataType::Of(ValueKind::Int32), 0)); }},
        {"relationship type", "\t", [&](const std::string& n) { auto t = std::make_shared<DO::KivRelationshipType>(n); t->RoleTypes().Add(std::make_shared<DO::KivRoleType>("A", "Pump", DO::RoleCardinality::Many)); db->RelationshipTypes().Add(t); }},
        {"relationship type", "KivRowRelations", [&](const std::string& n) { auto t = std::make_shared<DO::KivRelationshipType>(n); t->RoleTypes().Add(std::make_shared<DO::KivRoleType>("A", "Pump", DO::RoleCardinality::Many)); db->RelationshipTypes().Add(t); }},
        {"role", " ", [&](const std::string& n) { std::make_shared<DO::KivRelationshipType>("Feeds")->RoleTypes().Add(std::make_shared<DO::KivRoleType>(n, "Pump", DO::RoleCardinality::Many)); }},
        {"relationship property", "A\x7F", [&](const std::string& n) { std::make_shared<DO::KivRelationshipType>("Feeds")->Properties().Add(std::make_shared<DO::KivRelationshipProperty>(n, D::DataType::Of(ValueKind::Double), 0)); }},
        {"index", "", [&](const std::string& n) { DO::KivTableIndex index(n, "Pump", {"Flow"}); db->CreateIndex(&index); }},
        {"index", "KivIndexes", [&](const std::string& n) { DO::KivTableIndex index(n, "Pump", {"Flow"}); db->CreateIndex(&index); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " '" + c.name + "'");
        try {
            c.define(c.name);
            ADD_FAILURE() << "accepted";
        } catch (const C::ArgumentException& failure) {
            // The message must show control characters as a backslash, x and two hex digits: a tab
            // becomes \x09 and "Line\nFeed" becomes Line\x0AFeed. Other names appear unchanged
            // between single quotes, so an empty one is looked for as ''.
            const std::string shown = c.name == nul ? "Ta\\x00g" : c.name == "A\x7F" ? "A\\x7F" : c.name == "Line\nFeed" ? "Line\\x0AFeed" : c.name == "\t" ? "\\x09" : c.name;
            EXPECT_NE(std::string(failure.what()).find("'" + shown + "'"), std::string::npos) << failure.what();
        }
        // Checked inside the loop, so that a definition left pending by a refused name is reported
        // under the case that caused it.
        EXPECT_FALSE(db->HasChanges());
    }
    db->AcceptChanges();
    db.reset();
    auto reopened = files.Open();
    // These counts are what Plant::Define alone leaves in a new database. They have to be adjusted
    // when the plant gains or loses a class or relationship type.
    EXPECT_EQ(reopened->Tables().Count(), 5);
    EXPECT_EQ(reopened->RelationshipTypes().Count(), 3);
}

// The "Sensor" role of relationship type "Control" names "Instrument", so dropping the class would
// leave that role without one. The outer failure tells which class could not be dropped; its inner
// cause tells which relationship type and role hold it.
TEST(DroppingClasses, AClassARoleNamesStays) {
    ProjectFiles files;
    auto db = files.Create();
    Plant::Define(*db);
    const KivException failure = KivFailure([&] { db->Tables().Remove("Instrument"); });
    EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::FailedToDropTable);
    EXPECT_EQ(failure.Parameters()[KivException::PARAM_TABLENAME], "Instrument");
    try {
        // An exception_ptr cannot be looked into directly, so the cause is thrown again and caught
        // by type. A cause of another type ends in the last handler, which prints it.
        std::rethrow_exception(failure.InnerException());
    } catch (const KivException& cause) {
        EXPECT_EQ(cause.Parameters()[KivException::PARAM_RELATIONSHIPTYPE], "Control");
        EXPECT_EQ(cause.Parameters()[KivException::PARAM_ROLENAME], "Sensor");
    } catch (...) {
        ADD_FAILURE() << Describe(failure.InnerException());
    }
    EXPECT_TRUE(db->Tables().Contains("Instrument"));
    EXPECT_FALSE(db->HasChanges());
}

// A class that no role names is dropped in memory until the accept; rejecting brings it back
// with its stored rows.
TEST(DroppingClasses, ARejectedDropBringsTheClassBackAsStored) {
    ProjectFiles files;
    auto db = files.Create();
    Plant plant = Plant::Define(*db);
    // The id is kept to show later that the class comes back with the very row that was stored,
    // not with a new one holding the same tag.
    const std::int32_t id = plant.Add(*plant.Vessel, "V1");
    db->AcceptChanges();
    db->Tables().Remove("Vessel");
    EXPECT_FALSE(db->Tables().Contains("Vessel"));
    // A class made meanwhile leaves with its new row.
    auto extra = std::make_shared<DO::KivTable>("Extra", &db->Tables()[DO::KivDatabase::KivBase], false);
    db->Tables().Add(extra);
    plant.Add(*extra);
    try {
        // One reject has to undo changes in both directions: "Vessel" returns although it was
        // removed, and "Extra" goes together with its pending row although it was never stored.
        db->RejectChanges();
    } catch (...) {
        FAIL() << Describe(std::current_exception());
    }
    // Fatal, because the lines below look the class up by name and read its first row.
    ASSERT_TRUE(db->Tables().Contains("Vessel"));
    EXPECT_FALSE(db->Tables().Contains("Extra"));
    const auto rows = db->Tables()["Vessel"].Select();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->RowId(), id);
    EXPECT_EQ(rows[0]->Item("Tag").GetString(), "V1");
    EXPECT_FALSE(db->HasChanges());
    db.reset();
    // A new database reads the class from the file, which shows that the drop never reached
    // storage.
    auto reopened = files.Open();
    EXPECT_EQ(reopened->Tables()["Vessel"].Select().size(), 1u);
}

}  // namespace

namespace {

// Another client holding the file's exclusive lock, so that every read of it fails.
class ExclusiveLock {
public:
    // The result is kept in a flag because a gtest ASSERT cannot be used in a constructor; the
    // test asserts Held() instead. "begin exclusive" takes the lock at once, whereas a plain begin
    // would take none until the first statement that needs it.
    explicit ExclusiveLock(const std::filesystem::path& file) {
        sqlite3_open(file.c_str(), &m_db);
        m_held = sqlite3_exec(m_db, "begin exclusive", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ExclusiveLock() {
        // Ends the transaction, which wrote nothing, and so releases the file to other
        // connections. Should the begin have failed, there is no transaction and the rollback
        // merely returns an error that is ignored.
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    bool Held() const noexcept { return m_held; }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

// A lookup that reads storage tells a row that is not there from storage that cannot answer.
TEST(Lookups, AStorageFailureIsRaisedAndAnAbsentRowAnswersEmpty) {
    ProjectFiles files;
    std::int32_t id = 0;
    {
        auto db = files.Create();
        Plant plant = Plant::Define(*db);
        id = plant.Add(*plant.Pump, "P");
        db->AcceptChanges();
    }
    auto db = files.Open();
    DO::KivTable& pump = db->Tables()["Pump"];
    constexpr std::int32_t absent = 999999;
    // Asked while the file can still be read, so these answers mean that the row is absent: null
    // for a row, false for existence and an empty string for the class name.
    EXPECT_EQ(db->GetRow(absent), nullptr);
    EXPECT_EQ(db->RegetRow(absent), nullptr);
    EXPECT_FALSE(db->RowExists(absent));
    EXPECT_EQ(db->GetRowTableName(absent), "");
    EXPECT_EQ(pump.Rows().Find(absent), nullptr);

    // Taken only after the absent lookups, which need the file. The row with the stored id has not
    // been asked for through this database yet, so the lookups below have to go to storage for it.
    ExclusiveLock lock(files.File());
    ASSERT_TRUE(lock.Held());
    // The id belongs to a stored row, so null, false or an empty name would be a wrong answer here
    // and not just an unhelpful one. HasRows takes no id but depends on the same storage.
    const struct {
        const char* name;
        std::function<void()> lookup;
    } lookups[] = {
        {"GetRow", [&] { db->GetRow(id); }},
        {"RegetRow", [&] { db->RegetRow(id); }},
        {"RowExists", [&] { db->RowExists(id); }},
        {"GetRowTableName", [&] { db->GetRowTableName(id); }},
        {"Find", [&] { pump.Rows().Find(id); }},
        {"HasRows", [&] { pump.HasRows(); }},
    };
    for (const auto& lookup : lookups) {
        try {
            lookup.lookup();
            ADD_FAILURE() << lookup.name << " answered";
        } catch (const KivException& failure) {
            // The library's own exception must carry the failure that caused it, or a caller could
            // not tell why the lookup failed.
            EXPECT_NE(failure.InnerException(), nullptr) << lookup.name << ": " << failure.what();
        } catch (const std::exception& other) {
            ADD_FAILURE() << lookup.name << " raised a failure not the library's: " << other.what();
        }
    }
}

}  // namespace

namespace {

// A new row whose unique value a stored row also holds: loading the stored row fails its class's
// constraint. The select fails with that cause instead of answering with the new row alone, and
// the cache stays as it was.
TEST(Selecting, ALoadThatCannotKeepItsRowsFailsAndLeavesTheCache) {
    ProjectFiles files;
    {
        auto db = files.Create();
        auto badge = std::make_shared<DO::KivTable>("Badge", &db->Tables()[DO::KivDatabase::KivBase], false);
        auto code = std::make_shared<DO::KivColumn>("Code", D::DataType::Of(D::ValueKind::String), 10);
        code->SetIsUnique(true);
        badge->Columns().Add(code);
        db->Tables().Add(badge);
        for (const char* value : {"A", "B"}) {
            auto row = badge->NewRow();
            row->SetItem("Code", D::Value(value));
            badge->Rows().Add(row);
        }
        db->AcceptChanges();
    }
    auto db = files.Open();
    DO::KivTable& badge = db->Tables()["Badge"];
    // The reopened database starts without the stored rows "A" and "B" loaded, so a second "A" can
    // be added in memory. The collision appears only when a select brings in the stored one.
    auto fresh = badge.NewRow();
    fresh->SetItem("Code", D::Value("A"));
    badge.Rows().Add(fresh);
    const struct {
        const char* name;
        std::function<void()> select;
    } selects[] = {
        {"Select", [&] { badge.Select(); }},
        {"Select by filter", [&] { badge.Select("Code <> 'Z'"); }},
    };
    for (const auto& select : selects) {
        try {
            select.select();
            ADD_FAILURE() << select.name << " answered";
        } catch (const KivException& failure) {
            EXPECT_NE(failure.InnerException(), nullptr) << select.name;
        }
        // Only the new row may remain. The stored "B" collides with nothing, yet it must not stay
        // either: a failed load keeps none of its rows.
        EXPECT_EQ(badge.Rows().Count(), 1) << select.name;
        // Compares addresses, not values: the cache must still hold the same row object that the
        // caller has, not a replacement with the same id.
        EXPECT_EQ(KivRowsAccess::FindCached(badge.Rows(), fresh->RowId()).get(), KivRowAccess::AsTableRow(*fresh))
            << select.name;
    }
    // Reading ids alone caches nothing, so nothing collides: every row is listed.
    EXPECT_EQ(badge.SelectIds("", nullptr).Count(), 3);
}

}  // namespace

namespace {

// A parameter no one gave a type and value cannot be compared with: the select fails, whatever
// is cached, rather than answering as if nothing matched.
TEST(Selecting, AParameterWithoutAValueIsNotDefined) {
    ProjectFiles files;
    {
        auto db = files.Create();
        Plant plant = Plant::Define(*db);
        plant.Add(*plant.Pump, "P");
        db->AcceptChanges();
        // The negated form matters. If an undefined parameter merely made the comparison false,
        // the first filter would return no rows, but NOT would turn that into every row.
        for (const char* filter : {"Tag = :p", "NOT (Tag = :p)"})
            EXPECT_EQ(StatusOf([&] { plant.Pump->Select(filter); }), KivCompletionStatus::ParameterNotDefined)
                << "cached, " << filter;
    }
    // Opened afresh, so that the pump is in the file but not in memory and the same filters are
    // tried against storage.
    auto db = files.Open();
    for (const char* filter : {"Tag = :p", "NOT (Tag = :p)"})
        EXPECT_EQ(StatusOf([&] { db->Tables()["Pump"].Select(filter); }), KivCompletionStatus::ParameterNotDefined)
            << "stored, " << filter;
}

}  // namespace

namespace {

// A row read through a base class is held at that level only; deleting it reaches the levels of
// its concrete class too.
TEST(Deleting, ARowReachedThroughABaseClassIsDeletedAtEveryLevel) {
    ProjectFiles files;
    std::int32_t id = 0;
    {
        auto db = files.Create();
        Plant plant = Plant::Define(*db);
        id = plant.Add(*plant.Pump, "P");
        plant.Add(*plant.Vessel, "V");
        db->AcceptChanges();
    }
    {
        auto db = files.Open();
        // Selecting "Equipment" returns the vessel as well, so the pump is picked out by its id.
        // It is never read through "Pump", which is what leaves its other level unloaded when it
        // is deleted.
        std::shared_ptr<DO::KivRow> pump;
        for (const auto& row : db->Tables()["Equipment"].Select())
            if (row->RowId() == id) pump = row;
        ASSERT_NE(pump, nullptr);
        try {
            pump->Delete();
            db->AcceptChanges();
        } catch (...) {
            FAIL() << Describe(std::current_exception());
        }
    }
    // Checked through a new database, so the answers come from the file. The one "Equipment" row
    // left is the vessel, which shows that the delete took the pump's base row and no other.
    auto db = files.Open();
    EXPECT_TRUE(db->Tables()["Pump"].Select().empty());
    EXPECT_EQ(db->Tables()["Equipment"].Select().size(), 1u);
    EXPECT_FALSE(db->RowExists(id));
}

}  // namespace

namespace {

// The first value a query on the file answers, read through a connection of its own.
std::int64_t SqlNumber(const std::filesystem::path& file, const std::string& text) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    // Stays -1 when the query cannot be prepared or has no row, so a caller must treat -1 as no
    // answer.
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    // The statement goes before the connection, since sqlite3_close refuses to close while a
    // statement is still open. Finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// A file whose "Pump" table has a damaged page; the metadata and the other tables are whole.
class DamagedFile : public ::testing::Test {
protected:
    void SetUp() override {
        {
            auto db = m_files.Create();
            Plant plant = Plant::Define(*db);
            for (int i = 0; i < 400; ++i) plant.Add(*plant.Pump, "P" + std::to_string(i));
            plant.Add(*plant.Vessel, "V");
            db->AcceptChanges();
        }
        const std::int64_t pageSize = SqlNumber(m_files.File(), "pragma page_size");
        const std::int64_t root = SqlNumber(m_files.File(), "select rootpage from sqlite_master where name = 'Pump'");
        // Stops on -1, which means the table was not found, and on page 1, which holds the file
        // header and the schema table: overwriting that would ruin the metadata too.
        ASSERT_GT(root, 1);
        // Opened for both reading and writing, because an output stream alone would empty the file
        // first.
        std::fstream file(m_files.File(), std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers its pages from 1, so page n starts at (n - 1) * pageSize. With a root
        // page of 5 and pages of 4096 bytes, the write begins at byte 16384.
        file.seekp((root - 1) * pageSize);
        const std::string junk(static_cast<std::size_t>(pageSize), '\x5A');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // Both kinds of link point to the same damaged file. Without the check, opening succeeds and
    // the damage is met only when "Pump" is read; with it, the opening itself must fail.
    DO::DbEngine::KivDatabaseLink Link(bool quickCheck) const {
        auto link = m_files.Link();
        if (quickCheck) link.Add("Quick Check", D::Value("true"));
        return link;
    }

    ProjectFiles m_files;
};

TEST_F(DamagedFile, ASelectThatCannotReadFailsWithTheCauseInsteadOfAnsweringFewerRows) {
    const auto link = Link(false);
    for (const char* filter : {"", "Flow = 0"}) {
        // A new database for each filter, since the connection is given up once it has met the
        // damage. Reading "Vessel" first shows that it worked until then.
        auto db = DO::KivDatabase::Open(&link);
        EXPECT_EQ(db->Tables()["Vessel"].Select().size(), 1u);
        try {
            const auto rows = db->Tables()["Pump"].Select(filter);
            ADD_FAILURE() << "answered " << rows.size() << " rows for '" << filter << "'";
        } catch (const KivException& failure) {
            // SQLite gives up on a connection that met a damaged page: the status says so.
            EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::DatabaseDisconnected);
            EXPECT_NE(Describe(std::make_exception_ptr(failure)).find("malformed"), std::string::npos)
                << Describe(std::make_exception_ptr(failure));
        }
    }
}

TEST_F(DamagedFile, TheQuickCheckAtOpenRefusesItAndTheIntegrityCheckListsTheDamage) {
    const auto checked = Link(true);
    try {
        DO::KivDatabase::Open(&checked);
        ADD_FAILURE() << "opened";
    } catch (const KivException& failure) {
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::FailedToOpenDatabase);
        EXPECT_NE(Describe(std::make_exception_ptr(failure)).find("damaged"), std::string::npos)
            << Describe(std::make_exception_ptr(failure));
    }
    // The engine is used directly here, because opening a database with the check on only refuses,
    // whereas CheckIntegrity returns the findings.
    auto engine = SQLiteEngineUnderTest().Make();
    engine->Connect(SQLiteFileParameters(m_files.File()));
    EXPECT_FALSE(engine->CheckIntegrity().empty());
    engine->Disconnect();

    // The counterpart: an undamaged file must yield no findings, or a check that complained about
    // every file would pass the test above.
    ProjectFiles whole;
    whole.Create();
    const auto link = whole.Link();
    const auto good = DO::KivDatabase::Open(&link);
    engine->Connect(SQLiteFileParameters(whole.File()));
    EXPECT_TRUE(engine->CheckIntegrity().empty());
}

}  // namespace
