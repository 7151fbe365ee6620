// The compiled statements of one command text, shared by the command and the reader it
// returned, so that a reader outlives its command. Statements are compiled on first use, one
// after the other, so that a statement may use a table an earlier one of the same text creates.
// The connection finalizes every set when it closes; Generation() changes with every execution
// and with finalizing, which is how a reader knows that it has ended.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <kiv/data/Value.h>
#include <kiv/dbclient/DbParameter.h>

#include "sqlite/driver/SqliteTypes.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {
class SqliteConnection;
}

namespace Veltrane::Oristal::Data::Client::Sqlite::Detail {

struct PreparedStatement {
    sqlite3_stmt* Handle = nullptr;
    // INSERT, UPDATE, DELETE or REPLACE: counts towards the records affected.
    bool ChangesRows = false;
    // How each parameter slot is bound, for the collection layout PlanVersion (see
    // DbParameterCollection::Version, which also changes with a parameter's type or direction):
    // which parameter it takes, where that parameter stands in the collection, and the kind its
    // values are converted to (ValueKind::Missing: sent as they are). The collection holds the
    // parameters as long as its version stays.
    struct SlotPlan {
        const DbParameter* Parameter = nullptr;
        std::size_t Index = 0;
        ValueKind Target = ValueKind::Missing;
    };
    std::vector<SlotPlan> Plan;
    // The slots before this one take input parameters; the one at it, if any, does not.
    std::size_t InputSlots = 0;
    std::uint64_t PlanVersion = 0;
    bool PlanBuilt = false;
    // One per parameter slot, for the texts BindValue writes; allocated once, so that they never
    // move while bound.
    std::vector<BindBuffer> Buffers;
    // Column kinds from the declared types, for the compilation KindsReprepared names (SQLite
    // recompiles a statement by itself when the schema changes).
    std::vector<ValueKind> Kinds;
    int KindsReprepared = -1;
};

class StatementSet {
public:
    StatementSet(SqliteConnection& connection, std::string text) : m_connection(connection), m_text(std::move(text)) {}
    // A text holding several rows of rowWidth anonymous '?' slots each: slot s takes the
    // parameter at position s modulo rowWidth, with the values of row s / rowWidth.
    StatementSet(SqliteConnection& connection, std::string text, std::size_t rowWidth)
        : m_connection(connection), m_text(std::move(text)), m_rowWidth(rowWidth) {}
    StatementSet(const StatementSet&) = delete;
    StatementSet& operator=(const StatementSet&) = delete;
    ~StatementSet() { Finalize(); }

    // Statement index of the text, compiled now if needed; null past the last one.
    PreparedStatement* Get(std::size_t index);
    void PrepareAll();
    // Whether the text is exactly one statement; valid once Get(0) was called.
    bool IsSingleStatement() const noexcept { return m_complete && m_statements.size() == 1; }
    // The first statement once it is compiled (IsSingleStatement() says so), without looking
    // further.
    PreparedStatement& First() noexcept { return m_statements.front(); }

    // Binds the parameters to statement's slots. copy: whether SQLite must copy texts and byte
    // arrays (a reader's statement outlives the call). values: empty, or one per parameter, where
    // a value that is not null is bound instead of its parameter's own value (see
    // DbCommand::ExecuteNonQuery(values)).
    void Bind(PreparedStatement& statement, const DbParameterCollection& parameters, bool copy,
              std::span<const Data::Value* const> values = {});
    // Binds a statement of several rows (see the constructor): row r's values are rows[r], given
    // as for Bind; every row must be as long as the collection.
    void BindRows(PreparedStatement& statement, const DbParameterCollection& parameters, bool copy,
                  std::span<const std::span<const Data::Value* const>> rows);
    // The kinds of the statement's result columns.
    const std::vector<ValueKind>& ColumnKinds(PreparedStatement& statement);

    // Starts an execution: ends the reader of the previous one.
    void BeginExecution() noexcept {
        ++m_generation;
        if (ReaderActive) EndReader();
    }
    void Finalize() noexcept;

    std::uint64_t Generation() const noexcept { return m_generation; }
    bool ReaderActive = false;

private:
    void BuildPlan(PreparedStatement& statement, const DbParameterCollection& parameters);
    // Binds slot i (from 0) of statement to the given value, or to its parameter's own value.
    void BindSlot(PreparedStatement& statement, std::size_t i, const Data::Value* given, bool copy, Data::Value& scratch);
    void EndReader() noexcept;

    SqliteConnection& m_connection;
    std::string m_text;
    std::size_t m_offset = 0;
    bool m_complete = false;
    std::vector<PreparedStatement> m_statements;
    std::uint64_t m_generation = 0;
    std::size_t m_rowWidth = 0;
};

}  // namespace Veltrane::Oristal::Data::Client::Sqlite::Detail
