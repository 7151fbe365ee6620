// Bringing a stored database of an older version to the current one, the late "KivProperties"
// columns, and rebuilding the views (KivDatabase::Upgrade, UpgradeMetadata, FixMetadata).
//
// The whole upgrade runs in one transaction opened by FillDataset, and the new version is the
// last thing it writes: a file database either stays at its old version untouched or reaches
// the new one complete. A server commits its schema statements one by one, so there an upgrade
// that stopped may leave some of its tables and columns behind while the stored version is still
// the old one; every step therefore looks at what storage holds and skips what is there, and the
// next upgrade finishes the work.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/DateTime.h>
#include <kiv/data/Guid.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivScopeGuard.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivColumns.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRoleType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "database/upgrade/KivProgress.h"
#include "database/upgrade/KivReaderHelper.h"
#include "database/upgrade/KivSystemValueWriter.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivRelationshipTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

namespace {

using IS = KivInformationSchema;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;

constexpr std::string_view StepMetadata = "Upgrade metadata";
constexpr std::string_view StepRoleIndexes = "Create role indexes";
constexpr std::string_view StepSystemColumns = "Add system columns";
constexpr std::string_view StepFill = "Fill system columns";
constexpr std::string_view StepVersion = "Write version";

// Rows between two progress reports of the fill.
constexpr std::int64_t FillBatch = 1000;

DataTable& MetadataTable(Data::DataSet& dataSet, std::string_view name) { return dataSet.Tables()[name]; }

// The two system columns every object and relationship carries from version 2 on.
struct SystemColumn {
    std::string_view Name;
    ValueKind Kind;
};
constexpr SystemColumn SystemColumns[] = {{IS::KIVBASE_TABLE::KIVGUID, ValueKind::Guid},
                                          {IS::KIVBASE_TABLE::TIMESTAMP, ValueKind::Int64}};

}  // namespace

// ---- Late "KivProperties" columns ------------------------------------------------------------------------

void KivDatabase::UpgradeMetadata() {
    if (m_bMetadataUpgraded || !HasEngine() || !m_dataSet) return;
    using P = IS::PROPERTIES_TABLE;
    DataTable& properties = MetadataTable(*m_dataSet, IS::PROPERTIES);
    bool started = false;
    bool complete = true;
    KivScopeGuard rollback([&] {
        if (started) RollbackTransaction();
    });
    for (std::string_view name : {P::LENGTH, P::ISEXPRESSION, P::EXPRESSION}) {
        if (DBEngine()->ColumnExists(IS::PROPERTIES, name)) continue;
        if (!started) {
            StartTransaction();
            started = true;
        }
        try {
            DBEngine()->AlterTable(IS::PROPERTIES, properties.Columns()[name]);
        } catch (const KivException& failure) {
            if (failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected) throw;
            // A column that cannot be added is left for the next try; the others go on.
            Common::TraceSwallowedException();
            complete = false;
        } catch (const std::exception&) {
            Common::TraceSwallowedException();
            complete = false;
        }
    }
    rollback.Dismiss();
    if (started) {
        started = false;
        CommitTransaction();
    }
    // Marked only when every column is there: an accept writes them all.
    m_bMetadataUpgraded = complete;
}

// ---- The metadata part --------------------------------------------------------------------------------

void KivDatabase::UpgradeMetadataStorage(Data::DataSet& dataSet, std::int32_t fromVersion, std::int32_t toVersion,
                                         const KivProgressCallback& progress) {
    if (fromVersion >= toVersion) return;
    m_version = -1;
    if (!HasEngine()) return;
    using D = IS::DATABASE_TABLE;
    DbEngine::KivDbEngine& engine = *DBEngine();
    constexpr std::int64_t steps = 3;
    ReportProgress(progress, StepMetadata, 0, steps);

    if (fromVersion < DB_VERSION_1) {
        // The descriptor is made with the old version: the upgrade writes the new one last.
        DataTable& descriptor = MetadataTable(dataSet, IS::DATABASE);
        if (!engine.TableExists(IS::DATABASE)) engine.CreateTable(descriptor);
        descriptor.Clear();
        engine.FindAdapter(descriptor)->Fill(descriptor);
        if (descriptor.Rows().Count() == 0) {
            auto row = descriptor.NewRow();
            row->SetItem(D::DBID, Value(Data::Guid::NewGuid()));
            row->SetItem(D::DBTYPE, Value(DB_TYPE_REGULAR));
            row->SetItem(D::VERSION, Value(fromVersion));
            row->SetItem(D::METADATAREVISION, Value(std::int32_t{0}));
            row->SetItem(D::DATAREVISION, Value(std::int64_t{0}));
            descriptor.Rows().Add(row);
            WriteDatabaseDescriptor(engine, dataSet);
        }
        if (!engine.ColumnExists(IS::TABLES, IS::TABLES_TABLE::REVISION))
            engine.AlterTable(IS::TABLES, MetadataTable(dataSet, IS::TABLES).Columns()[IS::TABLES_TABLE::REVISION]);
    }
    ReportProgress(progress, StepMetadata, 1, steps);

    // Every older storage may lack the late columns, and the accept of the data part writes them.
    UpgradeMetadata();
    ReportProgress(progress, StepMetadata, 2, steps);

    if (fromVersion < DB_VERSION_1_5) {
        if (!engine.TableExists(IS::TOMBSTONE)) engine.CreateTable(MetadataTable(dataSet, IS::TOMBSTONE));
        const std::pair<std::string_view, std::string_view> stamps[] = {
            {IS::TABLES, IS::TABLES_TABLE::SYNCTIMESTAMP},
            {IS::RELATIONSHIPTYPES, IS::RELATIONSHIPTYPES_TABLE::SYNCTIMESTAMP}};
        for (const auto& [table, column] : stamps)
            if (!engine.ColumnExists(table, column)) engine.AlterTable(table, MetadataTable(dataSet, table).Columns()[column]);
    }
    ReportProgress(progress, StepMetadata, steps, steps);
}

// ---- The data part ------------------------------------------------------------------------------------

void KivDatabase::UpgradeDataStorage(Data::DataSet& /*dataSet*/, std::int32_t fromVersion, std::int32_t toVersion,
                                     const KivProgressCallback& progress) {
    if (fromVersion >= toVersion || !HasEngine()) return;
    DbEngine::KivDbEngine& engine = *DBEngine();
    // The class and column steps below check the version; storage gets the new one last, and a
    // failure forgets this (FillDataset).
    m_version = toVersion;

    if (fromVersion < DB_VERSION_1) {
        const auto total = static_cast<std::int64_t>(m_rtypecoll.Count());
        std::int64_t done = 0;
        ReportProgress(progress, StepRoleIndexes, done, total);
        for (const auto& type : m_rtypecoll) {
            CreateRelationshipIndexes(*type);
            ReportProgress(progress, StepRoleIndexes, ++done, total);
        }
    }
    if (fromVersion >= DB_VERSION_1_5) return;

    KivTable* base = PrincipalBaseTable();
    if (base == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, KivBase, "");
    const auto tables = static_cast<std::int64_t>(m_rtypecoll.Count()) + 1;
    std::int64_t tablesDone = 0;
    ReportProgress(progress, StepSystemColumns, tablesDone, tables);
    for (const SystemColumn& system : SystemColumns) {
        if (base->Columns().Contains(system.Name)) continue;
        auto column = std::make_shared<KivColumn>(std::string(system.Name), Data::DataType::Of(system.Kind), 0);
        KivColumnAccess::SetIsSystem(*column, true);
        base->Columns().Add(column);
    }
    ReportProgress(progress, StepSystemColumns, ++tablesDone, tables);
    std::vector<std::string> relationshipTables;
    for (const auto& type : m_rtypecoll) {
        DataTable& table = KivRelationshipTypeAccess::AsDataTable(*type);
        const std::string& physical = KivRelationshipTypeAccess::PhysicalName(*type);
        bool added = false;
        for (const SystemColumn& system : SystemColumns) {
            if (!table.Columns().Contains(system.Name)) {
                table.Columns().Add(std::string(system.Name), system.Kind);
                added = true;
            }
        }
        if (added) KivRelationshipTypeAccess::DiscardSelectList(*type);
        if (engine.TableExists(physical)) {
            for (const SystemColumn& system : SystemColumns)
                if (!engine.ColumnExists(physical, system.Name)) engine.AlterTable(physical, table.Columns()[system.Name]);
            relationshipTables.push_back(physical);
        }
        ReportProgress(progress, StepSystemColumns, ++tablesDone, tables);
    }
    // Stores the two "KivBase" columns with their metadata.
    AcceptChanges();
    // Every view again, whatever an upgrade that stopped before left of them: a server commits
    // each view statement at once, and a view over a base view lists the base's columns as they
    // were when it was made.
    RebuildAllViews(false);

    // A class table is made with its first rows: a database without objects has none.
    std::vector<std::string> filled = relationshipTables;
    if (engine.TableExists(base->PhysicalName())) filled.insert(filled.begin(), base->PhysicalName());
    std::int64_t total = 0;
    for (const std::string& table : filled) total += CountStoredRows(table);
    std::int64_t done = 0;
    ReportProgress(progress, StepFill, done, total);
    for (const std::string& table : filled) FillSystemColumns(table, progress, done, total);
}

void KivDatabase::WriteStoredVersion(std::int32_t version, const KivProgressCallback& progress) {
    if (!HasEngine()) return;
    ReportProgress(progress, StepVersion, 0, 1);
    DBEngine()->UpdateRows(IS::DATABASE, {{std::string(IS::DATABASE_TABLE::VERSION), Value(version)}}, "");
    ReportProgress(progress, StepVersion, 1, 1);
}

std::int64_t KivDatabase::CountStoredRows(std::string_view physicalName) {
    const std::unique_ptr<Data::Client::DbCommand> command =
        DBEngine()->CreateCommand("select count(*) from " + DBEngine()->MakeQualifiedTableName(physicalName));
    command->SetTransaction(DBEngine()->Transaction());
    const Value count = command->ExecuteScalar();
    return count.IsInteger() ? count.GetInteger() : 0;
}

// ---- Filling the new system columns of one table ------------------------------------------------------

void KivDatabase::FillSystemColumns(std::string_view physicalName, const KivProgressCallback& progress,
                                    std::int64_t& done, std::int64_t total) {
    using B = IS::KIVBASE_TABLE;
    DbEngine::KivDbEngine& engine = *DBEngine();
    const std::vector<std::string> selectList = {std::string(B::KIVID), std::string(B::KIVGUID),
                                                 std::string(B::TIMESTAMP)};
    std::unique_ptr<Data::Client::DbDataReader> reader =
        engine.GetReader(physicalName, {}, nullptr, nullptr, selectList, false, {});
    if (!reader)
        throw KivExceptionAccess::Create(KivCompletionStatus::InternalDatabaseError, physicalName, "");
    std::unique_ptr<ReaderHelper> records =
        ReaderHelper::Create(std::move(reader), static_cast<std::int32_t>(selectList.size()), engine.UpdateSelect());
    KivScopeGuard close([&]() noexcept { records->Close(); });
    KivSystemValueWriter writer(engine, physicalName);
    const std::int64_t now = Data::DateTime::UtcNow().Ticks();
    std::int64_t sinceReport = 0;
    while (records->Next()) {
        const Value& guid = (*records)[1];
        const Value& timestamp = (*records)[2];
        if (guid.IsNull() || timestamp.IsNull())
            writer.Write((*records)[0], guid.IsNull() ? Value(Data::Guid::NewGuid()) : guid,
                         timestamp.IsNull() ? Value(now) : timestamp);
        ++done;
        if (++sinceReport == FillBatch) {
            sinceReport = 0;
            ReportProgress(progress, StepFill, std::min(done, total), total);
        }
    }
    close.Run();
    ReportProgress(progress, StepFill, std::min(done, total), total);
}

// ---- Upgrade ----------------------------------------------------------------------------------------------

void KivDatabase::Upgrade(const KivProgressCallback& progress) {
    if (!HasEngine() || Version() == DB_VERSION_CURRENT) return;
    Disconnect();
    OpenStep(m_mode, true, progress);
}

// ---- Rebuilding views -------------------------------------------------------------------------------------

namespace {

template <typename Step>
void IgnoringViewFailure(Step&& step) {
    try {
        step();
    } catch (const KivException& failure) {
        if (failure.ErrorCode() == KivCompletionStatus::DatabaseDisconnected) throw;
        // A view that cannot be made is left; the others are made.
        Common::TraceSwallowedException();
    } catch (const std::exception&) {
        Common::TraceSwallowedException();
    }
}

}  // namespace

bool KivDatabase::FixMetadata() {
    if (!HasEngine()) return true;
    StartTransaction();
    KivScopeGuard rollback([this] { RollbackTransaction(); });
    RebuildAllViews(true);
    rollback.Dismiss();
    CommitTransaction();
    return true;
}

void KivDatabase::RebuildAllViews(bool ignoreFailures) {
    DbEngine::KivDbEngine& engine = *DBEngine();
    const auto rebuild = [&](const DataTable& table, const DataTable* base) {
        const auto step = [&] {
            engine.DropViewDefinition(table, base);
            engine.CreateViewDefinition(table, base);
        };
        if (ignoreFailures)
            IgnoringViewFailure(step);
        else
            step();
    };
    std::vector<KivTable*> pending;
    for (const auto& table : m_tablecoll)
        if (table->BaseTable() == nullptr) pending.push_back(table.get());
    // From each principal base down the tree: a derived view reads its base's view.
    for (std::size_t next = 0; next < pending.size(); ++next) {
        KivTable& table = *pending[next];
        KivTable* base = table.BaseTable();
        if (engine.TableExists(table.PhysicalName()))
            rebuild(table.GetInternals(), base != nullptr ? &base->GetInternals() : nullptr);
        for (const std::string& derived : GetDerivedTables(table.Name()))
            if (KivTable* child = m_tablecoll.Find(derived);
                child != nullptr && std::find(pending.begin(), pending.end(), child) == pending.end())
                pending.push_back(child);
    }
    for (const auto& type : m_rtypecoll)
        if (engine.TableExists(KivRelationshipTypeAccess::PhysicalName(*type)))
            rebuild(KivRelationshipTypeAccess::AsDataTable(*type), nullptr);
}

}  // namespace Veltrane::Oristal::DataObjects
