// The database's collection of classes, in the order they were built or added, with a map by
// name (without regard to case). Adding a class has the database create it (its metadata rows,
// its in-memory table); removing one has the database drop it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

// The database's collection of classes, in the order they were built or added, with a map by name
// (without regard to case).
class KIV_API KivTables {
public:
    using Iterator = std::vector<std::shared_ptr<KivTable>>::const_iterator;

    explicit KivTables(KivDatabase* database) noexcept : m_db(database) {}
    KivTables(const KivTables&) = delete;
    KivTables& operator=(const KivTables&) = delete;
    ~KivTables();

    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(m_tables.size()); }
    bool IsReadOnly() const noexcept { return false; }

    // The database creates the class, then it joins the collection. ArgumentNullException for a
    // null class; ArgumentException for a class that already belongs to a database.
    void Add(const std::shared_ptr<KivTable>& table);
    // The database drops the class (not synching), then it leaves the collection; returns true.
    bool Remove(KivTable& table);
    bool Remove(std::string_view name);
    // NotSupportedException "Not supported by the Tables collection".
    void Clear();
    bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }
    bool Contains(const KivTable& table) const noexcept;
    // TableDoesNotExist (TABLE_NAME) for an unknown name.
    KivTable& operator[](std::string_view name) const;
    // ArgumentOutOfRangeException outside 0 .. Count()-1.
    KivTable& operator[](std::int32_t position) const;
    KivTable& Item(std::string_view name) const { return (*this)[name]; }
    // The class, or null, without failing.
    KivTable* Find(std::string_view name) const noexcept;
    std::shared_ptr<KivTable> Share(std::string_view name) const noexcept;
    // A span whose data is null stands for a missing array (ArgumentNullException); a negative
    // start fails with ArgumentOutOfRangeException; a start at or past the end, or too little
    // room, with ArgumentException.
    void CopyTo(std::span<KivTable*> array, std::int32_t start) const;

    Iterator begin() const noexcept { return m_tables.begin(); }
    Iterator end() const noexcept { return m_tables.end(); }

    // Disposes every class and empties the collection.
    void Dispose() noexcept;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivTablesAccess (src/schema/KivTablesAccess.h), which only the library, its
    // modules, tests and benchmarks include.
    friend class KivTablesAccess;

    // Library-internal: builds the collection from the "KivTables" rows: each principal base,
    // then depth first its derived classes, in stored order. Classes already held re-read their
    // columns; new ones are built and, when synching, announced with SchemaChanged (TableAdded).
    void Initialize(bool clear, bool synching);
    // Library-internal: list and map only.
    void AddItem(const std::shared_ptr<KivTable>& table);
    void RemoveItem(const KivTable& table) noexcept;
    void Disconnecting() noexcept;

    void InitializeClass(std::string_view name, bool synching, std::vector<std::string>& visited);

    KivDatabase* m_db;
    std::vector<std::shared_ptr<KivTable>> m_tables;
    std::unordered_map<std::string, std::shared_ptr<KivTable>, Common::KivCIHash, Common::KivCIEqual> m_tabmap;
};

}  // namespace Veltrane::Oristal::DataObjects