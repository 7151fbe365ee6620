#include <kiv/data/Utf8.h>
#include <kiv/schema/KivColumn.h>

#include <compare>
#include <exception>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/expression/KivAbstractRow.h>
#include <kiv/expression/KivCulture.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "expression/KivQryError.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/EvaluatedColumnProduction.h"
#include "schema/KivDefinitionNames.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataType;
using Data::Value;
using Data::ValueKind;

namespace {

bool IsSupportedType(const DataType& type) noexcept { return type.Kind() != ValueKind::Bytes; }

bool IsCounterType(const DataType& type) noexcept {
    return type.Kind() == ValueKind::Int32 || type.Kind() == ValueKind::Int64;
}

std::shared_ptr<Data::DataColumn> MakePlatformColumn(std::string name, const DataType& type, std::int32_t length) {
    auto column = std::make_shared<Data::DataColumn>(std::move(name), type);
    if (type.Kind() == ValueKind::String) column->SetMaxLength(length <= 0 ? KivDatabase::DefaultStringValueLength : length);
    return column;
}

template <class T>
int Order(const T& a, const T& b) noexcept {
    // Only operator< is needed. Two values that are unordered, such as a NaN and a number, come
    // out as 0.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Both values are of the same kind and not null.
int CompareSameKind(const Value& x, const Value& y) {
    switch (x.Kind()) {
        case ValueKind::Boolean: return Order(x.GetBoolean(), y.GetBoolean());
        case ValueKind::Char: return Order(x.GetChar(), y.GetChar());
        case ValueKind::SByte: return Order(x.GetSByte(), y.GetSByte());
        case ValueKind::Byte: return Order(x.GetByte(), y.GetByte());
        case ValueKind::Int16: return Order(x.GetInt16(), y.GetInt16());
        case ValueKind::UInt16: return Order(x.GetUInt16(), y.GetUInt16());
        case ValueKind::Int32: return Order(x.GetInt32(), y.GetInt32());
        case ValueKind::UInt32: return Order(x.GetUInt32(), y.GetUInt32());
        case ValueKind::Int64: return Order(x.GetInt64(), y.GetInt64());
        case ValueKind::UInt64: return Order(x.GetUInt64(), y.GetUInt64());
        case ValueKind::Single: return Order(x.GetSingle(), y.GetSingle());
        case ValueKind::Double: return Order(x.GetDouble(), y.GetDouble());
        case ValueKind::Decimal: {
            const auto order = x.GetDecimal() <=> y.GetDecimal();
            return order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
        case ValueKind::DateTime: return Order(x.GetDateTime(), y.GetDateTime());
        case ValueKind::Guid: return Order(x.GetGuid(), y.GetGuid());
        case ValueKind::String: {
            // Only the sign is kept, so texts yield -1, 0 or 1 like the other kinds.
            const int order = Expression::KivCulture::Compare(x.GetString(), y.GetString(), false);
            return order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
        case ValueKind::RowVersion: return Order(x.GetRowVersion().Stamp, y.GetRowVersion().Stamp);
        default: return 0;  // byte arrays are not comparable
    }
}

// The default value of a clone: kept when it already has the column's type, or when it is a text
// that the column's type reads (integers widened to 64 bits, fractions as double).
Value CloneDefault(const Value& value, const DataType& type) {
    // The empty Value returned here is missing, and Clone sets no default for a missing value.
    if (value.IsNull()) return {};
    if (value.Kind() == type.Kind()) return value;
    if (!value.IsString()) return {};
    const std::string_view text = value.GetString();
    // Text that cannot be read as the kind gives an empty Value, so the clone ends up without a
    // default instead of failing.
    auto parseAs = [&](ValueKind kind) -> Value {
        auto parsed = DataType::Of(kind).TryParse(text);
        return parsed ? *parsed : Value();
    };
    switch (type.Kind()) {
        case ValueKind::String:
        // Only Char matters here: a text for a String column has already returned above as being
        // of the same kind. The text is kept unparsed.
        case ValueKind::Char: return value;
        case ValueKind::Boolean: return parseAs(ValueKind::Boolean);
        case ValueKind::Int16:
        case ValueKind::Int32:
        // The result can be of a wider kind than the column: the text "12" for an Int16 column
        // becomes an Int64 holding 12.
        case ValueKind::Int64: return parseAs(ValueKind::Int64);
        case ValueKind::UInt16:
        case ValueKind::UInt32:
        case ValueKind::UInt64: return parseAs(ValueKind::UInt64);
        case ValueKind::Double:
        case ValueKind::Decimal: return parseAs(ValueKind::Double);
        case ValueKind::DateTime: return parseAs(ValueKind::DateTime);
        // A text default for a kind not listed, such as Byte, Single or Guid, is not carried over
        // to the clone.
        default: return {};
    }
}

}  // namespace

KivColumn::KivColumn(std::string name, const DataType& type, std::int32_t length) {
    CheckName(name);
    if (!IsSupportedType(type)) throw KivExceptionAccess::Create(KivCompletionStatus::UnsupportedDataType, "", name);
    m_column = MakePlatformColumn(std::move(name), type, length);
}

KivColumn::KivColumn(std::string name, const DataType& type, bool /*isCounter*/) {
    CheckName(name);
    if (!IsSupportedType(type)) throw KivExceptionAccess::Create(KivCompletionStatus::UnsupportedDataType, "", name);
    if (!IsCounterType(type)) throw KivExceptionAccess::Create(KivCompletionStatus::WrongCounterType, "", name);
    m_column = MakePlatformColumn(std::move(name), type, -1);
    m_column->SetAllowDBNull(false);
    m_isCounter = true;
    KivHelpers::SetBoolXProperty(*m_column, XPROP_ISCOUNTER, true);
}

// The delegated constructor checks name and type first. No definition row exists yet, so the texts
// go straight into the properties and members.
KivColumn::KivColumn(std::string name, const DataType& type, std::int32_t length, std::string expression)
    : KivColumn(std::move(name), type, length) {
    m_isExpression = true;
    KivHelpers::SetBoolXProperty(*m_column, XPROP_ISEXPRESSION, true);
    m_expression = std::move(expression);
    KivHelpers::SetXProperty(*m_column, XPROP_EXPRESSION, Value(m_expression));
}

KivColumn::KivColumn(std::shared_ptr<Data::DataColumn> column, std::shared_ptr<Data::DataRow> definitionRow)
    : m_column(std::move(column)), m_row(std::move(definitionRow)) {
    // The member is tested because the parameter has been moved from; the test must precede
    // ReadFlagsFromProperties, which dereferences it.
    if (!m_column) throw Common::ArgumentNullException("column");
    ReadFlagsFromProperties();
}

KivColumn::~KivColumn() = default;

void KivColumn::ReadFlagsFromProperties() {
    m_isCounter = KivHelpers::GetBoolXProperty(*m_column, XPROP_ISCOUNTER, false);
    m_isSystem = KivHelpers::GetBoolXProperty(*m_column, XPROP_ISSYSTEM, false);
    m_isUnique = KivHelpers::GetBoolXProperty(*m_column, XPROP_ISUNIQUE, false);
    m_isExpression = KivHelpers::GetBoolXProperty(*m_column, XPROP_ISEXPRESSION, false);
    const Value expression = KivHelpers::GetXProperty(*m_column, XPROP_EXPRESSION, Value());
    // An expression property that is absent or not a text reads as an empty expression, which
    // evaluates to null.
    m_expression = expression.IsString() ? std::string(expression.GetString()) : std::string();
    // An extension is recognised by the presence of the property, not by its value, which holds
    // the reference name.
    m_isExtension = m_column->ExtendedProperties().Contains(XPROP_XDBEXTENSION);
}

void KivColumn::CheckName(std::string_view name) const {
    if (Data::Utf8::CountCodePoints(name) > static_cast<std::size_t>(KivDatabase::MaxColumnNameLength))
        throw KivExceptionAccess::Create(KivCompletionStatus::NameIsTooLong, "", name);
}

void KivColumn::SetName(std::string name) {
    CheckName(name);
    if (!m_isSystem) DefinitionNames::Check(name, DefinitionNames::Kind::Column);
    m_column->SetColumnName(std::move(name));
}

Data::DataRow* KivColumn::DefinitionRow() const noexcept {
    // A row that has left its table counts as no row, so WriteDefinition skips it and IsNew
    // answers true.
    return m_row && m_row->Table() != nullptr ? m_row.get() : nullptr;
}

void KivColumn::WriteDefinition(std::string_view column, const Value& value) {
    if (Data::DataRow* row = DefinitionRow()) row->SetItem(column, value);
}

void KivColumn::SetIsUnique(bool unique) {
    if (m_isCounter) {
        if (!unique)
            throw KivExceptionAccess::Create(KivCompletionStatus::CounterIsAlwaysUnique,
                                             m_tabdef ? m_tabdef->Name() : "", Name());
        return;
    }
    if (unique == m_isUnique) return;
    WriteDefinition(KivInformationSchema::PROPERTIES_TABLE::ISUNIQUE, Value(KivInformationSchema::FlagText(unique)));
    KivHelpers::SetBoolXProperty(*m_column, XPROP_ISUNIQUE, unique);
    m_isUnique = unique;
}

// Stored in the property and the member only; the definition row is not written.
void KivColumn::SetIsSystem(bool system) {
    KivHelpers::SetBoolXProperty(*m_column, XPROP_ISSYSTEM, system);
    m_isSystem = system;
}

std::string KivColumn::CheckConstraint() const {
    const Value value = KivHelpers::GetXProperty(*m_column, XPROP_CHECKCONSTRAINT, Value());
    return value.IsString() ? std::string(value.GetString()) : std::string();
}

void KivColumn::SetCheckConstraint(std::string constraint) {
    WriteDefinition(KivInformationSchema::PROPERTIES_TABLE::CHECKCONSTRAINT, Value(constraint));
    KivHelpers::SetXProperty(*m_column, XPROP_CHECKCONSTRAINT, Value(constraint));
}

Value KivColumn::DefaultValue() const { return KivHelpers::GetXProperty(*m_column, XPROP_DEFAULTVALUE, Value()); }

void KivColumn::SetDefaultValue(const Value& value) {
    WriteDefinition(KivInformationSchema::PROPERTIES_TABLE::DEFAULTVALUE, KivInformationSchema::DefaultValueText(value));
    // Removing the property makes DefaultValue report a missing value again.
    if (value.IsMissing())
        m_column->ExtendedProperties().Remove(XPROP_DEFAULTVALUE);
    else
        KivHelpers::SetXProperty(*m_column, XPROP_DEFAULTVALUE, value);
}

void KivColumn::SetIsExpression(bool expression) {
    KivHelpers::SetBoolXProperty(*m_column, XPROP_ISEXPRESSION, expression);
    m_isExpression = expression;
    // A tree parsed earlier must not outlive a change of the flag; the next evaluation parses
    // again.
    m_expr.reset();
}

void KivColumn::SetExpression(std::string expression) {
    WriteDefinition(KivInformationSchema::PROPERTIES_TABLE::EXPRESSION, Value(expression));
    KivHelpers::SetXProperty(*m_column, XPROP_EXPRESSION, Value(expression));
    m_expression = std::move(expression);
    m_expr.reset();
}

bool KivColumn::IsAutogenerated() const {
    // -1 means not asked yet. The first answer is kept, so the system and expression flags have to
    // be set before anyone asks; IsReadOnly builds on this answer and is kept in the same way.
    if (m_isAutogenerated < 0) m_isAutogenerated = (m_isSystem || m_isCounter || m_isExpression) ? 1 : 0;
    return m_isAutogenerated == 1;
}

bool KivColumn::IsReadOnly() const {
    if (m_isReadOnly < 0) m_isReadOnly = (IsAutogenerated() && !IsReadWriteCallback()) ? 1 : 0;
    return m_isReadOnly == 1;
}

bool KivColumn::IsNew() const {
    const Data::DataRow* row = DefinitionRow();
    return row == nullptr || row->RowState() == Data::DataRowState::Added;
}

void KivColumn::Bind(KivTable* table, std::shared_ptr<Data::DataRow> definitionRow) noexcept {
    m_tabdef = table;
    m_row = std::move(definitionRow);
}

void KivColumn::Unbind() noexcept {
    m_tabdef = nullptr;
    m_row.reset();
    // The tree goes with the binding because its reference nodes hold a raw pointer to the table.
    m_expr.reset();
}

void KivColumn::SetExtension(std::string referenceName) {
    KivHelpers::SetXProperty(*m_column, XPROP_XDBEXTENSION, Value(referenceName));
    m_isExtension = true;
}

std::string KivColumn::ExtensionName() const {
    const Value value = KivHelpers::GetXProperty(*m_column, XPROP_XDBEXTENSION, Value());
    return value.IsString() ? std::string(value.GetString()) : std::string();
}

std::shared_ptr<KivColumn> KivColumn::Clone() const {
    // The literal true picks the counter constructor, which sets the counter property and makes
    // the column not nullable; Length() picks the ordinary one.
    std::shared_ptr<KivColumn> copy =
        m_isCounter ? std::make_shared<KivColumn>(Name(), ColumnType(), true)
                    : std::make_shared<KivColumn>(Name(), ColumnType(), Length());
    // The copy knows the table but has no definition row, so the setters below change only its own
    // properties and members and leave the original's stored definition alone.
    copy->m_tabdef = m_tabdef;
    copy->SetIsSystem(m_isSystem);
    if (m_isExtension) copy->SetExtension(ExtensionName());
    if (m_isExpression) {
        copy->SetIsExpression(true);
        // The text is set after the flag; both calls also clear the copy's parsed tree, so the
        // copy parses for itself on first use.
        copy->SetExpression(m_expression);
    }
    const Value defaultValue = CloneDefault(DefaultValue(), ColumnType());
    if (!defaultValue.IsMissing()) copy->SetDefaultValue(defaultValue);
    return copy;
}

std::shared_ptr<KivColumn> KivColumn::CloneWithNewName(std::string name) const {
    std::shared_ptr<KivColumn> copy = Clone();
    copy->SetName(std::move(name));
    return copy;
}

std::int32_t KivColumn::Compare(const Value& x, const Value& y) const {
    if (x.IsNull() && y.IsNull()) return 0;
    if (x.IsNull()) return -1;
    if (y.IsNull()) return 1;
    try {
        const Value cx = x.Kind() == ColumnType().Kind() ? x : ColumnType().Convert(x);
        const Value cy = y.Kind() == ColumnType().Kind() ? y : ColumnType().Convert(y);
        if (cx.Kind() != cy.Kind()) return 0;
        return CompareSameKind(cx, cy);
    } catch (...) {
        Common::TraceSwallowedException();
        return 0;
    }
}

Value KivColumn::ValidateValue(const Value& value) const {
    if (value.IsMissing()) return Value::DbNull();
    if (ColumnType().Kind() == ValueKind::String) {
        if (!value.IsString() || Length() <= 0) return value;
        const std::string_view text = value.GetString();
        if (Data::Utf8::CountCodePoints(text) <= static_cast<std::size_t>(Length())) return value;
        KivDatabase* db = m_tabdef ? m_tabdef->Database() : nullptr;
        if (db != nullptr && !db->TruncateLongStrings())
            throw KivExceptionAccess::Create(KivCompletionStatus::MaxColumnLengthViolation, m_tabdef->Name(), Name());
        return Value(Data::Utf8::CodePointPrefix(text, static_cast<std::size_t>(Length())));
    }
    if (value.IsString() && value.GetString().empty()) return Value::DbNull();
    return value;
}

Value KivColumn::EvaluateExpression(KivAbstractRow& row) {
    if (!m_isExpression) return row.Item(Name());
    if (m_expression.empty()) return Value::DbNull();
    if (m_tabdef != nullptr && IsCallbackColumn()) {
        KivExpressionColumnEvent& required = m_tabdef->ExpressionColumnValueRequired();
        if (!required.HasSubscribers()) return Value::DbNull();
        KivExpressionColumnEventArgs args(KivExpressionAction::Get, &row, this);
        required.Raise(*m_tabdef, args);
        return args.Value().IsMissing() ? Value::DbNull() : args.Value();
    }
    if (m_evaluating) return Value::DbNull();
    m_evaluating = true;
    Value result;
    try {
        result = EvaluateParsed(row);
    } catch (...) {
        Common::TraceSwallowedException();
        result = Value::DbNull();
    }
    m_evaluating = false;
    return result;
}

void KivColumn::CheckExpressionDefinition(KivTable& table, bool strict) const {
    if (!m_isExpression || m_expression.empty() || IsCallbackColumn()) return;
    Expression::KivQryParser parser;
    parser.SetProduction(std::make_shared<Expression::EvaluatedColumnProduction>(&table));
    parser.SetStrictText(strict);
    std::unique_ptr<Expression::KivQryNode> tree = parser.ParseExpression(m_expression);
    if (tree) Expression::PrepareParsed(m_expression, *tree, [&] { tree->prepareSExpr(nullptr); });
}

Value KivColumn::EvaluateParsed(KivAbstractRow& row) {
    if (!m_expr) {
        if (m_tabdef == nullptr) return Value::DbNull();
        try {
            Expression::KivQryParser parser;
            parser.SetProduction(std::make_shared<Expression::EvaluatedColumnProduction>(m_tabdef));
            std::unique_ptr<Expression::KivQryNode> tree = parser.ParseExpression(m_expression);
            // A definition stored before texts were read whole keeps working as it always did;
            // the trace says what its evaluation leaves out.
            if (parser.HasTrailingText())
                KivTrace::WriteToListener("Expression column " + m_tabdef->Name() + "." + Name() +
                                          " ignores the text after its expression: " + m_expression);
            if (!tree) return Value::DbNull();
            tree->prepareSExpr(nullptr);
            m_expr = std::move(tree);
        } catch (...) {
            Common::TraceSwallowedException();
            return Value::DbNull();
        }
    }
    Value result = m_expr->executeSExpr(&row);
    return result.IsMissing() ? Value::DbNull() : result;
}

}  // namespace Veltrane::Oristal::DataObjects
