#include <kiv/database/KivDatabase.h>

#include <exception>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivRowUpdatedData.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "database/KivRowRelationMap.h"
#include "database/KivTombstoneTracking.h"
#include "database/KivTransactionSteps.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivDataRecord.h"
#include "schema/KivExtensionSource.h"
#include "schema/KivRelationshipTypesAccess.h"
#include "schema/KivTablesAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataTable;
using Data::Value;
using IS = KivInformationSchema;

KivDatabase::KivDatabase()
    : m_tablecoll(this),
      m_rtypecoll(this),
      m_rowrelations(std::make_unique<KivRowRelationMap>()),
      m_tombstones(std::make_unique<KivTombstoneTracking>()),
      m_transactions(std::make_unique<KivTransactionSteps>()) {
    KivTrace::Reset();
}

bool KivDatabase::IsBooleanSwitchOn() noexcept { return KivTrace::IsBooleanSwitchOn(); }

void KivDatabase::WriteToListener(std::string_view text) { KivTrace::WriteToListener(text); }

void KivDatabase::FlushListener() noexcept { KivTrace::FlushListener(); }

void KivDatabase::WriteToDatabaseListener(std::string_view text) const { KivTrace::WriteToDatabaseListener(m_name, text); }

void KivDatabase::WriteExceptionToListener(const std::exception& exception) const {
    KivTrace::WriteExceptionToListener(m_name, exception);
}

// Destruction closes without raising events: their handlers may belong to objects gone already.
KivDatabase::~KivDatabase() {
    m_bDestroying = true;
    Close();
}

std::unique_ptr<KivDatabase> KivDatabase::CreateInMemory(std::string name) {
    auto database = std::unique_ptr<KivDatabase>(new KivDatabase());
    database->BuildInMemory(std::move(name));
    return database;
}

void KivDatabase::BuildInMemory(std::string name) {
    // An empty name is replaced before the data set is made, because the data set is given the
    // same name.
    m_name = name.empty() ? std::string("tempname") : std::move(name);
    m_dataSet = std::make_unique<Data::DataSet>(m_name);
    CreateMetadataTables(*m_dataSet, DB_VERSION_CURRENT);
    DataTable& descriptor = m_dataSet->Tables()[IS::DATABASE];
    auto row = descriptor.NewRow();
    row->SetItem(IS::DATABASE_TABLE::DBID, Value(Data::Guid::NewGuid()));
    row->SetItem(IS::DATABASE_TABLE::DBTYPE, Value(DB_TYPE_REGULAR));
    row->SetItem(IS::DATABASE_TABLE::VERSION, Value(DB_VERSION_CURRENT));
    // The integer width is spelled out because Value is typed: SchemaRevision reads this column
    // with GetInt32, which throws for a value of any other kind.
    row->SetItem(IS::DATABASE_TABLE::METADATAREVISION, Value(std::int32_t{0}));
    row->SetItem(IS::DATABASE_TABLE::DATAREVISION, Value(std::int64_t{0}));
    descriptor.Rows().Add(row);
    // Caching the version here lets CheckVersion pass without reading the descriptor row.
    m_version = DB_VERSION_CURRENT;
    // The base class goes in before the relationship type, since both roles of that type are
    // played by it.
    m_tablecoll.Add(MakePrincipalBaseTable());
    if (!m_rtypecoll.Contains(KivRelationshipType::ReferenceRelationship)) m_rtypecoll.Add(MakeReferenceRelationshipType());
    // Accepting comes last so that the descriptor, class and relationship type rows added above do
    // not count as pending changes.
    m_dataSet->AcceptChanges();
}

void KivDatabase::AdoptDataSet(std::unique_ptr<Data::DataSet> dataSet, std::string name) {
    if (!dataSet) throw Common::ArgumentNullException("dataSet");
    Close();
    m_name = name.empty() ? std::string("tempname") : std::move(name);
    m_dataSet = std::move(dataSet);
    m_version = -1;
    try {
        KivTablesAccess::Initialize(m_tablecoll, true, false);
        KivRelationshipTypesAccess::Initialize(m_rtypecoll, true, false);
        FillRowRelationMap();
    } catch (...) {
        Close();
        throw;
    }
}

int KivDatabase::CompareIdentifiers(std::string_view a, std::string_view b) noexcept {
    return Common::CompareIgnoreCase(a, b);
}

// ---- State --------------------------------------------------------------------------------------------

DataTable* KivDatabase::GetDataTable(std::string_view name) const {
    if (!m_dataSet) throw KivExceptionAccess::Create(KivCompletionStatus::NotInitialized);
    return m_dataSet->Tables().Find(name);
}

DataTable* KivDatabase::GetColumnAttributesTable() {
    // Only a successful lookup is remembered; while the table is absent, each call searches again.
    // The pointer does not own the table, so it must not outlive the data set.
    if (m_attributeTable == nullptr) m_attributeTable = GetDataTable(IS::COLUMNATTRIBUTES);
    return m_attributeTable;
}

DataTable* KivDatabase::GetRowRelationsTable() {
    if (m_rowRelationsTable == nullptr) m_rowRelationsTable = GetDataTable(IS::ROWRELATIONS);
    return m_rowRelationsTable;
}

KivTable* KivDatabase::PrincipalBaseTable() {
    if (m_basetable == nullptr) m_basetable = m_tablecoll.Find(KivBase);
    return m_basetable;
}

// ---- Descriptor ----------------------------------------------------------------------------------------

DataRow* KivDatabase::DescriptorRow() const {
    // A missing data set gives null here rather than an exception, which is why the getters below
    // still answer with defaults after Close.
    DataTable* descriptor = m_dataSet ? m_dataSet->Tables().Find(IS::DATABASE) : nullptr;
    if (descriptor == nullptr) return nullptr;
    for (const auto& row : descriptor->Rows())
        if (row->RowState() != Data::DataRowState::Deleted) return row.get();
    return nullptr;
}

std::int32_t KivDatabase::Version() {
    // Version 0 is a valid cached result, so the test is for a negative number and not for zero.
    if (m_version < 0) {
        const DataRow* row = DescriptorRow();
        const Value version = row != nullptr ? (*row)[IS::DATABASE_TABLE::VERSION] : Value();
        m_version = version.IsNull() ? DB_VERSION_0 : version.GetInt32();
    }
    return m_version;
}

Data::Guid KivDatabase::DbId() const {
    const DataRow* row = DescriptorRow();
    const Value id = row != nullptr ? (*row)[IS::DATABASE_TABLE::DBID] : Value();
    return id.IsNull() ? Data::Guid() : id.GetGuid();
}

std::string KivDatabase::DbType() const {
    const DataRow* row = DescriptorRow();
    const Value type = row != nullptr ? (*row)[IS::DATABASE_TABLE::DBTYPE] : Value();
    // Testing for text rather than for null means a value of another kind yields an empty string,
    // where GetString would throw.
    return type.IsString() ? std::string(type.GetString()) : std::string();
}

std::int32_t KivDatabase::SchemaRevision() const {
    const DataRow* row = DescriptorRow();
    const Value revision = row != nullptr ? (*row)[IS::DATABASE_TABLE::METADATAREVISION] : Value();
    return revision.IsNull() ? 0 : revision.GetInt32();
}

void KivDatabase::SetSchemaRevision(std::int32_t revision) {
    DataRow* row = DescriptorRow();
    if (row == nullptr) return;
    row->SetItem(IS::DATABASE_TABLE::METADATAREVISION, Value(revision));
    // Accepts the whole descriptor row, so any other pending change in that row is accepted along
    // with the revision.
    row->AcceptChanges();
}

void KivDatabase::CheckStoredVersion() {
    const std::int32_t version = Version();
    if (version == DB_VERSION_CURRENT) return;
    KivExceptionParameters parameters;
    parameters.Add(KivException::PARAM_VERSION, std::to_string(version));
    throw KivExceptionAccess::Create(KivCompletionStatus::OlderDatabaseVersion, nullptr, parameters);
}

// ---- Settings -------------------------------------------------------------------------------------------

bool KivDatabase::EnforceConstraints() const noexcept { return m_dataSet && m_dataSet->EnforceConstraints(); }

void KivDatabase::SetEnforceConstraints(bool enforce) {
    // The setting lives in the data set, so a call made before there is one has no effect, and
    // replacing the data set replaces the setting.
    if (m_dataSet) m_dataSet->SetEnforceConstraints(enforce);
}

bool KivDatabase::EnableCascading() const noexcept { return m_dataSet && m_dataSet->EnableCascading(); }

void KivDatabase::SetEnableCascading(bool enable) noexcept {
    if (m_dataSet) m_dataSet->SetEnableCascading(enable);
}

void KivDatabase::BeginInit() noexcept {
    if (m_dataSet) m_dataSet->BeginInit();
}

void KivDatabase::EndInit() {
    if (m_dataSet) m_dataSet->EndInit();
}

std::string KivDatabase::GetDisplayName(std::string_view resourceId, std::string_view defaultText) const {
    if (!m_rm) return std::string(defaultText);
    try {
        std::optional<std::string> text = m_rm(resourceId);
        return text ? *text : std::string(defaultText);
    } catch (...) {
        Common::TraceSwallowedException();
        return std::string(defaultText);
    }
}

// ---- Events and operations -----------------------------------------------------------------------------------

bool KivDatabase::CheckRowConstraints(KivRow& row, KivRowAction action) {
    if (!m_OnRowConstraintsCheck.HasSubscribers()) return false;
    // shared_from_this needs a row already owned by a shared pointer; a row on the stack would
    // throw here.
    KivRowConstraintsCheckEventArgs args(row.shared_from_this(), action);
    m_OnRowConstraintsCheck.Raise(*this, args);
    return args.Cancel();
}

// ---- Counters ---------------------------------------------------------------------------------------------------

std::int32_t KivDatabase::DeriveCounterStart(std::string_view tableName, std::string_view columnName) {
    // The relationship counter spans all relationship types, so the column name plays no part in
    // it.
    if (CompareIdentifiers(tableName, RELATIONSHIPCOUNTER) == 0) return HighestRelationshipId();
    KivTable* table = m_tablecoll.Find(tableName);
    // -1 says that no start can be derived, which CounterValue turns into an exception. An
    // existing class without rows gives 0 instead, so its first number is 1.
    if (table == nullptr || !table->ContainsColumn(columnName)) return -1;
    std::int64_t highest = 0;
    for (const auto& row : table->Select()) {
        const Value value = row->Item(columnName);
        // Null, missing and non-integer values are skipped, and negative ones never beat the
        // initial 0. Rows holding 3, null and 7 give 7.
        if (value.IsInteger() && value.GetInteger() > highest) highest = value.GetInteger();
    }
    return static_cast<std::int32_t>(highest);
}

std::int32_t KivDatabase::CounterValue(std::string_view tableName, std::string_view columnName) {
    const std::string key = std::string(tableName) + std::string(columnName);
    auto found = m_offlineCounters.find(key);
    if (found == m_offlineCounters.end()) {
        const std::int32_t start = DeriveCounterStart(tableName, columnName);
        if (start < 0) throw KivExceptionAccess::Create(KivCompletionStatus::ReadOnlyDatabase, tableName, columnName);
        found = m_offlineCounters.emplace(key, start).first;
    }
    const std::int32_t next = ++found->second;
    if (next <= 0) throw KivExceptionAccess::Create(KivCompletionStatus::ReadOnlyDatabase, tableName, columnName);
    return next;
}

std::int32_t KivDatabase::GetNextCounterValue(std::string_view tableName, std::string_view columnName) {
    return GetCounterValue(tableName, columnName, false);
}

std::int32_t KivDatabase::GetCurrentCounterValue(std::string_view tableName, std::string_view columnName) {
    return GetCounterValue(tableName, columnName, true);
}

// ---- Cross-database references ----------------------------------------------------------------------------------

void KivDatabase::RegisterExtensionSource(std::string name, std::shared_ptr<KivExtensionSource> source) {
    for (auto& entry : m_extensions)
        if (CompareIdentifiers(entry.Name, name) == 0) {
            // Replacing in place keeps the entry's position, which matters because
            // FindExtensionSourceForColumn returns the first match in registration order.
            entry.Source = std::move(source);
            return;
        }
    m_extensions.push_back({std::move(name), std::move(source)});
}

void KivDatabase::UnregisterExtensionSource(std::string_view name) noexcept {
    std::erase_if(m_extensions, [&](const ExtensionEntry& entry) { return CompareIdentifiers(entry.Name, name) == 0; });
}

KivExtensionSource* KivDatabase::FindExtensionSource(std::string_view name) const noexcept {
    for (const auto& entry : m_extensions)
        if (CompareIdentifiers(entry.Name, name) == 0) return entry.Source.get();
    return nullptr;
}

KivExtensionSource* KivDatabase::FindExtensionSourceForColumn(std::string_view columnName) const noexcept {
    for (const auto& entry : m_extensions) {
        try {
            if (entry.Source && entry.Source->HasColumn(columnName)) return entry.Source.get();
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }
    return nullptr;
}

// ---- Closing -----------------------------------------------------------------------------------------------------

void KivDatabase::Close() noexcept {
    if (HasChanges()) m_bClosedWithChanges = true;
    CloseStorage();
    m_rtypecoll.Dispose();
    m_tablecoll.Dispose();
    m_deletedRows.clear();
    m_deletedRelationships.clear();
    m_rowrelations->Clear();
    m_cachedrowids.Clear();
    m_offlineCounters.clear();
    m_extensions.clear();
    m_basetable = nullptr;
    m_attributeTable = nullptr;
    m_rowRelationsTable = nullptr;
    m_dataSet.reset();
}

}  // namespace Veltrane::Oristal::DataObjects
