/*
 * Holds the list of a database's relationship types under shared ownership and keeps it in step
 * with the definitions table. Add and Remove make the database change first and touch the list
 * afterwards, while Initialize rebuilds or refreshes the list from the definition rows. Name
 * lookup runs through Share, on which Find and the throwing index operator build. Dispose ends
 * each listed type before the list lets go of it.
 */
#include <kiv/schema/KivRelationshipTypes.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivEventArgs.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivRelationshipType.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivDefinitionNames.h"
#include "schema/KivRelationshipTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;
using Data::Value;
using IS = KivInformationSchema;

KivRelationshipTypes::~KivRelationshipTypes() { Dispose(); }

// Accepts only a live type that no database holds yet. The name checks come before the database
// call and AddItem runs last, so a throw on the way leaves the list without the new type.
void KivRelationshipTypes::Add(const std::shared_ptr<KivRelationshipType>& type) {
    if (!type) throw Common::ArgumentNullException("type");
    if (type->Database() != nullptr || type->IsDisposed())
        throw Common::ArgumentException("The relationship type '" + type->Name() + "' belongs to a database already.",
                                        "type");
    if (Contains(type->Name()))
        throw Common::ArgumentException("A relationship type named '" + type->Name() + "' exists already.", "type");
    DefinitionNames::Check(type->Name(), DefinitionNames::Kind::Table);
    KivDatabaseAccess::CreateRelationshipType(*m_db, *type);
    AddItem(type);
}

bool KivRelationshipTypes::Remove(KivRelationshipType& type) {
    if (!Contains(type))
        throw KivExceptionAccess::Create(KivCompletionStatus::RelationshipTypeDoesNotExist, type.Name(), "");
    // The caller's reference may rest on the list's own pointer alone; this extra owner keeps the
    // object alive past RemoveItem until Dispose has run.
    std::shared_ptr<KivRelationshipType> keep = type.shared_from_this();
    KivDatabaseAccess::DropRelationshipType(*m_db, type, false);
    RemoveItem(type);
    type.Dispose();
    return true;
}

bool KivRelationshipTypes::Remove(std::string_view name) { return Remove((*this)[name]); }

void KivRelationshipTypes::Clear() { throw Common::NotSupportedException("Not supported by the RelationshipTypes collection"); }

// Matches by object identity, not by name, so a different object with an equal name is not
// contained and Remove refuses it.
bool KivRelationshipTypes::Contains(const KivRelationshipType& type) const noexcept {
    return std::any_of(m_relationshiptypes.begin(), m_relationshiptypes.end(),
                       [&](const auto& item) { return item.get() == &type; });
}

KivRelationshipType& KivRelationshipTypes::operator[](std::string_view name) const {
    if (KivRelationshipType* type = Find(name)) return *type;
    throw KivExceptionAccess::Create(KivCompletionStatus::RelationshipTypeDoesNotExist, name, "");
}

KivRelationshipType& KivRelationshipTypes::operator[](std::int32_t position) const {
    if (position < 0 || position >= Count()) throw Common::ArgumentOutOfRangeException("index", "Index was out of range.");
    return *m_relationshiptypes[static_cast<std::size_t>(position)];
}

KivRelationshipType* KivRelationshipTypes::Find(std::string_view name) const noexcept { return Share(name).get(); }

// Scans in list order and gives the caller a share in ownership, or null when no name matches.
// Find drops that share, so its raw pointer lasts only while someone else owns the type.
std::shared_ptr<KivRelationshipType> KivRelationshipTypes::Share(std::string_view name) const noexcept {
    for (const auto& type : m_relationshiptypes)
        if (KivDatabase::CompareIdentifiers(type->Name(), name) == 0) return type;
    return nullptr;
}

void KivRelationshipTypes::CopyTo(std::span<KivRelationshipType*> array, std::int32_t start) const {
    Common::CheckCopyTarget(array.data(), array.size(), start, Count());
    for (std::int32_t i = 0; i < Count(); ++i)
        array[static_cast<std::size_t>(start + i)] = m_relationshiptypes[static_cast<std::size_t>(i)].get();
}

void KivRelationshipTypes::Initialize(bool create, bool synching) {
    using RT = IS::RELATIONSHIPTYPES_TABLE;
    // A create run starts from an empty list and makes new objects; otherwise listed types are
    // matched by name and refreshed in place, so pointers to them stay valid.
    if (create) m_relationshiptypes.clear();
    Data::DataTable* definitions = KivDatabaseAccess::GetDataTable(*m_db, IS::RELATIONSHIPTYPES);
    if (definitions == nullptr) return;
    for (const auto& row : definitions->Rows()) {
        if (row->RowState() == DataRowState::Deleted) continue;
        const std::string name((*row)[RT::RELATIONSHIPTYPENAME].GetString());
        const Value physical = (*row)[RT::PHYSICALNAME];
        // An absent, non-string or empty physical name falls back to the logical one: a row named
        // Orders with a null PHYSICALNAME loads table Orders.
        const std::string physicalName = physical.IsString() && !physical.GetString().empty()
                                             ? std::string(physical.GetString())
                                             : name;
        Data::DataTable* table = KivDatabaseAccess::GetDataTable(*m_db, physicalName);
        if (table == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, physicalName, "");
        std::shared_ptr<Data::DataTable> shared = KivDatabaseAccess::GetDataSet(*m_db)->Tables().Share(*table);
        if (KivRelationshipType* existing = Find(name)) {
            KivRelationshipTypeAccess::InitializeFromDataSet(*existing, shared, row);
            continue;
        }
        auto type = KivRelationshipTypeAccess::MakeLoaded(m_db, shared, row);
        KivRelationshipTypeAccess::InitializeRelationships(*type);
        AddItem(type);
        // Only a type new to the list raises the event, and only while synching. It follows
        // AddItem, so a handler gets a type that is already loaded.
        if (synching) {
            KivSchemaChangedEventArgs args(KivDatabaseAction::RelationshipTypeAdded, type.get());
            KivDatabaseAccess::RaiseSchemaChanged(*m_db, args);
        }
    }
}

void KivRelationshipTypes::RemoveItem(const KivRelationshipType& type) noexcept {
    std::erase_if(m_relationshiptypes, [&](const auto& item) { return item.get() == &type; });
}

void KivRelationshipTypes::Disconnecting() noexcept {
    for (const auto& type : m_relationshiptypes) KivRelationshipTypeAccess::Disconnecting(*type);
}

// Outside holders of a shared pointer keep the object but find it disposed. A second call meets an
// empty list and does nothing.
void KivRelationshipTypes::Dispose() noexcept {
    for (const auto& type : m_relationshiptypes) type->Dispose();
    m_relationshiptypes.clear();
}

}  // namespace Veltrane::Oristal::DataObjects
