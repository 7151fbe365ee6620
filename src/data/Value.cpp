#include <kiv/data/Value.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <new>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>

namespace Veltrane::Oristal::Data {

// Header of a heap payload; the Size bytes of data follow it directly in the same allocation, so
// one delete frees both.
struct Value::Block {
    std::atomic<std::uint32_t> Refs;
    std::uint32_t Size;
    char* Data() noexcept { return reinterpret_cast<char*>(this + 1); }
};

Value Value::FromChar(char32_t codePoint) noexcept {
    Value v;
    v.Store(ValueKind::Char, codePoint);
    return v;
}

Value Value::FromBytes(std::span<const std::uint8_t> bytes) {
    Value v;
    v.StoreBlock(ValueKind::Bytes, bytes.data(), bytes.size());
    return v;
}

// Overwrites the raw bytes without releasing a block they may refer to, so the value must not own
// one when this is called.
void Value::StoreBlock(ValueKind kind, const void* data, std::size_t size) {
    m_raw[KindByte] = static_cast<std::uint8_t>(kind);
    if (size <= InlineCapacity) {
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size != 0) std::memcpy(m_raw, data, size);
        m_raw[LengthByte] = static_cast<std::uint8_t>(size);
        return;
    }
    // The block keeps its size in 32 bits, so a longer payload would be recorded with a truncated
    // length.
    if (size > UINT32_MAX) throw Common::ArgumentOutOfRangeException("size", "Text or byte array is too long.");
    auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
    // operator new returned raw memory, so the counter is constructed in place; it starts at 1 for
    // this value.
    new (&block->Refs) std::atomic<std::uint32_t>(1);
    block->Size = static_cast<std::uint32_t>(size);
    std::memcpy(block->Data(), data, size);
    std::memcpy(m_raw, &block, sizeof block);
    // The length byte doubles as the tag of the storage form, so the marker must differ from every
    // inline length.
    m_raw[LengthByte] = HeapMarker;
}

// Relaxed order is enough: the caller already holds a reference, so the count cannot reach zero
// meanwhile.
void Value::AddRef() const noexcept { GetBlock()->Refs.fetch_add(1, std::memory_order_relaxed); }

// Leaves the stored pointer as it is, so the value must be overwritten or discarded afterwards.
void Value::ReleaseBlock() noexcept {
    Block* block = GetBlock();
    // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
    // acquire-release order makes the other holders' use of the block happen before it is freed.
    if (block->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->Refs.~atomic();
        ::operator delete(block);
    }
}

// An inline result points into this object itself, so the view holds only while the value stays in
// place and unchanged.
std::string_view Value::Bytes() const noexcept {
    if (m_raw[LengthByte] == HeapMarker) {
        Block* block = GetBlock();
        return {block->Data(), block->Size};
    }
    return {reinterpret_cast<const char*>(m_raw), m_raw[LengthByte]};
}

std::string_view Value::GetString() const {
    if (Kind() != ValueKind::String) ThrowInvalidCast(ValueKind::String);
    return Bytes();
}

std::span<const std::uint8_t> Value::GetBytes() const {
    if (Kind() != ValueKind::Bytes) ThrowInvalidCast(ValueKind::Bytes);
    const std::string_view bytes = Bytes();
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::int64_t Value::GetOtherInteger() const {
    switch (Kind()) {
        case ValueKind::SByte: return GetSByte();
        case ValueKind::Byte: return GetByte();
        case ValueKind::Int16: return GetInt16();
        case ValueKind::UInt16: return GetUInt16();
        case ValueKind::Int32: return GetInt32();
        case ValueKind::UInt32: return GetUInt32();
        case ValueKind::Int64: return GetInt64();
        case ValueKind::UInt64: {
            const std::uint64_t v = GetUInt64();
            if (v > static_cast<std::uint64_t>(INT64_MAX))
                throw Common::OverflowException("Value was either too large or too small for an Int64.");
            return static_cast<std::int64_t>(v);
        }
        default: ThrowInvalidCast(ValueKind::Int64);
    }
}

void Value::ThrowInvalidCast(ValueKind wanted) const {
    throw Common::InvalidCastException("Unable to cast a value of type '" + std::string(DataType::Of(Kind()).FullName()) +
                                       "' to type '" + std::string(DataType::Of(wanted).FullName()) + "'.");
}

bool operator==(const Value& a, const Value& b) noexcept {
    // Kinds must match exactly: an Int32 5 does not equal an Int64 5.
    if (a.Kind() != b.Kind()) return false;
    switch (a.Kind()) {
        case ValueKind::Missing:
        case ValueKind::DbNull: return true;
        case ValueKind::Boolean: return a.GetBoolean() == b.GetBoolean();
        case ValueKind::Char: return a.GetChar() == b.GetChar();
        case ValueKind::SByte:
        case ValueKind::Byte: return a.m_raw[0] == b.m_raw[0];
        case ValueKind::Int16:
        case ValueKind::UInt16: return std::memcmp(a.m_raw, b.m_raw, 2) == 0;
        case ValueKind::Int32:
        case ValueKind::UInt32: return std::memcmp(a.m_raw, b.m_raw, 4) == 0;
        case ValueKind::Int64:
        case ValueKind::UInt64:
        case ValueKind::DateTime:
        case ValueKind::RowVersion: return std::memcmp(a.m_raw, b.m_raw, 8) == 0;
        case ValueKind::Single: {
            const float x = a.GetSingle(), y = b.GetSingle();
            // NaN equals NaN here, unlike in plain floating-point comparison, so a value holding
            // NaN equals its own copy.
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case ValueKind::Double: {
            const double x = a.GetDouble(), y = b.GetDouble();
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case ValueKind::Decimal: return a.GetDecimal() == b.GetDecimal();
        case ValueKind::Guid: return std::memcmp(a.m_raw, b.m_raw, 16) == 0;
        case ValueKind::String:
        case ValueKind::Bytes: return a.Bytes() == b.Bytes();
    }
    return false;
}

std::size_t Value::Hash() const noexcept {
    const auto kind = static_cast<std::size_t>(Kind());
    std::size_t h = 0;
    switch (Kind()) {
        case ValueKind::Missing:
        case ValueKind::DbNull: break;
        case ValueKind::Boolean:
        case ValueKind::SByte:
        case ValueKind::Byte: h = m_raw[0]; break;
        case ValueKind::Int16:
        case ValueKind::UInt16: h = std::hash<std::uint16_t>{}(Load<std::uint16_t>(Kind())); break;
        case ValueKind::Char:
        case ValueKind::Int32:
        case ValueKind::UInt32: h = std::hash<std::uint32_t>{}(Load<std::uint32_t>(Kind())); break;
        case ValueKind::Int64:
        case ValueKind::UInt64:
        case ValueKind::DateTime:
        case ValueKind::RowVersion: h = std::hash<std::uint64_t>{}(Load<std::uint64_t>(Kind())); break;
        case ValueKind::Single: {
            const float x = GetSingle();
            // NaN has many bit patterns that all compare equal above, so they share one fixed
            // hash. Zero and minus zero need no such case, as std::hash must give equal floats the
            // same result.
            h = std::isnan(x) ? 0x7FC00000u : std::hash<float>{}(x);
            break;
        }
        case ValueKind::Double: {
            const double x = GetDouble();
            h = std::isnan(x) ? 0x7FF8000000000000ull : std::hash<double>{}(x);
            break;
        }
        case ValueKind::Decimal: h = GetDecimal().Hash(); break;
        case ValueKind::Guid: h = GetGuid().Hash(); break;
        case ValueKind::String:
        case ValueKind::Bytes: h = std::hash<std::string_view>{}(Bytes()); break;
    }
    // Mixes in the kind, so the same number held as Int32 and Int64 normally hashes differently.
    // Missing and DbNull leave h at 0 and are hashed by kind alone.
    return h ^ (kind * 0x9E3779B97F4A7C15ull);
}

std::string Value::ToString() const { return DataType::Of(Kind()).Format(*this); }

}  // namespace Veltrane::Oristal::Data
