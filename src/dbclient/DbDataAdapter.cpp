#include <kiv/dbclient/DbDataAdapter.h>

#include <algorithm>
#include <array>
#include <string>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataTable.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbclient/DbTransaction.h>

namespace Veltrane::Oristal::Data::Client {

namespace {

constexpr DataRowState kChangedStates = DataRowState::Added | DataRowState::Modified | DataRowState::Deleted;

// Index of a statement kind among the three write commands.
std::size_t Slot(StatementType type) noexcept { return static_cast<std::size_t>(type) - 1; }

StatementType StatementFor(DataRowState state) noexcept {
    switch (state) {
        case DataRowState::Added: return StatementType::Insert;
        case DataRowState::Deleted: return StatementType::Delete;
        default: return StatementType::Update;
    }
}

const char* CommandName(StatementType type) noexcept {
    switch (type) {
        case StatementType::Insert: return "InsertCommand";
        case StatementType::Delete: return "DeleteCommand";
        default: return "UpdateCommand";
    }
}

const char* RowsOfKind(StatementType type) noexcept {
    switch (type) {
        case StatementType::Insert: return "new rows";
        case StatementType::Delete: return "deleted rows";
        default: return "modified rows";
    }
}

// Opens a closed connection for one call and closes it again at the end.
class OpenForCall {
public:
    explicit OpenForCall(const std::shared_ptr<DbConnection>& connection) {
        if (connection && connection->State() == ConnectionState::Closed) {
            connection->Open();
            m_connection = connection;
        }
    }
    OpenForCall(const OpenForCall&) = delete;
    OpenForCall& operator=(const OpenForCall&) = delete;
    ~OpenForCall() {
        if (m_connection) m_connection->Close();
    }

private:
    std::shared_ptr<DbConnection> m_connection;
};

}  // namespace

RowUpdatedEventArgs::RowUpdatedEventArgs(Client::StatementType statementType, DbCommand* command,
                                         std::span<const std::shared_ptr<DataRow>> rows,
                                         std::span<const std::int64_t> recordsAffected, std::exception_ptr errors)
    : m_statementType(statementType),
      m_command(command),
      m_rows(rows),
      m_recordsAffected(recordsAffected),
      m_errors(std::move(errors)),
      m_status(m_errors ? UpdateStatus::ErrorsOccurred : UpdateStatus::Continue) {
    for (const std::int64_t count : recordsAffected) {
        if (count >= 0) m_total = (m_total < 0 ? 0 : m_total) + count;
    }
}

std::int64_t RowUpdatedEventArgs::RecordsAffected(std::size_t index) const {
    if (index >= m_recordsAffected.size()) throw Common::ArgumentOutOfRangeException("index");
    return m_recordsAffected[index];
}

// A parameter that takes its value from a column of the row being sent.
struct DbDataAdapter::Binding {
    DbParameter* Parameter;
    // The parameter's position in its command's collection.
    std::size_t Index;
    std::size_t Ordinal;
    DataRowVersion Version;
};

// How one write command is fed for the table being written. The bindings of each version are
// read from a row together, into Values; the command runs with those values given beside its
// parameters (Slots), which a driver may bind from where they are. The parameters take them
// only when someone may look (a row-updated handler, the caller after Update).
struct DbDataAdapter::Plan {
    struct VersionGroup {
        DataRowVersion Version;
        std::vector<std::size_t> Ordinals;
        std::vector<DbParameter*> Parameters;
        std::vector<Value> Values;
    };
    DbCommand* Command = nullptr;
    std::vector<Binding> Bindings;
    std::vector<VersionGroup> Groups;
    // One per parameter of the command: the value read for it, or null for its own value.
    std::vector<const Value*> Slots;
    // Whether Values hold a row that the parameters have not taken yet.
    bool Fed = false;

    void Group() {
        for (const Binding& binding : Bindings) {
            auto group = std::find_if(Groups.begin(), Groups.end(),
                                      [&](const VersionGroup& g) { return g.Version == binding.Version; });
            if (group == Groups.end()) group = Groups.insert(Groups.end(), VersionGroup{binding.Version, {}, {}, {}});
            group->Ordinals.push_back(binding.Ordinal);
            group->Parameters.push_back(binding.Parameter);
        }
        for (VersionGroup& group : Groups) group.Values.resize(group.Ordinals.size());
        // The groups are complete: their values no longer move.
        Slots.assign(Command->Parameters().Count(), nullptr);
        for (const Binding& binding : Bindings) {
            for (VersionGroup& group : Groups) {
                if (group.Version != binding.Version) continue;
                const auto at = std::find(group.Parameters.begin(), group.Parameters.end(), binding.Parameter);
                Slots[binding.Index] = &group.Values[static_cast<std::size_t>(at - group.Parameters.begin())];
            }
        }
    }

    std::int64_t Execute(const DataRow& row) {
        for (VersionGroup& group : Groups) row.ReadItems(group.Ordinals, group.Version, group.Values);
        Fed = true;
        return Command->ExecuteNonQuery(Slots);
    }

    // Rows sent together (a command with RowsPerExecution() above 1): each row's values in a
    // block of their own, laid out as the groups' values are, with a slot list per row.
    std::vector<Value> RowValues;
    std::vector<const Value*> RowSlots;
    std::vector<std::span<const Value* const>> RowLists;
    std::size_t RowWidth = 0;

    std::int64_t ExecuteRows(std::span<const std::shared_ptr<DataRow>> rows) {
        const std::size_t count = rows.size();
        const std::size_t parameters = Slots.size();
        if (RowLists.size() != count) {
            RowWidth = 0;
            for (const VersionGroup& group : Groups) RowWidth += group.Values.size();
            RowValues.assign(count * RowWidth, Value());
            RowSlots.assign(count * parameters, nullptr);
            RowLists.resize(count);
            for (std::size_t j = 0; j < parameters; ++j) {
                if (Slots[j] == nullptr) continue;
                // Where the slot's value stands in a row's block.
                std::size_t offset = 0;
                bool found = false;
                for (const VersionGroup& group : Groups) {
                    for (std::size_t k = 0; k < group.Values.size() && !found; ++k)
                        if (Slots[j] == &group.Values[k]) {
                            offset += k;
                            found = true;
                        }
                    if (found) break;
                    offset += group.Values.size();
                }
                for (std::size_t r = 0; r < count; ++r) RowSlots[r * parameters + j] = &RowValues[r * RowWidth + offset];
            }
            for (std::size_t r = 0; r < count; ++r)
                RowLists[r] = std::span<const Value* const>(RowSlots.data() + r * parameters, parameters);
        }
        for (std::size_t r = 0; r < count; ++r) {
            std::size_t offset = r * RowWidth;
            for (VersionGroup& group : Groups) {
                rows[r]->ReadItems(group.Ordinals, group.Version, std::span<Value>(RowValues.data() + offset, group.Values.size()));
                offset += group.Values.size();
            }
        }
        // The first row stands for them until they are written, the last one afterwards.
        TakeRow(0);
        const std::int64_t affected = Command->ExecuteNonQueryRows(RowLists);
        TakeRow(count - 1);
        return affected;
    }

    // The group values take row r of the rows sent together.
    void TakeRow(std::size_t r) {
        std::size_t offset = r * RowWidth;
        for (VersionGroup& group : Groups)
            for (Value& value : group.Values) value = RowValues[offset++];
        Fed = true;
    }

    // The parameters take the values of the row sent last.
    void HandOver() noexcept {
        if (!Fed) return;
        for (VersionGroup& group : Groups)
            for (std::size_t i = 0; i < group.Parameters.size(); ++i) group.Parameters[i]->SetValue(group.Values[i]);
        Fed = false;
    }
};

// One Update call: the rows, their statement kinds and outcomes, and the commands that send them.
class DbDataAdapter::Run {
public:
    // rows: the changed rows to send, with their statement kinds; owned: the storage rows points
    // into when the caller's own list could not be used as it is.
    Run(DbDataAdapter& adapter, DataTable& table, std::span<const std::shared_ptr<DataRow>> rows,
        std::vector<StatementType> kinds, std::vector<std::shared_ptr<DataRow>> owned)
        : m_adapter(adapter), m_table(table), m_owned(std::move(owned)), m_rows(rows), m_kinds(std::move(kinds)) {
        const std::array<DbCommand*, 3> commands{adapter.m_insert.get(), adapter.m_update.get(), adapter.m_delete.get()};
        for (const StatementType kind : {StatementType::Insert, StatementType::Update, StatementType::Delete}) {
            if (std::find(m_kinds.begin(), m_kinds.end(), kind) == m_kinds.end()) continue;
            DbCommand* command = commands[Slot(kind)];
            if (command == nullptr)
                throw Common::InvalidOperationException(std::string("Update requires a valid ") + CommandName(kind) +
                                                        " when passed DataRow collection with " + RowsOfKind(kind) +
                                                        ".");
            m_plans[Slot(kind)] = MakePlan(*command, kind, table);
            // Grouped in place, so that the slots point at the values the plan keeps.
            m_plans[Slot(kind)].Group();
        }
    }

    std::int32_t Execute() {
        std::shared_ptr<DbConnection> connection = SharedConnection();
        OpenForCall open(connection);
        std::shared_ptr<DbTransaction> own;
        if (connection->CurrentTransaction() == nullptr) own = connection->BeginTransaction();
        std::array<std::shared_ptr<DbTransaction>, 3> previous;
        if (own) {
            for (std::size_t i = 0; i < m_plans.size(); ++i) {
                if (m_plans[i].Command == nullptr) continue;
                previous[i] = m_plans[i].Command->Transaction();
                m_plans[i].Command->SetTransaction(own);
            }
        }
        // Puts the commands back as they were; a pending own transaction is rolled back.
        struct Restore {
            Run& Self;
            std::shared_ptr<DbTransaction>& Own;
            std::array<std::shared_ptr<DbTransaction>, 3>& Previous;
            ~Restore() {
                if (!Own) return;
                for (std::size_t i = 0; i < Self.m_plans.size(); ++i) {
                    if (Self.m_plans[i].Command != nullptr) Self.m_plans[i].Command->SetTransaction(Previous[i]);
                }
                if (Own->IsPending()) {
                    try {
                        Own->Rollback();
                    } catch (...) {
                        // The failure that brought us here is the one to report.
                        Common::TraceSwallowedException();
                    }
                }
            }
        } restore{*this, own, previous};

        {
            // Whatever way sending ends, the parameters hold the values of the row sent last.
            struct HandOver {
                std::array<Plan, 3>& Plans;
                ~HandOver() {
                    for (Plan& plan : Plans) plan.HandOver();
                }
            } handOver{m_plans};
            SendAll();
        }
        if (own) own->Commit();
        return AcceptWritten();
    }

private:
    Plan MakePlan(DbCommand& command, StatementType kind, const DataTable& table) const {
        Plan plan;
        plan.Command = &command;
        std::size_t index = 0;
        for (const auto& parameter : command.Parameters()) {
            const std::size_t at = index++;
            if (parameter->SourceColumn().empty()) continue;
            const int ordinal = table.Columns().IndexOf(parameter->SourceColumn());
            if (ordinal < 0)
                throw Common::InvalidOperationException("The table '" + table.TableName() + "' has no column '" +
                                                        parameter->SourceColumn() + "' for the parameter '" +
                                                        parameter->ParameterName() + "' of the " + CommandName(kind) +
                                                        ".");
            DataRowVersion version = parameter->SourceVersion();
            if (kind == StatementType::Insert) version = DataRowVersion::Current;
            if (kind == StatementType::Delete) version = DataRowVersion::Original;
            plan.Bindings.push_back({parameter.get(), at, static_cast<std::size_t>(ordinal), version});
        }
        return plan;
    }

    std::shared_ptr<DbConnection> SharedConnection() const {
        std::shared_ptr<DbConnection> connection;
        for (const Plan& plan : m_plans) {
            if (plan.Command == nullptr) continue;
            std::shared_ptr<DbConnection> mine = plan.Command->Connection();
            if (!mine) throw Common::InvalidOperationException("The adapter's commands need a connection.");
            if (connection && mine != connection)
                throw Common::InvalidOperationException("The adapter's commands must share one connection.");
            connection = std::move(mine);
        }
        return connection;
    }

    void SendAll() {
        const std::size_t count = m_rows.size();
        const std::size_t batchSize = m_adapter.m_batchSize == 0 ? count : static_cast<std::size_t>(m_adapter.m_batchSize);
        m_affected.assign(count, -1);
        m_written.assign(count, false);
        std::size_t i = 0;
        // Rows before this one go one by one: sent together, they failed.
        std::size_t alone = 0;
        while (i < count) {
            const StatementType kind = m_kinds[i];
            Plan& plan = m_plans[Slot(kind)];
            const std::size_t start = i;
            const std::size_t limit = std::min(count, start + batchSize);
            std::exception_ptr failure;
            std::size_t failed = 1;
            while (i < limit && m_kinds[i] == kind) {
                // New rows go several to an execution when the command can take them.
                const std::size_t together = kind == StatementType::Insert && i >= alone ? plan.Command->RowsPerExecution() : 1;
                if (together > 1 && i + together <= limit && SameKind(i, i + together)) {
                    failure = SendRows(plan, i, together, failed);
                    if (!failure && failed == 0) {
                        i += together;
                        continue;
                    }
                    if (failure) break;
                    alone = i + together;
                }
                // The next row is fetched from memory while this one is sent.
                if (i + 1 < count) __builtin_prefetch(m_rows[i + 1].get());
                failure = Send(plan, kind, i);
                failed = 1;
                if (failure) break;
                ++i;
            }
            if (i > start && !Report(kind, plan, start, i, nullptr)) return;
            if (failure) {
                if (!Report(kind, plan, i, i + failed, failure)) return;
                i += failed;
            }
        }
    }

    bool SameKind(std::size_t begin, std::size_t end) const noexcept {
        return std::all_of(m_kinds.begin() + static_cast<std::ptrdiff_t>(begin), m_kinds.begin() + static_cast<std::ptrdiff_t>(end),
                           [&](StatementType kind) { return kind == m_kinds[begin]; });
    }

    // Sends rows [index, index + count) in one execution. On return failed is 0 when they were
    // written, and the failure is null; else failed is the number of rows the failure is
    // reported for. A failure that leaves nothing written and may be tried again row by row
    // gives no failure and failed = count: the caller sends the rows one by one, which finds the
    // row at fault. Another failure of the execution, which wrote none of the rows, counts for
    // the first row (as if it had been sent alone); rows written otherwise than expected count
    // for all of them.
    std::exception_ptr SendRows(Plan& plan, std::size_t index, std::size_t count, std::size_t& failed) {
        std::int64_t affected = 0;
        try {
            affected = plan.ExecuteRows(m_rows.subspan(index, count));
        } catch (const DbException& error) {
            failed = count;
            if (error.SqlState().rfind("23", 0) == 0) return nullptr;
            failed = 1;
            m_affected[index] = 0;
            return std::current_exception();
        } catch (...) {
            Common::TraceSwallowedException();
            failed = count;
            return nullptr;
        }
        if (affected == static_cast<std::int64_t>(count)) {
            std::fill_n(m_affected.begin() + static_cast<std::ptrdiff_t>(index), count, std::int64_t{1});
            failed = 0;
            return nullptr;
        }
        failed = count;
        std::fill_n(m_affected.begin() + static_cast<std::ptrdiff_t>(index), count, std::int64_t{0});
        const auto rows = m_rows.subspan(index, count);
        return std::make_exception_ptr(DbConcurrencyException(
            "Concurrency violation: the " + std::string(CommandName(StatementType::Insert)) + " affected " +
                std::to_string(affected) + " of the expected " + std::to_string(count) + " records.",
            std::vector<std::shared_ptr<DataRow>>(rows.begin(), rows.end())));
    }

    // Sends one row; the failure, if any.
    std::exception_ptr Send(Plan& plan, StatementType kind, std::size_t index) {
        DataRow& row = *m_rows[index];
        try {
            const std::int64_t affected = plan.Execute(row);
            m_affected[index] = affected;
            if (affected == 0) {
                return std::make_exception_ptr(DbConcurrencyException(
                    std::string("Concurrency violation: the ") + CommandName(kind) + " affected 0 of the expected 1 records.",
                    {m_rows[index]}));
            }
            return nullptr;
        } catch (...) {
            m_affected[index] = 0;
            return std::current_exception();
        }
    }

    // Raises RowUpdated for the rows [begin, end) and acts on the status; false to stop sending.
    bool Report(StatementType kind, Plan& plan, std::size_t begin, std::size_t end, std::exception_ptr failure) {
        UpdateStatus status = failure ? UpdateStatus::ErrorsOccurred : UpdateStatus::Continue;
        if (m_adapter.RowUpdated.HasSubscribers()) {
            plan.HandOver();
            RowUpdatedEventArgs args(kind, plan.Command, m_rows.subspan(begin, end - begin),
                                     std::span(m_affected).subspan(begin, end - begin), std::move(failure));
            m_adapter.RowUpdated.Raise(m_adapter, args);
            status = args.Status();
            failure = args.Errors();
        }
        switch (status) {
            case UpdateStatus::Continue:
                std::fill(m_written.begin() + static_cast<std::ptrdiff_t>(begin),
                          m_written.begin() + static_cast<std::ptrdiff_t>(end), true);
                return true;
            case UpdateStatus::ErrorsOccurred:
                if (failure) std::rethrow_exception(failure);
                throw Common::InvalidOperationException("A row-updated handler reported errors but gave no failure.");
            case UpdateStatus::SkipCurrentRow: return true;
            case UpdateStatus::SkipAllRemainingRows: return false;
        }
        return false;
    }

    std::int32_t AcceptWritten() {
        std::int32_t written = 0;
        // Accepted together, so that the table can forget its changed rows at once when they
        // are all of them; the rows of one Update are distinct.
        std::vector<DataRow*> accepted;
        if (m_adapter.m_acceptChangesDuringUpdate) accepted.reserve(m_rows.size());
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            if (!m_written[i]) continue;
            ++written;
            if (m_adapter.m_acceptChangesDuringUpdate && HasState(kChangedStates, m_rows[i]->RowState()))
                accepted.push_back(m_rows[i].get());
        }
        if (!accepted.empty()) m_table.AcceptRows(accepted);
        return written;
    }

    DbDataAdapter& m_adapter;
    DataTable& m_table;
    std::vector<std::shared_ptr<DataRow>> m_owned;
    std::span<const std::shared_ptr<DataRow>> m_rows;
    std::vector<StatementType> m_kinds;
    std::array<Plan, 3> m_plans;
    std::vector<std::int64_t> m_affected;
    std::vector<bool> m_written;
};

DbDataAdapter::~DbDataAdapter() = default;

void DbDataAdapter::SetUpdateBatchSize(std::int32_t size) {
    if (size < 0) throw Common::ArgumentOutOfRangeException("size", "The batch size must not be negative.");
    m_batchSize = size;
}

std::int32_t DbDataAdapter::Update(DataTable& table) {
    const std::size_t changedCount = table.ChangedRowCount();
    if (changedCount == 0) return 0;
    std::vector<std::shared_ptr<DataRow>> rows;
    std::vector<StatementType> kinds;
    rows.reserve(changedCount);
    kinds.reserve(changedCount);
    // By position: nothing changes the table while its rows are gathered, and a position costs
    // less than a step of the enumerator, which has to allow for rows removed meanwhile.
    const DataRowCollection& all = table.Rows();
    const std::size_t total = all.Count();
    // Past the last changed row the rest of the table is unchanged.
    for (std::size_t i = 0; i < total && rows.size() < changedCount; ++i) {
        std::shared_ptr<DataRow> row = all[i];
        const DataRowState state = row->RowState();
        if (!HasState(kChangedStates, state)) continue;
        kinds.push_back(StatementFor(state));
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return 0;
    const std::span<const std::shared_ptr<DataRow>> changed(rows);
    return Run(*this, table, changed, std::move(kinds), std::move(rows)).Execute();
}

std::int32_t DbDataAdapter::Update(std::span<const std::shared_ptr<DataRow>> rows) {
    // One pass over the rows: their statement kinds, and whether every one of them is sent, in
    // which case the caller's list is used as it is.
    DataTable* table = nullptr;
    std::vector<StatementType> kinds;
    kinds.reserve(rows.size());
    bool everyRow = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The rows ahead are fetched from memory meanwhile.
        if (i + 8 < rows.size()) __builtin_prefetch(rows[i + 8].get());
        const std::shared_ptr<DataRow>& row = rows[i];
        if (!row) throw Common::ArgumentNullException("rows", "The rows to update contain a null row.");
        const DataRowState state = row->RowState();
        if (!HasState(kChangedStates, state)) {
            everyRow = false;
            continue;
        }
        if (table == nullptr) table = row->Table();
        if (row->Table() != table)
            throw Common::ArgumentException("The rows to update belong to more than one table.", "rows");
        kinds.push_back(StatementFor(state));
    }
    if (kinds.empty()) return 0;
    if (everyRow) return Run(*this, *table, rows, std::move(kinds), {}).Execute();
    std::vector<std::shared_ptr<DataRow>> changed;
    changed.reserve(kinds.size());
    for (const auto& row : rows)
        if (HasState(kChangedStates, row->RowState())) changed.push_back(row);
    const std::span<const std::shared_ptr<DataRow>> sent(changed);
    return Run(*this, *table, sent, std::move(kinds), std::move(changed)).Execute();
}

std::int32_t DbDataAdapter::Fill(DataTable& table) {
    if (!m_select)
        throw Common::InvalidOperationException("The SelectCommand property has not been initialized before calling 'Fill'.");
    OpenForCall open(m_select->Connection());
    std::unique_ptr<DbDataReader> reader = m_select->ExecuteReader();
    const std::vector<DbColumnSchema> schema = reader->GetColumnSchema();
    std::vector<std::size_t> ordinals;
    ordinals.reserve(schema.size());
    for (const DbColumnSchema& column : schema) {
        int ordinal = table.Columns().IndexOf(column.ColumnName);
        if (ordinal < 0) ordinal = table.Columns().Add(column.ColumnName, column.DataKind)->Ordinal();
        ordinals.push_back(static_cast<std::size_t>(ordinal));
    }

    std::vector<Value> values(table.Columns().Count());
    std::int32_t loaded = 0;
    table.BeginLoadData();
    try {
        while (reader->Read()) {
            std::fill(values.begin(), values.end(), Value());
            for (std::size_t i = 0; i < ordinals.size(); ++i) values[ordinals[i]] = reader->GetValue(static_cast<std::int32_t>(i));
            table.LoadDataRow(values, LoadOption::OverwriteChanges);
            ++loaded;
        }
    } catch (...) {
        try {
            table.EndLoadData();
        } catch (...) {
            // The failure that stopped the load is the one to report.
            Common::TraceSwallowedException();
        }
        throw;
    }
    table.EndLoadData();
    return loaded;
}

}  // namespace Veltrane::Oristal::Data::Client
