// Integrity over real SQLite files: ids at the end of their range, names storage cannot hold or
// the library keeps, dropping a class that plays a role, and rejecting a drop.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <limits>
#include <string>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivTableIndex.h>

#include "database/ProjectDatabaseSupport.h"
#include "support/KivPlant.h"

namespace {

using namespace KivTest;
using DO::KivCompletionStatus;
using DO::KivException;
namespace C = Veltrane::Oristal::Common;

// Runs one statement on the file through a connection of its own.
void Sql(const std::filesystem::path& file, const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

KivException KivFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const KivException& failure) {
        return failure;
    }
    ADD_FAILURE() << "no failure";
    return KivException();
}

TEST(RowIds, PastTheLargestIdAreRefusedBeforeAnythingChanges) {
    ProjectFiles files;
    {
        auto db = files.Create();
        Plant plant = Plant::Define(*db);
        plant.Add(*plant.Vessel, "V");
        db->AcceptChanges();
    }
    Sql(files.File(), "update KivSys_KivBase_KivID set cnt = 2147483646");
    auto db = files.Open();
    Plant plant = Plant::Bind(*db);
    const std::int32_t last = plant.Add(*plant.Pump, "A");
    EXPECT_EQ(plant.Add(*plant.Pump, "B"), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(last, std::numeric_limits<std::int32_t>::max() - 1);
    const KivException failure = KivFailure([&] { plant.Add(*plant.Pump, "C"); });
    const std::string why = Describe(std::make_exception_ptr(failure));
    EXPECT_NE(why.find("2147483647"), std::string::npos) << why;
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
    const std::string nul("Ta\0g", 4);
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
            const std::string shown = c.name == nul ? "Ta\\x00g" : c.name == "A\x7F" ? "A\\x7F" : c.name == "Line\nFeed" ? "Line\\x0AFeed" : c.name == "\t" ? "\\x09" : c.name;
            EXPECT_NE(std::string(failure.what()).find("'" + shown + "'"), std::string::npos) << failure.what();
        }
        EXPECT_FALSE(db->HasChanges());
    }
    db->AcceptChanges();
    db.reset();
    auto reopened = files.Open();
    EXPECT_EQ(reopened->Tables().Count(), 5);
    EXPECT_EQ(reopened->RelationshipTypes().Count(), 3);
}

TEST(DroppingClasses, AClassARoleNamesStays) {
    ProjectFiles files;
    auto db = files.Create();
    Plant::Define(*db);
    const KivException failure = KivFailure([&] { db->Tables().Remove("Instrument"); });
    EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::FailedToDropTable);
    EXPECT_EQ(failure.Parameters()[KivException::PARAM_TABLENAME], "Instrument");
    try {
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
    const std::int32_t id = plant.Add(*plant.Vessel, "V1");
    db->AcceptChanges();
    db->Tables().Remove("Vessel");
    EXPECT_FALSE(db->Tables().Contains("Vessel"));
    // A class made meanwhile leaves with its new row.
    auto extra = std::make_shared<DO::KivTable>("Extra", &db->Tables()[DO::KivDatabase::KivBase], false);
    db->Tables().Add(extra);
    plant.Add(*extra);
    try {
        db->RejectChanges();
    } catch (...) {
        FAIL() << Describe(std::current_exception());
    }
    ASSERT_TRUE(db->Tables().Contains("Vessel"));
    EXPECT_FALSE(db->Tables().Contains("Extra"));
    const auto rows = db->Tables()["Vessel"].Select();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->RowId(), id);
    EXPECT_EQ(rows[0]->Item("Tag").GetString(), "V1");
    EXPECT_FALSE(db->HasChanges());
    db.reset();
    auto reopened = files.Open();
    EXPECT_EQ(reopened->Tables()["Vessel"].Select().size(), 1u);
}

}  // namespace

namespace {

// Another client holding the file's exclusive lock, so that every read of it fails.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::filesystem::path& file) {
        sqlite3_open(file.c_str(), &m_db);
        m_held = sqlite3_exec(m_db, "begin exclusive", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ExclusiveLock() {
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
    EXPECT_EQ(db->GetRow(absent), nullptr);
    EXPECT_EQ(db->RegetRow(absent), nullptr);
    EXPECT_FALSE(db->RowExists(absent));
    EXPECT_EQ(db->GetRowTableName(absent), "");
    EXPECT_EQ(pump.Rows().Find(absent), nullptr);

    ExclusiveLock lock(files.File());
    ASSERT_TRUE(lock.Held());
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
            EXPECT_NE(failure.InnerException(), nullptr) << lookup.name << ": " << failure.what();
        } catch (const std::exception& other) {
            ADD_FAILURE() << lookup.name << " raised a failure not the library's: " << other.what();
        }
    }
}

}  // namespace
