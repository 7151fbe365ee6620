/*
 * Wraps a data column and an optional metadata row as one property of a relationship type, and
 * keeps a type's properties in a list. The list holds the same objects twice, in a vector for
 * order and position and in a map for lookup by name, and both must change together. Add and
 * Remove only forward to the relationship type, which changes the table and the metadata first and
 * then calls back AddItem or RemoveItem. Initialize rebuilds the list from the type's table and
 * keeps the objects whose column is still there.
 */
#include <kiv/data/Utf8.h>
#include <kiv/schema/KivRelationshipProperty.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivRelationshipType.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivRelationshipPropertyAccess.h"
#include "schema/KivRelationshipTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataColumn;
using Data::DataType;
using Data::ValueKind;
using IS = KivInformationSchema;

namespace {

// Works by exclusion: a kind added to ValueKind later is accepted here unless it is listed too.
bool IsSupportedPropertyType(const DataType& type) noexcept {
    const ValueKind kind = type.Kind();
    return kind != ValueKind::Bytes && kind != ValueKind::Missing && kind != ValueKind::DbNull;
}

}  // namespace

// Makes a free property: its column is in no table yet and there is no definition row. The name is
// moved into the column only after the checks, because their exceptions still report it.
KivRelationshipProperty::KivRelationshipProperty(std::string name, const DataType& type, std::int32_t length) {
    if (name.empty()) throw Common::ArgumentNullException("name");
    // The limit counts code points, not bytes: "é" takes two bytes in UTF-8 but counts as one.
    if (Data::Utf8::CountCodePoints(name) > static_cast<std::size_t>(KivDatabase::MaxColumnNameLength))
        throw KivExceptionAccess::Create(KivCompletionStatus::NameIsTooLong, "", name);
    if (!IsSupportedPropertyType(type))
        throw KivExceptionAccess::Create(KivCompletionStatus::UnsupportedDataType, "", name);
    m_column = std::make_shared<DataColumn>(std::move(name), type);
    // A length of zero or less leaves the column's own maximum as it is, and a length given for
    // another type is ignored without an error.
    if (type.Kind() == ValueKind::String && length > 0) m_column->SetMaxLength(length);
}

// Takes over a column that exists already, so name and type are not checked again. The owning type
// is not set here; Initialize calls Adopt right afterwards.
KivRelationshipProperty::KivRelationshipProperty(std::shared_ptr<DataColumn> column,
                                                 std::shared_ptr<Data::DataRow> definitionRow)
    : m_column(std::move(column)), m_row(std::move(definitionRow)) {
    if (!m_column) throw Common::ArgumentNullException("column");
}

KivRelationshipProperty::~KivRelationshipProperty() = default;

// The copy gets a column of its own, outside any table, and no definition row. It refers to the
// same type but is not in that type's list.
std::shared_ptr<KivRelationshipProperty> KivRelationshipProperty::Clone() const {
    auto copy = std::make_shared<KivRelationshipProperty>(Name(), PropertyType(), Length());
    copy->m_reltype = m_reltype;
    return copy;
}

// Cuts the ties to the type and the metadata but keeps the column, for a host that still holds the
// object.
void KivRelationshipProperty::Dispose() noexcept {
    m_reltype = nullptr;
    m_row.reset();
}

// A row that has left its table, as an unsaved row does when deleted, counts as no row.
Data::DataRow* KivRelationshipProperty::DefinitionRow() const noexcept {
    return m_row && m_row->Table() != nullptr ? m_row.get() : nullptr;
}

// The type is held by a plain pointer, so it must call Dispose on the property before it goes
// away.
void KivRelationshipProperty::Adopt(KivRelationshipType* type, std::shared_ptr<Data::DataRow> definitionRow) noexcept {
    m_reltype = type;
    m_row = std::move(definitionRow);
}

// ---- The property list -------------------------------------------------------------------------------

KivRelationshipProperties::~KivRelationshipProperties() { ReleaseAll(); }

void KivRelationshipProperties::Add(const std::shared_ptr<KivRelationshipProperty>& property) {
    if (!property) throw Common::ArgumentNullException("property");
    KivRelationshipTypeAccess::AddProperty(*m_reltype, property);
}

// The result is never false: an unknown name ends in the exception RemoveProperty throws, with
// ColumnDoesNotExist as its cause.
bool KivRelationshipProperties::Remove(std::string_view name) {
    KivRelationshipTypeAccess::RemoveProperty(*m_reltype, name);
    return true;
}

bool KivRelationshipProperties::Remove(const KivRelationshipProperty& property) { return Remove(property.Name()); }

void KivRelationshipProperties::Clear() {
    throw Common::NotSupportedException("Not supported by KivRelationshipProperties collection");
}

KivRelationshipProperty& KivRelationshipProperties::operator[](std::string_view name) const {
    if (KivRelationshipProperty* property = Find(name)) return *property;
    throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, m_reltype->Name(), name);
}

KivRelationshipProperty& KivRelationshipProperties::operator[](std::int32_t position) const {
    if (position < 0 || position >= Count()) throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange);
    return *m_props[static_cast<std::size_t>(position)];
}

KivRelationshipProperty* KivRelationshipProperties::Find(std::string_view name) const noexcept {
    // A type has few properties: comparing the names is cheaper than hashing one. The exact name
    // wins; names that differ from it only in case and match more than one property are left to
    // the map, which knows which of them it holds.
    if (m_props.size() <= 8) {
        for (const auto& property : m_props)
            if (property->Name() == name) return property.get();
        KivRelationshipProperty* match = nullptr;
        for (const auto& property : m_props) {
            if (!Common::EqualsIgnoreCase(property->Name(), name)) continue;
            if (match != nullptr) {
                match = nullptr;
                // Stopping matters: after "Size" and "SIZE" both matched "size", a third match
                // would otherwise be taken as the only one.
                break;
            }
            match = property.get();
        }
        if (match != nullptr) return match;
    }
    auto found = m_propmap.find(name);
    return found != m_propmap.end() ? found->second.get() : nullptr;
}

// Gives shared ownership, which RemoveProperty needs to keep the property alive once the list has
// dropped it.
std::shared_ptr<KivRelationshipProperty> KivRelationshipProperties::Share(std::string_view name) const noexcept {
    auto found = m_propmap.find(name);
    return found != m_propmap.end() ? found->second : nullptr;
}

void KivRelationshipProperties::CopyTo(std::span<KivRelationshipProperty*> array, std::int32_t start) const {
    Common::CheckCopyTarget(array.data(), array.size(), start, Count());
    for (std::int32_t i = 0; i < Count(); ++i)
        array[static_cast<std::size_t>(start + i)] = m_props[static_cast<std::size_t>(i)].get();
}

// Without a database, a column that is neither system nor role becomes a property. With one, the
// column also needs a definition row, and if the definitions table is absent the list ends up
// empty.
void KivRelationshipProperties::Initialize() {
    KivDatabase* db = m_reltype->Database();
    Data::DataTable* definitions =
        db != nullptr ? KivDatabaseAccess::GetDataTable(*db, IS::RELATIONSHIPPROPERTIES) : nullptr;
    std::vector<std::shared_ptr<KivRelationshipProperty>> previous;
    previous.swap(m_props);
    m_propmap.clear();
    if (db == nullptr || definitions != nullptr) {
        for (const auto& column : KivRelationshipTypeAccess::AsDataTable(*m_reltype).Columns()) {
            if (KivRelationshipType::IsSystemColumnName(column->ColumnName())) continue;
            // The roles must be loaded before this runs, or their columns could be taken for
            // properties.
            if (m_reltype->RoleTypes().Contains(column->ColumnName())) continue;
            std::shared_ptr<Data::DataRow> definition;
            if (definitions != nullptr) {
                definition = definitions->Rows().Find(m_reltype->Name(), column->ColumnName());
                if (!definition) continue;
            }
            // A property read again keeps its object when it still has the same column.
            std::shared_ptr<KivRelationshipProperty> property;
            // Columns are matched by identity, not by name. Moving the match out leaves a null in
            // the old list, so what remains there afterwards is what has gone.
            for (auto& kept : previous)
                if (kept && KivRelationshipPropertyAccess::SharedDataColumn(*kept) == column)
                    property = std::move(kept);
            if (!property) property = KivRelationshipPropertyAccess::MakeLoaded(column, definition);
            // Kept objects are adopted again too, since their definition row may be a new one.
            KivRelationshipPropertyAccess::Adopt(*property, m_reltype, definition);
            AddItem(property);
        }
    }
    for (const auto& gone : previous)
        if (gone) gone->Dispose();
}

// The vector appends while the map replaces an entry of equal name, so callers must rule out
// duplicates first.
void KivRelationshipProperties::AddItem(const std::shared_ptr<KivRelationshipProperty>& property) {
    m_props.push_back(property);
    m_propmap[property->Name()] = property;
}

// The map entry goes only if it holds this very object. The caller must own a reference, as the
// list's may be the last.
void KivRelationshipProperties::RemoveItem(const KivRelationshipProperty& property) noexcept {
    auto found = m_propmap.find(property.Name());
    if (found != m_propmap.end() && found->second.get() == &property) m_propmap.erase(found);
    std::erase_if(m_props, [&](const auto& item) { return item.get() == &property; });
}

// Disposes before clearing, so that properties a host still shares do not point to a type that is
// gone.
void KivRelationshipProperties::ReleaseAll() noexcept {
    for (const auto& property : m_props) property->Dispose();
    m_props.clear();
    m_propmap.clear();
}

}  // namespace Veltrane::Oristal::DataObjects
