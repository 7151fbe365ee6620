// What the storage façade tests share: a small class tree (KivBase <- Equipment <- Pump <-
// CentrifugalPump, see support/KivClassTree.h) stored in a real SQLite file reached through the
// SQLite engine module, which the engine factory loads by class name, and the façade made over
// that engine as a database makes it. The file holds the metadata tables the façade reads
// ("KivTables", "KivRelationshipTypes", "KivRowRelations"), the tables and views of the classes,
// and the table of a relationship type Connects (roles From and To, property Weight).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kiv/data/DataRow.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/Guid.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivTable.h>
#include <kiv/storage/KivPersistentCache.h>

#include "database/KivDatabaseAccess.h"
#include "rows/KivRowAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivTableAccess.h"
#include "storage/KivPersistentCacheAccess.h"
#include "storage/KivPersistentCacheDataAdapter.h"
#include "support/KivClassTree.h"
#include "support/KivEngineList.h"
#include "support/KivEngineTestSupport.h"
#include "support/KivStatus.h"
#include "support/KivTempDir.h"

namespace KivFacadeTest {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivDatabaseAccess;
using DO::KivPersistentCacheAccess;
using DO::KivRelationshipTypeAccess;
using DO::KivRowAccess;
using DO::KivTableAccess;
namespace D = Veltrane::Oristal::Data;
namespace Eng = Veltrane::Oristal::DataObjects::DbEngine;
using D::DataTable;
using D::Value;
using D::ValueKind;
using DO::KivCompletionStatus;
using DO::KivException;
using DO::KivPersistentCache;
using DO::KivRowIdArray;
using DO::KivTable;
using Eng::KivDbEngine;
using KivTest::SQLiteFileParameters;
using KivTest::StatusOf;
using KivTest::TempDir;
using Row = KivEngineTest::Row;

// The relationship type Connects: From and To, both played by Equipment; the property Weight.
inline DO::KivRelationshipType& AddConnects(DO::KivDatabase& db) {
    auto type = std::make_shared<DO::KivRelationshipType>("Connects");
    type->RoleTypes().Add(std::make_shared<DO::KivRoleType>("From", "Equipment", DO::RoleCardinality::Many));
    type->RoleTypes().Add(std::make_shared<DO::KivRoleType>("To", "Equipment", DO::RoleCardinality::Many));
    type->Properties().Add(std::make_shared<DO::KivRelationshipProperty>("Weight", D::DataType::Of(ValueKind::Double), 0));
    db.RelationshipTypes().Add(type);
    db.AcceptChanges();
    return *type;
}

// Every row of a table of the engine, in "KivID" order when it has one.
inline std::vector<std::vector<Value>> Stored(KivDbEngine& engine, const std::string& table,
                                              const std::vector<std::string>& columns = {}) {
    std::vector<DO::KivSortItem> order;
    for (const auto& column : columns)
        if (column == "KivID") order.emplace_back("KivID", DO::ListSortDirection::Ascending);
    return KivEngineTest::ReadAll(engine.GetReader(table, "", nullptr, nullptr, columns, false, order));
}

inline std::vector<std::int64_t> StoredIds(KivDbEngine& engine, const std::string& table,
                                           const std::string& column = "KivID") {
    std::vector<std::int64_t> ids;
    for (const auto& row : Stored(engine, table, {column})) ids.push_back(row.at(0).GetInteger());
    std::sort(ids.begin(), ids.end());
    return ids;
}

class StoredTree : public ::testing::Test {
protected:
    void SetUp() override {
        m_parameters = SQLiteFileParameters(m_temp.Path() / "project.db");
        m_engine = KivTest::SQLiteEngineUnderTest().Make();
        m_engine->CreateDatabase(m_parameters);
        m_cache = KivPersistentCacheAccess::Make(*m_tree.Db, m_engine, false, false, false, false);
        m_cache->Connect(m_parameters);
    }

    // Makes the metadata tables, the class tables and the relationship table through the façade
    // and writes the classes' "KivTables" rows and the type's "KivRelationshipTypes" row through
    // its adapters.
    void MakeStorage() {
        for (const char* name : {"KivTables", "KivRelationshipTypes", "KivRowRelations"})
            m_cache->CreateTable(*KivDatabaseAccess::GetDataTable(*m_tree.Db, name));
        for (KivTable* level : {m_tree.Base, m_tree.Equipment, m_tree.Pump, m_tree.Centrifugal})
            m_cache->CreateTable(level->GetInternals(), level->BaseTable() ? &level->BaseTable()->GetInternals() : nullptr);
        m_cache->CreateTable(KivRelationshipTypeAccess::AsDataTable(m_connects));

        for (const char* name : {"KivTables", "KivRelationshipTypes"}) {
            DataTable& table = *KivDatabaseAccess::GetDataTable(*m_tree.Db, name);
            for (const auto& row : table.Rows())
                if (row->RowState() == D::DataRowState::Unchanged) row->SetAdded();
            m_cache->GetAdapter(table)->UpdateTable(table);
        }
    }

    // Stores one object of the class: a row in each level's table, the values going to the level
    // that owns the column. "KivClassName" and "KivRevision" 1 are written unless given.
    static void StoreObject(KivDbEngine& engine, KivTable& cls, std::int64_t id, Row values) {
        const auto given = [&](const char* name) {
            for (const auto& [column, value] : values)
                if (column == name) return true;
            return false;
        };
        if (!given("KivClassName")) values.emplace_back("KivClassName", Value(cls.Name()));
        if (!given("KivRevision")) values.emplace_back("KivRevision", Value(std::int16_t{1}));
        for (KivTable* level = &cls; level != nullptr; level = level->BaseTable()) {
            Row row{{"KivID", Value(id)}};
            for (const auto& [column, value] : values)
                if (column != "KivID" && level->GetInternals().Columns().Contains(column)) row.emplace_back(column, value);
            KivEngineTest::Insert(engine, KivTableAccess::PhysicalName(*level), row);
        }
    }

    // A relationship of Connects and its two "KivRowRelations" entries.
    static void StoreConnection(KivDbEngine& engine, std::int64_t relationId, std::int64_t from, std::int64_t to,
                                double weight) {
        KivEngineTest::Insert(engine, "Connects",
                              {{"KivID", Value(relationId)}, {"KivGuid", Value(D::Guid::NewGuid())},
                               {"KivTimestamp", Value(relationId * 10)}, {"From", Value(from)}, {"To", Value(to)},
                               {"Weight", Value(weight)}});
        for (const std::int64_t rowId : {from, to})
            KivEngineTest::Insert(engine, "KivRowRelations",
                                  {{"ROWID", Value(rowId)}, {"RELID", Value(relationId)},
                                   {"RelationshipTypeName", Value("Connects")}});
    }

    TempDir m_temp;
    KivTest::ClassTree m_tree;
    Eng::KivConnectionParameters m_parameters;
    std::shared_ptr<KivDbEngine> m_engine;
    DO::KivRelationshipType& m_connects = AddConnects(*m_tree.Db);
    std::unique_ptr<KivPersistentCache> m_cache;
};

// A second store: the cache engine on a file of its own, attached to the façade.
class TwoStores : public StoredTree {
protected:
    void SetUp() override {
        StoredTree::SetUp();
        m_cacheParameters = SQLiteFileParameters(m_temp.Path() / "local.plc");
        m_cacheEngine = KivTest::SQLiteEngineUnderTest().Make();
        m_cacheEngine->CreateDatabase(m_cacheParameters);
        m_cacheEngine->Connect(m_cacheParameters);
        KivPersistentCacheAccess::SetCacheEngine(*m_cache, m_cacheEngine);
    }

    Eng::KivConnectionParameters m_cacheParameters;
    std::shared_ptr<KivDbEngine> m_cacheEngine;
};

}  // namespace KivFacadeTest
