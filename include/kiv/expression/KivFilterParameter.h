// Named parameters of a condition (":name"). The parser appends one entry per occurrence, so a
// name written twice has two entries; the node of each occurrence keeps its entry's index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCollectionItem.h>
#include <kiv/data/DataType.h>
#include <kiv/data/Value.h>
#include <kiv/expression/KivIdent.h>

namespace Veltrane::Oristal::DataObjects {

// A named parameter (":name") of a condition, whose type and value the caller gives.
class KIV_API KivFilterParameter : public Common::KivCollectionItem {
public:
    // The name as written; the value starts as the database null.
    explicit KivFilterParameter(const Expression::KivIdent& name);
    ~KivFilterParameter() override;

    const Expression::KivIdent& ParamName() const noexcept { return m_iname; }
    // Also names the item after the body.
    void SetParamName(const Expression::KivIdent& name);

    // A missing value reads as the database null.
    Data::Value Value() const { return m_value.IsMissing() ? Data::Value::DbNull() : m_value; }
    void SetValue(Data::Value value) { m_value = std::move(value); }

    // The value type; null until the caller sets it.
    const Data::DataType* ParamType() const noexcept { return m_type; }
    void SetParamType(const Data::DataType* type) noexcept { m_type = type; }

    // Size for the database parameter; -1 for none.
    std::int32_t Length() const noexcept { return m_len; }
    void SetLength(std::int32_t length) noexcept { m_len = length; }

private:
    Expression::KivIdent m_iname;
    Data::Value m_value = Data::Value::DbNull();
    const Data::DataType* m_type = nullptr;
    std::int32_t m_len = -1;
};

// The parameters of one condition in order of occurrence; names may repeat.
class KIV_API KivFilterParametersCollection {
public:
    using ItemPtr = std::shared_ptr<KivFilterParameter>;
    using const_iterator = std::vector<ItemPtr>::const_iterator;

    KivFilterParametersCollection() = default;
    KivFilterParametersCollection(const KivFilterParametersCollection&) = delete;
    KivFilterParametersCollection& operator=(const KivFilterParametersCollection&) = delete;

    // ArgumentNullException for a null parameter.
    void Add(ItemPtr parameter);
    std::size_t Count() const noexcept { return m_items.size(); }
    // ArgumentOutOfRangeException when the index is not below Count().
    const ItemPtr& operator[](std::size_t index) const;
    // The first parameter of that name (compared like names: ordinal, case ignored), or null.
    ItemPtr Find(std::string_view name) const;
    // Removes the entries from index on.
    void RemoveFrom(std::size_t index);
    void Clear() noexcept { m_items.clear(); }

    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }

private:
    std::vector<ItemPtr> m_items;
};

}  // namespace Veltrane::Oristal::DataObjects
