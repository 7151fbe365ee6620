#include <kiv/rows/KivRelationships.h>

#include <unordered_set>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/schema/KivRelationshipType.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "rows/KivRelationshipAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivRoleTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;
using Data::Value;
using R = KivInformationSchema::RELATIONSHIP_TABLE;

// The type and its roles must still exist here, because ReleaseAll walks the role types.
KivRelationships::~KivRelationships() { ReleaseAll(); }

void KivRelationships::Add(const std::shared_ptr<KivRelationship>& relationship) {
    KivRelationshipTypeAccess::AddRelationship(*m_rtype, relationship);
}

bool KivRelationships::Remove(const std::shared_ptr<KivRelationship>& relationship) {
    return KivRelationshipTypeAccess::RemoveRelationship(*m_rtype, relationship);
}

// Compares the object as well as the id, so another relationship object carrying the same id gives
// false.
bool KivRelationships::Contains(const KivRelationship& relationship) const noexcept {
    auto found = m_relsmap.find(relationship.RelationshipId());
    return found != m_relsmap.end() && found->second.get() == &relationship;
}

std::shared_ptr<KivRelationship> KivRelationships::Find(std::int32_t relationshipId) {
    if (relationshipId <= 0) return nullptr;
    if (auto cached = ShareCached(relationshipId)) return cached;
    KivDatabase* db = m_rtype->Database();
    if (db == nullptr || KivDatabaseAccess::IsRelationshipDeleted(*db, relationshipId)) return nullptr;
    if (db->UsingPersistentLocalCache())
        return KivDatabaseAccess::ReadDirectRelationship(*db, *m_rtype, relationshipId);
    KivRelationshipType::RelationshipList found = m_rtype->Select(std::vector<std::int32_t>{relationshipId});
    return found.empty() ? nullptr : found.front();
}

void KivRelationships::CopyTo(std::span<std::shared_ptr<KivRelationship>> array, std::int32_t start) const {
    if (array.data() == nullptr) throw Common::ArgumentNullException("array");
    if (start < 0) throw Common::ArgumentOutOfRangeException("start");
    // An empty collection returns before the target's size is checked, but a null array or a
    // negative start has already failed. With three relationships and start 2, positions 2, 3 and
    // 4 are written.
    if (m_relsmap.empty()) return;
    Common::CheckCopyTarget(array.data(), array.size(), start, Count());
    auto place = static_cast<std::size_t>(start);
    for (const auto& [id, relationship] : m_relsmap) array[place++] = relationship;
}

std::shared_ptr<KivMemoryRelationship> KivRelationships::ShareCached(std::int32_t relationshipId) const noexcept {
    auto found = m_relsmap.find(relationshipId);
    return found != m_relsmap.end() ? found->second : nullptr;
}

void KivRelationships::AddItem(const std::shared_ptr<KivMemoryRelationship>& relationship) {
    const std::int32_t id = relationship->RelationshipId();
    auto [place, added] = m_relsmap.emplace(id, relationship);
    if (!added) {
        if (place->second == relationship) return;
        for (const auto& role : m_rtype->RoleTypes()) KivRoleTypeAccess::RemoveRowIdRelEntry(*role, *place->second);
        place->second = relationship;
    }
    for (const auto& role : m_rtype->RoleTypes()) KivRoleTypeAccess::AddRowIdRelEntry(*role, *relationship);
}

void KivRelationships::RemoveItem(KivMemoryRelationship& relationship) noexcept {
    auto found = m_relsmap.find(relationship.RelationshipId());
    if (found == m_relsmap.end() || found->second.get() != &relationship) return;
    // The map's reference keeps the object alive until the indexes are cleared.
    std::shared_ptr<KivMemoryRelationship> keep = std::move(found->second);
    m_relsmap.erase(found);
    for (const auto& role : m_rtype->RoleTypes()) KivRoleTypeAccess::RemoveRowIdRelEntry(*role, *keep);
}

void KivRelationships::Initialize() {
    Map previous;
    previous.swap(m_relsmap);
    for (const auto& role : m_rtype->RoleTypes()) KivRoleTypeAccess::ClearRowIdRelEntries(*role);
    std::shared_ptr<KivRelationshipType> type = m_rtype->shared_from_this();
    for (const auto& row : KivRelationshipTypeAccess::AsDataTable(*m_rtype).Rows()) {
        if (row->RowState() == DataRowState::Deleted) continue;
        const Value id = (*row)[R::KIVID];
        if (!id.IsInteger()) continue;
        const auto relationshipId = static_cast<std::int32_t>(id.GetInteger());
        std::shared_ptr<KivMemoryRelationship> relationship;
        if (auto kept = previous.find(relationshipId);
            kept != previous.end() && KivRelationshipAccess::SharedDataRow(*kept->second) == row) {
            relationship = std::move(kept->second);
            previous.erase(kept);
        } else {
            relationship = std::make_shared<KivMemoryRelationship>(type, row, relationshipId);
        }
        AddItem(relationship);
    }
    for (auto& [id, gone] : previous) KivRelationshipAccess::ReleaseDataRow(*gone);
}

void KivRelationships::Initialize(std::span<const std::int32_t> relationshipIds) {
    Data::DataTable& table = KivRelationshipTypeAccess::AsDataTable(*m_rtype);
    std::shared_ptr<KivRelationshipType> type;
    for (std::int32_t id : relationshipIds) {
        if (id <= 0 || IsLoaded(id)) continue;
        std::shared_ptr<Data::DataRow> row = table.Rows().Find(static_cast<std::int64_t>(id));
        if (!row) continue;
        if (!type) type = m_rtype->shared_from_this();
        AddItem(std::make_shared<KivMemoryRelationship>(type, row, id));
    }
}

void KivRelationships::ReleaseAll() noexcept {
    for (const auto& role : m_rtype->RoleTypes()) KivRoleTypeAccess::ClearRowIdRelEntries(*role);
    for (auto& [id, relationship] : m_relsmap) KivRelationshipAccess::ReleaseDataRow(*relationship);
    m_relsmap.clear();
}

}  // namespace Veltrane::Oristal::DataObjects
