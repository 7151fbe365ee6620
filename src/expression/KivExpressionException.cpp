/*
 * Carries an expression error's code, source text and position, and composes its message from
 * them. Position 0 marks an error without a place in the expression.
 */
#include <kiv/expression/KivExpressionException.h>

namespace Veltrane::Oristal::DataObjects::Expression {

KivExpressionException::KivExpressionException(EQryError code, std::string expression, std::int32_t position)
    : KivException(KivCompletionStatus::QueryProcessingError, std::string()),
      m_err(code),
      m_expression(std::move(expression)),
      m_position(position) {
    // Called once the members that Message reads are set; they do not exist yet while the base
    // constructor runs.
    RefreshWhat();
}

KivExpressionException::KivExpressionException(EQryError code) : KivExpressionException(code, std::string(), 0) {}

KivExpressionException::KivExpressionException(EQryError code, const KivExceptionParameters& parameters)
    : KivException(KivCompletionStatus::QueryProcessingError, std::string(), nullptr, parameters),
      m_err(code),
      m_position(0) {
    RefreshWhat();
}

KivExpressionException::~KivExpressionException() = default;

std::string KivExpressionException::Message() const {
    // With position 0 the expression is left out, even if one was given.
    if (m_position == 0) return std::string(ToString(m_err)) + " (" + KivException::Message() + ")";
    return m_expression + ", pos = " + std::to_string(m_position) + ", err = " + std::string(ToString(m_err));
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
