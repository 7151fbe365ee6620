// A bare expression error code. Everything inside the expression language (lexer, grammar, type
// rules, evaluators) fails with this; the parser and the name bindings turn it into a
// KivExpressionException, while preparation and execution let it reach their caller as it is.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/common/KivApi.h>
#include <kiv/expression/EQryError.h>
#include <kiv/expression/KivExpressionException.h>
#include <kiv/expression/KivQryNode.h>

namespace Veltrane::Oristal::DataObjects::Expression {

class KIV_API KivQryError : public std::exception {
public:
    explicit KivQryError(EQryError code) noexcept : m_code(code) {}
    // A failure of the type rules at a node: the node's position in the text.
    KivQryError(EQryError code, std::int32_t position) noexcept : m_code(code), m_position(position) {}
    ~KivQryError() override;

    EQryError Code() const noexcept { return m_code; }
    // The position of the node at fault; -1 when the thrower did not know it.
    std::int32_t Position() const noexcept { return m_position; }
    // The code's enumeration name.
    const char* what() const noexcept override;

private:
    EQryError m_code;
    std::int32_t m_position = -1;
};

// Runs a preparation pass over the tree parsed from the text, so that a failure of the type rules
// reaches the caller of a public operation as the parser's failures do: a KivExpressionException
// with the code, the whole text and the position of the node at fault (the root's when the rule
// did not know it).
template <class Prepare>
decltype(auto) PrepareParsed(std::string_view text, const KivQryNode& root, Prepare&& prepare) {
    try {
        return std::forward<Prepare>(prepare)();
    } catch (const KivQryError& error) {
        throw KivExpressionException(error.Code(), std::string(text),
                                     error.Position() >= 0 ? error.Position() : root.Position());
    }
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
