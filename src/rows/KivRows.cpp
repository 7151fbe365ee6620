#include <kiv/rows/KivRows.h>

#include <utility>

#include <kiv/common/KivErrors.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivDirectTableRow.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "foundation/KivExceptionAccess.h"
#include "foundation/KivLookupFailure.h"
#include "rows/KivRowAccess.h"
#include "foundation/KivLookupFailure.h"
#include "schema/KivTableAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;

KivRows::~KivRows() = default;

void KivRows::Add(const std::shared_ptr<KivRow>& row) {
    if (!row) throw Common::ArgumentNullException("row");
    KivTableRow* tableRow = KivRowAccess::AsTableRow(*row);
    if (tableRow == nullptr || tableRow->Table() != m_tab)
        throw KivExceptionAccess::Create(KivCompletionStatus::WrongRowType, m_tab->Name(), "");
    KivDatabase* db = m_tab->Database();
    if (db == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableIsNotPartOfDatabase, m_tab->Name(), "");
    KivDatabaseAccess::CheckVersion(*db);
    if (tableRow->RowState() != DataRowState::Detached)
        throw Common::ArgumentException("The row belongs to its class's tables already.", "row");
    KivTableAccess::AcquireRowId(*m_tab, *tableRow);
    if (KivDatabaseAccess::CheckRowConstraints(*db, *tableRow, KivRowAction::Add))
        throw KivExceptionAccess::Create(KivCompletionStatus::ConstraintViolation, nullptr, tableRow->RowId());
    KivTableAccess::AddRow(*m_tab, *tableRow, false);
}

bool KivRows::Remove(const std::shared_ptr<KivRow>& row) {
    KivTableRow* tableRow = row ? KivRowAccess::AsTableRow(*row) : nullptr;
    if (tableRow == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::WrongRowType, m_tab->Name(), "");
    if (KivDatabase::CompareIdentifiers(tableRow->ClassName(), m_tab->Name()) != 0) return false;
    tableRow->Delete();
    return true;
}

void KivRows::Clear() {
    std::vector<std::shared_ptr<KivTableRow>> snapshot;
    snapshot.reserve(m_rowsmap.size());
    for (const auto& row : m_rowsmap) snapshot.push_back(row);
    for (const auto& row : snapshot) Remove(row);
}

bool KivRows::Contains(const KivRow& row) const noexcept {
    const auto* found = m_rowsmap.Find(row.RowId());
    return found != nullptr && found->get() == &row;
}

bool KivRows::Contains(std::int64_t key) const {
    return KivTableAccess::HasRow(*m_tab, key);
}

bool KivRows::Contains(std::span<const Data::Value> key) const {
    return KivTableAccess::HasRow(*m_tab, key);
}

void KivRows::CopyTo(std::span<std::shared_ptr<KivRow>> array, std::int32_t start) const {
    if (array.data() == nullptr) throw Common::ArgumentNullException("array");
    if (start < 0) throw Common::ArgumentOutOfRangeException("start");
    if (array.empty()) return;
    Common::CheckCopyTarget(array.data(), array.size(), start, Count());
    std::size_t position = static_cast<std::size_t>(start);
    for (const auto& row : m_rowsmap) array[position++] = row;
}

std::shared_ptr<KivTableRow> KivRows::FindCached(std::int32_t rowId) const noexcept {
    if (rowId <= 0) return nullptr;
    const auto* found = m_rowsmap.Find(rowId);
    return found != nullptr ? *found : nullptr;
}

KivTableRow* KivRows::FindCachedRow(std::int32_t rowId) const noexcept {
    if (rowId <= 0) return nullptr;
    const auto* found = m_rowsmap.Find(rowId);
    return found != nullptr ? found->get() : nullptr;
}

std::shared_ptr<KivRow> KivRows::Find(std::int32_t rowId) { return Find(rowId, nullptr); }

std::shared_ptr<KivRow> KivRows::Find(std::int32_t rowId, const std::vector<std::string>* /*selectList*/) {
    if (rowId <= 0) return nullptr;
    if (auto cached = FindCached(rowId)) return cached;
    KivDatabase* db = m_tab != nullptr ? m_tab->Database() : nullptr;
    if (db == nullptr || db->IsRowDeleted(rowId) || db->IsReverting()) return nullptr;
    KivTable* principal = m_tab;
    while (principal->BaseTable() != nullptr) principal = principal->BaseTable();
    std::shared_ptr<KivTableRow> loaded = LookUpInStorage(rowId, [&]() -> std::shared_ptr<KivTableRow> {
        if (principal->Rows().IsLoaded(rowId)) return KivTableAccess::SelectRow(*m_tab, rowId);
        std::shared_ptr<KivTableRow> baseRow = KivTableAccess::SelectRow(*principal, rowId);
        return principal == m_tab ? baseRow : (baseRow ? KivTableAccess::SelectRow(*m_tab, rowId) : nullptr);
    });
    if (auto* direct = dynamic_cast<KivDirectTableRow*>(loaded.get()); direct != nullptr && db->CacheAlways())
        loaded = KivTableAccess::CacheDirectRow(*m_tab, *direct, false);
    if (auto cached = FindCached(rowId)) return cached;
    return loaded;
}

std::shared_ptr<Data::DataRow> KivRows::FindDataRow(std::int32_t rowId) const {
    return m_tab->GetInternals().Rows().Find(static_cast<std::int64_t>(rowId));
}

std::shared_ptr<KivTableRow> KivRows::MakeLevel(const std::shared_ptr<Data::DataRow>& dataRow) {
    return KivTableAccess::MakeTableRow(*m_tab, dataRow);
}

void KivRows::Initialize() {
    for (const auto& dataRow : m_tab->GetInternals().Rows()) {
        if (dataRow->RowState() == DataRowState::Deleted) continue;
        auto level = MakeLevel(dataRow);
        // The id is known only once the level object exists. AddItem replaces a different object
        // cached under the same id, which counts as a departure.
        if (level->RowId() > 0) AddItem(level);
    }
}

void KivRows::Initialize(const KivRowIdArray& rowIds) {
    m_rowsmap.Reserve(m_rowsmap.size() + static_cast<std::size_t>(rowIds.Count()));
    for (std::int32_t rowId : rowIds) {
        if (IsLoaded(rowId)) continue;
        if (auto dataRow = FindDataRow(rowId)) AddItem(KivTableAccess::MakeTableRow(*m_tab, std::move(dataRow), rowId));
    }
}

void KivRows::InitializeFromTable() {
    const Data::DataTable& table = m_tab->GetInternals();
    const Data::DataColumn* id = m_tab->IdColumn();
    if (id == nullptr) return;
    m_rowsmap.Reserve(m_rowsmap.size() + table.Rows().Count());
    for (const auto& dataRow : table.Rows()) {
        if (dataRow->RowState() == DataRowState::Deleted) continue;
        const Data::Value key = dataRow->Item(*id, Data::DataRowVersion::Default);
        if (!key.IsInteger()) continue;
        const auto rowId = static_cast<std::int32_t>(key.GetInteger());
        if (rowId <= 0 || IsLoaded(rowId)) continue;
        AddItem(KivTableAccess::MakeTableRow(*m_tab, dataRow, rowId));
    }
}

void KivRows::InitializeFromLoad(std::span<KivLoadedRow> rows, std::span<const KivLoadedRow> parents) {
    KivDatabase* db = m_tab->Database();
    m_rowsmap.Reserve(m_rowsmap.size() + rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        KivLoadedRow& loaded = rows[i];
        const Data::DataRow* dataRow = loaded.DataRow.get();
        if (loaded.RowId <= 0 || dataRow == nullptr || dataRow->Table() == nullptr ||
            dataRow->RowState() == DataRowState::Deleted)
            continue;
        // An id already loaded keeps its object.
        if (m_rowsmap.Contains(loaded.RowId)) continue;
        const KivLoadedRow* parent =
            i < parents.size() && parents[i].RowId == loaded.RowId && parents[i].Level ? &parents[i] : nullptr;
        // The entry's data row is not needed past here: the level object takes it over.
        std::shared_ptr<Data::DataRow> taken = std::move(loaded.DataRow);
        std::shared_ptr<KivTableRow> level =
            parent != nullptr ? KivTableAccess::MakeTableRow(*m_tab, std::move(taken), loaded.RowId, parent->Level)
                              : KivTableAccess::MakeTableRow(*m_tab, std::move(taken), loaded.RowId);
        *m_rowsmap.TryEmplace(loaded.RowId).first = level;
        loaded.Level = std::move(level);
        if (auto* baseRow = KivRowAccess::AsPrincipalLevel(*loaded.Level); baseRow != nullptr && db != nullptr)
            KivDatabaseAccess::AddRowCache(*db, *baseRow);
    }
}

void KivRows::Initialize(const KivRowIdArray& rowIds, std::span<const std::shared_ptr<KivTableRow>> rows) {
    std::size_t index = 0;
    for (std::int32_t rowId : rowIds) {
        if (index >= rows.size()) break;
        const std::shared_ptr<KivTableRow>& row = rows[index++];
        auto dataRow = row ? FindDataRow(rowId) : nullptr;
        if (!dataRow) continue;
        KivRowAccess::InitializeDataRow(*row, dataRow);
        if (!IsLoaded(rowId)) AddItem(row);
    }
}

void KivRows::RecoverRows(const KivRowIdArray& rowIds) {
    for (std::int32_t rowId : rowIds)
        if (auto dataRow = FindDataRow(rowId)) dataRow->RejectChanges();
}

void KivRows::AddItem(const std::shared_ptr<KivTableRow>& row) {
    const std::int32_t rowId = row->RowId();
    auto [slot, inserted] = m_rowsmap.TryEmplace(rowId);
    KivDatabase* db = m_tab->Database();
    if (inserted) {
        *slot = row;
    } else if (*slot != row) {
        if (auto* previous = KivRowAccess::AsPrincipalLevel(**slot); previous != nullptr && db != nullptr)
            KivDatabaseAccess::RemoveRowCache(*db, *previous);
        // The replaced object is released once the map holds the new one.
        std::shared_ptr<KivTableRow> replaced = std::exchange(*slot, row);
        ++m_departures;
    }
    if (auto* baseRow = KivRowAccess::AsPrincipalLevel(*row); baseRow != nullptr && db != nullptr)
        KivDatabaseAccess::AddRowCache(*db, *baseRow);
}

void KivRows::RemoveItem(std::int32_t rowId) noexcept {
    const auto* found = m_rowsmap.Find(rowId);
    if (found == nullptr) return;
    if (auto* baseRow = KivRowAccess::AsPrincipalLevel(**found))
        if (KivDatabase* db = m_tab->Database()) KivDatabaseAccess::RemoveRowCache(*db, *baseRow);
    m_rowsmap.Erase(rowId);
    ++m_departures;
}

void KivRows::ReleaseAll() noexcept {
    KivDatabase* db = m_tab->Database();
    for (const auto& row : m_rowsmap) {
        if (auto* baseRow = KivRowAccess::AsPrincipalLevel(*row)) {
            if (db != nullptr) KivDatabaseAccess::RemoveRowCache(*db, *baseRow);
            KivRowAccess::SetCacheNode(*baseRow, std::nullopt);
        }
        KivRowAccess::ReleaseDataRow(*row);
    }
    if (!m_rowsmap.empty()) ++m_departures;
    m_rowsmap.Clear();
}

}  // namespace Veltrane::Oristal::DataObjects
