// A command parameter and the collection of a command's parameters.
//
// A parameter has a name (compared without regard to case and without its leading '@', ':' or
// '$'), a type, a direction, a size and a value. The value is a Data::Value: Value::DbNull() is
// SQL NULL; a missing value (Value()) is "not set", which executing a command refuses. Until a
// type is set the parameter takes the type of its value (DbType::Object for kinds without a type
// of their own); once set, values of another kind are converted to that type when the command
// runs (a GUID-typed parameter holding a GUID text sends the GUID). Size is descriptive: input
// values are never cut to it.
//
// A parameter belongs to at most one collection. Drivers remember which statement slot takes
// which parameter and how it is sent; the collection's Version() changes whenever that could
// change (parameters added, removed or renamed, a parameter's type or direction set), so that a
// driver knows when to look again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/Value.h>
#include <kiv/dbclient/DbEnums.h>

namespace Veltrane::Oristal::Data::Client {

class DbParameterCollection;

// A typed parameter of a SQL command.
class KIV_API DbParameter {
public:
    DbParameter() = default;
    DbParameter(std::string name, Client::DbType type, std::int32_t size = 0);
    DbParameter(std::string name, Data::Value value);
    DbParameter(const DbParameter&) = delete;
    DbParameter& operator=(const DbParameter&) = delete;
    virtual ~DbParameter();

    const std::string& ParameterName() const noexcept { return m_name; }
    // ArgumentException when another parameter of the same collection has that name.
    void SetParameterName(std::string name);

    // The set type, or the one taken from the value.
    Client::DbType DbType() const noexcept;
    void SetDbType(Client::DbType type) noexcept;
    void ResetDbType() noexcept;
    bool IsDbTypeSet() const noexcept { return m_typeSet; }

    ParameterDirection Direction() const noexcept { return m_direction; }
    void SetDirection(ParameterDirection direction) noexcept;
    std::int32_t Size() const noexcept { return m_size; }
    // ArgumentOutOfRangeException below -1 (-1 and 0 both mean "no particular size").
    void SetSize(std::int32_t size);
    bool IsNullable() const noexcept { return m_nullable; }
    void SetIsNullable(bool nullable) noexcept { m_nullable = nullable; }

    const Data::Value& Value() const noexcept { return m_value; }
    void SetValue(Data::Value value) noexcept { m_value = std::move(value); }

    const std::string& SourceColumn() const noexcept { return m_sourceColumn; }
    void SetSourceColumn(std::string columnName) noexcept { m_sourceColumn = std::move(columnName); }
    DataRowVersion SourceVersion() const noexcept { return m_sourceVersion; }
    void SetSourceVersion(DataRowVersion version) noexcept { m_sourceVersion = version; }

    // The type a value of this kind is sent as when no type is set.
    static Client::DbType DbTypeOf(ValueKind kind) noexcept;
    // The value kind a type sends; ValueKind::Missing for DbType::Object (no conversion).
    static ValueKind ValueKindOf(Client::DbType type) noexcept;

private:
    friend class DbParameterCollection;

    // Tells the owning collection that how the parameter is sent changed.
    void Touch() noexcept;

    std::string m_name;
    Data::Value m_value;
    Client::DbType m_type = Client::DbType::Object;
    bool m_typeSet = false;
    bool m_nullable = false;
    ParameterDirection m_direction = ParameterDirection::Input;
    std::int32_t m_size = 0;
    std::string m_sourceColumn;
    DataRowVersion m_sourceVersion = DataRowVersion::Current;
    DbParameterCollection* m_owner = nullptr;
};

// The parameters of one SQL command.
class KIV_API DbParameterCollection {
public:
    using Item = std::shared_ptr<DbParameter>;

    DbParameterCollection() = default;
    DbParameterCollection(const DbParameterCollection&) = delete;
    DbParameterCollection& operator=(const DbParameterCollection&) = delete;
    virtual ~DbParameterCollection();

    // Adds a parameter and returns it. ArgumentNullException for none; ArgumentException when
    // it already belongs to a collection or its name is taken.
    DbParameter& Add(Item parameter);
    DbParameter& Add(std::string name, DbType type, std::int32_t size = 0);
    DbParameter& AddWithValue(std::string name, Data::Value value);

    std::size_t Count() const noexcept { return m_items.size(); }
    bool Empty() const noexcept { return m_items.empty(); }
    // ArgumentOutOfRangeException outside 0..Count()-1.
    DbParameter& operator[](std::size_t index) const;
    // ArgumentException when no parameter has that name.
    DbParameter& operator[](std::string_view name) const;
    const Item& ItemAt(std::size_t index) const;
    // -1 when no parameter has that name.
    std::ptrdiff_t IndexOf(std::string_view name) const noexcept;
    bool Contains(std::string_view name) const noexcept { return IndexOf(name) >= 0; }
    bool Remove(std::string_view name);
    void RemoveAt(std::size_t index);
    void Clear() noexcept;

    std::vector<Item>::const_iterator begin() const noexcept { return m_items.begin(); }
    std::vector<Item>::const_iterator end() const noexcept { return m_items.end(); }

    // Changes whenever a parameter is added, removed or renamed or one's type or direction is
    // set; no two collections share a version once they hold a parameter.
    std::uint64_t Version() const noexcept { return m_version; }

private:
    friend class DbParameter;

    std::ptrdiff_t IndexOfOther(std::string_view name, const DbParameter* except) const noexcept;
    void Detach(DbParameter& parameter) noexcept;

    std::vector<Item> m_items;
    std::uint64_t m_version = 0;
};

}  // namespace Veltrane::Oristal::Data::Client
