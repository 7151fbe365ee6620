// The prepared server statements of one command text, shared by the command and the readers it
// made, and how one of them is bound and run.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <kiv/data/Value.h>
#include <kiv/dbclient/DbParameter.h>

#include "mysql/driver/MySqlTypes.h"

namespace Veltrane::Oristal::Data::Client::MySql {
class MySqlConnection;
}

namespace Veltrane::Oristal::Data::Client::MySql::Detail {

struct PreparedStatement {
    StatementText Text;
    MYSQL_STMT* Handle = nullptr;
    // Whether the statement changes rows (INSERT, UPDATE, DELETE, REPLACE), so that its count
    // of affected rows is reported.
    bool ChangesRows = false;
    std::vector<MYSQL_BIND> Binds;
    std::vector<BoundValue> Bound;
    std::vector<Data::Value> Converted;
    // For each slot, the parameter's index, valid while ResolvedVersion equals the collection's.
    std::vector<std::size_t> ParameterOfSlot;
    std::uint64_t ResolvedVersion = ~std::uint64_t(0);
    // Rows texts: slots per row (0 for an ordinary statement).
    std::size_t RowWidth = 0;
};

struct StatementSet {
    StatementSet(std::shared_ptr<MySqlConnection> connection, std::vector<StatementText> statements,
                 std::size_t rowWidth = 0);
    ~StatementSet();
    StatementSet(const StatementSet&) = delete;
    StatementSet& operator=(const StatementSet&) = delete;

    // The statement, prepared on the server if it is not yet.
    PreparedStatement& Get(std::size_t index);
    std::size_t Count() const noexcept { return Statements.size(); }

    // Binds the values (parameters, with values[i] standing for parameter i when given) and
    // executes the statement; with a result, the result is stored in client memory.
    void Execute(PreparedStatement& statement, const DbParameterCollection& parameters,
                 std::span<const Data::Value* const> values, std::int32_t timeout);
    // The same for a rows statement: each row's values fill the slots of one row entry.
    void ExecuteRows(PreparedStatement& statement, const DbParameterCollection& parameters,
                     std::span<const std::span<const Data::Value* const>> rows, std::int32_t timeout);
    // Runs the statement once for all the rows by array binding: each slot is bound to the
    // column of the rows' values (a null as its indicator), and the server gets them in one
    // request. The caller keeps the rows within the server's packet limit.
    void ExecuteArray(PreparedStatement& statement, const DbParameterCollection& parameters,
                      std::span<const std::span<const Data::Value* const>> rows, std::int32_t timeout);
    // Records affected by the statement's last execution, -1 when it changes no rows.
    std::int64_t Affected(const PreparedStatement& statement) const noexcept;

    // Held so that a reader outliving its command, or the engine that closed the connection, still
    // finds the connection object (closed, so the reader reads as closed) rather than freed memory.
    std::shared_ptr<MySqlConnection> Owner;
    MySqlConnection& Connection;
    std::uint64_t Epoch;
    // Changes with every execution, so that a reader knows when its result is gone.
    std::uint64_t Generation = 0;
    std::vector<PreparedStatement> Statements;

private:
    void Prepare(PreparedStatement& statement);
    void Resolve(PreparedStatement& statement, const DbParameterCollection& parameters);
    const Data::Value& ValueFor(PreparedStatement& statement, std::size_t slot, const DbParameterCollection& parameters,
                                std::span<const Data::Value* const> values, std::size_t parameter);
    // With an array size, runs the statement once for that many rows of bound arrays.
    void Run(PreparedStatement& statement, std::int32_t timeout, unsigned int arraySize = 0);
};

}  // namespace Veltrane::Oristal::Data::Client::MySql::Detail
