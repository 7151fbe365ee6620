/*
 * Describes one role of a relationship type as a data column, and keeps the ordered list of such
 * roles. A role stores its related table and cardinality as extended properties of its column, and
 * an index from row id to relationship ids answers lookups in memory. Lookups that need more go
 * through the relationship type to its database, and merge what is read there with the cached
 * relationships. The list builds its roles from the type's columns, binds them with Adopt and
 * releases them with Unbind, which also empties their index.
 */
#include <kiv/data/Utf8.h>
#include <kiv/schema/KivRoleType.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/schema/KivRelationshipType.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivRelationshipAccess.h"
#include "rows/KivRelationshipsAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivRoleTypeAccess.h"
#include "schema/KivRowIdRelIndex.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataColumn;
using Data::Value;
using Data::ValueKind;
using IS = KivInformationSchema;

// Makes a role that belongs to no relationship type yet: m_row stays empty, and the new column
// alone carries the name, related table and cardinality until Adopt binds the role.
KivRoleType::KivRoleType(std::string name, std::string relatedTable, RoleCardinality cardinality)
    : m_rowid2rel(std::make_unique<KivRowIdRelIndex>()) {
    if (name.empty()) throw Common::ArgumentNullException("name");
    // The limit counts code points, not bytes, so an accented letter stored as two UTF-8 bytes
    // uses up one place.
    if (Data::Utf8::CountCodePoints(name) > static_cast<std::size_t>(KivDatabase::MaxColumnNameLength))
        throw KivExceptionAccess::Create(KivCompletionStatus::NameIsTooLong, "", name);
    if (cardinality != RoleCardinality::One && cardinality != RoleCardinality::Many)
        throw Common::ArgumentOutOfRangeException("cardinality", "A role's cardinality is One or Many.");
    m_column = std::make_shared<DataColumn>(std::move(name), ValueKind::Int64);
    KivHelpers::SetXProperty(*m_column, XPROP_TABLEINROLE, Value(std::move(relatedTable)));
    KivHelpers::SetXProperty(*m_column, XPROP_CARDINALITY, Value(static_cast<std::int32_t>(cardinality)));
}

KivRoleType::KivRoleType(std::shared_ptr<DataColumn> column, std::shared_ptr<Data::DataRow> definitionRow)
    : m_row(std::move(definitionRow)), m_column(std::move(column)), m_rowid2rel(std::make_unique<KivRowIdRelIndex>()) {
    using R = IS::ROLETYPES_TABLE;
    if (!m_column) throw Common::ArgumentNullException("column");
    // Properties already on the column win; the definition row only fills those that are missing.
    // A related table that is not a string is stored as an empty one, and without a row the column
    // stays as it came.
    auto& properties = m_column->ExtendedProperties();
    if (m_row) {
        if (!properties.Contains(XPROP_TABLEINROLE)) {
            const Value table = (*m_row)[R::TABLEINROLE];
            properties.Set(XPROP_TABLEINROLE, table.IsString() ? table : Value(std::string()));
        }
        if (!properties.Contains(XPROP_CARDINALITY))
            properties.Set(XPROP_CARDINALITY,
                           Value(static_cast<std::int32_t>(IS::ReadCardinality((*m_row)[R::CARDINALITY]))));
    }
}

KivRoleType::~KivRoleType() = default;

// The span owns nothing, so finish reading it before entries of the index are added, removed or
// cleared.
std::span<const std::int32_t> KivRoleType::GetRelationshipIds(std::int32_t rowId) const noexcept {
    return m_rowid2rel->Find(rowId);
}

void KivRoleType::ClearRowIdRelEntries() noexcept { m_rowid2rel->Clear(); }

std::size_t KivRoleType::IndexedRowCount() const noexcept { return m_rowid2rel->Size(); }

std::string KivRoleType::RelatedTable() const { return std::string(RelatedTableName()); }

// The view borrows from the column's property and must not outlive it; RelatedTable returns a copy
// for callers that keep the name. A missing or non-string property gives an empty view.
std::string_view KivRoleType::RelatedTableName() const noexcept {
    const Value* table = m_column->ExtendedProperties().Find(XPROP_TABLEINROLE);
    return table != nullptr && table->IsString() ? table->GetString() : std::string_view();
}

RoleCardinality KivRoleType::Cardinality() const {
    // The property may hold text or an integer, so both forms are read. A missing property, or an
    // integer other than the value of One, counts as Many, the reading that promises no
    // uniqueness.
    const Value* cardinality = m_column->ExtendedProperties().Find(XPROP_CARDINALITY);
    if (cardinality == nullptr) return RoleCardinality::Many;
    if (cardinality->IsString()) return IS::ReadCardinality(*cardinality);
    if (cardinality->IsInteger() && cardinality->GetInteger() == static_cast<std::int64_t>(RoleCardinality::One))
        return RoleCardinality::One;
    return RoleCardinality::Many;
}

// ---- Row index ---------------------------------------------------------------------------------------

bool KivRoleType::AddRowIdRelEntry(std::int32_t rowId, std::int32_t relationshipId) {
    return m_rowid2rel->Add(rowId, relationshipId);
}

bool KivRoleType::RemoveRowIdRelEntry(std::int32_t rowId, std::int32_t relationshipId) {
    return m_rowid2rel->Remove(rowId, relationshipId);
}

namespace {

// A memory relationship gives its role's row id directly through the access class; other kinds are
// asked through Item.
std::int32_t RowIdInRole(KivRelationship& relationship, const KivRoleType& role) {
    if (KivMemoryRelationship* cached = KivRelationshipAccess::AsMemoryRelationship(relationship))
        return KivRelationshipAccess::RoleRowId(*cached, role);
    return relationship.Item(role);
}

}  // namespace

// Indexes the relationship under the row that fills this role. A row id of zero or below is never
// indexed, and the result is then false; RemoveRowIdRelEntry applies the same test, so the two
// stay symmetrical.
bool KivRoleType::AddRowIdRelEntry(KivRelationship& relationship) {
    const std::int32_t rowId = RowIdInRole(relationship, *this);
    return rowId > 0 && AddRowIdRelEntry(rowId, relationship.RelationshipId());
}

bool KivRoleType::RemoveRowIdRelEntry(KivRelationship& relationship) {
    const std::int32_t rowId = RowIdInRole(relationship, *this);
    return rowId > 0 && RemoveRowIdRelEntry(rowId, relationship.RelationshipId());
}

// Asks the in-memory index first, because a hit there saves the read. Only a database with a
// persistent local cache is read after a miss, and a relationship it reports as deleted does not
// count.
bool KivRoleType::HasRelationships(std::int32_t rowId) {
    if (m_rowid2rel->Contains(rowId)) return true;
    KivDatabase* db = m_rtype != nullptr ? m_rtype->Database() : nullptr;
    if (db == nullptr || !db->UsingPersistentLocalCache()) return false;
    for (const auto& relationship : KivDatabaseAccess::ReadRelationshipsInRole(*db, *this, KivRowIdArray{rowId}))
        if (!KivDatabaseAccess::IsRelationshipDeleted(*db, relationship->RelationshipId())) return true;
    return false;
}

std::vector<std::shared_ptr<KivRelationship>> KivRoleType::SelectRelationships(std::int32_t rowId) {
    return SelectRelationships(KivRowIdArray{rowId});
}

// Merges two sources: relationships read through the database, then those known only to the index.
// If the read yields 10 (cached) and 11 (not cached, not deleted) and the index lists 10 and 12
// (both cached), the result is 10, 11, 12. A role without a database gives an empty result.
std::vector<std::shared_ptr<KivRelationship>> KivRoleType::SelectRelationships(const KivRowIdArray& rowIds) {
    std::vector<std::shared_ptr<KivRelationship>> found;
    KivDatabase* db = m_rtype != nullptr ? m_rtype->Database() : nullptr;
    if (db == nullptr) return found;
    KivRelationships& relationships = m_rtype->Relationships();
    // Holds the ids of cached objects already returned. Ids of uncached reads can stay out, since
    // the second pass adds nothing that is not in the cache.
    std::unordered_set<std::int32_t> returned;
    for (auto& read : KivDatabaseAccess::ReadRelationshipsInRole(*db, *this, rowIds)) {
        const std::int32_t id = read->RelationshipId();
        // The cached object is preferred over the freshly read one, so callers share a single
        // instance for that id.
        if (auto cached = KivRelationshipsAccess::ShareCached(relationships, id)) {
            returned.insert(id);
            found.push_back(std::move(cached));
        } else if (!KivDatabaseAccess::IsRelationshipDeleted(*db, id)) {
            found.push_back(std::move(read));
        }
    }
    for (std::int32_t rowId : rowIds) {
        for (std::int32_t id : GetRelationshipIds(rowId))
            if (returned.insert(id).second)
                if (auto cached = KivRelationshipsAccess::ShareCached(relationships, id))
                    found.push_back(std::move(cached));
    }
    return found;
}

// ---- Selectivity -----------------------------------------------------------------------------------------

std::int32_t KivRoleType::CardinalityMeasure() const noexcept {
    // A role of cardinality One ranks at the top of the range without any samples; a Many role is
    // rated by its observed average.
    if (Cardinality() == RoleCardinality::One) return std::numeric_limits<std::int32_t>::max();
    return ManyMeasure();
}

std::int32_t KivRoleType::ManyMeasure() const noexcept {
    // With no samples there is no average, and -1 marks that while avoiding a division by zero.
    // The quotient is capped in 64 bits before it is narrowed to 32.
    if (m_cnt == 0) return -1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(m_relsel / m_cnt, std::numeric_limits<std::int32_t>::max()));
}

void KivRoleType::AdjustMeasure(std::int32_t count) noexcept {
    // Counts of zero or below are not samples. Starting from zero, counts 3, 6 and 0 leave a sum
    // of 9 over 2 samples, which ManyMeasure turns into 4 by integer division.
    if (count <= 0) return;
    m_relsel += count;
    ++m_cnt;
}

// ---- Binding ------------------------------------------------------------------------------------------------

Data::DataRow* KivRoleType::DefinitionRow() const noexcept { return m_row && m_row->Table() != nullptr ? m_row.get() : nullptr; }

// A null column leaves the present one in place, whereas a null definition row does replace the
// old row. The row index is not touched.
void KivRoleType::Adopt(KivRelationshipType* type, std::shared_ptr<DataColumn> column,
                        std::shared_ptr<Data::DataRow> definitionRow) noexcept {
    m_rtype = type;
    if (column) m_column = std::move(column);
    m_row = std::move(definitionRow);
}

// Drops what ties the role to its type but keeps the column, so a host still holding the role can
// read its name, related table and cardinality.
void KivRoleType::Unbind() noexcept {
    m_rtype = nullptr;
    m_row.reset();
    m_rowid2rel->Clear();
    m_cacheSelect.reset();
}

// ---- The role list ---------------------------------------------------------------------------------------------

KivRoleTypes::~KivRoleTypes() { ReleaseAll(); }

// Roles can change only while their type is outside a database; the answer follows the type's
// current binding and is not stored.
bool KivRoleTypes::IsReadOnly() const noexcept { return m_rtype != nullptr && m_rtype->Database() != nullptr; }

void KivRoleTypes::Add(const std::shared_ptr<KivRoleType>& role) {
    if (IsReadOnly()) throw Common::NotSupportedException("The roles of a relationship type in a database cannot change.");
    if (!role) throw Common::ArgumentNullException("role");
    // The role goes in through the relationship type, which owns the table whose columns the roles
    // describe.
    KivRelationshipTypeAccess::AddRole(*m_rtype, role);
}

bool KivRoleTypes::Remove(const KivRoleType&) {
    if (IsReadOnly()) throw Common::NotSupportedException("The roles of a relationship type in a database cannot change.");
    return false;
}

void KivRoleTypes::Clear() {
    if (IsReadOnly()) throw Common::NotSupportedException("The roles of a relationship type in a database cannot change.");
}

bool KivRoleTypes::Contains(const KivRoleType& role) const noexcept {
    return std::any_of(m_roles.begin(), m_roles.end(), [&](const auto& item) { return item.get() == &role; });
}

KivRoleType& KivRoleTypes::operator[](std::string_view name) const {
    if (KivRoleType* role = Find(name)) return *role;
    KivExceptionParameters parameters;
    parameters.Add(KivException::PARAM_RELATIONSHIPTYPE, m_rtype != nullptr ? m_rtype->Name() : std::string());
    parameters.Add(KivException::PARAM_ROLENAME, std::string(name));
    throw KivExceptionAccess::Create(KivCompletionStatus::RoleDoesNotExist, nullptr, parameters);
}

KivRoleType& KivRoleTypes::operator[](std::int32_t position) const {
    if (position < 0 || position >= Count()) throw Common::ArgumentOutOfRangeException("index", "Index was out of range.");
    return *m_roles[static_cast<std::size_t>(position)];
}

KivRoleType* KivRoleTypes::Find(std::string_view name) const noexcept {
    const std::int32_t position = IndexOf(name);
    return position >= 0 ? m_roles[static_cast<std::size_t>(position)].get() : nullptr;
}

// Returns the first position whose name matches under the database's identifier comparison, or -1,
// which Find turns into null.
std::int32_t KivRoleTypes::IndexOf(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < m_roles.size(); ++i)
        if (KivDatabase::CompareIdentifiers(m_roles[i]->Name(), name) == 0) return static_cast<std::int32_t>(i);
    return -1;
}

// The target is checked before the first write. With start 2 and three roles, slots 2 to 4 are
// filled with pointers that the list still owns.
void KivRoleTypes::CopyTo(std::span<KivRoleType*> array, std::int32_t start) const {
    Common::CheckCopyTarget(array.data(), array.size(), start, Count());
    for (std::int32_t i = 0; i < Count(); ++i)
        array[static_cast<std::size_t>(start + i)] = m_roles[static_cast<std::size_t>(i)].get();
}

// Rebuilds the list in column order, leaving out system columns. Inside a database a column also
// needs a definition row to become a role; outside one, the column is enough.
void KivRoleTypes::Initialize() {
    KivDatabase* db = m_rtype->Database();
    Data::DataTable* definitions = nullptr;
    if (db != nullptr) {
        definitions = KivDatabaseAccess::GetDataTable(*db, IS::ROLETYPES);
        if (definitions == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, std::string(IS::ROLETYPES), "");
    }
    std::vector<std::shared_ptr<KivRoleType>> previous;
    // The swap comes after the check for the definitions table, so that failure leaves the old
    // roles listed. Reused roles are moved out of this vector, which leaves null in their slots.
    previous.swap(m_roles);
    for (const auto& column : KivRelationshipTypeAccess::AsDataTable(*m_rtype).Columns()) {
        if (KivRelationshipType::IsSystemColumnName(column->ColumnName())) continue;
        std::shared_ptr<Data::DataRow> definition;
        if (definitions != nullptr) {
            definition = definitions->Rows().Find(m_rtype->Name(), column->ColumnName());
            if (!definition) continue;
        }
        // A role read again keeps its object, so that hosts holding it see the new binding.
        std::shared_ptr<KivRoleType> role;
        for (auto& kept : previous)
            if (kept && KivDatabase::CompareIdentifiers(kept->Name(), column->ColumnName()) == 0) role = std::move(kept);
        if (!role) role = KivRoleTypeAccess::MakeLoaded(column, definition);
        KivRoleTypeAccess::Adopt(*role, m_rtype, column, definition);
        AddItem(role);
    }
    // Whatever is still non-null here matched no column this time, so it is unbound and no longer
    // points at the type.
    for (const auto& gone : previous)
        if (gone) KivRoleTypeAccess::Unbind(*gone);
}

// Roles can outlive the list through shared pointers, so each is unbound first; otherwise it would
// keep a raw pointer to a type that may be gone.
void KivRoleTypes::ReleaseAll() noexcept {
    for (const auto& role : m_roles) KivRoleTypeAccess::Unbind(*role);
    m_roles.clear();
}

}  // namespace Veltrane::Oristal::DataObjects
