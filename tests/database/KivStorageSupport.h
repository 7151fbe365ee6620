// What the storage-backed database tests share: a SQLite file with the class tree of
// support/KivClassTree.h on it, reached through the fault-injecting engine of
// support/KivInjectingEngine.h, and dumps of the file and of the in-memory state to compare
// before and after.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/data/DataSet.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivSQLFormatter.h>
#include <kiv/foundation/KivException.h>

#include "database/KivDatabaseAccess.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivTableAccess.h"
#include "support/KivClassTree.h"
#include "support/KivEngineList.h"
#include "support/KivInjectingEngine.h"
#include "support/KivStatus.h"
#include "support/KivTempDir.h"

namespace KivStorageTest {

using KivTest::InjectedFailure;
using KivTest::InjectingEngine;
using KivTest::StatusOf;
using KivTest::TempDir;

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivDatabaseAccess;
using DO::KivRowAccess;
using DO::KivRowsAccess;
using DO::KivTableAccess;
namespace D = Veltrane::Oristal::Data;
namespace Eng = Veltrane::Oristal::DataObjects::DbEngine;
namespace Client = Veltrane::Oristal::Data::Client;
using Veltrane::Oristal::Data::Value;

// Every table and view of the database with its rows, and every index, as text, in a fixed order.
// On a server the catalogue is information_schema, and the counters' tables are listed without
// their values: a server engine's counters move on when a transaction rolls back, by design, so
// that no number is handed out twice.
inline std::string DumpStorage(Eng::KivDbEngine& engine) {
    std::ostringstream out;
    std::vector<std::pair<std::string, std::string>> objects;
    const bool server = engine.IsServerDbms();
    {
        auto command = engine.CreateCommand(
            server ? "select case table_type when 'VIEW' then 'view' else 'table' end, table_name from "
                     "information_schema.tables where table_schema = database() order by 1, 2"
                   : "select type, name from sqlite_master where name not like 'sqlite_%' order by type, name");
        auto reader = command->ExecuteReader();
        while (reader->Read()) objects.emplace_back(reader->GetString(0), reader->GetString(1));
    }
    if (server) {
        auto command = engine.CreateCommand(
            "select table_name, index_name, non_unique, column_name from information_schema.statistics where "
            "table_schema = database() order by 1, 2, seq_in_index");
        auto reader = command->ExecuteReader();
        while (reader->Read())
            out << "index " << reader->GetString(0) << '.' << reader->GetString(1) << ' '
                << reader->GetValue(2).ToString() << ' ' << reader->GetString(3) << '\n';
    }
    for (const auto& [type, name] : objects) {
        out << type << ' ' << name << '\n';
        if (type != "table" || (server && name.rfind("KivSys_", 0) == 0)) continue;
        auto command = engine.CreateCommand("select * from " + engine.ToIdentifier(name) + " order by 1");
        auto reader = command->ExecuteReader();
        while (reader->Read()) {
            out << "  ";
            for (std::int32_t i = 0; i < reader->FieldCount(); ++i) out << reader->GetValue(i).ToString() << '|';
            out << '\n';
        }
    }
    return out.str();
}

// The in-memory state the accept may touch: every data row of every table of the data set with
// its state and both versions, the classes' physical-table marks and names, the schema revision.
inline std::string DumpMemory(DO::KivDatabase& db) {
    std::ostringstream out;
    out << "revision " << db.SchemaRevision() << '\n';
    for (const auto& table : db.Tables())
        out << "class " << table->Name() << ' ' << KivTableAccess::PhysicalName(*table) << ' '
            << KivTableAccess::PhysicalTableExists(*table) << ' ' << table->Rows().Count() << '\n';
    std::vector<std::string> lines;
    for (const auto& table : KivDatabaseAccess::GetDataSet(db)->Tables()) {
        for (const auto& row : table->Rows()) {
            std::ostringstream line;
            line << table->TableName() << ' ' << static_cast<int>(row->RowState()) << ' ';
            for (std::size_t i = 0; i < table->Columns().Count(); ++i) {
                if (row->HasVersion(D::DataRowVersion::Original))
                    line << row->Item(i, D::DataRowVersion::Original).ToString();
                line << '>';
                if (row->RowState() != D::DataRowState::Deleted)
                    line << row->Item(i, D::DataRowVersion::Current).ToString();
                line << '|';
            }
            lines.push_back(line.str());
        }
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines) out << line << '\n';
    return out.str();
}

// A project file holds the metadata of its classes: the metadata tables with the database's rows.
inline void WriteMetadata(Eng::KivDbEngine& engine, DO::KivDatabase& db) {
    if (engine.TableExists("KivDatabase")) return;
    D::DataSet& dataSet = *KivDatabaseAccess::GetDataSet(db);
    DO::KivDatabaseAccess::CreateMetadataTablesInStorage(engine, dataSet);
    for (const char* name :
         {"KivDatabase", "KivTables", "KivProperties", "KivTableAttributes", "KivColumnAttributes",
          "KivRelationshipTypes", "KivRoleTypes", "KivRelationshipProperties", "KivIndexes", "KivIndexColumns"}) {
        D::DataTable& table = dataSet.Tables()[name];
        for (const auto& row : table.Rows()) row->SetAdded();
        engine.FindAdapter(table)->Update(table);
    }
}

// A link to the file through an InjectingEngine over the SQLite engine.
inline Eng::KivDatabaseLink LinkTo(const std::filesystem::path& file) {
    return KivTest::SQLiteFileLink(file, KivTest::RegisterInjectingEngine(KivTest::SQLiteEngineUnderTest()));
}

// A link to a new database of the engine (none when the engine cannot run here), through an
// InjectingEngine over it.
inline std::optional<Eng::KivDatabaseLink> LinkTo(const KivTest::EngineUnderTest& engine,
                                                  const std::filesystem::path& scratch, const std::string& name) {
    const auto parameters = engine.Database(scratch, name);
    if (!parameters) return std::nullopt;
    Eng::KivDatabaseLink link(name);
    link.SetDatabaseEngine(KivTest::RegisterInjectingEngine(engine));
    for (const auto& [key, value] : *parameters) link.Add(key, value);
    return link;
}

// The class tree of support/KivClassTree.h in a project database on a SQLite file, made by the
// library (Create) or opened from the file (Open); its engine is an InjectingEngine.
//   KivBase <- Equipment (Tag: text 20; Weight: double; Serial: counter)
//           <- Pump (Flow: 32-bit, default 7; Rated: bool)
//           <- CentrifugalPump (Stages: 16-bit; Impeller: text)
struct StoredTree {
    enum class How { Create, Open };

    std::filesystem::path File;
    std::unique_ptr<DO::KivDatabase> Database;
    // Owned by Database, so it is valid only while that database lives.
    InjectingEngine* Engine = nullptr;
    // This and the three pointers below are borrowed from the database's table collection and are
    // set late in the constructor. DefineClasses runs before that and so looks up the base class
    // itself.
    DO::KivTable* Base = nullptr;
    DO::KivTable* Equipment = nullptr;
    DO::KivTable* Pump = nullptr;
    DO::KivTable* Centrifugal = nullptr;

    explicit StoredTree(std::filesystem::path file, How how = How::Create) : File(std::move(file)) {
        MakeOn(LinkTo(File), how);
    }
    // On a database of any engine, through the link.
    explicit StoredTree(const Eng::KivDatabaseLink& link, How how = How::Create) { MakeOn(link, how); }
    // None yet: Make gives it its database.
    StoredTree() = default;
    void Make(const Eng::KivDatabaseLink& link, How how) { MakeOn(link, how); }
    DO::KivDatabase& Db() const { return *Database; }

    // Adds a row that stays pending until the caller accepts. Tag belongs to Equipment but is set
    // on the Pump row by name like its own columns. The row's id can be read from the returned row
    // before the accept, as the RowCache fixture does.
    std::shared_ptr<DO::KivRow> AddPump(std::int32_t flow, const std::string& tag) {
        auto row = Pump->NewRow();
        row->SetItem("Flow", Value(flow));
        row->SetItem("Tag", Value(tag));
        Pump->Rows().Add(row);
        return row;
    }

private:
    void MakeOn(const Eng::KivDatabaseLink& link, How how) {
        if (how == How::Create) {
            Database = DO::KivDatabase::Create(&link);
            Engine = KivTest::LastInjectingEngine();
            KivTest::ClassTree::DefineOn(*Database);
            Database->AcceptChanges();
        } else {
            Database = DO::KivDatabase::Open(&link);
            Engine = KivTest::LastInjectingEngine();
        }
        Base = &Database->Tables()[DO::KivDatabase::KivBase];
        Equipment = &Database->Tables()["Equipment"];
        Pump = &Database->Tables()["Pump"];
        Centrifugal = &Database->Tables()["CentrifugalPump"];
        Engine->Counts.clear();
        Engine->Log.clear();
        Engine->Statements = 0;
    }
};

}  // namespace KivStorageTest
