// A SQL Server client for tests: its connections run nothing, record every command (text,
// parameters, whether it ran in a transaction, its timeout) and answer from a script, so that a
// test sees the exact SQL the engine sends.
//
// The script is a list of rules, each a piece of text and a result: a command whose text contains
// the piece gets the result of the first such rule (rows for readers and scalars, a count for
// non-queries, or a failure). Without a matching rule a command gives no rows and one affected
// record. A Responder, when set, answers first. Opening a connection fails when FailOpen is set.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/Value.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbNames.h>
#include <kiv/dbclient/DbTransaction.h>

#include "dbclient/SqlServerClient.h"
#include "dbclient/SqlServerConnectionStringBuilder.h"

namespace KivMsSQLTest {

namespace Client = Veltrane::Oristal::Data::Client;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

struct Recorded {
    std::string Text;
    std::vector<std::pair<std::string, Value>> Parameters;
    bool InTransaction = false;
    std::int32_t Timeout = 0;
};

struct Answer {
    std::vector<std::string> Columns{"c"};
    std::vector<std::vector<Value>> Rows;
    std::int64_t RecordsAffected = 1;
    std::exception_ptr Failure;
};

inline Answer Rows(std::vector<std::vector<Value>> rows) {
    Answer answer;
    answer.Rows = std::move(rows);
    return answer;
}

inline Answer Failing(const std::string& message) {
    Answer answer;
    answer.Failure = std::make_exception_ptr(Client::DbException(message, 208, "42S02"));
    return answer;
}

struct Log {
    std::vector<Recorded> Statements;
    std::vector<std::string> Opened;
    std::vector<std::pair<std::string, Answer>> Script;
    // Tried before the script: an answer for the command, or none to let the script answer.
    std::function<std::optional<Answer>(const Recorded&)> Responder;
    bool FailOpen = false;
    // Set by a test to make the connections report themselves broken.
    bool Broken = false;

    const Answer& AnswerFor(const std::string& text) const {
        static const Answer none;
        for (const auto& [piece, answer] : Script)
            if (text.find(piece) != std::string::npos) return answer;
        return none;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& statement : Statements) texts.push_back(statement.Text);
        return texts;
    }
};

class RecordingReader final : public Client::DbDataReader {
public:
    explicit RecordingReader(Answer answer) : m_answer(std::move(answer)) {}
    bool Read() override { return !m_closed && ++m_row < static_cast<std::ptrdiff_t>(m_answer.Rows.size()); }
    bool NextResult() override { return false; }
    void Close() noexcept override { m_closed = true; }
    bool IsClosed() const noexcept override { return m_closed; }
    bool HasRows() const override { return !m_answer.Rows.empty(); }
    std::int64_t RecordsAffected() const noexcept override { return -1; }
    std::int32_t FieldCount() const override { return static_cast<std::int32_t>(m_answer.Columns.size()); }
    const std::string& GetName(std::int32_t ordinal) const override { return m_answer.Columns.at(static_cast<std::size_t>(ordinal)); }
    std::int32_t GetOrdinal(std::string_view name) const override {
        for (std::size_t i = 0; i < m_answer.Columns.size(); ++i)
            if (Client::NamesEqual(m_answer.Columns[i], name)) return static_cast<std::int32_t>(i);
        throw Veltrane::Oristal::Common::ArgumentOutOfRangeException("name", "no such column");
    }
    ValueKind GetFieldKind(std::int32_t ordinal) const override { return GetValue(ordinal).Kind(); }
    std::string GetDataTypeName(std::int32_t) const override { return {}; }
    std::vector<Client::DbColumnSchema> GetColumnSchema() const override { return {}; }
    Value GetValue(std::int32_t ordinal) const override {
        return m_answer.Rows.at(static_cast<std::size_t>(m_row)).at(static_cast<std::size_t>(ordinal));
    }
    bool IsDBNull(std::int32_t ordinal) const override { return GetValue(ordinal).IsNull(); }

private:
    Answer m_answer;
    std::ptrdiff_t m_row = -1;
    bool m_closed = false;
};

class RecordingConnection;

class RecordingTransaction final : public Client::DbTransaction {
public:
    explicit RecordingTransaction(std::shared_ptr<Client::DbConnection> connection) : m_connection(std::move(connection)) {}
    void Commit() override { m_connection.reset(); }
    void Rollback() override { m_connection.reset(); }
    Client::IsolationLevel IsolationLevel() const noexcept override { return Client::IsolationLevel::ReadCommitted; }
    std::shared_ptr<Client::DbConnection> Connection() const noexcept override { return m_connection; }
    bool IsPending() const noexcept override { return m_connection != nullptr; }

private:
    std::shared_ptr<Client::DbConnection> m_connection;
};

class RecordingCommand final : public Client::DbCommand {
public:
    RecordingCommand(std::shared_ptr<Client::DbConnection> connection, std::shared_ptr<Log> log)
        : m_connection(std::move(connection)), m_log(std::move(log)) {}
    std::shared_ptr<Client::DbConnection> Connection() const noexcept override { return m_connection; }
    void Prepare() override {}
    std::int64_t ExecuteNonQuery() override { return Run().RecordsAffected; }
    Value ExecuteScalar() override {
        const Answer answer = Run();
        if (answer.Rows.empty()) return Value();
        return answer.Rows.front().at(0);
    }
    std::unique_ptr<Client::DbDataReader> ExecuteReader() override { return std::make_unique<RecordingReader>(Run()); }
    void Cancel() noexcept override {}

private:
    Answer Run() {
        Recorded recorded;
        recorded.Text = CommandText();
        for (const auto& parameter : Parameters()) recorded.Parameters.emplace_back(parameter->ParameterName(), parameter->Value());
        const auto transaction = Transaction();
        recorded.InTransaction = transaction && transaction->IsPending();
        recorded.Timeout = CommandTimeout();
        m_log->Statements.push_back(recorded);
        if (m_log->Responder)
            if (auto answer = m_log->Responder(recorded)) {
                if (answer->Failure) std::rethrow_exception(answer->Failure);
                return *answer;
            }
        const Answer& answer = m_log->AnswerFor(recorded.Text);
        if (answer.Failure) std::rethrow_exception(answer.Failure);
        return answer;
    }

    std::shared_ptr<Client::DbConnection> m_connection;
    std::shared_ptr<Log> m_log;
};

class RecordingConnection final : public Client::DbConnection {
public:
    RecordingConnection(std::string connectionString, std::shared_ptr<Log> log)
        : m_connectionString(std::move(connectionString)), m_log(std::move(log)) {}
    const std::string& ConnectionString() const noexcept override { return m_connectionString; }
    void SetConnectionString(std::string connectionString) override { m_connectionString = std::move(connectionString); }
    Client::ConnectionState State() const noexcept override {
        if (!m_open) return Client::ConnectionState::Closed;
        return m_log->Broken ? Client::ConnectionState::Broken : Client::ConnectionState::Open;
    }
    void Open() override {
        if (m_log->FailOpen) throw Client::DbException("Login failed for user.", 18456, "28000");
        m_log->Opened.push_back(m_connectionString);
        m_open = true;
    }
    void Close() noexcept override { m_open = false; }
    std::shared_ptr<Client::DbTransaction> BeginTransaction(Client::IsolationLevel) override {
        auto transaction = std::make_shared<RecordingTransaction>(shared_from_this());
        m_transaction = transaction;
        return transaction;
    }
    std::shared_ptr<Client::DbTransaction> CurrentTransaction() const noexcept override {
        auto transaction = m_transaction.lock();
        return transaction && transaction->IsPending() ? transaction : nullptr;
    }
    std::unique_ptr<Client::DbCommand> CreateCommand() override {
        return std::make_unique<RecordingCommand>(shared_from_this(), m_log);
    }
    std::string Database() const override { return Keyword(Client::SqlServerConnectionStringBuilder::InitialCatalog); }
    std::string DataSource() const override { return Keyword(Client::SqlServerConnectionStringBuilder::DataSource); }
    std::string ServerVersion() const override { return "16.00.0000"; }

private:
    std::string Keyword(std::string_view keyword) const {
        std::string value;
        Client::SqlServerConnectionStringBuilder(m_connectionString).TryGetValue(keyword, value);
        return value;
    }

    std::string m_connectionString;
    std::shared_ptr<Log> m_log;
    bool m_open = false;
    std::weak_ptr<Client::DbTransaction> m_transaction;
};

class RecordingClient final : public Client::SqlServerClient {
public:
    explicit RecordingClient(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    std::string_view Name() const noexcept override { return "Recording"; }
    std::shared_ptr<Client::DbConnection> CreateConnection(std::string_view connectionString) const override {
        return std::make_shared<RecordingConnection>(std::string(connectionString), m_log);
    }
    bool IsClientConnection(const Client::DbConnection& connection) const noexcept override {
        return dynamic_cast<const RecordingConnection*>(&connection) != nullptr;
    }

private:
    std::shared_ptr<Log> m_log;
};

}  // namespace KivMsSQLTest
