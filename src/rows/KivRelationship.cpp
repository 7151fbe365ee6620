/*
 * Implements relationships between rows in two forms: one backed by a data row, and one holding
 * values read directly from storage. The first works through GetDataRow(), which loads the record
 * again when the object has let go of its data row. The second reads roles from its own values and
 * properties from the cached relationship of the same id when there is one; MakeCached() puts it
 * in the cache before a delete or a property write. Both offer their properties through a values
 * object that resolves names and positions against the relationship type before it calls the
 * relationship.
 */
#include <kiv/rows/KivRelationship.h>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/DataType.h>
#include <kiv/data/DateTime.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRelationships.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivRelationshipAccess.h"
#include "rows/KivRelationshipsAccess.h"
#include "schema/KivRelationshipPropertyAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivRoleTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataRowVersion;
using Data::Value;
using R = KivInformationSchema::RELATIONSHIP_TABLE;

namespace {

// Role columns may hold null; that and any other value that is not an integer reads as -1, meaning
// no row.
std::int32_t RowIdOf(const Value& value) {
    return value.IsInteger() ? static_cast<std::int32_t>(value.GetInteger()) : -1;
}

[[noreturn]] void ThrowDegreeViolation(const KivRelationshipType& type) {
    throw KivExceptionAccess::Create(
        KivCompletionStatus::RelationshipDegreeViolation, nullptr,
        KivExceptionParameters{{std::string(KivException::PARAM_RELATIONSHIPTYPE), type.Name()}});
}

}  // namespace

// ---- Property values ---------------------------------------------------------------------------------

const std::string& KivRelationshipPropertyValues::PropertyName(std::string_view name) const {
    // The type's own spelling of the name is returned rather than the text passed in, so the
    // relationship is asked for a name the type knows. Without a type there is nothing to resolve
    // against, and the call fails.
    KivRelationshipType* type = m_rel->RelationshipType();
    if (type == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::ObjectExposed);
    return type->Properties()[name].Name();
}

const std::string& KivRelationshipPropertyValues::PropertyName(std::int32_t position) const {
    KivRelationshipType* type = m_rel->RelationshipType();
    if (type == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::ObjectExposed);
    return type->Properties()[position].Name();
}

Value KivRelationshipPropertyValues::Item(std::string_view name) const { return m_rel->GetPropertyValue(PropertyName(name)); }
Value KivRelationshipPropertyValues::Item(std::int32_t position) const {
    return m_rel->GetPropertyValue(PropertyName(position));
}
Value KivRelationshipPropertyValues::Item(const KivRelationshipProperty& property) const { return Item(property.Name()); }

void KivRelationshipPropertyValues::SetItem(std::string_view name, const Value& value) {
    // The property and the database version are both settled before anything is written, so a
    // failure in either leaves the relationship unchanged. A type without a database skips the
    // version check.
    KivRelationshipType* type = m_rel->RelationshipType();
    if (type == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::ObjectExposed);
    const KivRelationshipProperty& property = type->Properties()[name];
    if (KivDatabase* db = type->Database()) KivDatabaseAccess::CheckVersion(*db);
    // A cached relationship writes the property's column directly; other kinds go by name.
    if (KivMemoryRelationship* memory = m_rel->AsMemoryRelationship())
        KivRelationshipAccess::SetPropertyColumn(*memory, KivRelationshipPropertyAccess::AsDataColumn(property), value);
    else
        m_rel->SetPropertyValue(property.Name(), value);
}
void KivRelationshipPropertyValues::SetItem(std::int32_t position, const Value& value) {
    SetItem(PropertyName(position), value);
}
void KivRelationshipPropertyValues::SetItem(const KivRelationshipProperty& property, const Value& value) {
    SetItem(property.Name(), value);
}

bool KivRelationshipPropertyValues::IsNull(std::string_view name) const {
    return m_rel->IsPropertyValueNull(PropertyName(name));
}
bool KivRelationshipPropertyValues::IsNull(std::int32_t position) const {
    return m_rel->IsPropertyValueNull(PropertyName(position));
}
bool KivRelationshipPropertyValues::IsNull(const KivRelationshipProperty& property) const { return IsNull(property.Name()); }

// ---- KivRelationship ------------------------------------------------------------------------------------

KivRelationship::~KivRelationship() = default;

// Gate for work that needs the type: it throws when the type is absent or disposed. The message
// takes the type's name only if there is a type to ask.
KivRelationshipType& KivRelationship::LiveType() const {
    if (!m_rtype || m_rtype->IsDisposed())
        throw KivExceptionAccess::Create(KivCompletionStatus::ObjectExposed,
                                         m_rtype ? m_rtype->Name() : std::string_view(), "");
    return *m_rtype;
}

// Valid positions run from 0 to one below the number of roles. With two roles, 0 and 1 pass, while
// -1 and 2 throw the degree violation.
KivRoleType& KivRelationship::RoleAt(std::int32_t position) const {
    KivRelationshipType& type = LiveType();
    if (position < 0 || position >= type.RoleTypes().Count()) ThrowDegreeViolation(type);
    return type.RoleTypes()[position];
}

// ---- KivMemoryRelationship ---------------------------------------------------------------------------------

KivMemoryRelationship::KivMemoryRelationship(std::shared_ptr<KivRelationshipType> type, std::shared_ptr<DataRow> dataRow,
                                             std::int32_t relationshipId)
    : KivRelationship(std::move(type), relationshipId), m_row(std::move(dataRow)), m_propvals(*this) {
    // The parameter was moved into the base class above and is empty by now, so the member is
    // tested instead.
    if (!m_rtype) throw Common::ArgumentNullException("type");
}

KivMemoryRelationship::~KivMemoryRelationship() = default;

// A deleted data row is read in its original version, which keeps the role ids and properties of a
// deleted relationship readable until the deletion is accepted.
DataRowVersion KivMemoryRelationship::ReadVersion(const DataRow& row) const noexcept {
    return row.RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Default;
}

// Returns a data row that belongs to a table, or throws RowHasBeenDeleted. A data row that is held
// but has left its table is not replaced; just an object holding none, as after RemoveFromCache(),
// is loaded again.
DataRow& KivMemoryRelationship::GetDataRow() {
    if (m_row) {
        // A data row that has left its table: its deletion was accepted, or a never saved
        // relationship was deleted or rejected.
        if (m_row->Table() == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, m_relid);
        return *m_row;
    }
    // Loading again needs a database, a positive id that is not marked as deleted, and a record
    // still found in storage. If one of these is lacking, the relationship counts as deleted.
    KivRelationshipType& type = LiveType();
    KivDatabase* db = type.Database();
    std::shared_ptr<KivDirectRelationship> direct =
        db != nullptr && m_relid > 0 && !KivDatabaseAccess::IsRelationshipDeleted(*db, m_relid)
            ? KivDatabaseAccess::ReadDirectRelationship(*db, type, m_relid)
            : nullptr;
    if (!direct) throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, m_relid);
    // Another object may have become the cached relationship of this id meanwhile. Sharing its
    // data row lets both objects see the same values and changes, where a second data row would
    // let them drift apart.
    if (KivMemoryRelationship* cached = KivRelationshipsAccess::FindCached(type.Relationships(), m_relid)) {
        m_row = cached->SharedDataRow();
    } else {
        // This object becomes the cached relationship of its id again.
        m_row = KivRelationshipTypeAccess::LoadRelationshipRecord(type, *direct);
        // The cache takes shared ownership, so this object must itself be held by a shared
        // pointer.
        KivRelationshipsAccess::AddItem(type.Relationships(),
                                        std::static_pointer_cast<KivMemoryRelationship>(shared_from_this()));
    }
    // A data row taken from the other object may have left its table as well, so the result is
    // checked before it is handed out.
    if (!m_row || m_row->Table() == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, m_relid);
    return *m_row;
}

// Unlike Item(), this neither loads the record again nor throws for a lost data row; it answers
// -1, the same as for an empty role.
std::int32_t KivMemoryRelationship::RoleRowId(const KivRoleType& role) {
    if (!m_row || m_row->Table() == nullptr) return -1;
    return RowIdOf(m_row->Item(KivRoleTypeAccess::AsDataColumn(role), ReadVersion(*m_row)));
}

// Gives one entry per role in the order of the type's roles, keeping -1 for those without a row so
// that positions still match. Three roles with the middle one empty give, for instance, 7, -1, 9.
std::vector<std::int32_t> KivMemoryRelationship::RoleRowIds() {
    std::vector<std::int32_t> ids;
    KivRelationshipType& type = LiveType();
    ids.reserve(static_cast<std::size_t>(type.RoleTypes().Count()));
    for (const auto& role : type.RoleTypes()) ids.push_back(RoleRowId(*role));
    return ids;
}

std::int32_t KivMemoryRelationship::Item(std::string_view roleName) {
    const KivRoleType& role = LiveType().RoleTypes()[roleName];
    return Item(role);
}

std::int32_t KivMemoryRelationship::Item(std::int32_t position) { return Item(RoleAt(position)); }

// Goes through GetDataRow(), so it may read from storage and throws when the relationship is gone.
// A -1 from here means that the role itself holds no row id.
std::int32_t KivMemoryRelationship::Item(const KivRoleType& role) {
    DataRow& row = GetDataRow();
    return RowIdOf(row.Item(KivRoleTypeAccess::AsDataColumn(role), ReadVersion(row)));
}

void KivMemoryRelationship::SetItem(std::string_view roleName, std::int32_t rowId) {
    const KivRoleType& role = LiveType().RoleTypes()[roleName];
    GetDataRow().SetItem(KivRoleTypeAccess::AsDataColumn(role), Value(static_cast<std::int64_t>(rowId)));
    // Another row plays the role now: the remembered rows no longer fit.
    ForgetMakingRows();
}

// The type does the removal. The shared pointer passed to it keeps this object alive until the
// call ends, even if the cache held the last other reference.
void KivMemoryRelationship::Delete() {
    KivRelationshipTypeAccess::RemoveRelationship(LiveType(), shared_from_this());
}

// A null or a value of another kind gives the default GUID, and Timestamp() likewise gives 0,
// where the direct form throws. A deleted relationship without a data row still throws, from
// GetDataRow().
Data::Guid KivMemoryRelationship::RelationshipGuid() {
    const Value guid = GetPropertyValue(R::KIVGUID);
    return guid.Kind() == Data::ValueKind::Guid ? guid.GetGuid() : Data::Guid();
}

// Setting the GUID or the time stamp is an ordinary property write, with its refusal of deleted
// relationships and its effect on the related rows.
void KivMemoryRelationship::SetRelationshipGuid(const Data::Guid& guid) { SetPropertyValue(R::KIVGUID, Value(guid)); }

std::int64_t KivMemoryRelationship::Timestamp() {
    const Value ticks = GetPropertyValue(R::TIMESTAMP);
    return ticks.IsInteger() ? ticks.GetInteger() : 0;
}

void KivMemoryRelationship::SetTimestamp(std::int64_t ticks) { SetPropertyValue(R::TIMESTAMP, Value(ticks)); }

void KivMemoryRelationship::BeginEdit() { GetDataRow().BeginEdit(); }
void KivMemoryRelationship::EndEdit() { GetDataRow().EndEdit(); }
void KivMemoryRelationship::CancelEdit() { GetDataRow().CancelEdit(); }

// Tells the state without loading anything, so an object that has let go of its data row is
// Detached even if its record is still in storage.
DataRowState KivMemoryRelationship::RelationshipState() { return m_row ? m_row->RowState() : DataRowState::Detached; }

Value KivMemoryRelationship::GetPropertyValue(std::string_view name) {
    DataRow& row = GetDataRow();
    return row.Item(name, ReadVersion(row));
}

// A deleted relationship can be read but not written. The related rows are marked after the value
// is in place, so a write that throws leaves them untouched.
void KivMemoryRelationship::SetPropertyValue(std::string_view name, const Value& value) {
    DataRow& row = GetDataRow();
    if (row.RowState() == DataRowState::Deleted)
        throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, m_relid);
    row.SetItem(name, value);
    KivRelationshipTypeAccess::SetRelatedRowsAsModified(LiveType(), *this);
}

// The same steps as SetPropertyValue() with the column already known; a change to the rules of one
// belongs in the other too.
void KivMemoryRelationship::SetPropertyColumn(const Data::DataColumn& column, const Value& value) {
    DataRow& row = GetDataRow();
    if (row.RowState() == DataRowState::Deleted)
        throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, m_relid);
    row.SetItem(column, value);
    KivRelationshipTypeAccess::SetRelatedRowsAsModified(LiveType(), *this);
}

bool KivMemoryRelationship::IsPropertyValueNull(std::string_view name) { return GetPropertyValue(name).IsNull(); }

// With no data row, or one outside a table, there is nothing to accept, and the record is not
// loaded for it.
void KivMemoryRelationship::AcceptChanges() {
    if (m_row && m_row->Table() != nullptr) m_row->AcceptChanges();
}

// Takes the data row out of its table without leaving a pending deletion behind, then lets it go.
// The next call that needs it makes GetDataRow() read the record from storage again.
void KivMemoryRelationship::RemoveFromCache() {
    if (!m_row) return;
    if (m_row->Table() != nullptr && m_row->RowState() != DataRowState::Detached) {
        // Deleting marks a saved row as Deleted, and accepting that removes it from the table. A
        // row that was never saved leaves the table on Delete() itself, which is why the table is
        // tested again before AcceptChanges().
        if (m_row->RowState() != DataRowState::Deleted) m_row->Delete();
        if (m_row->Table() != nullptr) m_row->AcceptChanges();
    }
    m_row.reset();
}

// ---- KivDirectRelationship ------------------------------------------------------------------------------------

KivDirectRelationship::KivDirectRelationship(std::shared_ptr<KivRelationshipType> type, std::vector<std::string> columnNames,
                                             std::vector<Value> values)
    : KivRelationship(std::move(type), -1), m_columns(std::move(columnNames)), m_values(std::move(values)), m_propvals(*this) {
    // Names and values are matched by position, so their counts must agree. The base class starts
    // with the id -1, which stays if the id column is absent or holds no integer.
    if (!m_rtype) throw Common::ArgumentNullException("type");
    if (m_values.size() != m_columns.size())
        throw Common::ArgumentException("A direct relationship needs one value per column.", "values");
    // If a name occurs twice, the first position wins, as emplace does not replace an entry.
    for (std::size_t i = 0; i < m_columns.size(); ++i) m_ordinals.emplace(m_columns[i], static_cast<std::int32_t>(i));
    const std::int32_t id = PositionOf(R::KIVID);
    if (id >= 0) m_relid = RowIdOf(m_values[static_cast<std::size_t>(id)]);
}

KivDirectRelationship::~KivDirectRelationship() = default;

std::int32_t KivDirectRelationship::PositionOf(std::string_view name) const noexcept {
    auto found = m_ordinals.find(name);
    return found != m_ordinals.end() ? found->second : -1;
}

// The reference points into this object's own values and must not outlive it. A name that is not
// among the columns throws IndexOutOfRange.
const Value& KivDirectRelationship::ValueAt(std::string_view name) const {
    const std::int32_t position = PositionOf(name);
    if (position < 0) throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange, m_rtype->Name(), name);
    return m_values[static_cast<std::size_t>(position)];
}

// Searches the cache on each call, so a cached relationship that was replaced is noticed. The
// plain pointer returned stays usable because m_rel holds a share in the same object. Null means
// that the type is disposed or the id is not cached; m_rel may then still hold an earlier object,
// so callers go by the return value.
KivMemoryRelationship* KivDirectRelationship::CachedRelationship() {
    if (m_rtype->IsDisposed()) return nullptr;
    KivMemoryRelationship* cached = KivRelationshipsAccess::FindCached(m_rtype->Relationships(), m_relid);
    if (cached != nullptr && m_rel.get() != cached)
        m_rel = std::static_pointer_cast<KivMemoryRelationship>(cached->shared_from_this());
    return cached;
}

// Finds or creates the cached relationship, for calls that change something. The type and the
// version are checked before the cache is touched, and the result is a live reference or an
// exception.
KivMemoryRelationship& KivDirectRelationship::MakeCached() {
    KivRelationshipType& type = LiveType();
    if (KivDatabase* db = type.Database()) KivDatabaseAccess::CheckVersion(*db);
    KivMemoryRelationship* cached = CachedRelationship();
    if (cached == nullptr) {
        m_rel = KivRelationshipTypeAccess::CacheDirectRelationship(type, *this, true);
        if (!m_rel) throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, m_relid);
        cached = m_rel.get();
    }
    // An edit begun while nothing was cached starts here, before the caller's change is made, so
    // that the change falls inside the edit and can be cancelled.
    if (m_delayedBeginEdit) {
        m_delayedBeginEdit = false;
        cached->BeginEdit();
    }
    return *cached;
}

// Roles come from the values read from storage, under a column with the role's name, even when a
// cached relationship exists. Properties differ: GetPropertyValue() asks the cached one first.
std::int32_t KivDirectRelationship::Item(std::string_view roleName) { return RowIdOf(ValueAt(roleName)); }
std::int32_t KivDirectRelationship::Item(std::int32_t position) { return Item(RoleAt(position).Name()); }
std::int32_t KivDirectRelationship::Item(const KivRoleType& role) { return Item(role.Name()); }

void KivDirectRelationship::SetItem(std::string_view, std::int32_t) { throw Common::NotImplementedException(); }

void KivDirectRelationship::Delete() { MakeCached().Delete(); }

// Reads the value held here, not the cached relationship's. A GUID is returned as it is and
// another kind is converted; a null or a failed conversion ends as NullSystemColumnValue with the
// cause kept inside.
Data::Guid KivDirectRelationship::RelationshipGuid() {
    try {
        const Value& guid = ValueAt(R::KIVGUID);
        if (guid.Kind() == Data::ValueKind::Guid) return guid.GetGuid();
        // Thrown so that the handler below has a cause to attach, and before the conversion gets
        // to see a null.
        if (guid.IsNull()) throw Common::InvalidCastException("The GUID of the relationship is null.");
        return Data::DataType::Of(Data::ValueKind::Guid).Convert(guid).GetGuid();
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::NullSystemColumnValue, std::current_exception(),
                                         m_rtype ? m_rtype->Name() : std::string(), R::KIVGUID);
    }
}

void KivDirectRelationship::SetRelationshipGuid(const Data::Guid& guid) { MakeCached().SetRelationshipGuid(guid); }

// Follows the pattern of RelationshipGuid(): an integer is returned unchanged, another kind is
// converted to a 64-bit integer, and a null is an error, not 0.
std::int64_t KivDirectRelationship::Timestamp() {
    try {
        const Value& ticks = ValueAt(R::TIMESTAMP);
        if (ticks.IsInteger()) return ticks.GetInteger();
        if (ticks.IsNull()) throw Common::InvalidCastException("The time stamp of the relationship is null.");
        return Data::DataType::Of(Data::ValueKind::Int64).Convert(ticks).GetInteger();
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::NullSystemColumnValue, std::current_exception(),
                                         m_rtype ? m_rtype->Name() : std::string(), R::TIMESTAMP);
    }
}

void KivDirectRelationship::SetTimestamp(std::int64_t ticks) { MakeCached().SetTimestamp(ticks); }

// Beginning an edit does not cache the relationship. Without a cached one the wish is noted, and
// MakeCached() carries it out at the first change.
void KivDirectRelationship::BeginEdit() {
    if (KivMemoryRelationship* cached = CachedRelationship())
        cached->BeginEdit();
    else
        m_delayedBeginEdit = true;
}

// The flag is read and cleared before the cache is searched, so it is gone even if a later step
// throws. A begin still pending means that the cached relationship never entered this edit:
// BeginEdit then EndEdit, with no change between, does nothing.
void KivDirectRelationship::EndEdit() {
    const bool pending = m_delayedBeginEdit;
    m_delayedBeginEdit = false;
    if (pending) return;
    if (KivMemoryRelationship* cached = CachedRelationship()) cached->EndEdit();
}

// As in EndEdit(), a pending begin is just forgotten, as no change was made that would have to be
// undone.
void KivDirectRelationship::CancelEdit() {
    const bool pending = m_delayedBeginEdit;
    m_delayedBeginEdit = false;
    if (pending) return;
    if (KivMemoryRelationship* cached = CachedRelationship()) cached->CancelEdit();
}

// Changes are made on the cached relationship, so without one the values are still those read from
// storage.
DataRowState KivDirectRelationship::RelationshipState() {
    if (KivMemoryRelationship* cached = CachedRelationship()) return cached->RelationshipState();
    return DataRowState::Unchanged;
}

// The cached relationship may carry changes that are not saved yet, so it goes before the values
// read earlier.
Value KivDirectRelationship::GetPropertyValue(std::string_view name) {
    if (KivMemoryRelationship* cached = CachedRelationship())
        return KivRelationshipAccess::GetPropertyValue(*cached, name);
    return ValueAt(name);
}

// The write goes to the cached relationship, and m_values keeps what was read. Later property
// reads still see the new value because they ask the cache first.
void KivDirectRelationship::SetPropertyValue(std::string_view name, const Value& value) {
    KivRelationshipAccess::SetPropertyValue(MakeCached(), name, value);
}

bool KivDirectRelationship::IsPropertyValueNull(std::string_view name) { return GetPropertyValue(name).IsNull(); }

}  // namespace Veltrane::Oristal::DataObjects
