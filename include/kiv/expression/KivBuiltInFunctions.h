// The built-in functions of the expression language: TOUPPER, TOLOWER, SUBSTRING, TOSTRING and
// TONUMBER. Expression columns call them; filters, queries and data views do not bind function
// calls. The table is made on first use and read-only afterwards.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// A built-in function of the expression language: its name, argument and return types and
// evaluation.
class KIV_API FunctionDescription {
public:
    // Argument and return types are value kinds; Missing stands for a value of any type.
    FunctionDescription(std::string name, std::vector<Data::ValueKind> argumentTypes, Data::ValueKind returnType);
    FunctionDescription(const FunctionDescription&) = delete;
    FunctionDescription& operator=(const FunctionDescription&) = delete;
    virtual ~FunctionDescription();

    const std::string& Name() const noexcept { return m_name; }
    const std::vector<Data::ValueKind>& ArgumentTypes() const noexcept { return m_argumentTypes; }
    Data::ValueKind ReturnType() const noexcept { return m_returnType; }

    // Checks the number of arguments (not their types); ArgumentException with the function's
    // message ("TOUPPER wrong arguments", ...) when it does not fit.
    virtual void VerifyArgs(std::span<const Data::ValueKind> argumentTypes) const = 0;
    // The result for the argument values; the database null for a null first argument.
    virtual Data::Value Execute(std::span<const Data::Value> arguments) const = 0;

private:
    std::string m_name;
    std::vector<Data::ValueKind> m_argumentTypes;
    Data::ValueKind m_returnType;
};

// The table of built-in functions (TOUPPER, TOLOWER, SUBSTRING, TOSTRING, TONUMBER).
class KIV_API BuildInFunctions {
public:
    // The functions in the order TOUPPER, TOLOWER, SUBSTRING, TOSTRING, TONUMBER.
    static std::span<const FunctionDescription* const> Functions();
    // The function of that name, case ignored; null when there is none.
    static const FunctionDescription* FindFunction(std::string_view name);
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
