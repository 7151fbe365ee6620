/*
 * Holds the cells of one column, addressed by record number, and supplies the hashing and equality
 * used on them as keys. MakeColumnStore picks the store from the kind: a FixedStore keeps raw
 * values beside a null flag for each record, while a ValueStore keeps whole Values. Resize must
 * have covered a record before another method touches it, since indexes are not checked. Both
 * stores hash through KeyHash, so a cell and a free Value with the same content hash alike.
 */
#include "data/ColumnStore.h"

#include <vector>

#include "data/TextCompare.h"

namespace Veltrane::Oristal::Data::Detail {

namespace {

// Shared by the nulls of both stores and by KeyHash, because equality counts two nulls as equal.
constexpr std::size_t kNullHash = 0x5BD1E9955BD1E995ull;

// Folds the high bits into the low ones on both sides of a multiplication by an odd constant. Each
// step is reversible, so distinct inputs stay distinct when size_t has 64 bits; 0 maps to 0.
std::size_t MixInteger(std::uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

// Per kind: the raw type held by a fixed-size store and how it converts to and from a Value.
template <ValueKind K>
struct Traits;
// The Int32 line, for example, yields a Traits whose T is std::int32_t, whose Get calls
// v.GetInt32() and whose Make returns Value(x). The maker argument is an expression in x, so
// Make's parameter must keep that name.
#define KIV_FIXED_TRAITS(kind, type, getter, maker)                  \
    template <>                                                      \
    struct Traits<ValueKind::kind> {                                 \
        using T = type;                                              \
        static T Get(const Value& v) { return v.getter(); }          \
        static Value Make(const T& x) noexcept { return maker; }     \
    };
// A kind listed here gets a FixedStore only if MakeColumnStore also has a case for it.
KIV_FIXED_TRAITS(Boolean, bool, GetBoolean, Value(x))
KIV_FIXED_TRAITS(Char, char32_t, GetChar, Value::FromChar(x))
KIV_FIXED_TRAITS(SByte, std::int8_t, GetSByte, Value(x))
KIV_FIXED_TRAITS(Byte, std::uint8_t, GetByte, Value(x))
KIV_FIXED_TRAITS(Int16, std::int16_t, GetInt16, Value(x))
KIV_FIXED_TRAITS(UInt16, std::uint16_t, GetUInt16, Value(x))
KIV_FIXED_TRAITS(Int32, std::int32_t, GetInt32, Value(x))
KIV_FIXED_TRAITS(UInt32, std::uint32_t, GetUInt32, Value(x))
KIV_FIXED_TRAITS(Int64, std::int64_t, GetInt64, Value(x))
KIV_FIXED_TRAITS(UInt64, std::uint64_t, GetUInt64, Value(x))
KIV_FIXED_TRAITS(Single, float, GetSingle, Value(x))
KIV_FIXED_TRAITS(Double, double, GetDouble, Value(x))
KIV_FIXED_TRAITS(Decimal, Decimal, GetDecimal, Value(x))
KIV_FIXED_TRAITS(DateTime, DateTime, GetDateTime, Value(x))
KIV_FIXED_TRAITS(Guid, Guid, GetGuid, Value(x))
KIV_FIXED_TRAITS(RowVersion, RowVersionStamp, GetRowVersion, Value(x))
#undef KIV_FIXED_TRAITS

template <ValueKind K>
class FixedStore final : public ColumnStore {
    using Tr = Traits<K>;
    using T = typename Tr::T;

public:
    FixedStore() noexcept : ColumnStore(K) {}

    // Added records start out null; existing ones keep their content, and a smaller count drops
    // those at the end.
    void Resize(std::size_t records) override {
        m_data.resize(records);
        m_null.resize(records, 1);
    }
    Value Get(std::int32_t r) const override { return m_null[Index(r)] ? Value::DbNull() : Tr::Make(m_data[Index(r)]); }
    void Set(std::int32_t r, const Value& v) override {
        if (v.IsNull()) {
            // The old raw value stays in m_data, so a reader must test the flag before using it.
            m_null[Index(r)] = 1;
            return;
        }
        // The flag is cleared last: a getter that throws leaves a null record null.
        m_data[Index(r)] = Tr::Get(v);
        m_null[Index(r)] = 0;
    }
    bool IsNull(std::int32_t r) const noexcept override { return m_null[Index(r)] != 0; }
    void Copy(std::int32_t to, std::int32_t from) override {
        // Copied even when the source is null; the flag copied next hides the leftover value.
        m_data[Index(to)] = m_data[Index(from)];
        m_null[Index(to)] = m_null[Index(from)];
    }
    void Release(std::int32_t r) noexcept override { m_null[Index(r)] = 1; }
    std::size_t Hash(std::int32_t r) const noexcept override {
        if (m_null[Index(r)]) return kNullHash;
        // Goes through a Value so that the record hashes as KeyHash would hash a lookup value.
        return KeyHash(Tr::Make(m_data[Index(r)]));
    }
    bool Equals(std::int32_t a, std::int32_t b) const noexcept override {
        // Flags are only ever 0 or 1, so comparing them makes two nulls equal and a null unequal
        // to a value.
        if (m_null[Index(a)] || m_null[Index(b)]) return m_null[Index(a)] == m_null[Index(b)];
        return Tr::Make(m_data[Index(a)]) == Tr::Make(m_data[Index(b)]);
    }
    bool Equals(std::int32_t r, const Value& v) const noexcept override {
        if (m_null[Index(r)] || v.IsNull()) return m_null[Index(r)] && v.IsNull();
        return Tr::Make(m_data[Index(r)]) == v;
    }
    std::int64_t GetInt64(std::int32_t r) const noexcept override {
        // Decided at compile time, since the cast in the first branch need not compile for kinds
        // such as Guid.
        if constexpr (IsInt64KeyKind(K)) {
            // A null reads as 0, just like a stored 0; TryGetInt64 tells them apart.
            return m_null[Index(r)] ? 0 : static_cast<std::int64_t>(m_data[Index(r)]);
        } else {
            return 0;
        }
    }
    // Writes value only when it returns true; for a null or a kind without integer keys the
    // caller's variable is untouched.
    bool TryGetInt64(std::int32_t r, std::int64_t& value) const noexcept override {
        if constexpr (IsInt64KeyKind(K)) {
            if (m_null[Index(r)]) return false;
            value = static_cast<std::int64_t>(m_data[Index(r)]);
            return true;
        } else {
            return false;
        }
    }

private:
    // A plain cast: a negative r would become a huge index, so r must lie from 0 to the record
    // count less one.
    static std::size_t Index(std::int32_t r) noexcept { return static_cast<std::size_t>(r); }
    // For Boolean this is std::vector<bool>, which packs bits, so an element cannot be bound to a
    // bool&.
    std::vector<T> m_data;
    // 1 marks a null and 0 a value; resized together with m_data so that one index serves both.
    std::vector<std::uint8_t> m_null;
};

// Texts and byte arrays: Values, whose texts of up to 22 bytes need no heap block.
class ValueStore final : public ColumnStore {
public:
    explicit ValueStore(ValueKind kind) noexcept : ColumnStore(kind) {}

    void Resize(std::size_t records) override { m_values.resize(records, Value::DbNull()); }
    Value Get(std::int32_t r) const override { return m_values[Index(r)]; }
    // Whatever counts as null is stored as DbNull, so Get returns a single form of null.
    void Set(std::int32_t r, const Value& v) override {
        // Assigned in place: a conditional expression would copy the value into a temporary first.
        if (v.IsNull())
            m_values[Index(r)] = Value::DbNull();
        else
            m_values[Index(r)] = v;
    }
    bool IsNull(std::int32_t r) const noexcept override { return m_values[Index(r)].IsNull(); }
    void Copy(std::int32_t to, std::int32_t from) override { m_values[Index(to)] = m_values[Index(from)]; }
    // Overwrites the cell so that it lets go of its text or bytes, whereas FixedStore only needs
    // to set a flag.
    void Release(std::int32_t r) noexcept override { m_values[Index(r)] = Value::DbNull(); }
    std::size_t Hash(std::int32_t r) const noexcept override { return KeyHash(m_values[Index(r)]); }
    bool Equals(std::int32_t a, std::int32_t b) const noexcept override {
        return KeyEquals(m_values[Index(a)], m_values[Index(b)]);
    }
    bool Equals(std::int32_t r, const Value& v) const noexcept override { return KeyEquals(m_values[Index(r)], v); }

private:
    static std::size_t Index(std::int32_t r) noexcept { return static_cast<std::size_t>(r); }
    std::vector<Value> m_values;
};

}  // namespace

// Must agree with KeyEquals: values equal there have to hash alike here, so a change to one needs
// a matching change to the other.
std::size_t KeyHash(const Value& value) noexcept {
    switch (value.Kind()) {
        case ValueKind::Missing:
        case ValueKind::DbNull: return kNullHash;
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        // Widening first makes the hash independent of the integer's width: an Int32 5, an Int64 5
        // and a UInt64 5 are all mixed from the same 64 bits.
        case ValueKind::Int64: return MixInteger(static_cast<std::uint64_t>(value.GetInteger()));
        case ValueKind::UInt64: return MixInteger(value.GetUInt64());
        // Ignores case because KeyEquals does so for two strings.
        case ValueKind::String: return HashOrdinalIgnoreCase(value.GetString());
        default: return value.Hash();
    }
}

bool KeyEquals(const Value& a, const Value& b) noexcept {
    // Nulls are settled first, so the comparisons below see two real values.
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    if (a.IsString() && b.IsString()) return EqualsOrdinalIgnoreCase(a.GetString(), b.GetString());
    return a == b;
}

ColumnStore::~ColumnStore() = default;

// The answer for stores without integer keys; ValueStore inherits it and FixedStore overrides it.
std::int64_t ColumnStore::GetInt64(std::int32_t) const noexcept { return 0; }

bool ColumnStore::TryGetInt64(std::int32_t, std::int64_t&) const noexcept { return false; }

// The kind is a template argument of FixedStore, so a run-time kind needs a case of its own to
// reach its instantiation.
std::unique_ptr<ColumnStore> MakeColumnStore(ValueKind kind) {
    switch (kind) {
        case ValueKind::Boolean: return std::make_unique<FixedStore<ValueKind::Boolean>>();
        case ValueKind::Char: return std::make_unique<FixedStore<ValueKind::Char>>();
        case ValueKind::SByte: return std::make_unique<FixedStore<ValueKind::SByte>>();
        case ValueKind::Byte: return std::make_unique<FixedStore<ValueKind::Byte>>();
        case ValueKind::Int16: return std::make_unique<FixedStore<ValueKind::Int16>>();
        case ValueKind::UInt16: return std::make_unique<FixedStore<ValueKind::UInt16>>();
        case ValueKind::Int32: return std::make_unique<FixedStore<ValueKind::Int32>>();
        case ValueKind::UInt32: return std::make_unique<FixedStore<ValueKind::UInt32>>();
        case ValueKind::Int64: return std::make_unique<FixedStore<ValueKind::Int64>>();
        case ValueKind::UInt64: return std::make_unique<FixedStore<ValueKind::UInt64>>();
        case ValueKind::Single: return std::make_unique<FixedStore<ValueKind::Single>>();
        case ValueKind::Double: return std::make_unique<FixedStore<ValueKind::Double>>();
        case ValueKind::Decimal: return std::make_unique<FixedStore<ValueKind::Decimal>>();
        case ValueKind::DateTime: return std::make_unique<FixedStore<ValueKind::DateTime>>();
        case ValueKind::Guid: return std::make_unique<FixedStore<ValueKind::Guid>>();
        case ValueKind::RowVersion: return std::make_unique<FixedStore<ValueKind::RowVersion>>();
        // Takes the kind at run time because one class serves every kind not listed above.
        default: return std::make_unique<ValueStore>(kind);
    }
}

}  // namespace Veltrane::Oristal::Data::Detail
