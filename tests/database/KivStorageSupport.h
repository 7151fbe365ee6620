// What the storage-backed database tests share: a SQLite file with the class tree of
// support/KivClassTree.h on it, an engine wrapper that counts and can fail the statements the
// database sends, and dumps of the file and of the in-memory state to compare before and after.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/data/DataSet.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivSQLFormatter.h>
#include <kiv/foundation/KivException.h>

#include "database/KivDatabaseAccess.h"
#include "foundation/TempDir.h"
#include "support/KivClassTree.h"

namespace KivStorageTest {

namespace DO = Veltrane::Oristal::DataObjects;
using DO::KivDatabaseAccess;
namespace D = Veltrane::Oristal::Data;
namespace Eng = Veltrane::Oristal::DataObjects::DbEngine;
namespace Client = Veltrane::Oristal::Data::Client;
using Veltrane::Oristal::Data::Value;

inline constexpr const char* kSQLiteModule = "KivSQLiteEngine.dll";

// The status of the library failure the action raises; Success when it raises none.
inline DO::KivCompletionStatus StatusOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const DO::KivException& failure) {
        return failure.ErrorCode();
    }
    return DO::KivCompletionStatus::Success;
}

inline Eng::KivConnectionParameters FileParameters(const std::filesystem::path& file) {
    Eng::KivConnectionParameters parameters;
    parameters.Add("Data Source", Value(file.string()));
    return parameters;
}

inline std::shared_ptr<Eng::KivDbEngine> ConnectSQLite(const std::filesystem::path& file) {
    auto engine = Eng::KivDbEngine::Create(kSQLiteModule, DO::KivDatabase::SQLiteEngineClass);
    if (!engine) throw std::runtime_error("no SQLite engine");
    const auto parameters = FileParameters(file);
    if (!std::filesystem::exists(file)) engine->CreateDatabase(parameters);
    engine->Connect(parameters);
    return engine;
}

struct InjectedFailure : std::runtime_error {
    InjectedFailure() : std::runtime_error("injected failure") {}
};

// Passes every operation to the SQLite engine below it, counting the statements the database
// sends (transaction start and commit, reads, schema statements and each batch of rows an adapter
// writes). With FailAt set to n, the n-th statement fails; with DisconnectAt, the connection is
// closed there instead and the failure is the engine's own.
class InjectingEngine final : public Eng::KivDbEngine {
public:
    explicit InjectingEngine(std::shared_ptr<Eng::KivDbEngine> inner) : m_inner(std::move(inner)) {
        m_inner->RowUpdated.Subscribe([this](Eng::KivDbEngine&, Client::RowUpdatedEventArgs& args) {
            try {
                Statement("write", args.RowCount() > 0 && args.Row()->Table() != nullptr
                                       ? args.Row()->Table()->TableName()
                                       : std::string());
            } catch (...) {
                args.SetErrors(std::current_exception());
                args.SetStatus(Client::UpdateStatus::ErrorsOccurred);
            }
        });
    }
    ~InjectingEngine() override = default;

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
    bool PingServer() override { return m_inner->PingServer(); }
    void CompactDatabase(const std::vector<Eng::KivCounterKey>& counters) override {
        m_inner->CompactDatabase(counters);
    }
    void BackupDatabase() override { m_inner->BackupDatabase(); }
    Value GetCurrentConnectionId() override { return m_inner->GetCurrentConnectionId(); }
    std::vector<Value> GetAllActiveConnectionIds() override { return m_inner->GetAllActiveConnectionIds(); }
    void AlterTableAddColumn(const D::DataTable& table, const D::DataTable* base, std::string_view column) override {
        m_inner->AlterTableAddColumn(table, base, column);
    }
    void AlterTableDropColumn(const D::DataTable& table, const D::DataTable* base, std::string_view column) override {
        m_inner->AlterTableDropColumn(table, base, column);
    }
    void AlterTable(std::string_view table, std::string_view column) override { m_inner->AlterTable(table, column); }
    void AlterTable(std::string_view table, const D::DataColumn& column) override {
        m_inner->AlterTable(table, column);
    }
    void CreateViewDefinition(const D::DataTable& table, const D::DataTable* base) override {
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
    }
    void CommitTransaction() override {
        try {
            Statement("commit");
        } catch (...) {
            // As with a real failed commit, the transaction has ended without its work.
            m_inner->RollbackTransaction();
            throw;
        }
        m_inner->CommitTransaction();
    }
    void RollbackTransaction() override { m_inner->RollbackTransaction(); }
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
        m_inner->DeleteRows(table, key, ids);
    }
    void UpdateRows(std::string_view table, const std::vector<std::pair<std::string, Value>>& values,
                    std::string_view condition) override {
        m_inner->UpdateRows(table, values, condition);
    }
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
    void Statement(const std::string& kind, std::string_view table = {}) {
        ++Statements;
        ++Counts[kind];
        Log.push_back(table.empty() ? kind : kind + " " + std::string(table));
        if (OnStatement) OnStatement(kind);
        if (DisconnectAt != 0 && Statements == DisconnectAt) {
            m_inner->Connection()->Close();
            m_inner->CheckEngine();
        }
        if (FailAt != 0 && Statements == FailAt) throw InjectedFailure();
    }

    std::shared_ptr<Eng::KivDbEngine> m_inner;
};

// Every table and view of the file with its rows, and every index, as text, in a fixed order.
inline std::string DumpStorage(Eng::KivDbEngine& engine) {
    std::ostringstream out;
    std::vector<std::pair<std::string, std::string>> objects;
    {
        auto command = engine.CreateCommand(
            "select type, name from sqlite_master where name not like 'sqlite_%' order by type, name");
        auto reader = command->ExecuteReader();
        while (reader->Read()) objects.emplace_back(reader->GetString(0), reader->GetString(1));
    }
    for (const auto& [type, name] : objects) {
        out << type << ' ' << name << '\n';
        if (type != "table") continue;
        auto command = engine.CreateCommand("select * from " + engine.ToIdentifier(name) + " order by 1");
        auto reader = command->ExecuteReader();
        while (reader->Read()) {
            out << "  ";
            for (std::int32_t i = 0; i < reader->FieldCount(); ++i) out << reader->GetValue(i).ToString() << '|';
            out << '\n';
        }
    }
    return out.str();
}

// The in-memory state the accept may touch: every data row of every table of the data set with
// its state and both versions, the classes' physical-table marks and names, the schema revision.
inline std::string DumpMemory(DO::KivDatabase& db) {
    std::ostringstream out;
    out << "revision " << db.SchemaRevision() << '\n';
    for (const auto& table : db.Tables())
        out << "class " << table->Name() << ' ' << table->PhysicalName() << ' ' << table->PhysicalTableExists() << ' '
            << table->Rows().Count() << '\n';
    std::vector<std::string> lines;
    for (const auto& table : KivDatabaseAccess::GetDataSet(db)->Tables()) {
        for (const auto& row : table->Rows()) {
            std::ostringstream line;
            line << table->TableName() << ' ' << static_cast<int>(row->RowState()) << ' ';
            for (std::size_t i = 0; i < table->Columns().Count(); ++i) {
                if (row->HasVersion(D::DataRowVersion::Original))
                    line << row->Item(i, D::DataRowVersion::Original).ToString();
                line << '>';
                if (row->RowState() != D::DataRowState::Deleted)
                    line << row->Item(i, D::DataRowVersion::Current).ToString();
                line << '|';
            }
            lines.push_back(line.str());
        }
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines) out << line << '\n';
    return out.str();
}

// A project file holds the metadata of its classes: the metadata tables with the database's rows.
inline void WriteMetadata(Eng::KivDbEngine& engine, DO::KivDatabase& db) {
    if (engine.TableExists("KivDatabase")) return;
    D::DataSet& dataSet = *KivDatabaseAccess::GetDataSet(db);
    DO::KivDatabaseAccess::CreateMetadataTablesInStorage(engine, dataSet);
    for (const char* name :
         {"KivDatabase", "KivTables", "KivProperties", "KivTableAttributes", "KivColumnAttributes",
          "KivRelationshipTypes", "KivRoleTypes", "KivRelationshipProperties", "KivIndexes", "KivIndexColumns"}) {
        D::DataTable& table = dataSet.Tables()[name];
        for (const auto& row : table.Rows()) row->SetAdded();
        engine.FindAdapter(table)->Update(table);
    }
}

// The engine class the databases of these tests are made with: an InjectingEngine over a new
// SQLite engine. The database owns it; the last one made is at hand for the test.
inline constexpr const char* kInjectingEngineClass = "KivStorageTest.InjectingEngine";

inline InjectingEngine*& LastInjectingEngine() {
    static InjectingEngine* last = nullptr;
    return last;
}

inline void RegisterInjectingEngine() {
    Eng::KivDbEngine::RegisterEngineClass(kInjectingEngineClass, []() -> std::unique_ptr<Eng::KivDbEngine> {
        auto inner = Eng::KivDbEngine::Create(kSQLiteModule, DO::KivDatabase::SQLiteEngineClass);
        if (!inner) throw std::runtime_error("no SQLite engine");
        auto engine = std::make_unique<InjectingEngine>(std::move(inner));
        LastInjectingEngine() = engine.get();
        return engine;
    });
}

inline Eng::KivDatabaseLink LinkTo(const std::filesystem::path& file) {
    Eng::KivDatabaseLink link(file.filename().string());
    link.SetDatabaseEngine(kInjectingEngineClass);
    link.Add("Data Source", Value(file.string()));
    link.Add("Busy Timeout", Value(std::int32_t{200}));
    return link;
}

// The class tree of support/KivClassTree.h in a project database on a SQLite file, made by the
// library (Create) or opened from the file (Open); its engine is an InjectingEngine.
//   KivBase <- Equipment (Tag: text 20; Weight: double; Serial: counter)
//           <- Pump (Flow: 32-bit, default 7; Rated: bool)
//           <- CentrifugalPump (Stages: 16-bit; Impeller: text)
struct StoredTree {
    enum class How { Create, Open };

    std::filesystem::path File;
    std::unique_ptr<DO::KivDatabase> Database;
    InjectingEngine* Engine = nullptr;
    DO::KivTable* Base = nullptr;
    DO::KivTable* Equipment = nullptr;
    DO::KivTable* Pump = nullptr;
    DO::KivTable* Centrifugal = nullptr;

    explicit StoredTree(std::filesystem::path file, How how = How::Create) : File(std::move(file)) {
        RegisterInjectingEngine();
        const Eng::KivDatabaseLink link = LinkTo(File);
        if (how == How::Create) {
            Database = DO::KivDatabase::Create(&link);
            Engine = LastInjectingEngine();
            DefineClasses();
            Database->AcceptChanges();
        } else {
            Database = DO::KivDatabase::Open(&link);
            Engine = LastInjectingEngine();
        }
        Base = &Database->Tables()[DO::KivDatabase::KivBase];
        Equipment = &Database->Tables()["Equipment"];
        Pump = &Database->Tables()["Pump"];
        Centrifugal = &Database->Tables()["CentrifugalPump"];
        Engine->Counts.clear();
        Engine->Log.clear();
        Engine->Statements = 0;
    }
    DO::KivDatabase& Db() const { return *Database; }

    std::shared_ptr<DO::KivRow> AddPump(std::int32_t flow, const std::string& tag) {
        auto row = Pump->NewRow();
        row->SetItem("Flow", Value(flow));
        row->SetItem("Tag", Value(tag));
        Pump->Rows().Add(row);
        return row;
    }

private:
    void DefineClasses() {
        using KivTest::Column;
        DO::KivTable& base = Database->Tables()[DO::KivDatabase::KivBase];
        auto equipment = std::make_shared<DO::KivTable>("Equipment", &base, true);
        equipment->Columns().Add(Column("Tag", D::ValueKind::String, 20));
        equipment->Columns().Add(Column("Weight", D::ValueKind::Double));
        equipment->Columns().Add(std::make_shared<DO::KivColumn>("Serial", D::DataType::Of(D::ValueKind::Int32), true));
        Database->Tables().Add(equipment);
        auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
        auto flow = Column("Flow", D::ValueKind::Int32);
        flow->SetDefaultValue(Value(std::int32_t{7}));
        pump->Columns().Add(flow);
        pump->Columns().Add(Column("Rated", D::ValueKind::Boolean));
        Database->Tables().Add(pump);
        auto centrifugal = std::make_shared<DO::KivTable>("CentrifugalPump", pump.get(), false);
        centrifugal->Columns().Add(Column("Stages", D::ValueKind::Int16));
        centrifugal->Columns().Add(Column("Impeller", D::ValueKind::String));
        Database->Tables().Add(centrifugal);
    }
};

}  // namespace KivStorageTest
