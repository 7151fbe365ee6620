// The database's collection of relationship types, in the order they were built or added.
// Names compare without regard to case. Adding a type has the database create it (its metadata
// rows, its in-memory table in the data set); removing one has the database drop it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

// The database's collection of relationship types, in the order they were built or added.
class KIV_API KivRelationshipTypes {
public:
    using Iterator = std::vector<std::shared_ptr<KivRelationshipType>>::const_iterator;

    explicit KivRelationshipTypes(KivDatabase* database) noexcept : m_db(database) {}
    KivRelationshipTypes(const KivRelationshipTypes&) = delete;
    KivRelationshipTypes& operator=(const KivRelationshipTypes&) = delete;
    ~KivRelationshipTypes();

    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(m_relationshiptypes.size()); }
    bool IsReadOnly() const noexcept { return false; }

    // The database creates the type (WrongTableInRole for a role whose class does not exist),
    // then it is appended. ArgumentNullException for a null type; ArgumentException for a type
    // that belongs to a database already or was dropped, and for a name that a type or a table of
    // the database's data set already has.
    void Add(const std::shared_ptr<KivRelationshipType>& type);
    // The database drops the type (not synching), then it leaves the list and is disposed;
    // returns true. RelationshipTypeDoesNotExist for a type that is not in the collection.
    bool Remove(KivRelationshipType& type);
    bool Remove(std::string_view name);
    // NotSupportedException "Not supported by the RelationshipTypes collection".
    void Clear();
    bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }
    // That very object.
    bool Contains(const KivRelationshipType& type) const noexcept;
    // RelationshipTypeDoesNotExist (TABLE_NAME = the name) for an unknown name.
    KivRelationshipType& operator[](std::string_view name) const;
    // ArgumentOutOfRangeException outside 0 .. Count()-1.
    KivRelationshipType& operator[](std::int32_t position) const;
    KivRelationshipType& Item(std::string_view name) const { return (*this)[name]; }
    // The type, or null, without failing.
    KivRelationshipType* Find(std::string_view name) const noexcept;
    std::shared_ptr<KivRelationshipType> Share(std::string_view name) const noexcept;
    // The same argument checks as the other collections.
    void CopyTo(std::span<KivRelationshipType*> array, std::int32_t start) const;

    Iterator begin() const noexcept { return m_relationshiptypes.begin(); }
    Iterator end() const noexcept { return m_relationshiptypes.end(); }

    // Disposes every type and empties the collection.
    void Dispose() noexcept;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRelationshipTypesAccess (src/schema/KivRelationshipTypesAccess.h), which only
    // the library, its modules, tests and benchmarks include.
    friend class KivRelationshipTypesAccess;

    // Library-internal: builds the collection from the "KivRelationshipTypes" rows, in stored
    // order, each over the data set's table of its physical name (TableDoesNotExist when there is
    // none). With create the list is emptied first. A type already held is read again; a new one
    // is built, appended and, when synching, announced with SchemaChanged (RelationshipTypeAdded).
    void Initialize(bool create, bool synching);
    // Library-internal: list only.
    void AddItem(const std::shared_ptr<KivRelationshipType>& type) { m_relationshiptypes.push_back(type); }
    void RemoveItem(const KivRelationshipType& type) noexcept;
    void Disconnecting() noexcept;

    KivDatabase* m_db;
    std::vector<std::shared_ptr<KivRelationshipType>> m_relationshiptypes;
};

}  // namespace Veltrane::Oristal::DataObjects