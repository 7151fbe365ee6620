// The audit of the stored rows and of the stored class tree, and the repair of the rows
// (KivDatabase::Audit).
//
// The repair is all or nothing: it runs in one transaction, and a step that fails rolls it back
// before the failure passes on, so that no object loses its "KivBase" row while its class rows
// stay (or the other way round) and the next audit finds everything it found before.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/DateTime.h>
#include <kiv/data/Guid.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/foundation/KivScopeGuard.h>
#include <kiv/schema/KivColumns.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "database/upgrade/KivProgress.h"
#include "database/upgrade/KivReaderHelper.h"
#include "database/upgrade/KivSystemValueWriter.h"
#include "schema/KivRelationshipTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

namespace {

using IS = KivInformationSchema;
using Data::DataRowState;
using Data::Value;

constexpr std::string_view StepAuditObjects = "Audit objects";
constexpr std::string_view StepAuditRelationships = "Audit relationships";
constexpr std::string_view StepRepairObjects = "Repair objects";
constexpr std::string_view StepRepairRelationships = "Repair relationships";

// Rows between two progress reports, and ids to one delete statement.
constexpr std::int64_t AuditBatch = 1000;

std::string TextOf(const Data::DataRow& row, std::string_view column) {
    const Value value = row[column];
    return value.IsString() ? std::string(value.GetString()) : std::string();
}

// A stored row without one of its system values: its key and the values read.
struct MissingSystemValues {
    Value Id;
    Value Guid;
};

// Reads the key, "KivClassName" (with classColumn) and, with systemValues, "KivGuid" and
// "KivTimestamp" of every stored row, in that order, reporting progress per batch; hands each
// record to the visitor.
template <typename Visit>
void ReadSystemValues(DbEngine::KivDbEngine& engine, std::string_view physicalName, bool classColumn,
                      bool systemValues, const KivProgressCallback& progress, std::string_view step,
                      std::int64_t& done, std::int64_t total, Visit&& visit) {
    using B = IS::KIVBASE_TABLE;
    std::vector<std::string> selectList = {std::string(B::KIVID)};
    if (classColumn) selectList.emplace_back(B::CLASSNAME);
    if (systemValues) {
        selectList.emplace_back(B::KIVGUID);
        selectList.emplace_back(B::TIMESTAMP);
    }
    std::unique_ptr<Data::Client::DbDataReader> reader =
        engine.GetReader(physicalName, {}, nullptr, nullptr, selectList, false, {});
    if (!reader)
        throw KivExceptionAccess::Create(KivCompletionStatus::InternalDatabaseError, physicalName, "");
    // Nothing is written while reading: the repair follows the whole audit.
    ReaderDataHelper records(std::move(reader), static_cast<std::int32_t>(selectList.size()));
    std::int64_t sinceReport = 0;
    while (records.Next()) {
        visit(records);
        ++done;
        if (++sinceReport == AuditBatch) {
            sinceReport = 0;
            ReportProgress(progress, step, std::min(done, total), total);
        }
    }
    records.Close();
}

}  // namespace

// ---- The stored class tree -------------------------------------------------------------------------------

std::vector<KivAuditIssue> KivDatabase::ClassTreeFindings() const {
    using T = IS::TABLES_TABLE;
    using P = IS::PROPERTIES_TABLE;
    std::vector<KivAuditIssue> findings;
    const Data::DataTable* tables = m_dataSet ? m_dataSet->Tables().Find(IS::TABLES) : nullptr;
    const Data::DataTable* properties = m_dataSet ? m_dataSet->Tables().Find(IS::PROPERTIES) : nullptr;
    if (tables == nullptr) return findings;
    std::unordered_map<std::string, std::string, Common::KivCIHash, Common::KivCIEqual> baseOf;
    std::vector<std::string> names;
    for (const auto& row : tables->Rows()) {
        if (row->RowState() == DataRowState::Deleted) continue;
        names.push_back(TextOf(*row, T::TABLENAME));
        baseOf[names.back()] = TextOf(*row, T::BASETABLE);
    }
    for (const std::string& name : names) {
        const std::string& base = baseOf[name];
        if (CompareIdentifiers(name, KivBase) == 0) {
            if (!base.empty()) findings.push_back({KivCompletionStatus::TableIsNotPartOfDatabase, name});
            continue;
        }
        if (base.empty()) continue;
        if (baseOf.find(base) == baseOf.end()) {
            findings.push_back({KivCompletionStatus::BaseTableDoesNotExist, name});
            continue;
        }
        // Up the chain: a class whose bases come round again never reaches a root.
        std::unordered_set<std::string, Common::KivCIHash, Common::KivCIEqual> seen = {name};
        for (std::string current = base; !current.empty();) {
            if (!seen.insert(current).second) {
                findings.push_back({KivCompletionStatus::TableIsNotPartOfDatabase, name});
                break;
            }
            const auto up = baseOf.find(current);
            current = up == baseOf.end() ? std::string() : up->second;
        }
    }
    if (properties != nullptr) {
        std::vector<std::string> reported;
        for (const auto& row : properties->Rows()) {
            if (row->RowState() == DataRowState::Deleted) continue;
            const Value type = (*row)[P::PROPERTYTYPE];
            if (type.IsString() && ResolvePropertyType(type.GetString()) != nullptr) continue;
            const std::string owner = TextOf(*row, P::TABLENAME);
            if (std::find_if(reported.begin(), reported.end(), [&](const std::string& name) {
                    return CompareIdentifiers(name, owner) == 0;
                }) != reported.end())
                continue;
            reported.push_back(owner);
            findings.push_back({KivCompletionStatus::UnregognizedPropertyType, owner});
        }
    }
    return findings;
}

void KivDatabase::TraceClassTreeFindings() const {
    for (const KivAuditIssue& finding : ClassTreeFindings()) {
        KivExceptionParameters parameters;
        parameters.Set(KivException::PARAM_TABLENAME, finding.Value);
        WriteExceptionToListener(KivExceptionAccess::Create(finding.Status, nullptr, parameters));
    }
}

// ---- Audit and repair -------------------------------------------------------------------------------------

void KivDatabase::Audit(bool repair, std::vector<KivAuditIssue>& issues, const KivProgressCallback& progress) {
    using B = IS::KIVBASE_TABLE;
    issues = ClassTreeFindings();
    if (!HasEngine() || !m_dataSet) return;
    if (repair) CheckVersion();
    DbEngine::KivDbEngine& engine = *DBEngine();
    KivTable* base = PrincipalBaseTable();
    if (base == nullptr) return;
    // Storage before version 2 has no system values to audit, only the class names.
    const bool withSystemValues = base->Columns().Contains(B::KIVGUID) && base->Columns().Contains(B::TIMESTAMP);

    StartTransaction();
    KivScopeGuard rollback([this] { RollbackTransaction(); });

    // 1. Objects of unknown classes, objects without system values.
    std::vector<std::int32_t> unknownIds;
    std::vector<std::string> unknownClasses;
    std::vector<MissingSystemValues> missingObjects;
    if (engine.TableExists(base->PhysicalName())) {
        const std::int64_t total = CountStoredRows(base->PhysicalName());
        std::int64_t done = 0;
        ReportProgress(progress, StepAuditObjects, done, total);
        ReadSystemValues(engine, base->PhysicalName(), true, withSystemValues, progress, StepAuditObjects, done, total,
                         [&](const ReaderHelper& record) {
                             const Value& className = record[1];
                             const std::string name = className.IsString() ? std::string(className.GetString()) : "";
                             if (m_tablecoll.Find(name) == nullptr) {
                                 unknownIds.push_back(static_cast<std::int32_t>(record[0].GetInteger()));
                                 if (std::find(unknownClasses.begin(), unknownClasses.end(), name) == unknownClasses.end()) {
                                     unknownClasses.push_back(name);
                                     issues.push_back({KivCompletionStatus::TableDoesNotExist, name});
                                 }
                             } else if (withSystemValues && (record[2].IsNull() || record[3].IsNull())) {
                                 missingObjects.push_back({record[0], record[2]});
                                 issues.push_back({KivCompletionStatus::NullSystemColumnValue, std::string(B::KIVGUID)});
                             }
                         });
        ReportProgress(progress, StepAuditObjects, total, total);
    }

    // 2. Relationships without system values.
    std::vector<std::pair<std::string, std::vector<MissingSystemValues>>> missingRelationships;
    {
        const auto total = static_cast<std::int64_t>(m_rtypecoll.Count());
        std::int64_t typesDone = 0;
        ReportProgress(progress, StepAuditRelationships, typesDone, total);
        for (const auto& type : m_rtypecoll) {
            const Data::DataTable& table = KivRelationshipTypeAccess::AsDataTable(*type);
            const std::string& physical = KivRelationshipTypeAccess::PhysicalName(*type);
            if (table.Columns().Contains(B::KIVGUID) && table.Columns().Contains(B::TIMESTAMP) &&
                engine.TableExists(physical)) {
                std::vector<MissingSystemValues> missing;
                std::int64_t rows = 0;
                ReadSystemValues(engine, physical, false, true, {}, StepAuditRelationships, rows, 0,
                                 [&](const ReaderHelper& record) {
                                     if (!record[1].IsNull() && !record[2].IsNull()) return;
                                     missing.push_back({record[0], record[1]});
                                     issues.push_back({KivCompletionStatus::NullSystemColumnValue, std::string(B::KIVGUID)});
                                 });
                if (!missing.empty()) missingRelationships.emplace_back(physical, std::move(missing));
            }
            ReportProgress(progress, StepAuditRelationships, ++typesDone, total);
        }
    }

    // 3. The repair.
    if (repair) {
        std::int64_t total = static_cast<std::int64_t>(missingObjects.size());
        if (!unknownIds.empty()) total += static_cast<std::int64_t>(unknownIds.size());
        std::int64_t done = 0;
        ReportProgress(progress, StepRepairObjects, done, total);
        for (std::size_t start = 0; start < unknownIds.size(); start += AuditBatch) {
            const std::size_t end = std::min(unknownIds.size(), start + static_cast<std::size_t>(AuditBatch));
            KivRowIdArray batch;
            for (std::size_t i = start; i < end; ++i) batch.AddLast(unknownIds[i]);
            for (const auto& table : m_tablecoll)
                if (engine.TableExists(table->PhysicalName())) engine.DeleteRows(table->PhysicalName(), B::KIVID, &batch);
            done += static_cast<std::int64_t>(end - start);
            ReportProgress(progress, StepRepairObjects, done, total);
        }
        const Value now(Data::DateTime::UtcNow().Ticks());
        const auto writeAll = [&](std::string_view physical, const std::vector<MissingSystemValues>& rows,
                                  std::string_view step, std::int64_t& written, std::int64_t all) {
            if (rows.empty()) return;
            KivSystemValueWriter writer(engine, physical);
            std::int64_t sinceReport = 0;
            for (const MissingSystemValues& row : rows) {
                writer.Write(row.Id, row.Guid.IsNull() ? Value(Data::Guid::NewGuid()) : row.Guid, now);
                ++written;
                if (++sinceReport == AuditBatch) {
                    sinceReport = 0;
                    ReportProgress(progress, step, written, all);
                }
            }
            ReportProgress(progress, step, written, all);
        };
        writeAll(base->PhysicalName(), missingObjects, StepRepairObjects, done, total);
        ReportProgress(progress, StepRepairObjects, total, total);

        std::int64_t relationshipTotal = 0;
        for (const auto& [physical, rows] : missingRelationships) relationshipTotal += static_cast<std::int64_t>(rows.size());
        std::int64_t relationshipsDone = 0;
        ReportProgress(progress, StepRepairRelationships, relationshipsDone, relationshipTotal);
        for (const auto& [physical, rows] : missingRelationships)
            writeAll(physical, rows, StepRepairRelationships, relationshipsDone, relationshipTotal);
        ReportProgress(progress, StepRepairRelationships, relationshipTotal, relationshipTotal);
    }
    rollback.Dismiss();
    CommitTransaction();
}

}  // namespace Veltrane::Oristal::DataObjects
