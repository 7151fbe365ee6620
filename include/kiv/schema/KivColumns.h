// The column collections of a class.
//
// KivColumns holds the class's own stored and expression columns in order, with a map by name
// (without regard to case); it is the only collection a host changes directly (Add, Remove), and
// it passes those to its class, which makes the checks and raises the events.
// KivExtensionColumns holds the columns that cross-database references contribute; it is
// read-only for hosts. KivAllColumns holds nothing of its own: it is the class's whole ordinal
// space (inherited, own and extension columns), answered by the class.
//
// Positional access and lookups by name answer with the column; enumeration goes by position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// The columns of a class, by position and by name.
class KIV_API KivColumns {
public:
    // Walks a collection by position; the collection must outlive it.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = KivColumn;
        using difference_type = std::ptrdiff_t;
        using pointer = KivColumn*;
        using reference = KivColumn&;
        Iterator() = default;
        Iterator(const KivColumns* owner, std::int32_t position) noexcept : m_owner(owner), m_position(position) {}
        KivColumn& operator*() const { return (*m_owner)[m_position]; }
        KivColumn* operator->() const { return &(*m_owner)[m_position]; }
        Iterator& operator++() noexcept {
            ++m_position;
            return *this;
        }
        Iterator operator++(int) noexcept {
            Iterator before = *this;
            ++m_position;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.m_position == b.m_position; }

    private:
        const KivColumns* m_owner = nullptr;
        std::int32_t m_position = 0;
    };

    explicit KivColumns(KivTable* table) noexcept : m_tab(table) {}
    KivColumns(const KivColumns&) = delete;
    KivColumns& operator=(const KivColumns&) = delete;
    virtual ~KivColumns();

    virtual std::int32_t Count() const noexcept { return static_cast<std::int32_t>(m_columns.size()); }
    virtual bool IsReadOnly() const noexcept { return false; }
    KivTable* Table() const noexcept { return m_tab; }

    // The class adds the column, with all its checks and events (KivTable::AddColumn).
    virtual void Add(const std::shared_ptr<KivColumn>& column);
    // The class removes the column by name (not synching); returns true.
    virtual bool Remove(std::string_view name);
    virtual bool Remove(const KivColumn& column);
    // NotSupportedException "Not supported by KivColumns collection".
    virtual void Clear();

    virtual bool Contains(std::string_view name) const;
    bool Contains(const KivColumn& column) const;

    // IndexOutOfRange (KivException) for a missing name or a position outside 0 .. Count()-1.
    virtual KivColumn& operator[](std::string_view name) const;
    virtual KivColumn& operator[](std::int32_t position) const;
    KivColumn& Item(std::string_view name) const { return (*this)[name]; }
    KivColumn& Item(std::int32_t position) const { return (*this)[position]; }
    // The column, or null, without failing.
    virtual KivColumn* Find(std::string_view name) const noexcept;
    // The shared column (own collection only); null when absent.
    std::shared_ptr<KivColumn> Share(std::string_view name) const noexcept;

    // A span whose data is null stands for a missing array (ArgumentNullException); a start below
    // 0 fails with ArgumentOutOfRangeException; a start at or past the end, or too little room,
    // with ArgumentException.
    void CopyTo(std::span<KivColumn*> array, std::int32_t start) const;

    Iterator begin() const noexcept { return Iterator(this, 0); }
    Iterator end() const noexcept { return Iterator(this, Count()); }

    void Dispose() noexcept {}

protected:
    KivTable* m_tab;
    std::vector<std::shared_ptr<KivColumn>> m_columns;
    std::unordered_map<std::string, KivColumn*, Common::KivCIHash, Common::KivCIEqual> m_colmap;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivColumnsAccess (src/schema/KivColumnsAccess.h), which only the library, its
    // modules, tests and benchmarks include.
    friend class KivColumnsAccess;

    // Library-internal: re-reads the own columns of a loaded class from its in-memory table and
    // the "KivProperties" rows. Unless synching the collection is emptied first; when synching,
    // each column found new raises the class's TableChanged (ColumnAdded).
    void Initialize(bool synching);
    // Library-internal: list and map only, no checks or events.
    void AddItem(const std::shared_ptr<KivColumn>& column);
    void RemoveItem(const KivColumn& column);

    // Library-internal: the columns in order.
    const std::vector<std::shared_ptr<KivColumn>>& Items() const noexcept { return m_columns; }
};

// Columns that cross-database references contribute to a class. Hosts cannot change it: Add,
// Clear and both Remove forms fail with NotSupportedException.
class KIV_API KivExtensionColumns : public KivColumns {
public:
    using KivColumns::KivColumns;
    ~KivExtensionColumns() override;

    bool IsReadOnly() const noexcept override { return true; }
    void Add(const std::shared_ptr<KivColumn>& column) override;
    bool Remove(std::string_view name) override;
    bool Remove(const KivColumn& column) override;
    void Clear() override;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivColumnsAccess (src/schema/KivColumnsAccess.h), which only the library, its
    // modules, tests and benchmarks include.
    friend class KivColumnsAccess;

    // Library-internal; reached through KivTable::AddRuntimeExtension, RemoveRuntimeExtension and
    // UpdateExtensionColumns.
    void AddExtension(std::string_view referenceName);
    void UpdateExtension(std::string_view referenceName);
    void RemoveExtension(std::string_view referenceName);

    void AddExtensionColumns(std::string_view referenceName, std::vector<std::shared_ptr<KivColumn>> columns,
                             bool onlyMissing);
    void RemoveExtensionColumn(const std::shared_ptr<KivColumn>& column);
};

// The class's whole ordinal space: the columns of "KivBase" first, the class's own extension
// columns last. Read-only: Add, Clear and both Remove forms fail with NotSupportedException.
class KIV_API KivAllColumns : public KivColumns {
public:
    using KivColumns::KivColumns;
    ~KivAllColumns() override;

    std::int32_t Count() const noexcept override;
    bool IsReadOnly() const noexcept override { return true; }
    void Add(const std::shared_ptr<KivColumn>& column) override;
    bool Remove(std::string_view name) override;
    bool Remove(const KivColumn& column) override;
    void Clear() override;
    bool Contains(std::string_view name) const override;
    // ColumnDoesNotExist for an unknown name; IndexOutOfRange outside the ordinal space.
    KivColumn& operator[](std::string_view name) const override;
    KivColumn& operator[](std::int32_t position) const override;
    KivColumn* Find(std::string_view name) const noexcept override;
};

}  // namespace Veltrane::Oristal::DataObjects