// The records of a stored table as the upgrade and the audit read them, whether or not the
// engine can run a command while a reader of its connection is open (KivDbEngine::UpdateSelect).
// A ReaderDataHelper streams from the open reader, one record at a time; a ReaderArrayHelper reads
// every record at once (the first n values of each), keeps the reader's column schema and closes
// the reader, so that updates may follow on the same connection.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <kiv/data/Value.h>
#include <kiv/dbclient/DbDataReader.h>

namespace Veltrane::Oristal::DataObjects {

class ReaderHelper {
public:
    ReaderHelper() = default;
    ReaderHelper(const ReaderHelper&) = delete;
    ReaderHelper& operator=(const ReaderHelper&) = delete;
    virtual ~ReaderHelper();

    // Moves to the next record; false after the last.
    virtual bool Next() = 0;
    // The value at the position of the current record. InvalidOperationException without a
    // current record, ArgumentOutOfRangeException for a position outside the record.
    virtual const Data::Value& operator[](std::int32_t position) const = 0;
    virtual void Close() noexcept = 0;
    virtual const std::vector<Data::Client::DbColumnSchema>& GetSchemaTable() const noexcept = 0;

    // The helper the engine needs: streaming when it can update while reading, else reading all
    // at once. The reader is taken over; columns is the number of values kept per record.
    static std::unique_ptr<ReaderHelper> Create(std::unique_ptr<Data::Client::DbDataReader> reader,
                                                std::int32_t columns, bool updateWhileReading);
};

class ReaderArrayHelper final : public ReaderHelper {
public:
    ReaderArrayHelper(std::unique_ptr<Data::Client::DbDataReader> reader, std::int32_t columns);
    bool Next() override;
    const Data::Value& operator[](std::int32_t position) const override;
    void Close() noexcept override;
    const std::vector<Data::Client::DbColumnSchema>& GetSchemaTable() const noexcept override { return m_schema; }

private:
    std::vector<Data::Value> m_values;
    std::vector<Data::Client::DbColumnSchema> m_schema;
    std::size_t m_columns;
    // Records before the current one; -1 before the first Next.
    std::int64_t m_current = -1;
};

class ReaderDataHelper final : public ReaderHelper {
public:
    ReaderDataHelper(std::unique_ptr<Data::Client::DbDataReader> reader, std::int32_t columns);
    ~ReaderDataHelper() override;
    bool Next() override;
    const Data::Value& operator[](std::int32_t position) const override;
    void Close() noexcept override;
    const std::vector<Data::Client::DbColumnSchema>& GetSchemaTable() const noexcept override { return m_schema; }

private:
    std::unique_ptr<Data::Client::DbDataReader> m_reader;
    std::vector<Data::Value> m_record;
    std::vector<Data::Client::DbColumnSchema> m_schema;
    bool m_onRecord = false;
};

}  // namespace Veltrane::Oristal::DataObjects
