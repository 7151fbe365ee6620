// A prepared select command on one table or view of an engine:
//
//   select [distinct ]<columns or *> from <table>[ where <condition>][ order by <c>[ desc],...]
//
// with every name through the engine's ToIdentifier and the condition (expression language,
// parsed once with the plain production) through the engine's formatter for the table, which
// prints parameters as the engine's parameter names. Parameters are declared with AddParameter
// and given values with SetParameterValue, by the name the condition writes after ':'; both do
// nothing before Prepare.
//
// The command refers to its engine, which must outlive it. Disposing it (or destroying it)
// disposes the database command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataType.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivSortItem.h>

namespace Veltrane::Oristal::Data::Client {
class DbCommand;
class DbDataReader;
}  // namespace Veltrane::Oristal::Data::Client

namespace Veltrane::Oristal::DataObjects::Expression {
class KivQryNode;
}

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivDbEngine;

// A prepared select command on one table or view of an engine.
class KIV_API KivDbSelectCommand {
public:
    KivDbSelectCommand(KivDbEngine& engine, std::string tableName, std::string condition,
                       std::vector<std::string> selectList, bool distinct, std::vector<KivSortItem> orderBy);
    KivDbSelectCommand(const KivDbSelectCommand&) = delete;
    KivDbSelectCommand& operator=(const KivDbSelectCommand&) = delete;
    virtual ~KivDbSelectCommand();

    KivDbEngine& DBEngine() const noexcept { return m_dbEngine; }
    const std::string& TableName() const noexcept { return m_tabname; }
    const std::string& Filter() const noexcept { return m_condition; }
    const std::vector<std::string>& SelectList() const noexcept { return m_sellist; }
    bool Distinct() const noexcept { return m_bDistinct; }
    const std::vector<KivSortItem>& OrderBy() const noexcept { return m_orderBy; }

    // Builds the statement and prepares the database command. A failure passes the engine's
    // HandleException and is raised again. Parse failures of the condition are
    // KivExpressionException, raised before anything runs.
    virtual void Prepare();
    // Runs the command (prepared first if needed) in the engine's current transaction. A failure
    // passes the engine's HandleException and, when that returns, gives no reader.
    virtual std::unique_ptr<Data::Client::DbDataReader> Execute();
    // Declares a parameter of the condition: the engine's MakeParameter(name, type, length).
    virtual void AddParameter(std::string_view name, const Data::DataType& type, std::int32_t length);
    // Sets the value of the parameter named MakeParameterName(name).
    virtual void SetParameterValue(std::string_view name, const Data::Value& value);

    void Dispose() noexcept;

protected:
    // The parsed condition, made on first use; null for an empty condition.
    const Expression::KivQryNode* ParsedFilter();
    Data::Client::DbCommand* Command() const noexcept { return m_cmd.get(); }
    // The table as the statement's from clause names it; the base writes ToIdentifier(table).
    virtual std::string TableReference() const;

private:
    std::string BuildStatement();

    KivDbEngine& m_dbEngine;
    std::string m_tabname;
    std::string m_condition;
    std::vector<std::string> m_sellist;
    bool m_bDistinct;
    std::vector<KivSortItem> m_orderBy;
    std::unique_ptr<Expression::KivQryNode> m_node;
    std::unique_ptr<Data::Client::DbCommand> m_cmd;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
