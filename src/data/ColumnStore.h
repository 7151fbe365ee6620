// Column-wise storage of row records (private to the data set).
//
// A table keeps its values column by column: one store per column, indexed by record number. A
// record is one version of one row (Original, Current or Proposed); an unchanged row has one
// record for both its original and current versions. Stores of fixed-size types keep the raw
// values and a null flag per record; text and byte-array stores keep Values, whose short texts
// live inline. Stored values are never "missing": a column holds a typed value or the database
// null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data::Detail {

// Hash and equality of key values, consistent with ColumnStore::Hash and ColumnStore::Equals for
// values of the store's kind: texts compare ordinally ignoring case, nulls equal nulls, every
// other kind compares by the value's typed equality.
std::size_t KeyHash(const Value& value) noexcept;
bool KeyEquals(const Value& a, const Value& b) noexcept;

class ColumnStore {
public:
    explicit ColumnStore(ValueKind kind) noexcept : m_kind(kind) {}
    virtual ~ColumnStore();
    ColumnStore(const ColumnStore&) = delete;
    ColumnStore& operator=(const ColumnStore&) = delete;

    ValueKind Kind() const noexcept { return m_kind; }
    // Grows (or shrinks) to hold records 0 .. records-1; new records hold the database null.
    virtual void Resize(std::size_t records) = 0;
    virtual Value Get(std::int32_t record) const = 0;
    // The value is of the store's kind or null (missing is stored as the database null).
    virtual void Set(std::int32_t record, const Value& value) = 0;
    virtual bool IsNull(std::int32_t record) const noexcept = 0;
    virtual void Copy(std::int32_t to, std::int32_t from) = 0;
    // Drops what a freed record holds (long texts) and leaves the database null.
    virtual void Release(std::int32_t record) noexcept = 0;
    virtual std::size_t Hash(std::int32_t record) const noexcept = 0;
    virtual bool Equals(std::int32_t a, std::int32_t b) const noexcept = 0;
    virtual bool Equals(std::int32_t record, const Value& value) const noexcept = 0;
    // Signed integer stores of up to 64 bits: the value widened (0 for null).
    virtual std::int64_t GetInt64(std::int32_t record) const noexcept;
    // Signed integer stores of up to 64 bits: whether the record holds a value, and the value
    // widened. False for null and for stores of other kinds.
    virtual bool TryGetInt64(std::int32_t record, std::int64_t& value) const noexcept;

private:
    ValueKind m_kind;
};

std::unique_ptr<ColumnStore> MakeColumnStore(ValueKind kind);

// Whether a column of this kind can serve as a 64-bit integer key.
constexpr bool IsInt64KeyKind(ValueKind kind) noexcept {
    return kind == ValueKind::SByte || kind == ValueKind::Byte || kind == ValueKind::Int16 ||
           kind == ValueKind::UInt16 || kind == ValueKind::Int32 || kind == ValueKind::UInt32 ||
           kind == ValueKind::Int64;
}

}  // namespace Veltrane::Oristal::Data::Detail
