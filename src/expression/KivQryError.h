// A bare expression error code. Everything inside the expression language (lexer, grammar, type
// rules, evaluators) fails with this; the parser and the name bindings turn it into a
// KivExpressionException, while preparation and execution let it reach their caller as it is.
#pragma once

#include <exception>

#include <kiv/common/KivApi.h>
#include <kiv/expression/EQryError.h>

namespace Veltrane::Oristal::DataObjects::Expression {

class KIV_API KivQryError : public std::exception {
public:
    explicit KivQryError(EQryError code) noexcept : m_code(code) {}
    ~KivQryError() override;

    EQryError Code() const noexcept { return m_code; }
    // The code's enumeration name.
    const char* what() const noexcept override;

private:
    EQryError m_code;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
