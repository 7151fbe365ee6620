#include "database/upgrade/KivReaderHelper.h"

#include <algorithm>
#include <span>
#include <string>

#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::DataObjects {

namespace {

std::size_t KeptColumns(const Data::Client::DbDataReader& reader, std::int32_t columns) {
    return static_cast<std::size_t>(std::max(0, std::min(columns, reader.FieldCount())));
}

[[noreturn]] void ThrowNoRecord() {
    throw Common::InvalidOperationException("The reader has no current record.");
}

[[noreturn]] void ThrowPosition(std::int32_t position) {
    throw Common::ArgumentOutOfRangeException("position", "The record has no value at position " +
                                                              std::to_string(position) + ".");
}

}  // namespace

ReaderHelper::~ReaderHelper() = default;

std::unique_ptr<ReaderHelper> ReaderHelper::Create(std::unique_ptr<Data::Client::DbDataReader> reader,
                                                   std::int32_t columns, bool updateWhileReading) {
    if (!reader) throw Common::ArgumentNullException("reader");
    if (updateWhileReading) return std::make_unique<ReaderDataHelper>(std::move(reader), columns);
    return std::make_unique<ReaderArrayHelper>(std::move(reader), columns);
}

// ---- ReaderArrayHelper ----

ReaderArrayHelper::ReaderArrayHelper(std::unique_ptr<Data::Client::DbDataReader> reader, std::int32_t columns)
    : m_schema(reader->GetColumnSchema()), m_columns(KeptColumns(*reader, columns)) {
    std::vector<Data::Value> record(m_columns);
    while (reader->Read()) {
        reader->GetValues(std::span<Data::Value>(record));
        m_values.insert(m_values.end(), record.begin(), record.end());
    }
    reader->Close();
}

bool ReaderArrayHelper::Next() {
    const std::int64_t records = m_columns == 0 ? 0 : static_cast<std::int64_t>(m_values.size() / m_columns);
    if (m_current < records) ++m_current;
    return m_current < records;
}

const Data::Value& ReaderArrayHelper::operator[](std::int32_t position) const {
    const std::int64_t records = m_columns == 0 ? 0 : static_cast<std::int64_t>(m_values.size() / m_columns);
    if (m_current < 0 || m_current >= records) ThrowNoRecord();
    if (position < 0 || static_cast<std::size_t>(position) >= m_columns) ThrowPosition(position);
    return m_values[static_cast<std::size_t>(m_current) * m_columns + static_cast<std::size_t>(position)];
}

void ReaderArrayHelper::Close() noexcept {
    m_values.clear();
    m_values.shrink_to_fit();
    m_current = -1;
}

// ---- ReaderDataHelper ----

ReaderDataHelper::ReaderDataHelper(std::unique_ptr<Data::Client::DbDataReader> reader, std::int32_t columns)
    : m_reader(std::move(reader)), m_record(KeptColumns(*m_reader, columns)), m_schema(m_reader->GetColumnSchema()) {}

ReaderDataHelper::~ReaderDataHelper() { Close(); }

bool ReaderDataHelper::Next() {
    m_onRecord = false;
    if (!m_reader || m_reader->IsClosed() || !m_reader->Read()) return false;
    m_reader->GetValues(std::span<Data::Value>(m_record));
    m_onRecord = true;
    return true;
}

const Data::Value& ReaderDataHelper::operator[](std::int32_t position) const {
    if (!m_onRecord) ThrowNoRecord();
    if (position < 0 || static_cast<std::size_t>(position) >= m_record.size()) ThrowPosition(position);
    return m_record[static_cast<std::size_t>(position)];
}

void ReaderDataHelper::Close() noexcept {
    m_onRecord = false;
    if (m_reader) m_reader->Close();
}

}  // namespace Veltrane::Oristal::DataObjects
