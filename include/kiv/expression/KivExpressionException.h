// The exception through which every failure of the expression language reaches callers: status
// QueryProcessingError with an EQryError code, the expression text and the position of the scan
// that failed. Bindings that cannot resolve a name add the context parameters COLUMN_NAME and
// TABLE_NAME.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/expression/EQryError.h>
#include <kiv/foundation/KivException.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// The exception through which every failure of the expression language reaches callers.
class KIV_API KivExpressionException : public KivException {
public:
    KivExpressionException(EQryError code, std::string expression, std::int32_t position);
    // No expression text, position 0.
    explicit KivExpressionException(EQryError code);
    // No expression text, position 0, with context parameters.
    KivExpressionException(EQryError code, const KivExceptionParameters& parameters);
    ~KivExpressionException() override;

    EQryError ExpressionErrorCode() const noexcept { return m_err; }
    const std::string& ExpressionString() const noexcept { return m_expression; }
    std::int32_t SyntaxErrorPosition() const noexcept { return m_position; }

    // Position 0: "<code name> (<KivException message>)"; otherwise
    // "<expression>, pos = <position>, err = <code name>".
    std::string Message() const override;

private:
    EQryError m_err;
    std::string m_expression;
    std::int32_t m_position;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
