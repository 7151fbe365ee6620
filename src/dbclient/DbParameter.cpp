/*
 * Keeps a command's parameters and tells drivers when their layout has changed. A parameter
 * belongs to one collection at most and points back to it through m_owner, which lets a rename or
 * a change of type or direction give the collection a new version number. A driver that remembers
 * which parameter sits in which slot compares that number before reusing its work. Names are
 * compared without their prefix and without regard to case, and two named parameters of a
 * collection cannot share a name.
 */
#include <kiv/dbclient/DbParameter.h>

#include <atomic>

#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbNames.h>

namespace Veltrane::Oristal::Data::Client {

namespace {

// Layout versions are unique across all collections, so that a driver's remembered slot map
// can never match the layout of another collection.
std::uint64_t NextLayoutVersion() noexcept {
    // The first version handed out is 1. Relaxed order is enough, because the numbers need to be
    // unique and order no other memory.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// Giving a type fixes it: DbType() then reports this type whatever value is assigned later. The
// size goes through SetSize so that it is checked here too.
DbParameter::DbParameter(std::string name, Client::DbType type, std::int32_t size)
    : m_name(std::move(name)), m_type(type), m_typeSet(true) {
    SetSize(size);
}

// No type is fixed here. While m_typeSet is false, DbType() follows the kind of the value.
DbParameter::DbParameter(std::string name, Data::Value value) : m_name(std::move(name)), m_value(std::move(value)) {}

DbParameter::~DbParameter() = default;

void DbParameter::SetParameterName(std::string name) {
    if (m_owner != nullptr) {
        // The parameter itself is left out of the search, so "@id" can be renamed to "@ID".
        // Nameless parameters, such as "" or "@", may repeat and skip the check.
        if (!ParameterNameBody(name).empty() && m_owner->IndexOfOther(name, this) >= 0)
            throw Common::ArgumentException("A parameter named '" + name + "' is already in the collection.",
                                            "name");
        m_owner->m_version = NextLayoutVersion();
    }
    // The name is replaced last, so a refused name leaves the parameter as it was.
    m_name = std::move(name);
}

void DbParameter::SetDbType(Client::DbType type) noexcept {
    m_type = type;
    m_typeSet = true;
    Touch();
}

void DbParameter::ResetDbType() noexcept {
    m_typeSet = false;
    Touch();
}

void DbParameter::SetDirection(ParameterDirection direction) noexcept {
    m_direction = direction;
    Touch();
}

void DbParameter::Touch() noexcept {
    // A parameter outside a collection has no layout to invalidate.
    if (m_owner != nullptr) m_owner->m_version = NextLayoutVersion();
}

void DbParameter::SetSize(std::int32_t size) {
    // -1 is the lowest size accepted.
    if (size < -1) throw Common::ArgumentOutOfRangeException("size");
    m_size = size;
}

// Without a fixed type, an Int32 value gives DbType::Int32 and a null value gives DbType::Object.
Client::DbType DbParameter::DbType() const noexcept { return m_typeSet ? m_type : DbTypeOf(m_value.Kind()); }

Client::DbType DbParameter::DbTypeOf(ValueKind kind) noexcept {
    switch (kind) {
        case ValueKind::Boolean: return Client::DbType::Boolean;
        case ValueKind::SByte: return Client::DbType::SByte;
        case ValueKind::Byte: return Client::DbType::Byte;
        case ValueKind::Int16: return Client::DbType::Int16;
        case ValueKind::UInt16: return Client::DbType::UInt16;
        case ValueKind::Int32: return Client::DbType::Int32;
        case ValueKind::UInt32: return Client::DbType::UInt32;
        case ValueKind::Int64: return Client::DbType::Int64;
        case ValueKind::UInt64: return Client::DbType::UInt64;
        case ValueKind::Single: return Client::DbType::Single;
        case ValueKind::Double: return Client::DbType::Double;
        case ValueKind::Decimal: return Client::DbType::Decimal;
        case ValueKind::DateTime: return Client::DbType::DateTime;
        case ValueKind::Guid: return Client::DbType::Guid;
        case ValueKind::String: return Client::DbType::String;
        case ValueKind::Bytes: return Client::DbType::Binary;
        // These kinds have no database type of their own. ValueKindOf turns Object back into
        // Missing, so a Char does not survive the round trip.
        case ValueKind::Missing:
        case ValueKind::DbNull:
        case ValueKind::Char:
        case ValueKind::RowVersion: return Client::DbType::Object;
    }
    return Client::DbType::Object;
}

ValueKind DbParameter::ValueKindOf(Client::DbType type) noexcept {
    switch (type) {
        case Client::DbType::Boolean: return ValueKind::Boolean;
        case Client::DbType::SByte: return ValueKind::SByte;
        case Client::DbType::Byte: return ValueKind::Byte;
        case Client::DbType::Int16: return ValueKind::Int16;
        case Client::DbType::UInt16: return ValueKind::UInt16;
        case Client::DbType::Int32: return ValueKind::Int32;
        case Client::DbType::UInt32: return ValueKind::UInt32;
        case Client::DbType::Int64: return ValueKind::Int64;
        case Client::DbType::UInt64: return ValueKind::UInt64;
        case Client::DbType::Single: return ValueKind::Single;
        case Client::DbType::Double: return ValueKind::Double;
        case Client::DbType::Decimal: return ValueKind::Decimal;
        case Client::DbType::DateTime: return ValueKind::DateTime;
        case Client::DbType::Guid: return ValueKind::Guid;
        case Client::DbType::String: return ValueKind::String;
        case Client::DbType::Binary: return ValueKind::Bytes;
        // Missing stands for "no particular kind" here; a driver can take it as a request to send
        // the value unconverted.
        case Client::DbType::Object: return ValueKind::Missing;
    }
    return ValueKind::Missing;
}

// Parameters are shared and may outlive the collection, so they are detached lest m_owner point at
// a destroyed object.
DbParameterCollection::~DbParameterCollection() { Clear(); }

DbParameter& DbParameterCollection::Add(Item parameter) {
    if (!parameter) throw Common::ArgumentNullException("parameter");
    // A second owner is refused because m_owner can notify just one collection of a change.
    if (parameter->m_owner != nullptr)
        throw Common::ArgumentException("The parameter already belongs to a collection.", "parameter");
    if (!ParameterNameBody(parameter->m_name).empty() && IndexOf(parameter->m_name) >= 0)
        throw Common::ArgumentException("A parameter named '" + parameter->m_name + "' is already in the collection.",
                                        "parameter");
    m_items.push_back(std::move(parameter));
    // The owner is set after the insertion, so a failed push_back leaves the parameter free to be
    // added elsewhere.
    m_items.back()->m_owner = this;
    m_version = NextLayoutVersion();
    // The reference stays good when the vector grows, since the vector holds pointers and the
    // parameter itself does not move.
    return *m_items.back();
}

DbParameter& DbParameterCollection::Add(std::string name, DbType type, std::int32_t size) {
    return Add(std::make_shared<DbParameter>(std::move(name), type, size));
}

DbParameter& DbParameterCollection::AddWithValue(std::string name, Data::Value value) {
    return Add(std::make_shared<DbParameter>(std::move(name), std::move(value)));
}

DbParameter& DbParameterCollection::operator[](std::size_t index) const { return *ItemAt(index); }

DbParameter& DbParameterCollection::operator[](std::string_view name) const {
    const std::ptrdiff_t index = IndexOf(name);
    if (index < 0) throw Common::ArgumentException("No parameter named '" + std::string(name) + "'.", "name");
    return *m_items[static_cast<std::size_t>(index)];
}

const DbParameterCollection::Item& DbParameterCollection::ItemAt(std::size_t index) const {
    if (index >= m_items.size()) throw Common::ArgumentOutOfRangeException("index");
    return m_items[index];
}

std::ptrdiff_t DbParameterCollection::IndexOf(std::string_view name) const noexcept {
    return IndexOfOther(name, nullptr);
}

// Returns the first match, or -1. Prefixes are stripped on both sides, so "@id" finds a parameter
// stored as ":ID". Passing null for except leaves nothing out, because Add refuses null items.
std::ptrdiff_t DbParameterCollection::IndexOfOther(std::string_view name, const DbParameter* except) const noexcept {
    const std::string_view body = ParameterNameBody(name);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() != except && NamesEqual(ParameterNameBody(m_items[i]->m_name), body))
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

bool DbParameterCollection::Remove(std::string_view name) {
    const std::ptrdiff_t index = IndexOf(name);
    if (index < 0) return false;
    RemoveAt(static_cast<std::size_t>(index));
    return true;
}

void DbParameterCollection::RemoveAt(std::size_t index) {
    if (index >= m_items.size()) throw Common::ArgumentOutOfRangeException("index");
    // Detaching comes before erase, which may destroy the parameter if nobody else holds it.
    Detach(*m_items[index]);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    // Later parameters have moved down by one, so slot maps made before this hold wrong indexes.
    m_version = NextLayoutVersion();
}

void DbParameterCollection::Clear() noexcept {
    for (const Item& item : m_items) Detach(*item);
    m_items.clear();
    m_version = NextLayoutVersion();
}

void DbParameterCollection::Detach(DbParameter& parameter) noexcept { parameter.m_owner = nullptr; }

}  // namespace Veltrane::Oristal::Data::Client
