// The XML export of a project database (the document's layout is in KivExportDocument.h): which
// rows of which tables go into it.
//
// The rows come through the row cache: the listed objects are selected and cached class by
// class, then the export takes the cached data rows of every class level, the cached
// relationships whose every role row is listed, and the row relations of those relationships.
// A row-relation entry goes in only with its relationship, so that the document never holds an
// entry that points at a relationship it lacks.
#include <chrono>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/rows/KivRow.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRoleType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivExportDocument.h"
#include "database/KivInformationSchema.h"
#include "dbengine/KivXmlHelper.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivRelationshipTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataTable;
using IS = KivInformationSchema;

namespace {

using Clock = std::chrono::steady_clock;

// The metadata tables whose loaded rows the export holds.
constexpr std::string_view ExportedMetadataTables[] = {
    IS::DATABASE,  IS::TABLES,          IS::PROPERTIES, IS::RELATIONSHIPTYPES,
    IS::ROLETYPES, IS::RELATIONSHIPPROPERTIES, IS::TABLEATTRIBUTES, IS::COLUMNATTRIBUTES,
    IS::INDEXES,   IS::INDEXCOLUMNS};

constexpr std::string_view StepMetadata = "Export metadata";
constexpr std::string_view StepRows = "Export rows";
constexpr std::string_view StepRelationships = "Export relationships";
constexpr std::string_view StepDocument = "Write document";

// Passes one progress step to the caller. An empty callback is skipped here, so the calls in
// WriteXml need no test of their own.
void Report(const KivProgressCallback& progress, std::string_view step, std::int64_t done, std::int64_t total) {
    if (progress) progress(step, done, total);
}

// A deleted row stays in its table until the changes are accepted, so each loop over cached rows
// filters with this test to keep such rows out of the document.
bool IsLive(const DataRow& row) noexcept {
    return row.RowState() != DataRowState::Deleted && row.RowState() != DataRowState::Detached;
}

// The id a column of the row holds, or nothing.
std::optional<std::int64_t> IdOf(const DataRow& row, std::size_t ordinal) {
    // A null or a value of another type yields nothing rather than an exception, so callers can
    // treat a row without a usable id as one to skip.
    const Data::Value value = row[ordinal];
    if (!value.IsInteger()) return std::nullopt;
    return value.GetInteger();
}

// Trace lines with the milliseconds since the last one, written only while tracing is on.
class ExportTrace {
public:
    // Keeps only a reference to the name, so the string passed in must outlive the trace; WriteXml
    // passes the member m_name.
    explicit ExportTrace(const std::string& database) : m_database(database) {}
    // Reports the time since the previous Line or Phase. With a Phase at 0 ms and Lines at 30 ms
    // and 50 ms, the Lines report 30 and 20, and a Phase at 60 ms reports 60.
    void Line(std::string_view text) {
        const Clock::time_point now = Clock::now();
        if (KivTrace::IsBooleanSwitchOn())
            KivTrace::WriteToDatabaseListener(m_database, std::string(text) + Milliseconds(m_last, now));
        // Moves on even while tracing is off, so that a switch turned on midway does not report
        // the time of earlier steps as part of this one.
        m_last = now;
    }
    void Phase(std::string_view text) {
        const Clock::time_point now = Clock::now();
        if (KivTrace::IsBooleanSwitchOn())
            KivTrace::WriteToDatabaseListener(m_database, std::string(text) + Milliseconds(m_phase, now));
        // A phase end restarts both clocks, so the first Line of the next phase counts from here.
        m_phase = m_last = now;
    }
    void Total() {
        if (KivTrace::IsBooleanSwitchOn())
            KivTrace::WriteToDatabaseListener(m_database, "Total time " + Milliseconds(m_start, Clock::now()));
    }

private:
    static std::string Milliseconds(Clock::time_point since, Clock::time_point now) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
    }
    const std::string& m_database;
    // Members are initialised in the order of their declaration, so m_start must stay ahead of the
    // two that copy it.
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_phase = m_start;
    Clock::time_point m_last = m_start;
};

}  // namespace

// Works in four steps: metadata rows, object rows, relationships with their row relations, and the
// document. A null rowIds means every live cached object; an empty list is different and leaves
// only the metadata rows and the table descriptions.
void KivDatabase::WriteXml(const KivRowIdArray* rowIds, std::ostream& stream, const KivProgressCallback& progress) {
    if (!m_dataSet) throw KivExceptionAccess::Create(KivCompletionStatus::NotInitialized);
    ExportTrace trace(m_name);
    if (KivTrace::IsBooleanSwitchOn()) KivTrace::WriteToDatabaseListener(m_name, "XML Write");

    // Every table of the data set is described; the metadata tables hold their loaded rows.
    std::vector<ExportDocument::TableRows> tables;
    // Maps a table to its index in tables, so that the later steps can add rows to the right
    // entry. Tables that gain no rows keep their entry and are still described.
    std::unordered_map<const DataTable*, std::size_t> slot;
    for (const auto& table : m_dataSet->Tables()) {
        slot.emplace(table.get(), tables.size());
        tables.push_back({table.get(), {}});
    }
    const auto metadataTotal = static_cast<std::int64_t>(std::size(ExportedMetadataTables));
    std::int64_t done = 0;
    for (std::string_view name : ExportedMetadataTables) {
        // A metadata table that the data set lacks is passed over but still counts as a progress
        // step, so done reaches metadataTotal in the end.
        if (const DataTable* table = GetDataTable(name)) {
            auto& rows = tables[slot.at(table)].Rows;
            for (const auto& row : table->Rows())
                if (IsLive(*row)) rows.push_back(row.get());
        }
        Report(progress, StepMetadata, ++done, metadataTotal);
    }
    trace.Line("   Metadata written in ");
    trace.Phase("Temporary dataset and Schema written in ");

    // The objects: the listed ones, or every cached one.
    KivRowIdArray ids;
    if (rowIds != nullptr) {
        ids = *rowIds;
    } else if (KivTable* base = PrincipalBaseTable()) {
        // The principal base table stands for all objects here, so its live rows alone give the
        // ids; rows without an integer id add nothing.
        for (const auto& row : base->GetInternals().Rows())
            if (IsLive(*row))
                if (const auto id = IdOf(*row, static_cast<std::size_t>(base->GetInternals().Columns().IndexOf(KivID))))
                    ids.AddLast(static_cast<std::int32_t>(*id));
    }
    std::unordered_map<std::string, KivRowIdArray, Common::KivCIHash, Common::KivCIEqual> groups;
    if (KivTable* base = PrincipalBaseTable(); base != nullptr && ids.Count() != 0) {
        // The select finds the class of each id. Ids for which it returns no row drop out here,
        // since listed is built from the groups and not from ids.
        const RowList rows = base->Select("", &ids, true);
        trace.Line("   Rows selected ");
        for (const RowPtr& row : rows) groups[row->ClassName()].AddLast(row->RowId());
        trace.Line("   Rows info collected ");
        // Must come before the loops below, which read only what the tables already hold in
        // memory. Loading by class gives each table one call with all its ids instead of one call
        // per row.
        for (const auto& [className, group] : groups)
            if (KivTable* table = m_tablecoll.Find(className)) table->EnsureCached(group);
        trace.Line("   Rows Loaded in ");
    }
    // The set of exported object ids, which decides on object rows, relationships and row
    // relations alike. When it is empty, all three are left out.
    std::unordered_set<std::int64_t> listed;
    for (const auto& [className, group] : groups)
        for (std::int32_t id : group) listed.insert(id);

    const auto classTotal = static_cast<std::int64_t>(m_tablecoll.Count());
    done = 0;
    for (const auto& table : m_tablecoll) {
        const DataTable& data = table->GetInternals();
        const auto found = slot.find(&data);
        const int key = data.Columns().IndexOf(KivID);
        // The id column is looked up per table because its position can differ between them. A
        // table outside the data set or without that column adds no rows.
        if (found != slot.end() && key >= 0 && !listed.empty()) {
            auto& rows = tables[found->second].Rows;
            for (const auto& row : data.Rows()) {
                if (!IsLive(*row)) continue;
                const auto id = IdOf(*row, static_cast<std::size_t>(key));
                // An object has the same id at each class level, so id 7 is taken from the table
                // of its own class and from those of its base classes wherever they hold a row for
                // it.
                if (id && listed.contains(*id)) rows.push_back(row.get());
            }
        }
        Report(progress, StepRows, ++done, classTotal);
    }
    trace.Line("   Rows to tmp Data Set ");
    trace.Phase("Rows  written in ");

    // The relationships whose every role row is listed, then their row relations.
    const auto relationshipTotal = static_cast<std::int64_t>(m_rtypecoll.Count()) + 1;
    done = 0;
    // Ids of the relationships that went into the document; the row-relation step below accepts
    // only entries that point at one of them.
    std::unordered_set<std::int64_t> relationships;
    for (const auto& type : m_rtypecoll) {
        const DataTable& data = KivRelationshipTypeAccess::AsDataTable(*type);
        const auto found = slot.find(&data);
        const int key = data.Columns().IndexOf(IS::RELATIONSHIP_TABLE::KIVID);
        // Column positions of the roles, worked out once per type so that the row loop needs no
        // lookups by name. A role without a column of its name is left out of the test.
        std::vector<std::size_t> roles;
        for (const auto& role : type->RoleTypes()) {
            const int ordinal = data.Columns().IndexOf(role->Name());
            if (ordinal >= 0) roles.push_back(static_cast<std::size_t>(ordinal));
        }
        if (found != slot.end() && key >= 0 && !listed.empty()) {
            auto& rows = tables[found->second].Rows;
            for (const auto& row : data.Rows()) {
                if (!IsLive(*row)) continue;
                bool among = true;
                for (std::size_t role : roles) {
                    const auto id = IdOf(*row, role);
                    // One role id outside the list is enough to reject the row: with 7 and 9
                    // listed, a row joining 7 and 9 stays and one joining 7 and 12 goes.
                    if (id && !listed.contains(*id)) among = false;
                }
                const auto id = IdOf(*row, static_cast<std::size_t>(key));
                if (!among || !id) continue;
                rows.push_back(row.get());
                relationships.insert(*id);
            }
        }
        Report(progress, StepRelationships, ++done, relationshipTotal);
    }
    trace.Line("   Relationships types ");
    // Runs after all relationship types, because the set of written relationships is complete only
    // then.
    if (DataTable* rowRelations = GetRowRelationsTable(); rowRelations != nullptr && !relationships.empty()) {
        using RR = IS::ROWRELATIONS_TABLE;
        auto& rows = tables[slot.at(rowRelations)].Rows;
        const auto rowId = static_cast<std::size_t>(rowRelations->Columns().IndexOf(RR::ROWID));
        const auto relationId = static_cast<std::size_t>(rowRelations->Columns().IndexOf(RR::RELATIONID));
        for (const auto& row : rowRelations->Rows()) {
            if (!IsLive(*row)) continue;
            const auto id = IdOf(*row, rowId);
            const auto relation = IdOf(*row, relationId);
            // Both ends must be in the document: the object the entry belongs to and the
            // relationship it comes from.
            if (id && relation && listed.contains(*id) && relationships.contains(*relation)) rows.push_back(row.get());
        }
    }
    Report(progress, StepRelationships, ++done, relationshipTotal);
    trace.Line("   Row relations ");
    trace.Phase("Relationships written in ");

    // The document is built whole in memory before anything reaches the stream, so a failure while
    // building it leaves the stream untouched. The price is memory for the full text.
    const std::string document =
        ExportDocument::Write(m_dataSet->DataSetName().empty() ? m_name : m_dataSet->DataSetName(), tables,
                              m_dataSet->Relations(), [&progress](std::int64_t written, std::int64_t total) {
                                  Report(progress, StepDocument, written, total);
                              });
    DbEngine::Xml::WriteStream(stream, document);
    trace.Phase("Xml stream created in ");
    trace.Total();
}

}  // namespace Veltrane::Oristal::DataObjects
