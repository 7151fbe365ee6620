/*
 * Reads the relationships of one type through a cursor, without a filter and without any means of
 * changing them. The constructor opens the cursor and stores the positions of the id, GUID and
 * time stamp. Those three are read through At, which turns a missing column into null and so into
 * their default answers, whereas roles and properties are looked up by name through Column, which
 * treats a missing column as an error.
 */
#include "storage/KivPersistentCacheRelationshipReader.h"

#include <utility>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivRelationshipType.h>

#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivRelationshipTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::Value;
using IS = KivInformationSchema;

namespace {

[[noreturn]] void ReadOnly(const char* operation) {
    throw Common::NotImplementedException(std::string("KivPersistentCacheRelationshipReader::") + operation);
}

}  // namespace

// The type must not be null. m_type has to stay declared before m_cursor, since the cursor's
// arguments are taken from it after the parameter has been moved from. The null condition leaves
// the list of ids as the only restriction on the rows.
KivPersistentCacheRelationshipReader::KivPersistentCacheRelationshipReader(DbEngine::KivDbEngine& engine,
                                                                           std::shared_ptr<KivRelationshipType> type,
                                                                           const KivRowIdArray* relationIds)
    : m_type(std::move(type)),
      m_cursor(engine, KivRelationshipTypeAccess::PhysicalName(*m_type), false,
               std::string(IS::RELATIONSHIP_TABLE::KIVID), KivRelationshipTypeAccess::SelectListColumns(*m_type),
               nullptr, relationIds),
      m_idPos(m_cursor.Position(IS::RELATIONSHIP_TABLE::KIVID)),
      m_guidPos(m_cursor.Position(IS::RELATIONSHIP_TABLE::KIVGUID)),
      m_timestampPos(m_cursor.Position(IS::RELATIONSHIP_TABLE::TIMESTAMP)) {}

KivPersistentCacheRelationshipReader::~KivPersistentCacheRelationshipReader() = default;

bool KivPersistentCacheRelationshipReader::Read() { return m_cursor.Read(); }

void KivPersistentCacheRelationshipReader::Close() noexcept { m_cursor.Close(); }

const std::vector<Value>& KivPersistentCacheRelationshipReader::Values() const {
    if (!m_cursor.HasRecord()) throw Common::InvalidOperationException("The reader is not on a relationship.");
    return m_cursor.Values();
}

// The record is fetched first, so a position of -1 gives null only while there is a current
// record.
Value KivPersistentCacheRelationshipReader::At(std::int32_t position) const {
    const std::vector<Value>& values = Values();
    return position >= 0 ? values[static_cast<std::size_t>(position)] : Value::DbNull();
}

Value KivPersistentCacheRelationshipReader::Column(std::string_view name) const {
    const std::int32_t position = m_cursor.Position(name);
    // The name is checked before the record: an unknown name gives IndexOutOfRange even before the
    // first Read(), while a known one then fails in At with InvalidOperationException.
    if (position < 0) throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange, TableName(), name);
    return At(position);
}

std::int32_t KivPersistentCacheRelationshipReader::RelationshipId() const {
    const Value id = At(m_idPos);
    return id.IsInteger() ? static_cast<std::int32_t>(id.GetInteger()) : -1;
}

Data::Guid KivPersistentCacheRelationshipReader::RelationshipGuid() const {
    const Value guid = At(m_guidPos);
    return guid.Kind() == Data::ValueKind::Guid ? guid.GetGuid() : Data::Guid();
}

std::int64_t KivPersistentCacheRelationshipReader::Timestamp() const {
    const Value ticks = At(m_timestampPos);
    return ticks.IsInteger() ? ticks.GetInteger() : 0;
}

// Nothing checks that the name is a role. Any column of the select list is accepted, and one that
// holds no integer gives -1, just as a null role does.
std::int32_t KivPersistentCacheRelationshipReader::Item(std::string_view roleName) const {
    const Value rowId = Column(roleName);
    return rowId.IsInteger() ? static_cast<std::int32_t>(rowId.GetInteger()) : -1;
}

// Roles and the system columns can be read this way as well; unlike Item, it returns the value
// unconverted, so a null stays a null.
Value KivPersistentCacheRelationshipReader::GetPropertyValue(std::string_view name) const { return Column(name); }

// The modifying operations throw without looking at the cursor or their arguments, so they fail
// alike before, on and after a record.
void KivPersistentCacheRelationshipReader::BeginEdit() { ReadOnly("BeginEdit"); }
void KivPersistentCacheRelationshipReader::EndEdit() { ReadOnly("EndEdit"); }
void KivPersistentCacheRelationshipReader::CancelEdit() { ReadOnly("CancelEdit"); }
void KivPersistentCacheRelationshipReader::Delete() { ReadOnly("Delete"); }
void KivPersistentCacheRelationshipReader::SetPropertyValue(std::string_view, const Value&) { ReadOnly("SetPropertyValue"); }
void KivPersistentCacheRelationshipReader::SetRelationshipGuid(const Data::Guid&) { ReadOnly("SetRelationshipGuid"); }
void KivPersistentCacheRelationshipReader::SetTimestamp(std::int64_t) { ReadOnly("SetTimestamp"); }

}  // namespace Veltrane::Oristal::DataObjects
