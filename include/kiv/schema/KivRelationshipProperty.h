// A typed property of a relationship type, whose value each relationship carries, and the ordered
// property list of one type.
//
// A property is one nullable column of its type's in-memory table, named as the property and of
// the property's value type. Properties may be added and removed also after the type belongs to a
// database; each change writes or deletes its "KivRelationshipProperties" row at once. Cached
// relationships get the null value for a new property.
//
// Lifetime. Properties are shared objects: the type's property list holds them and a host may keep
// one. RelationshipType() is a non-owning back-reference, cleared when the property leaves its
// type or the type goes away.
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
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/DataType.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

// A typed property of a relationship type, whose value each relationship carries, and the ordered
// property list of one type.
class KIV_API KivRelationshipProperty {
public:
    // ArgumentNullException for an empty name (a name is never absent); NameIsTooLong over 64
    // characters; UnsupportedDataType for a type that is not a value type, text or the
    // row-version marker. A text given a length above 0 is limited to it; every other property
    // has no limit.
    KivRelationshipProperty(std::string name, const Data::DataType& type, std::int32_t length);
    virtual ~KivRelationshipProperty();
    KivRelationshipProperty(const KivRelationshipProperty&) = delete;
    KivRelationshipProperty& operator=(const KivRelationshipProperty&) = delete;

    const std::string& Name() const noexcept { return m_column->ColumnName(); }
    const Data::DataType& PropertyType() const noexcept { return m_column->Type(); }
    // The length limit of a text given one above 0; -1 (no limit) otherwise.
    std::int32_t Length() const noexcept { return m_column->MaxLength(); }
    KivRelationshipType* RelationshipType() const noexcept { return m_reltype; }

    // Name, type, length and owning type; no definition row and no table.
    std::shared_ptr<KivRelationshipProperty> Clone() const;
    // Drops the references to the type and the definition row.
    void Dispose() noexcept;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRelationshipPropertyAccess (src/schema/KivRelationshipPropertyAccess.h), which
    // only the library, its modules, tests and benchmarks include.
    friend class KivRelationshipPropertyAccess;

    // Library-internal: a property over a column of a loaded type's table, with its
    // "KivRelationshipProperties" row (null when there is none).
    KivRelationshipProperty(std::shared_ptr<Data::DataColumn> column, std::shared_ptr<Data::DataRow> definitionRow);

    // ---- Binding (library-internal) -------------------------------------------------------------------
    Data::DataColumn& AsDataColumn() const noexcept { return *m_column; }
    const std::shared_ptr<Data::DataColumn>& SharedDataColumn() const noexcept { return m_column; }
    // The "KivRelationshipProperties" row while it is in its table; null otherwise.
    Data::DataRow* DefinitionRow() const noexcept;
    const std::shared_ptr<Data::DataRow>& SharedDefinitionRow() const noexcept { return m_row; }
    void Adopt(KivRelationshipType* type, std::shared_ptr<Data::DataRow> definitionRow) noexcept;
    void SetDefinitionRow(std::shared_ptr<Data::DataRow> definitionRow) noexcept { m_row = std::move(definitionRow); }

    std::shared_ptr<Data::DataColumn> m_column;
    KivRelationshipType* m_reltype = nullptr;
    std::shared_ptr<Data::DataRow> m_row;
};

// The properties of one type, in the order they were added, with a map by name (without regard to
// case). Adding and removing go through the type, which keeps its table and the metadata in step.
class KIV_API KivRelationshipProperties {
public:
    using Iterator = std::vector<std::shared_ptr<KivRelationshipProperty>>::const_iterator;

    explicit KivRelationshipProperties(KivRelationshipType* type) noexcept : m_reltype(type) {}
    KivRelationshipProperties(const KivRelationshipProperties&) = delete;
    KivRelationshipProperties& operator=(const KivRelationshipProperties&) = delete;
    ~KivRelationshipProperties();

    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(m_props.size()); }
    bool IsReadOnly() const noexcept { return false; }
    // The type adds the property (FailedToAddRelationshipProperty); ArgumentNullException for a
    // null property.
    void Add(const std::shared_ptr<KivRelationshipProperty>& property);
    // The type removes the property (FailedToRemoveRelationshipProperty); returns true.
    bool Remove(std::string_view name);
    bool Remove(const KivRelationshipProperty& property);
    // NotSupportedException "Not supported by KivRelationshipProperties collection".
    void Clear();
    bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }
    // By name.
    bool Contains(const KivRelationshipProperty& property) const noexcept { return Contains(property.Name()); }
    // ColumnDoesNotExist (the type's name, the name) for an unknown name.
    KivRelationshipProperty& operator[](std::string_view name) const;
    // IndexOutOfRange (KivException) outside 0 .. Count()-1.
    KivRelationshipProperty& operator[](std::int32_t position) const;
    KivRelationshipProperty& Item(std::string_view name) const { return (*this)[name]; }
    // The property, or null, without failing.
    KivRelationshipProperty* Find(std::string_view name) const noexcept;
    std::shared_ptr<KivRelationshipProperty> Share(std::string_view name) const noexcept;
    // The same argument checks as the other collections.
    void CopyTo(std::span<KivRelationshipProperty*> array, std::int32_t start) const;

    Iterator begin() const noexcept { return m_props.begin(); }
    Iterator end() const noexcept { return m_props.end(); }

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRelationshipPropertyAccess (src/schema/KivRelationshipPropertyAccess.h), which
    // only the library, its modules, tests and benchmarks include.
    friend class KivRelationshipPropertyAccess;

    // Library-internal: reads the properties from the type's table. In a database a column is a
    // property only when "KivRelationshipProperties" has a row for (type, column); a database
    // without that table gives no properties. The system columns and role columns never are.
    void Initialize();
    // Library-internal: list and map only.
    void AddItem(const std::shared_ptr<KivRelationshipProperty>& property);
    void RemoveItem(const KivRelationshipProperty& property) noexcept;
    // Library-internal: unbinds and forgets every property.
    void ReleaseAll() noexcept;

    KivRelationshipType* m_reltype;
    std::vector<std::shared_ptr<KivRelationshipProperty>> m_props;
    std::unordered_map<std::string, std::shared_ptr<KivRelationshipProperty>, Common::KivCIHash, Common::KivCIEqual>
        m_propmap;
};

}  // namespace Veltrane::Oristal::DataObjects