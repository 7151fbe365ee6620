#include "undo/KivOperationSerializer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DateTime.h>
#include <kiv/data/Decimal.h>
#include <kiv/data/Guid.h>
#include <kiv/data/Value.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRowUpdatedData.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivColumns.h>
#include <kiv/schema/KivRelationshipProperty.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRoleType.h>
#include <kiv/schema/KivTable.h>

#include <kiv/data/Utf8.h>
#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "rows/KivRelationshipAccess.h"
#include "rows/KivRelationshipsAccess.h"
#include "rows/KivRowAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivTableAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;
using Data::DataRowVersion;
using Data::Value;
using Data::ValueKind;

// The fixed-size values are moved through their bit patterns, least significant byte first.
static_assert(std::endian::native == std::endian::little);

namespace {

std::uint64_t g_recordsWritten = 0;

// Names of every kind (classes, columns, roles, properties, the record's own) stay within the
// longest name the database allows; counted in code points, bounded in bytes before that.
constexpr std::size_t MaxNameCodePoints = static_cast<std::size_t>(KivDatabase::MaxTableNameLength);
constexpr std::size_t MaxNameBytes = 4 * MaxNameCodePoints;
// The smallest entry: an empty name, a tag and a zero length.
constexpr std::size_t MinEntryBytes = 2 + 1 + 4;
constexpr std::uint8_t NoValueTag = 0;

// A buffer that does not hold a record of this encoding.
class MalformedRecord : public std::runtime_error {
public:
    explicit MalformedRecord(const std::string& why) : std::runtime_error("Operation record refused: " + why) {}
};

// ---- Writing ------------------------------------------------------------------------------------------------

// Writes a record into a byte vector the caller holds (and may reuse: it is cleared first).
class RecordWriter {
public:
    // The vector is used up to its capacity while writing, or sized to the record when its size is
    // known, and cut to the record at Finish.
    explicit RecordWriter(std::vector<std::uint8_t>& out) : RecordWriter(out, std::max(out.capacity(), StartBytes)) {}
    RecordWriter(std::vector<std::uint8_t>& out, std::size_t expected) : m_out(out) {
        m_out.resize(expected);
        const std::uint8_t format = KivOperationSerializer::RecordFormat;
        std::memcpy(Grow(1), &format, 1);
        const std::uint32_t count = 0;
        std::memcpy(Grow(4), &count, 4);
    }
    // Writes the count of the entries written (a record cut short by a failure is complete up to
    // there, a buffer cut short afterwards is told apart) and cuts the vector to the bytes written.
    void Finish() noexcept {
        std::memcpy(m_out.data() + 1, &m_count, sizeof m_count);
        m_out.resize(m_size);
    }

    // Writes the whole entry or nothing of it.
    void Entry(std::string_view name, const Value& value) {
        const std::size_t payload = PayloadSize(value);
        std::uint8_t* at = Head(name, value.IsNull() ? NoValueTag : static_cast<std::uint8_t>(value.Kind()), payload);
        WritePayload(at, value);
        Counted();
    }
    // The same as Entry(name, Value(text)) without making the value.
    void Text(std::string_view name, std::string_view text) {
        std::uint8_t* at = Head(name, static_cast<std::uint8_t>(ValueKind::String), text.size());
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        Counted();
    }
    // The same as Entry(name, Value(number)).
    void Int32(std::string_view name, std::int32_t number) {
        Put(Head(name, static_cast<std::uint8_t>(ValueKind::Int32), 4), number);
        Counted();
    }
    void Int16(std::string_view name, std::int16_t number) {
        Put(Head(name, static_cast<std::uint8_t>(ValueKind::Int16), 2), number);
        Counted();
    }

    static constexpr std::size_t RecordHeadBytes = 5;
    // The bytes of an entry of that name with a value of that many bytes.
    static constexpr std::size_t EntryBytes(std::string_view name, std::size_t payload) noexcept {
        return 2 + name.size() + 5 + payload;
    }
    static std::size_t EntryBytes(std::string_view name, const Value& value) { return EntryBytes(name, PayloadSize(value)); }

private:
    // Room for the entry's name, tag and length followed by payload bytes; returns where the payload goes.
    // Inlined: with a constant name most of an entry's head folds into constants.
    [[gnu::always_inline]] std::uint8_t* Head(std::string_view name, std::uint8_t tag, std::size_t payload) {
        if (name.size() > MaxNameBytes || payload > UINT32_MAX) [[unlikely]]
            TooLong(name);
        std::uint8_t* at = Grow(2 + name.size() + 5 + payload);
        const auto nameLength = static_cast<std::uint16_t>(name.size());
        std::memcpy(at, &nameLength, 2);
        at += 2;
        if (!name.empty()) std::memcpy(at, name.data(), name.size());
        at += name.size();
        *at++ = tag;
        const auto length = static_cast<std::uint32_t>(payload);
        std::memcpy(at, &length, 4);
        return at + 4;
    }
    // An entry is counted once it is whole.
    void Counted() noexcept { ++m_count; }
    [[noreturn, gnu::cold, gnu::noinline]] static void TooLong(std::string_view name) {
        if (name.size() > MaxNameBytes) throw std::length_error("Operation record entry name too long: " + std::string(name));
        throw std::length_error("Operation record value too long.");
    }
    // Room for n more bytes at the end of the record; nothing changes when that fails.
    [[gnu::always_inline]] std::uint8_t* Grow(std::size_t n) {
        if (n > m_out.size() - m_size) [[unlikely]]
            Enlarge(n);
        std::uint8_t* at = m_out.data() + m_size;
        m_size += n;
        return at;
    }
    [[gnu::noinline]] void Enlarge(std::size_t n) { m_out.resize(std::max(2 * m_out.size(), m_size + n)); }
    static constexpr std::size_t StartBytes = 256;

    static std::size_t PayloadSize(const Value& value) {
        switch (value.Kind()) {
            case ValueKind::Missing:
            case ValueKind::DbNull: return 0;
            case ValueKind::Boolean:
            case ValueKind::SByte:
            case ValueKind::Byte: return 1;
            case ValueKind::Int16:
            case ValueKind::UInt16: return 2;
            case ValueKind::Char:
            case ValueKind::Int32:
            case ValueKind::UInt32:
            case ValueKind::Single: return 4;
            case ValueKind::Int64:
            case ValueKind::UInt64:
            case ValueKind::Double:
            case ValueKind::DateTime:
            case ValueKind::RowVersion: return 8;
            case ValueKind::Decimal: return 14;
            case ValueKind::Guid: return 16;
            case ValueKind::String: return value.GetString().size();
            case ValueKind::Bytes: return value.GetBytes().size();
        }
        throw std::invalid_argument("Operation record: a value of an unknown kind.");
    }
    template <class T>
    static void Put(std::uint8_t* at, T bits) {
        std::memcpy(at, &bits, sizeof(T));
    }
    static void WritePayload(std::uint8_t* at, const Value& value) {
        switch (value.Kind()) {
            case ValueKind::Missing:
            case ValueKind::DbNull: return;
            case ValueKind::Boolean: return Put<std::uint8_t>(at, value.GetBoolean() ? 1 : 0);
            case ValueKind::Char: return Put(at, static_cast<std::uint32_t>(value.GetChar()));
            case ValueKind::SByte: return Put(at, value.GetSByte());
            case ValueKind::Byte: return Put(at, value.GetByte());
            case ValueKind::Int16: return Put(at, value.GetInt16());
            case ValueKind::UInt16: return Put(at, value.GetUInt16());
            case ValueKind::Int32: return Put(at, value.GetInt32());
            case ValueKind::UInt32: return Put(at, value.GetUInt32());
            case ValueKind::Int64: return Put(at, value.GetInt64());
            case ValueKind::UInt64: return Put(at, value.GetUInt64());
            case ValueKind::Single: return Put(at, value.GetSingle());
            case ValueKind::Double: return Put(at, value.GetDouble());
            case ValueKind::DateTime: return Put(at, value.GetDateTime().Ticks());
            case ValueKind::RowVersion: return Put(at, value.GetRowVersion().Stamp);
            case ValueKind::Decimal: {
                const Data::Decimal number = value.GetDecimal();
                Put(at, number.Low64());
                Put(at + 8, number.High32());
                at[12] = number.IsNegative() ? 1 : 0;
                at[13] = static_cast<std::uint8_t>(number.Scale());
                return;
            }
            case ValueKind::Guid: {
                const Data::Guid guid = value.GetGuid();
                std::memcpy(at, guid.Bytes().data(), guid.Bytes().size());
                return;
            }
            case ValueKind::String: {
                const std::string_view text = value.GetString();
                if (!text.empty()) std::memcpy(at, text.data(), text.size());
                return;
            }
            case ValueKind::Bytes: {
                const auto bytes = value.GetBytes();
                if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
                return;
            }
        }
    }

    std::vector<std::uint8_t>& m_out;
    std::size_t m_size = 0;
    std::uint32_t m_count = 0;
};

Value Id(std::int32_t id) { return Value(id); }
Value State(DataRowState state) { return Value(static_cast<std::int32_t>(state)); }

void WriteRowHeader(RecordWriter& writer, KivRow& row) {
    writer.Text("$$tname", row.Table()->Name());
    writer.Int32("$$RowId", row.RowId());
    writer.Int32("$$State", static_cast<std::int32_t>(row.RowState()));
}

void WriteColumnEntries(RecordWriter& writer, KivRow& row, const KivColumn& column, const Value& oldValue) {
    WriteRowHeader(writer, row);
    writer.Text("$$Name", column.Name());
    writer.Entry("$$Value", oldValue);
}

void WriteColumnEntries(RecordWriter& writer, const KivColumnOperationArgs& args) {
    WriteColumnEntries(writer, *args.Row(), *args.Column(), args.OldValue());
}

void WriteRowDeleted(RecordWriter& writer, KivRow& row) {
    WriteRowHeader(writer, row);
    for (KivColumn& column : row.Table()->AllColumns()) {
        if (column.IsExpression() || column.IsExtensionColumn()) continue;
        writer.Entry(column.Name(), row.Item(column));
    }
}

void WriteRowUpdated(RecordWriter& writer, const KivRowUpdatedData& update) {
    writer.Entry("$$tname", Value(update.Tablename()));
    writer.Entry("$$RowId", Id(update.RowId()));
    writer.Entry("$$State", State(update.RowState()));
    const std::vector<std::string>& names = update.Columnnames();
    writer.Entry("$$Count", Value(static_cast<std::int32_t>(names.size())));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string number = std::to_string(i);
        writer.Entry("$$n" + number, Value(names[i]));
        writer.Entry("$$v" + number, update[names[i]]);
    }
}

void WriteRelationship(RecordWriter& writer, KivOperationCode code, KivRelationship& relationship) {
    // Only a cached relationship is reverted; any other kind keeps the code alone.
    KivMemoryRelationship* cached = KivRelationshipAccess::AsMemoryRelationship(relationship);
    if (cached == nullptr) return;
    KivRelationshipType& type = *cached->RelationshipType();
    writer.Entry("$$rname", Value(type.Name()));
    writer.Entry("$$RelId", Id(cached->RelationshipId()));
    writer.Entry("$$State", State(cached->RelationshipState()));
    if (code != KivOperationCode::RelationshipDeleted) return;
    writer.Entry(KivInformationSchema::KIVBASE_TABLE::KIVGUID, Value(cached->RelationshipGuid()));
    writer.Entry(KivInformationSchema::KIVBASE_TABLE::TIMESTAMP, Value(static_cast<std::int64_t>(cached->Timestamp())));
    for (const auto& role : type.RoleTypes())
        writer.Entry(role->Name(), Id(KivRelationshipAccess::RoleRowId(*cached, *role)));
    for (const auto& property : type.Properties())
        writer.Entry(property->Name(), KivRelationshipAccess::GetPropertyValue(*cached, property->Name()));
}

template <class T>
const T* DataAs(const std::any& data) {
    const auto* shared = std::any_cast<std::shared_ptr<T>>(&data);
    return shared != nullptr ? shared->get() : nullptr;
}

// ---- Reading ------------------------------------------------------------------------------------------------

struct Entry {
    std::string_view Name;
    Value Val;
};

// The parts of a column update's record.
struct ColumnUpdate {
    std::string_view TableName;
    std::int32_t RowId = 0;
    DataRowState State = DataRowState::Unchanged;
    std::string_view ColumnName;
    Value Recorded;
};

class RecordReader {
public:
    explicit RecordReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::vector<Entry> ReadAll() {
        std::vector<Entry> entries;
        ReadAll(entries);
        return entries;
    }
    // Into a vector the caller holds, cleared first.
    void ReadAll(std::vector<Entry>& entries) {
        entries.clear();
        if (m_bytes.empty()) throw MalformedRecord("empty buffer");
        if (m_bytes[0] != KivOperationSerializer::RecordFormat) throw MalformedRecord("unknown format byte");
        m_pos = 1;
        const auto count = GetInteger<std::uint32_t>();
        // A count read from the buffer sizes nothing before it is held against what the bytes left can hold.
        if (count == 0 || count > Left() / MinEntryBytes) throw MalformedRecord("entry count beyond the buffer");
        entries.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) entries.push_back(ReadEntry());
        if (Left() != 0) throw MalformedRecord("bytes past the last entry");
    }

private:
    std::size_t Left() const noexcept { return m_bytes.size() - m_pos; }
    void Need(std::size_t count, const char* what) const {
        if (count > Left()) throw MalformedRecord(std::string("truncated ") + what);
    }
    template <class T>
    T GetInteger() {
        Need(sizeof(T), "length");
        // Little-endian bytes on a little-endian machine: the bits as they lie.
        T value;
        std::memcpy(&value, m_bytes.data() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return value;
    }
    std::string_view GetBytes(std::size_t count, const char* what) {
        Need(count, what);
        std::string_view bytes(reinterpret_cast<const char*>(m_bytes.data() + m_pos), count);
        m_pos += count;
        return bytes;
    }
    template <class T>
    static T Bits(std::string_view payload) {
        T value;
        std::memcpy(&value, payload.data(), sizeof(T));
        return value;
    }
    static void ExpectSize(std::string_view payload, std::size_t size) {
        if (payload.size() != size) throw MalformedRecord("value of the wrong size");
    }

    Entry ReadEntry() {
        const auto nameLength = GetInteger<std::uint16_t>();
        if (nameLength > MaxNameBytes) throw MalformedRecord("name too long");
        const std::string_view name = GetBytes(nameLength, "name");
        // A name of no more bytes than the limit has no more code points either.
        if (name.size() > MaxNameCodePoints && Data::Utf8::CountCodePoints(name) > MaxNameCodePoints)
            throw MalformedRecord("name too long");
        Need(1, "tag");
        const std::uint8_t tag = m_bytes[m_pos++];
        const auto valueLength = GetInteger<std::uint32_t>();
        const std::string_view payload = GetBytes(valueLength, "value");
        return {name, Decode(tag, payload)};
    }

    static Value Decode(std::uint8_t tag, std::string_view payload) {
        if (tag == NoValueTag) {
            ExpectSize(payload, 0);
            return Value();
        }
        // The database null is written as no value; its tag, like any unknown one, is refused.
        if (tag == static_cast<std::uint8_t>(ValueKind::DbNull) || tag > static_cast<std::uint8_t>(ValueKind::RowVersion))
            throw MalformedRecord("unknown value tag");
        const auto kind = static_cast<ValueKind>(tag);
        switch (kind) {
            case ValueKind::Boolean: {
                ExpectSize(payload, 1);
                const auto bit = Bits<std::uint8_t>(payload);
                if (bit > 1) throw MalformedRecord("bad boolean");
                return Value(bit == 1);
            }
            case ValueKind::Char: {
                ExpectSize(payload, 4);
                const auto codePoint = Bits<std::uint32_t>(payload);
                if (codePoint > 0x10FFFF) throw MalformedRecord("bad character");
                return Value::FromChar(static_cast<char32_t>(codePoint));
            }
            case ValueKind::SByte: return ExpectSize(payload, 1), Value(Bits<std::int8_t>(payload));
            case ValueKind::Byte: return ExpectSize(payload, 1), Value(Bits<std::uint8_t>(payload));
            case ValueKind::Int16: return ExpectSize(payload, 2), Value(Bits<std::int16_t>(payload));
            case ValueKind::UInt16: return ExpectSize(payload, 2), Value(Bits<std::uint16_t>(payload));
            case ValueKind::Int32: return ExpectSize(payload, 4), Value(Bits<std::int32_t>(payload));
            case ValueKind::UInt32: return ExpectSize(payload, 4), Value(Bits<std::uint32_t>(payload));
            case ValueKind::Int64: return ExpectSize(payload, 8), Value(static_cast<long long>(Bits<std::int64_t>(payload)));
            case ValueKind::UInt64:
                return ExpectSize(payload, 8), Value(static_cast<unsigned long long>(Bits<std::uint64_t>(payload)));
            case ValueKind::Single: return ExpectSize(payload, 4), Value(Bits<float>(payload));
            case ValueKind::Double: return ExpectSize(payload, 8), Value(Bits<double>(payload));
            case ValueKind::RowVersion: return ExpectSize(payload, 8), Value(Data::RowVersionStamp{Bits<std::uint64_t>(payload)});
            case ValueKind::DateTime: {
                ExpectSize(payload, 8);
                const auto ticks = Bits<std::int64_t>(payload);
                if (ticks < 0 || ticks > Data::DateTime::MaxTicks) throw MalformedRecord("bad date-time");
                return Value(Data::DateTime(ticks));
            }
            case ValueKind::Decimal: {
                ExpectSize(payload, 14);
                const auto low = Bits<std::uint64_t>(payload.substr(0, 8));
                const auto high = Bits<std::uint32_t>(payload.substr(8, 4));
                const auto sign = static_cast<std::uint8_t>(payload[12]);
                const auto scale = static_cast<std::uint8_t>(payload[13]);
                if (sign > 1 || scale > Data::Decimal::MaxScale) throw MalformedRecord("bad decimal");
                return Value(Data::Decimal::FromParts(low, high, sign == 1, scale));
            }
            case ValueKind::Guid: {
                ExpectSize(payload, 16);
                std::array<std::uint8_t, 16> bytes{};
                std::memcpy(bytes.data(), payload.data(), bytes.size());
                return Value(Data::Guid(bytes));
            }
            case ValueKind::String: return Value(payload);
            case ValueKind::Bytes:
                return Value::FromBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
            case ValueKind::Missing:
            case ValueKind::DbNull: break;
        }
        throw MalformedRecord("unknown value tag");
    }

public:
    // Reads a record of a column update in its one layout straight into its parts, without
    // building the entries: true when the buffer is exactly such a record and passes every check
    // ReadAll and the layout make; false (or MalformedRecord from the value) otherwise, and then
    // ReadAll tells what is wrong with it. The names point into the buffer.
    bool ReadColumnUpdate(ColumnUpdate& update) {
        if (m_bytes.size() < 5 || m_bytes[0] != KivOperationSerializer::RecordFormat) return false;
        m_pos = 1;
        if (GetInteger<std::uint32_t>() != 6) return false;
        std::uint8_t tag = 0;
        std::string_view payload;
        if (!NextNamed("$$OpCode", tag, payload) || tag != static_cast<std::uint8_t>(ValueKind::Int16) || payload.size() != 2 ||
            Bits<std::int16_t>(payload) != static_cast<std::int16_t>(KivOperationCode::ColumnUpdated))
            return false;
        if (!NextNamed("$$tname", tag, payload) || !IsName(tag, payload)) return false;
        update.TableName = payload;
        if (!NextNamed("$$RowId", tag, payload) || tag != static_cast<std::uint8_t>(ValueKind::Int32) || payload.size() != 4)
            return false;
        update.RowId = Bits<std::int32_t>(payload);
        if (!NextNamed("$$State", tag, payload) || tag != static_cast<std::uint8_t>(ValueKind::Int32) || payload.size() != 4)
            return false;
        switch (const std::int32_t state = Bits<std::int32_t>(payload)) {
            case 1: case 2: case 4: case 8: case 16: update.State = static_cast<DataRowState>(state); break;
            default: return false;
        }
        if (!NextNamed("$$Name", tag, payload) || !IsName(tag, payload)) return false;
        update.ColumnName = payload;
        if (!NextNamed("$$Value", tag, payload)) return false;
        update.Recorded = Decode(tag, payload);
        return Left() == 0;
    }

private:
    // The next entry, when it bears that name (one of the record's own, short and plain).
    [[gnu::always_inline]] bool NextNamed(std::string_view name, std::uint8_t& tag, std::string_view& payload) {
        if (Left() < 2 + name.size() + 5) return false;
        if (GetInteger<std::uint16_t>() != name.size() || std::memcmp(m_bytes.data() + m_pos, name.data(), name.size()) != 0)
            return false;
        m_pos += name.size();
        tag = m_bytes[m_pos++];
        const auto length = GetInteger<std::uint32_t>();
        if (length > Left()) return false;
        payload = std::string_view(reinterpret_cast<const char*>(m_bytes.data() + m_pos), length);
        m_pos += length;
        return true;
    }
    // A text entry that a class or column name can be.
    static bool IsName(std::uint8_t tag, std::string_view text) {
        return tag == static_cast<std::uint8_t>(ValueKind::String) && text.size() <= MaxNameBytes &&
               Data::Utf8::CountCodePoints(text) <= MaxNameCodePoints;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

// ---- The layout of each code ----------------------------------------------------------------------------------

class Layout {
public:
    explicit Layout(const std::vector<Entry>& entries) : m_entries(entries) {}

    std::size_t Count() const noexcept { return m_entries.size(); }
    const Entry& At(std::size_t i) const { return m_entries[i]; }

    const Value& Named(std::size_t i, std::string_view name) const {
        if (i >= m_entries.size()) throw MalformedRecord("missing entry " + std::string(name));
        if (m_entries[i].Name != name) throw MalformedRecord("entry " + std::string(name) + " expected");
        return m_entries[i].Val;
    }
    const Value& Typed(std::size_t i, std::string_view name, ValueKind kind) const {
        const Value& value = Named(i, name);
        if (value.Kind() != kind) throw MalformedRecord("entry " + std::string(name) + " of the wrong type");
        return value;
    }
    std::string_view Text(std::size_t i, std::string_view name) const {
        const std::string_view text = Typed(i, name, ValueKind::String).GetString();
        if (text.size() > MaxNameBytes || Data::Utf8::CountCodePoints(text) > MaxNameCodePoints)
            throw MalformedRecord("name too long");
        return text;
    }
    std::int32_t Int32(std::size_t i, std::string_view name) const { return Typed(i, name, ValueKind::Int32).GetInt32(); }
    DataRowState State(std::size_t i) const {
        const std::int32_t state = Int32(i, "$$State");
        switch (state) {
            case 1: case 2: case 4: case 8: case 16: return static_cast<DataRowState>(state);
            default: throw MalformedRecord("unknown row state");
        }
    }
    void End(std::size_t count) const {
        if (m_entries.size() != count) throw MalformedRecord("entries past the end of the record");
    }

private:
    const std::vector<Entry>& m_entries;
};

// The recorded value as it is written back: no value stands for the null value.
Value Restored(const Value& recorded) { return recorded.IsMissing() ? Value::DbNull() : recorded; }

// ---- Reverting ------------------------------------------------------------------------------------------------

// True when every level of the row holds its stored values again (the time stamp, which every
// write sets, aside). Only then is accepting in memory sound: otherwise the row was saved after the
// change, storage holds the newer values, and the restored ones must stay pending for the next
// accept.
bool BackToStoredValues(KivTableRow& concrete) {
    for (KivTableRow* level = &concrete; level != nullptr; level = KivRowAccess::GetBaseRow(*level)) {
        const Data::DataRow* row = KivRowAccess::GetDataRow(*level);
        if (row == nullptr) return false;
        const DataRowState state = row->RowState();
        if (state == DataRowState::Unchanged) continue;
        if (state != DataRowState::Modified || !row->HasVersion(DataRowVersion::Original)) return false;
        const Data::DataColumnCollection& columns = row->Table()->Columns();
        const bool principal = KivRowAccess::GetBaseRow(*level) == nullptr;
        for (std::size_t i = 0; i < columns.Count(); ++i) {
            const Data::DataColumn& column = columns[i];
            if (principal && column.ColumnName() == KivInformationSchema::KIVBASE_TABLE::TIMESTAMP) continue;
            if (!(row->Item(column, DataRowVersion::Current) == row->Item(column, DataRowVersion::Original))) return false;
        }
    }
    return true;
}

void RevertColumnUpdated(KivDatabase& db, std::string_view tableName, std::int32_t rowId, DataRowState state,
                         std::string_view columnName, const Value& recorded, std::any& object, bool keepObject) {
    KivTable* table = db.Tables().Find(tableName);
    KivColumn* column = table != nullptr ? table->AllColumns().Find(columnName) : nullptr;
    if (column == nullptr) return;
    std::shared_ptr<KivRow> row = table->Rows().Find(rowId);
    if (!row) return;
    const Value restored = Restored(recorded);
    if (keepObject) object = std::make_shared<KivColumnOperationArgs>(row, column, row->Item(*column), restored);
    row->SetItem(*column, restored);
    if (state != DataRowState::Unchanged) return;
    std::shared_ptr<KivTableRow> concrete = KivDatabaseAccess::GetCachedRow(db, rowId);
    if (!concrete || !BackToStoredValues(*concrete)) return;
    concrete->AcceptChanges();
    // A row is also marked modified by a pending change of one of its relationships, which an
    // accept saves only through its rows: such a row stays modified.
    KivDatabaseAccess::MarkRowWithPendingRelationships(db, rowId);
}

void RevertColumnUpdated(KivDatabase& db, const Layout& record, std::any& object, bool keepObject) {
    const std::string_view tableName = record.Text(1, "$$tname");
    const std::int32_t rowId = record.Int32(2, "$$RowId");
    const DataRowState state = record.State(3);
    const std::string_view columnName = record.Text(4, "$$Name");
    const Value& recorded = record.Named(5, "$$Value");
    record.End(6);
    RevertColumnUpdated(db, tableName, rowId, state, columnName, recorded, object, keepObject);
}

// The stored columns of a class that a deleted row's record names, each with its entry, checked
// against the class: every entry names such a column, in ordinal order; the principal base's
// columns are all there (a row made anew takes its identity from them), and its id and class name
// are those of the record. Each comes with the value to write back.
std::vector<std::pair<KivColumn*, Value>> DeletedRowColumns(KivTable& table, const Layout& record, std::size_t first,
                                                            std::int32_t rowId) {
    using B = KivInformationSchema::KIVBASE_TABLE;
    std::vector<std::pair<KivColumn*, Value>> columns;
    columns.reserve(record.Count() - first);
    std::size_t next = first;
    for (KivColumn& column : table.AllColumns()) {
        if (column.IsExpression() || column.IsExtensionColumn()) continue;
        const bool principal = column.Table() != nullptr && column.Table()->BaseTable() == nullptr;
        // Records carry the names as the columns spell them; another case is compared the slow way.
        if (next < record.Count() && (record.At(next).Name == column.Name() ||
                                      KivDatabase::CompareIdentifiers(record.At(next).Name, column.Name()) == 0)) {
            const Value& recorded = record.At(next).Val;
            if (principal && column.Name() == B::KIVID && !(recorded.IsInteger() && recorded.GetInteger() == rowId))
                throw MalformedRecord("a row id entry that is not the record's");
            if (principal && column.Name() == B::CLASSNAME &&
                !(recorded.IsString() && KivDatabase::CompareIdentifiers(recorded.GetString(), table.Name()) == 0))
                throw MalformedRecord("a class name entry that is not the record's");
            columns.emplace_back(&column, Restored(recorded));
            ++next;
        } else if (principal) {
            throw MalformedRecord("the principal base column " + column.Name() + " is missing");
        }
    }
    if (next != record.Count()) throw MalformedRecord("a column entry the class does not have, or out of order");
    return columns;
}

void RevertRowDeleted(KivDatabase& db, const Layout& record, std::any& object) {
    record.Text(1, "$$tname");
    const std::int32_t rowId = record.Int32(2, "$$RowId");
    record.State(3);
    KivTable* table = db.Tables().Find(record.At(1).Val.GetString());
    if (table == nullptr) return;
    const auto columns = DeletedRowColumns(*table, record, 4, rowId);

    // A row of that id in memory means the deletion was reverted already.
    if (!db.IsRowDeleted(rowId) && KivDatabaseAccess::GetCachedRow(db, rowId)) return;
    std::shared_ptr<KivTableRow> row = KivDatabaseAccess::UndeleteRow(db, rowId);
    const bool restored = row != nullptr;
    if (!restored) {
        std::shared_ptr<KivRow> made = KivTableAccess::NewRow(*table, rowId);
        row = std::static_pointer_cast<KivTableRow>(made);
    }
    object = std::static_pointer_cast<KivRow>(row);
    KivRowAccess::RestoreValues(*row, columns);
    if (restored) {
        if (!KivDatabaseAccess::CheckRowConstraints(db, *row, KivRowAction::Add)) KivTableAccess::AddRow(*row->Table(), *row, true);
    } else {
        table->Rows().Add(row);
    }
}

void RevertNewRow(KivDatabase& db, const Layout& record, std::any& object) {
    const std::string_view tableName = record.Text(1, "$$tname");
    const std::int32_t rowId = record.Int32(2, "$$RowId");
    record.State(3);
    record.End(4);
    KivTable* table = db.Tables().Find(tableName);
    if (table == nullptr) return;
    std::shared_ptr<KivRow> row = table->Rows().Find(rowId);
    if (!row) return;
    object = row;
    row->Delete();
}

void RevertRowUpdated(KivDatabase& db, const Layout& record, std::any& object) {
    const std::string_view tableName = record.Text(1, "$$tname");
    const std::int32_t rowId = record.Int32(2, "$$RowId");
    record.State(3);
    const std::int32_t count = record.Int32(4, "$$Count");
    // The count must describe exactly the entries the buffer holds.
    if (count < 0 || record.Count() != 5 + 2 * static_cast<std::size_t>(count)) throw MalformedRecord("bad column count");
    std::vector<std::pair<std::string_view, const Value*>> columns;
    columns.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        const std::size_t at = 5 + 2 * static_cast<std::size_t>(i);
        columns.emplace_back(record.Text(at, "$$n" + number), &record.Named(at + 1, "$$v" + number));
    }

    KivTable* table = db.Tables().Find(tableName);
    if (table == nullptr) return;
    std::shared_ptr<KivRow> row = table->Rows().Find(rowId);
    if (!row) return;
    object = row;
    row->BeginEdit();
    try {
        for (const auto& [name, recorded] : columns) {
            try {
                row->SetPropertyValue(name, Restored(*recorded));
            } catch (...) {
                // One refused column is skipped; the others are still restored.
                Common::TraceSwallowedException();
            }
        }
        row->EndEdit();
    } catch (...) {
        // An edit that cannot end (a refused constraint check) is not left open.
        row->CancelEdit();
        throw;
    }
}

struct RelationshipHeader {
    KivRelationshipType* Type;
    std::int32_t RelationshipId;
};

// Null type: the record holds the code alone, or names a type that is gone.
RelationshipHeader ReadRelationshipHeader(KivDatabase& db, const Layout& record) {
    if (record.Count() == 1) return {nullptr, 0};
    const std::string_view typeName = record.Text(1, "$$rname");
    const std::int32_t relationshipId = record.Int32(2, "$$RelId");
    record.State(3);
    return {db.RelationshipTypes().Find(typeName), relationshipId};
}

void RevertRelationshipDeleted(KivDatabase& db, const Layout& record, std::any& object) {
    using B = KivInformationSchema::KIVBASE_TABLE;
    const RelationshipHeader header = ReadRelationshipHeader(db, record);
    if (record.Count() == 1) return;
    const Data::Guid guid = record.Typed(4, B::KIVGUID, ValueKind::Guid).GetGuid();
    const std::int64_t ticks = record.Typed(5, B::TIMESTAMP, ValueKind::Int64).GetInt64();
    if (header.Type == nullptr) return;
    KivRelationshipType& type = *header.Type;
    KivRelationshipType::RolePairs pairs;
    std::size_t next = 6;
    for (const auto& role : type.RoleTypes()) {
        if (next >= record.Count() || KivDatabase::CompareIdentifiers(record.At(next).Name, role->Name()) != 0 ||
            record.At(next).Val.Kind() != ValueKind::Int32)
            throw MalformedRecord("role entries that do not match the type");
        pairs.emplace_back(role->Name(), record.At(next).Val.GetInt32());
        ++next;
    }
    std::vector<std::pair<std::string, const Value*>> properties;
    for (const auto& property : type.Properties())
        if (next < record.Count() && KivDatabase::CompareIdentifiers(record.At(next).Name, property->Name()) == 0) {
            properties.emplace_back(property->Name(), &record.At(next).Val);
            ++next;
        }
    if (next != record.Count()) throw MalformedRecord("a property entry the type does not have, or out of order");

    // A relationship of that id in memory means the deletion was reverted already.
    if (KivRelationshipsAccess::FindCached(type.Relationships(), header.RelationshipId) != nullptr) return;
    if (auto restored = KivRelationshipTypeAccess::UneraseRelationship(type, header.RelationshipId)) {
        object = std::static_pointer_cast<KivRelationship>(restored);
        return;
    }
    for (const auto& [role, rowId] : pairs)
        if (!db.RowExists(rowId)) return;
    std::shared_ptr<KivRelationship> relationship = type.CreateRelationship(pairs);
    for (const auto& [name, recorded] : properties)
        KivRelationshipAccess::SetPropertyValue(*relationship, name, Restored(*recorded));
    relationship->SetRelationshipGuid(guid);
    relationship->SetTimestamp(ticks);
    KivRelationshipTypeAccess::AddRelationship(type, header.RelationshipId, relationship);
    object = relationship;
}

void RevertNewRelationship(KivDatabase& db, const Layout& record, std::any& object) {
    const RelationshipHeader header = ReadRelationshipHeader(db, record);
    if (record.Count() == 1) return;
    record.End(4);
    if (header.Type == nullptr) return;
    std::shared_ptr<KivRelationship> relationship = header.Type->Relationships().Find(header.RelationshipId);
    if (!relationship) return;
    object = relationship;
    relationship->Delete();
}

}  // namespace

// ---- KivOperationSerializer ----------------------------------------------------------------------------------

KivOperationSerializer::KivOperationSerializer(KivOperationCode code, std::any operationData)
    : m_opcode(code), m_object(std::move(operationData)) {}

std::vector<std::uint8_t> KivOperationSerializer::Write() const {
    std::vector<std::uint8_t> record;
    Write(record);
    return record;
}

void KivOperationSerializer::Write(std::vector<std::uint8_t>& record) const {
    ++g_recordsWritten;
    RecordWriter writer(record);
    try {
        writer.Int16("$$OpCode", static_cast<std::int16_t>(m_opcode));
        switch (m_opcode) {
            case KivOperationCode::ColumnUpdated:
                if (const auto* args = DataAs<KivColumnOperationArgs>(m_object)) WriteColumnEntries(writer, *args);
                break;
            case KivOperationCode::RowDeleted:
                if (const auto* row = DataAs<KivRow>(m_object)) WriteRowDeleted(writer, const_cast<KivRow&>(*row));
                break;
            case KivOperationCode::NewRow:
                if (const auto* row = DataAs<KivRow>(m_object)) WriteRowHeader(writer, const_cast<KivRow&>(*row));
                break;
            case KivOperationCode::RowUpdated:
                if (const auto* update = DataAs<KivRowUpdatedData>(m_object)) WriteRowUpdated(writer, *update);
                break;
            case KivOperationCode::RelationshipDeleted:
            case KivOperationCode::NewRelationship:
            case KivOperationCode::RelationshipAfterDeleted:
                if (const auto* relationship = DataAs<KivRelationship>(m_object))
                    WriteRelationship(writer, m_opcode, const_cast<KivRelationship&>(*relationship));
                break;
            case KivOperationCode::NoOp: break;
        }
    } catch (...) {
        // The record stays as far as it was written; its entry count says how far.
        Common::TraceSwallowedException();
    }
    writer.Finish();
}

void KivOperationSerializer::WriteColumnUpdated(std::vector<std::uint8_t>& record, KivRow& row, const KivColumn& column,
                                                const Value& oldValue) {
    ++g_recordsWritten;
    const std::string_view tableName = row.Table()->Name();
    const std::size_t expected = RecordWriter::RecordHeadBytes + RecordWriter::EntryBytes("$$OpCode", 2) +
                                 RecordWriter::EntryBytes("$$tname", tableName.size()) + RecordWriter::EntryBytes("$$RowId", 4) +
                                 RecordWriter::EntryBytes("$$State", 4) + RecordWriter::EntryBytes("$$Name", column.Name().size()) +
                                 RecordWriter::EntryBytes("$$Value", oldValue);
    RecordWriter writer(record, expected);
    try {
        writer.Int16("$$OpCode", static_cast<std::int16_t>(KivOperationCode::ColumnUpdated));
        WriteColumnEntries(writer, row, column, oldValue);
    } catch (...) {
        // The record stays as far as it was written; its entry count says how far.
        Common::TraceSwallowedException();
    }
    writer.Finish();
}

namespace {

// The entries of the record being reverted, kept from one revert to the next so that reading a
// record allocates nothing; a revert begun while another runs (one of another database, from a
// handler) reads into entries of its own.
class RevertEntries {
public:
    RevertEntries() : m_entries(t_inUse ? m_own : t_entries), m_shared(!t_inUse) { t_inUse = true; }
    ~RevertEntries() {
        if (!m_shared) return;
        // The values go (a byte array may be large); the room stays.
        m_entries.clear();
        t_inUse = false;
    }
    RevertEntries(const RevertEntries&) = delete;
    RevertEntries& operator=(const RevertEntries&) = delete;

    std::vector<Entry>& Get() noexcept { return m_entries; }

private:
    static thread_local std::vector<Entry> t_entries;
    static thread_local bool t_inUse;
    std::vector<Entry> m_own;
    std::vector<Entry>& m_entries;
    bool m_shared;
};

thread_local std::vector<Entry> RevertEntries::t_entries;
thread_local bool RevertEntries::t_inUse = false;

}  // namespace

KivOperationSerializer::KivOperationSerializer(std::span<const std::uint8_t> buffer, KivDatabase& database)
    : KivOperationSerializer(buffer, database, true) {}

KivOperationSerializer::KivOperationSerializer(std::span<const std::uint8_t> buffer, KivDatabase& database, bool keepObject) {
    // A column update, the commonest record, is read straight into its parts; any other record,
    // and one that fails a check, takes the general way below.
    if (ReadColumnUpdate(buffer, database, keepObject)) return;
    RevertEntries scratch;
    std::vector<Entry>& entries = scratch.Get();
    try {
        RecordReader(buffer).ReadAll(entries);
        const Layout record(entries);
        const Value& code = record.Typed(0, "$$OpCode", ValueKind::Int16);
        if (code.GetInt16() < 0 || code.GetInt16() > static_cast<std::int16_t>(KivOperationCode::RelationshipAfterDeleted))
            throw MalformedRecord("unknown operation code");
        const auto opcode = static_cast<KivOperationCode>(code.GetInt16());
        std::any object;
        try {
            switch (opcode) {
                case KivOperationCode::NoOp: record.End(1); break;
                case KivOperationCode::ColumnUpdated: RevertColumnUpdated(database, record, object, keepObject); break;
                case KivOperationCode::RowDeleted: RevertRowDeleted(database, record, object); break;
                case KivOperationCode::NewRow: RevertNewRow(database, record, object); break;
                case KivOperationCode::RowUpdated: RevertRowUpdated(database, record, object); break;
                case KivOperationCode::RelationshipDeleted: RevertRelationshipDeleted(database, record, object); break;
                case KivOperationCode::NewRelationship: RevertNewRelationship(database, record, object); break;
                case KivOperationCode::RelationshipAfterDeleted:
                    // Reverted through the record of its RelationshipDeleted report.
                    ReadRelationshipHeader(database, record);
                    if (record.Count() > 1) record.End(4);
                    break;
            }
        } catch (const MalformedRecord&) {
            throw;
        } catch (...) {
            // A revert that cannot be carried out ends where it failed; what it reached is kept.
            Common::TraceSwallowedException();
        }
        m_opcode = opcode;
        m_object = std::move(object);
    } catch (const MalformedRecord&) {
        Common::TraceSwallowedException();
        m_opcode = KivOperationCode::NoOp;
        m_object.reset();
    }
}

bool KivOperationSerializer::ReadColumnUpdate(std::span<const std::uint8_t> buffer, KivDatabase& database, bool keepObject) {
    ColumnUpdate update;
    try {
        if (!RecordReader(buffer).ReadColumnUpdate(update)) return false;
    } catch (const MalformedRecord&) {
        // The general way reads the record again, and refuses it there.
        return false;
    }
    std::any object;
    try {
        RevertColumnUpdated(database, update.TableName, update.RowId, update.State, update.ColumnName, update.Recorded, object,
                            keepObject);
    } catch (...) {
        // A revert that cannot be carried out ends where it failed; what it reached is kept.
        Common::TraceSwallowedException();
    }
    m_opcode = KivOperationCode::ColumnUpdated;
    m_object = std::move(object);
    return true;
}

std::vector<KivOperationSerializer::RecordEntry> KivOperationSerializer::ReadEntries(std::span<const std::uint8_t> buffer) {
    try {
        std::vector<RecordEntry> entries;
        for (Entry& entry : RecordReader(buffer).ReadAll()) entries.push_back({std::string(entry.Name), std::move(entry.Val)});
        return entries;
    } catch (const MalformedRecord& failure) {
        throw Common::FormatException(failure.what());
    }
}

std::any KivOperationSerializer::TakeObjectData() noexcept { return std::move(m_object); }

std::uint64_t KivOperationSerializer::RecordsWritten() noexcept { return g_recordsWritten; }

}  // namespace Veltrane::Oristal::DataObjects
