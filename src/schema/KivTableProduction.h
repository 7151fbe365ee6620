// The production of select filters: names in a filter's condition bind to the columns of the
// filter's class (TableColReference), parameters to the filter's parameter entries
// (FilterParameterReference). Function calls are left to the plain production, so they fail at
// preparation with eQrySQLNOTSUPPORTED: built-in functions are evaluated only in expression
// columns, and the condition must mean the same in memory and in the database.
//
// The nodes refer to their filter without owning it; the filter owns the tree, so a tree kept
// (or cloned) beyond its filter must not be prepared or executed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kiv/common/KivApi.h>
#include <kiv/expression/KivQryProduction.h>
#include <kiv/expression/KivQryValueNodes.h>

namespace Veltrane::Oristal::DataObjects {
class KivSelectFilter;
}

namespace Veltrane::Oristal::DataObjects::Expression {

// A column of the filter's class. Preparation binds the last part of the name to the class's
// AllColumns (KivExpressionException eQrySynErColumnNotFound with COLUMN_NAME and TABLE_NAME when
// it has none) and records the column on the filter: an expression column sets
// HasExpressionColumn, an extension column HasExtensionColumn, any other column is entered in
// ReferencedColumns. The type is the column's. Execution reads the row's value by the name (the
// database null when the row holds none); without a row it fails with eQryErSynSimpleValue.
class KIV_API TableColReference : public KivQryObjectRef {
public:
    TableColReference(KivSelectFilter* filter, std::unique_ptr<KivQryObjectName> name, std::int32_t position);
    ~TableColReference() override;

    std::unique_ptr<KivQryNode> Clone() const override;
    Data::ValueKind prepareSExpr(const std::any* context) override;
    Data::Value executeSExpr(KivAbstractRow* row) override;

    KivSelectFilter* Filter() const noexcept { return m_filter; }
    // The column name bound at preparation; empty before.
    const std::string& BoundName() const noexcept { return m_name; }

private:
    KivSelectFilter* m_filter;
    std::string m_name;
};

// A parameter of the filter. It prepares as the null type, so it fits any comparison; its value is
// the value of the filter's parameter entry at Index (null when there is none). Setting the value
// through the node does nothing: values are given to the filter's Parameters.
class KIV_API FilterParameterReference : public KivQryParRef {
public:
    FilterParameterReference(KivSelectFilter* filter, std::int32_t index, const KivIdent& name);
    ~FilterParameterReference() override;

    std::unique_ptr<KivQryNode> Clone() const override;
    Data::ValueKind prepareSExpr(const std::any* context) override;
    Data::Value executeSExpr(KivAbstractRow* row) override;
    Data::Value Value() const override;

    KivSelectFilter* Filter() const noexcept { return m_filter; }

private:
    KivSelectFilter* m_filter;
};

class KIV_API TableProduction : public KivQryProduction {
public:
    explicit TableProduction(KivSelectFilter* filter) noexcept : m_filter(filter) {}
    ~TableProduction() override;

    std::unique_ptr<KivQryObjectRef> makeObjectRef(std::unique_ptr<KivQryObjectName> name, std::int32_t position) override;
    std::unique_ptr<KivQryParRef> makeParRef(std::int32_t index, const KivIdent& name) override;

    KivSelectFilter* Filter() const noexcept { return m_filter; }

private:
    KivSelectFilter* m_filter;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
