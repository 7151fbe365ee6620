// Operation records: the bytes that carry one reported change and, read back, revert it.
//
// Writing. The database builds one record for each operation it reports while OperationOccurred
// has a subscriber: the code and the values needed to revert the change, taken from the live
// objects at the moment of the report. Writing never fails outward: a failure is traced and the
// record stays as far as it was written.
//
// Encoding. The record is opaque to the host but comes back from it, so its encoding is closed and
// checked. Byte 0 is the format byte (RecordFormat), bytes 1 to 4 the number of entries (u32).
// Then come the entries, each:
//     u16 name length | name (UTF-8) | u8 value tag | u32 value length | value bytes
// all little-endian. The tags are the kinds of Data::Value with tag 0 standing for "no value"
// (the database null and the missing value are both written as no value). Fixed-size kinds carry
// exactly their size: bool 1 (0 or 1), char 4, 8-bit 1, 16-bit 2, 32-bit and single 4, 64-bit,
// double, date-time (ticks) and row version 8, decimal 14 (low 64, high 32, sign byte, scale byte),
// GUID 16; text and byte arrays their bytes.
//
// Reading. The whole buffer is decoded and checked before anything changes: every length against
// the bytes left before it is read, names against the database's name limit, entry counts against
// what the buffer can still hold, the entries' names, order and tags against the record layout of
// the code, and the per-column and per-role entries against the class or relationship type they
// name. No type is resolved from the buffer: values are read by tag and written through the
// column's own validation. A buffer that fails any check changes nothing, is traced on the
// exceptions switch and reads as NoOp with no object. A well-formed record is then reverted
// through the ordinary row and relationship operations; a failure there ends the revert silently
// (traced), leaving OperationCode set and ObjectData as far as the revert reached.
#pragma once

#include <any>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

#include <kiv/foundation/KivEventArgs.h>

namespace Veltrane::Oristal::DataObjects {

class KivColumn;
class KivDatabase;
class KivRow;

class KIV_API KivOperationSerializer {
public:
    static constexpr std::uint8_t RecordFormat = 0x4B;

    // The writing form: the code and the operation data the database reports.
    KivOperationSerializer(KivOperationCode code, std::any operationData);
    // The reading form: decodes the buffer and reverts the operation it records on the database.
    KivOperationSerializer(std::span<const std::uint8_t> buffer, KivDatabase& database);
    // The same; without keepObject, ObjectData may stay empty where making it costs.
    KivOperationSerializer(std::span<const std::uint8_t> buffer, KivDatabase& database, bool keepObject);

    KivOperationCode OperationCode() const noexcept { return m_opcode; }
    const std::any& ObjectData() const noexcept { return m_object; }
    // Moves the object out (the writing form hands its operation data on once the record is written).
    std::any TakeObjectData() noexcept;

    // The record of the writing form. Never fails outward but on memory exhaustion.
    std::vector<std::uint8_t> Write() const;
    // The same into a vector the caller holds, cleared first; its capacity is kept for reuse.
    void Write(std::vector<std::uint8_t>& record) const;

    // The record of a ColumnUpdated report written straight from its parts, as the writing form
    // writes it from a KivColumnOperationArgs of them, into a vector the caller holds.
    static void WriteColumnUpdated(std::vector<std::uint8_t>& record, KivRow& row, const KivColumn& column,
                                   const Data::Value& oldValue);

    // The entries of a record, decoded and checked as a revert reads them (the layout of its code
    // aside); FormatException for a buffer that is not a record of this encoding.
    struct RecordEntry {
        std::string Name;
        Data::Value Value;
    };
    static std::vector<RecordEntry> ReadEntries(std::span<const std::uint8_t> buffer);

    // Records written since the process started (the database writes one per delivered report).
    static std::uint64_t RecordsWritten() noexcept;

private:
    // Reverts a record of a column update read the short way; false, with nothing done, when the
    // buffer is not exactly such a record.
    bool ReadColumnUpdate(std::span<const std::uint8_t> buffer, KivDatabase& database, bool keepObject);

    KivOperationCode m_opcode = KivOperationCode::NoOp;
    std::any m_object;
};

}  // namespace Veltrane::Oristal::DataObjects
