// A property of a class: a name, a value type, a length for texts and its flags (counter, system,
// unique, expression) with an optional default value, check constraint and expression text.
//
// A column wraps one in-memory column (Data::DataColumn) that carries its name, type, maximum
// length and nullability; the flags and texts travel in that column's extended properties under
// the names of the "KivProperties" store ("IsCounter", "IsSystem", "IsUnique", "CheckConstraint",
// "DefaultValue", "IsExpression", "Expression", and "XDbExtension" for extension columns), so the
// metadata and the column always agree. The column keeps its own copies of the flags as well,
// because every row read and write consults them.
//
// Columns are shared objects (std::shared_ptr): the class's column collection holds them and a
// host may keep one. A column belongs to at most one class; Table() is that class (non-owning,
// cleared when the column leaves it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/DataType.h>
#include <kiv/data/Value.h>
#include <kiv/dbengine/KivCounter.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

class KivAbstractRow;
namespace Expression {
class KivQryNode;
}

class KIV_API KivColumn : public std::enable_shared_from_this<KivColumn> {
public:
    // Expression texts that make a column's value come from the class's expression column events.
    static constexpr std::string_view Callback = "#Callback";
    static constexpr std::string_view ReadWriteCallback = "#ReadWriteCallback";

    // Names of the extended properties (and of the "KivProperties" columns) that hold the flags.
    static constexpr std::string_view XPROP_ISCOUNTER = DbEngine::KivCounter::XPROP_ISCOUNTER;
    static constexpr std::string_view XPROP_ISSYSTEM = "IsSystem";
    static constexpr std::string_view XPROP_ISUNIQUE = "IsUnique";
    static constexpr std::string_view XPROP_CHECKCONSTRAINT = "CheckConstraint";
    static constexpr std::string_view XPROP_DEFAULTVALUE = "DefaultValue";
    static constexpr std::string_view XPROP_ISEXPRESSION = "IsExpression";
    static constexpr std::string_view XPROP_EXPRESSION = "Expression";
    static constexpr std::string_view XPROP_XDBEXTENSION = "XDbExtension";

    // An ordinary column. A text column of length 0 or less gets 255; other types ignore the
    // length and report -1. Checked in this order: a name over 64 characters (NameIsTooLong), a
    // type that is not a value type, text or the row-version type (UnsupportedDataType).
    KivColumn(std::string name, const Data::DataType& type, std::int32_t length);
    // A counter column (the flag is not consulted): 32- or 64-bit signed integers only
    // (WrongCounterType); not nullable, always unique, length -1.
    KivColumn(std::string name, const Data::DataType& type, bool isCounter);
    // An expression column with that expression text (or one of the callback markers).
    KivColumn(std::string name, const Data::DataType& type, std::int32_t length, std::string expression);
    // Library-internal: a column over a platform column of a loaded class table, with its
    // definition row (null when "KivProperties" has none). Flags are read from the extended
    // properties.
    KivColumn(std::shared_ptr<Data::DataColumn> column, std::shared_ptr<Data::DataRow> definitionRow);
    virtual ~KivColumn();
    KivColumn(const KivColumn&) = delete;
    KivColumn& operator=(const KivColumn&) = delete;

    const std::string& Name() const noexcept { return m_column->ColumnName(); }
    // Library-internal (CloneWithNewName): NameIsTooLong over 64 characters.
    void SetName(std::string name);
    const Data::DataType& ColumnType() const noexcept { return m_column->Type(); }
    std::int32_t Length() const noexcept { return m_column->MaxLength(); }

    bool IsCounter() const noexcept { return m_isCounter; }
    // Always true for a counter.
    bool IsUnique() const noexcept { return m_isCounter || m_isUnique; }
    // A counter refuses false with CounterIsAlwaysUnique and ignores true. Otherwise the flag is
    // stored (and written to the definition row); the in-memory uniqueness constraint is only
    // made when a unique column is added to a class.
    void SetIsUnique(bool unique);
    bool IsSystem() const noexcept { return m_isSystem; }
    // Library-internal.
    void SetIsSystem(bool system);
    std::string CheckConstraint() const;
    void SetCheckConstraint(std::string constraint);
    // Missing when the column has none.
    Data::Value DefaultValue() const;
    void SetDefaultValue(const Data::Value& value);
    bool IsExpression() const noexcept { return m_isExpression; }
    // Library-internal.
    void SetIsExpression(bool expression);
    const std::string& Expression() const noexcept { return m_expression; }
    // Discards the parsed expression.
    void SetExpression(std::string expression);
    bool IsExtensionColumn() const noexcept { return m_isExtension; }
    // System, counter or expression; computed at the first question and kept.
    bool IsAutogenerated() const;
    // As IsAutogenerated, except that a "#ReadWriteCallback" expression column is writable.
    bool IsReadOnly() const;
    bool IsVirtual() const noexcept { return m_isExpression; }
    // No definition row, or one that is not saved yet.
    bool IsNew() const;
    KivTable* Table() const noexcept { return m_tabdef; }

    // Same name, type, counter flag, length, class, system, extension and expression flags and
    // expression text; the default value where it fits the type (see the source); no uniqueness,
    // check constraint or definition row.
    std::shared_ptr<KivColumn> Clone() const;
    std::shared_ptr<KivColumn> CloneWithNewName(std::string name) const;

    // 0 when equal, negative when x orders first. Nulls order first; values of other types are
    // converted to the column type first; failures and incomparable values count as equal.
    std::int32_t Compare(const Data::Value& x, const Data::Value& y) const;

    // Library-internal: the value an expression column has for the row (a stored column: the
    // row's value). Never fails: an expression that does not parse or evaluate reads as null.
    Data::Value EvaluateExpression(KivAbstractRow& row);
    // Library-internal: the value as it is written. A text longer than the length fails with
    // MaxColumnLengthViolation when the column's database does not truncate, and is cut to the
    // length otherwise; an empty text written to a column of another type becomes null.
    Data::Value ValidateValue(const Data::Value& value) const;

    void Dispose() noexcept {}

    // Library-internal access to the platform column, the definition row and the binding.
    Data::DataColumn& GetDataColumn() const noexcept { return *m_column; }
    const std::shared_ptr<Data::DataColumn>& SharedDataColumn() const noexcept { return m_column; }
    // The definition row while it is in its table; null otherwise.
    Data::DataRow* DefinitionRow() const noexcept;
    void Bind(KivTable* table, std::shared_ptr<Data::DataRow> definitionRow) noexcept;
    void SetDefinitionRow(std::shared_ptr<Data::DataRow> definitionRow) noexcept { m_row = std::move(definitionRow); }
    void Unbind() noexcept;
    // Marks the column as contributed by the named cross-database reference.
    void SetExtension(std::string referenceName);
    std::string ExtensionName() const;
    bool IsCallbackColumn() const noexcept { return m_isExpression && (m_expression == Callback || m_expression == ReadWriteCallback); }
    bool IsReadWriteCallback() const noexcept { return m_isExpression && m_expression == ReadWriteCallback; }

private:
    void CheckName(std::string_view name) const;
    void WriteDefinition(std::string_view column, const Data::Value& value);
    void ReadFlagsFromProperties();
    Data::Value EvaluateParsed(KivAbstractRow& row);

    std::shared_ptr<Data::DataColumn> m_column;
    KivTable* m_tabdef = nullptr;
    std::shared_ptr<Data::DataRow> m_row;
    bool m_isExtension = false;
    mutable std::int32_t m_isAutogenerated = -1;
    mutable std::int32_t m_isReadOnly = -1;
    std::unique_ptr<Expression::KivQryNode> m_expr;

    bool m_isCounter = false;
    bool m_isSystem = false;
    bool m_isUnique = false;
    bool m_isExpression = false;
    std::string m_expression;
    // Guards against an expression that reads itself, directly or through other columns.
    bool m_evaluating = false;
};

}  // namespace Veltrane::Oristal::DataObjects
