// Fault injection for any engine: an engine that passes every operation to a real engine below
// it and fails (or loses its connection) at the statement a test names, so that a test can fail
// an accept or a load at every statement in turn and check that nothing was lost. It is written
// only against the engine interface and the client interfaces, so it wraps every engine of
// EnginesUnderTest().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/data/DataTable.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivSQLFormatter.h>

#include "support/KivEngineList.h"

namespace KivTest {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
namespace Eng = Veltrane::Oristal::DataObjects::DbEngine;
namespace Client = Veltrane::Oristal::Data::Client;

struct InjectedFailure : std::runtime_error {
    InjectedFailure() : std::runtime_error("injected failure") {}
};

// Passes every operation to the engine below it, counting the statements the database
// sends (transaction start and commit, reads, schema statements, deletes and updates by condition
// or id list, and each batch of rows an adapter writes). With FailAt set to n, the n-th
// statement fails; with DisconnectAt, the connection is closed there instead and the failure is
// the engine's own.
class InjectingEngine final : public Eng::KivDbEngine {
public:
    explicit InjectingEngine(std::shared_ptr<Eng::KivDbEngine> inner);
    ~InjectingEngine() override;

    // The engine below, for checking what reached the database.
    Eng::KivDbEngine& Inner() const noexcept { return *m_inner; }
    int FailAt = 0;
    int DisconnectAt = 0;
    int Statements = 0;
    std::map<std::string, int> Counts;
    // Every statement in order: its kind and, where it has one, its table.
    std::vector<std::string> Log;
    // Called at every statement with its kind, before it runs.
    std::function<void(const std::string&)> OnStatement;

    bool CreateDatabase(const Eng::KivConnectionParameters& p) override { return m_inner->CreateDatabase(p); }
    std::string DatabaseFileName(const Eng::KivConnectionParameters& p) override {
        return m_inner->DatabaseFileName(p);
    }
    void DropDatabase() override { m_inner->DropDatabase(); }
    bool IsServerDbms() const override { return m_inner->IsServerDbms(); }
    bool SupportsBulkCopy() const override { return m_inner->SupportsBulkCopy(); }
    void BulkCopy(const D::DataTable& table, Client::DbDataReader& reader) override {
        Statement("bulk copy", table.TableName());
        m_inner->BulkCopy(table, reader);
    }
    bool PingServer() override { return m_inner->PingServer(); }
    void CompactDatabase(const std::vector<Eng::KivCounterKey>& counters) override {
        m_inner->CompactDatabase(counters);
    }
    void BackupDatabase() override { m_inner->BackupDatabase(); }
    D::Value GetCurrentConnectionId() override { return m_inner->GetCurrentConnectionId(); }
    std::vector<D::Value> GetAllActiveConnectionIds() override { return m_inner->GetAllActiveConnectionIds(); }
    void AlterTableAddColumn(const D::DataTable& table, const D::DataTable* base, std::string_view column) override {
        Statement("alter table", table.TableName());
        m_inner->AlterTableAddColumn(table, base, column);
    }
    void AlterTableDropColumn(const D::DataTable& table, const D::DataTable* base, std::string_view column) override {
        Statement("alter table", table.TableName());
        m_inner->AlterTableDropColumn(table, base, column);
    }
    void AlterTable(std::string_view table, std::string_view column) override {
        Statement("alter table", table);
        m_inner->AlterTable(table, column);
    }
    void AlterTable(std::string_view table, const D::DataColumn& column) override {
        Statement("alter table", table);
        m_inner->AlterTable(table, column);
    }
    void CreateViewDefinition(const D::DataTable& table, const D::DataTable* base) override {
        Statement("create view", table.TableName());
        m_inner->CreateViewDefinition(table, base);
    }
    void DropViewDefinition(const D::DataTable& table, const D::DataTable* base) override {
        m_inner->DropViewDefinition(table, base);
    }
    std::string TypeToSQLString(const D::DataColumn& column) const override { return m_inner->TypeToSQLString(column); }
    std::shared_ptr<Client::DbParameter> MakeParameter(std::string_view name, const D::DataType& type,
                                                       std::int32_t length) const override {
        return m_inner->MakeParameter(name, type, length);
    }
    bool UpdateSelect() const override { return m_inner->UpdateSelect(); }
    std::int32_t UpdateBatchSize() const override { return m_inner->UpdateBatchSize(); }
    std::string MakeQualifiedTableName(std::string_view name) const override {
        return m_inner->MakeQualifiedTableName(name);
    }
    void Connect(std::shared_ptr<Client::DbConnection> connection, const Eng::KivConnectionParameters& p,
                 Eng::KivConnectionMode mode, bool takeOwnership) override {
        m_inner->Connect(std::move(connection), p, mode, takeOwnership);
    }
    void Connect(const Eng::KivConnectionParameters& p) override { m_inner->Connect(p); }
    void Connect(const Eng::KivConnectionParameters& p, Eng::KivConnectionMode mode) override {
        m_inner->Connect(p, mode);
    }
    void Disconnect() override { m_inner->Disconnect(); }
    void StartTransaction(Client::IsolationLevel level) override {
        Statement("begin");
        m_inner->StartTransaction(level);
        MirrorTransaction();
    }
    void CommitTransaction() override;
    void RollbackTransaction() override {
        m_inner->RollbackTransaction();
        MirrorTransaction();
    }
    bool IsLocalDatabase() const override { return m_inner->IsLocalDatabase(); }
    std::unique_ptr<Eng::KivDbSelectCommand> CreateSelectCommand(std::string_view table, std::string_view condition,
                                                                 const std::vector<std::string>& selectList,
                                                                 bool distinct,
                                                                 const std::vector<DO::KivSortItem>& order) override {
        return m_inner->CreateSelectCommand(table, condition, selectList, distinct, order);
    }
    std::shared_ptr<Client::DbDataAdapter> FindAdapter(const D::DataTable& table) override {
        return m_inner->FindAdapter(table);
    }
    void InvalidateTableAdapter(const D::DataTable& table) override { m_inner->InvalidateTableAdapter(table); }
    std::unique_ptr<Client::DbDataReader> GetReader(std::string_view table, std::string_view key,
                                                    const DO::KivRowIdArray* ids,
                                                    const DO::Expression::KivQryNode* filter,
                                                    const std::vector<std::string>& selectList, bool distinct,
                                                    const std::vector<DO::KivSortItem>& order) override {
        Statement("read", table);
        return m_inner->GetReader(table, key, ids, filter, selectList, distinct, order);
    }
    bool TableHasRows(std::string_view table) override { return m_inner->TableHasRows(table); }
    std::unique_ptr<Client::DbDataReader> GetViewReader(std::string_view table, std::string_view key,
                                                        const DO::KivRowIdArray* ids,
                                                        const DO::Expression::KivQryNode* filter,
                                                        const std::vector<std::string>& selectList, bool distinct,
                                                        const std::vector<DO::KivSortItem>& order) override {
        Statement("read", table);
        return m_inner->GetViewReader(table, key, ids, filter, selectList, distinct, order);
    }
    std::unique_ptr<Client::DbDataReader> GetRowReader(std::string_view table, std::string_view key, std::int32_t id,
                                                       const std::vector<std::string>& selectList) override {
        Statement("read", table);
        return m_inner->GetRowReader(table, key, id, selectList);
    }
    std::unique_ptr<Client::DbDataReader> GetRowViewReader(std::string_view table, std::string_view key,
                                                           std::int32_t id,
                                                           const std::vector<std::string>& selectList) override {
        Statement("read", table);
        return m_inner->GetRowViewReader(table, key, id, selectList);
    }
    void DeleteRows(std::string_view table, std::string_view condition) override {
        m_inner->DeleteRows(table, condition);
    }
    void DeleteRows(std::string_view table, std::string_view key, const DO::KivRowIdArray* ids) override {
        Statement("delete", table);
        m_inner->DeleteRows(table, key, ids);
    }
    void UpdateRows(std::string_view table, const std::vector<std::pair<std::string, D::Value>>& values,
                    std::string_view condition) override {
        Statement("update", table);
        m_inner->UpdateRows(table, values, condition);
    }
    void LockSchema() override { m_inner->LockSchema(); }
    void CreateTable(D::DataTable& table) override {
        Statement("create table", table.TableName());
        m_inner->CreateTable(table);
    }
    void CreateTable(D::DataTable& table, const D::DataTable* base) override {
        Statement("create table", table.TableName());
        m_inner->CreateTable(table, base);
    }
    void DropTable(std::string_view table) override { m_inner->DropTable(table); }
    void CreateIndex(std::string_view index, std::string_view table, const std::vector<std::string>& columns) override {
        Statement("create index", table);
        m_inner->CreateIndex(index, table, columns);
    }
    void DropIndex(std::string_view table, std::string_view index) override { m_inner->DropIndex(table, index); }
    bool IsConnected() const override { return m_inner->IsConnected(); }
    std::shared_ptr<Eng::KivCounter> GetCounter(std::string_view table, std::string_view column) override {
        return m_inner->GetCounter(table, column);
    }
    bool TableExists(std::string_view name) override { return m_inner->TableExists(name); }
    bool IndexExists(std::string_view index, std::string_view table) override {
        return m_inner->IndexExists(index, table);
    }
    bool ColumnExists(std::string_view table, std::string_view column) override {
        return m_inner->ColumnExists(table, column);
    }
    std::unique_ptr<DO::Expression::KivSQLFormatter> FilterFormatter() const override {
        return m_inner->FilterFormatter();
    }
    std::unique_ptr<Client::DbCommand> CreateCommand(std::string text) override {
        return m_inner->CreateCommand(std::move(text));
    }
    std::string ToIdentifier(std::string_view name) const override { return m_inner->ToIdentifier(name); }
    std::string MakeParameterName(std::string_view name) const override { return m_inner->MakeParameterName(name); }
    std::string MakeViewName(std::string_view table) const override { return m_inner->MakeViewName(table); }
    void CheckEngine() override { m_inner->CheckEngine(); }
    void HandleException(const std::exception_ptr& failure) override { m_inner->HandleException(failure); }
    std::unique_ptr<DO::Expression::KivSQLFormatter> FilterFormatterFor(std::string_view table) override {
        return m_inner->FilterFormatterFor(table);
    }

private:
    // Counts and logs one statement, then fails or disconnects where the test asked for it.
    void Statement(const std::string& kind, std::string_view table = {});
    // Shows the engine below's transaction as this engine's own, so that a command made here is
    // given the transaction its connection runs.
    void MirrorTransaction() noexcept {
        SetTransaction(m_inner->Transaction());
        SetTransactionLevel(m_inner->TransactionLevel());
    }

    std::shared_ptr<Eng::KivDbEngine> m_inner;
};

// Registers an engine class whose engines are InjectingEngines over a new engine of the kind
// given, so that a database made with a link to that class runs on one; gives the class name.
// The database owns the engine; the last one made is at hand through LastInjectingEngine().
std::string RegisterInjectingEngine(const EngineUnderTest& inner);
InjectingEngine*& LastInjectingEngine();
// Called with every InjectingEngine as it is made (before any statement), when set: a test arms
// the engines a library call makes inside itself (the destination of a copy, say).
std::function<void(InjectingEngine&)>& OnInjectingEngineMade();

}  // namespace KivTest
