// The production of a query's filter: names bind to the query's result columns.
//
// Internal to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kiv/expression/KivQryProduction.h>
#include <kiv/expression/KivQryValueNodes.h>

namespace Veltrane::Oristal::DataObjects {
class KivQuery;
}

namespace Veltrane::Oristal::DataObjects::Expression {

// A result column of the query. Its name is the whole object name, parts joined by points and
// written without quotes; preparation finds it with FindColumnInResults (KivExpressionException
// eQrySynErColumnNotFound with COLUMN_NAME otherwise) and takes its type. Execution reads the
// row's value under the name (the database null when there is none).
class QueryColReference : public KivQryObjectRef {
public:
    QueryColReference(KivQuery* query, std::unique_ptr<KivQryObjectName> name, std::int32_t position);
    ~QueryColReference() override;

    std::unique_ptr<KivQryNode> Clone() const override;
    Data::ValueKind prepareSExpr(const std::any* context) override;
    Data::Value executeSExpr(KivAbstractRow* row) override;

    const std::string& BoundName() const noexcept { return m_name; }

private:
    KivQuery* m_query;
    std::string m_name;
};

class QueryProduction : public KivQryProduction {
public:
    explicit QueryProduction(KivQuery* query) noexcept : m_query(query) {}
    ~QueryProduction() override;

    std::unique_ptr<KivQryObjectRef> makeObjectRef(std::unique_ptr<KivQryObjectName> name, std::int32_t position) override;

private:
    KivQuery* m_query;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
