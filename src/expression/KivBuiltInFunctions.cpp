/*
 * Supplies the built-in functions that change case, cut text and convert values, and finds them by
 * name. Each derives from CountedFunction, which holds the accepted range of argument counts;
 * VerifyArgs tests a call from its argument kinds, and Execute repeats the count test before it
 * reads a value. A null first argument gives DbNull throughout. One table, built on first use and
 * constant afterwards, owns the function objects; Functions and FindFunction hand out pointers
 * into it, so callers must not delete them.
 */
#include <kiv/expression/KivBuiltInFunctions.h>

#include <array>
#include <unordered_map>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/expression/KivCulture.h>

#include "expression/KivQryValues.h"
#include "expression/KivUtf8.h"

namespace Veltrane::Oristal::DataObjects::Expression {

using Data::Value;
using Data::ValueKind;

FunctionDescription::FunctionDescription(std::string name, std::vector<ValueKind> argumentTypes, ValueKind returnType)
    : m_name(std::move(name)), m_argumentTypes(std::move(argumentTypes)), m_returnType(returnType) {}

FunctionDescription::~FunctionDescription() = default;

namespace {

// A function whose accepted argument counts lie between two bounds.
class CountedFunction : public FunctionDescription {
public:
    CountedFunction(std::string name, std::vector<ValueKind> argumentTypes, ValueKind returnType, std::size_t least,
                    std::size_t most, std::string message)
        : FunctionDescription(std::move(name), std::move(argumentTypes), returnType),
          m_least(least),
          m_most(most),
          m_message(std::move(message)) {}

    // Only the count is compared, not the kinds: a number passed to TOUPPER gets through here and
    // is left to TextOf in Execute.
    void VerifyArgs(std::span<const ValueKind> argumentTypes) const override {
        if (argumentTypes.size() < m_least || argumentTypes.size() > m_most) throw Common::ArgumentException(m_message);
    }

protected:
    // Execute runs only after VerifyArgs, but a host may call it directly.
    void Check(std::span<const Value> arguments) const {
        // Has to run before the first arguments[i], since indexing a span past its end is
        // undefined behaviour.
        if (arguments.size() < m_least || arguments.size() > m_most) throw Common::ArgumentException(m_message);
    }

private:
    std::size_t m_least;
    std::size_t m_most;
    std::string m_message;
};

class ToUpperFunction final : public CountedFunction {
public:
    ToUpperFunction()
        : CountedFunction("TOUPPER", {ValueKind::String}, ValueKind::String, 1, 1, "TOUPPER wrong arguments") {}
    Value Execute(std::span<const Value> arguments) const override {
        Check(arguments);
        if (arguments[0].IsNull()) return Value::DbNull();
        // Must outlive the view that TextOf returns, which may point into it.
        std::string buffer;
        return Value(KivCulture::ToUpper(Values::TextOf(arguments[0], buffer)));
    }
};

class ToLowerFunction final : public CountedFunction {
public:
    ToLowerFunction()
        : CountedFunction("TOLOWER", {ValueKind::String}, ValueKind::String, 1, 1, "TOLOWER wrong arguments") {}
    Value Execute(std::span<const Value> arguments) const override {
        Check(arguments);
        if (arguments[0].IsNull()) return Value::DbNull();
        std::string buffer;
        return Value(KivCulture::ToLower(Values::TextOf(arguments[0], buffer)));
    }
};

// SUBSTRING(text, start [, length]): start counts characters from 0.
class SubstringFunction final : public CountedFunction {
public:
    SubstringFunction()
        : CountedFunction("SUBSTRING", {ValueKind::String}, ValueKind::String, 2, 3, "Substring wrong arguments") {}
    Value Execute(std::span<const Value> arguments) const override {
        Check(arguments);
        if (arguments[0].IsNull()) return Value::DbNull();
        std::string buffer;
        const std::string_view text = Values::TextOf(arguments[0], buffer);
        // Counted in characters, not bytes, and held in 64 bits so that start + wanted, both from
        // 32-bit values, cannot overflow.
        const std::int64_t characters = static_cast<std::int64_t>(Utf8::CountCodePoints(text));
        const std::int64_t start = Values::ToInt32(arguments[1]);
        // A start outside the text gives an empty string, not an error. Empty text ends here too,
        // as no start is below 0 characters.
        if (start < 0 || start >= characters) return Value("");
        std::int64_t length = characters - start;
        if (arguments.size() == 3) {
            const std::int64_t wanted = Values::ToInt32(arguments[2]);
            if (wanted < 0) return Value("");
            // For 'abcdef', start 2, length 3: 2 + 3 is below 6, so length drops from 4 to 3 and
            // the result is 'cde'. With length 10 the sum is past the end and the remaining 4
            // characters, 'cdef', are returned.
            if (start + wanted < characters) length = wanted;
        }
        return Value(Slice(text, static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
    }

private:
    // The bytes of count characters from the character at first.
    static std::string_view Slice(std::string_view text, std::size_t first, std::size_t count) {
        // UTF-8 cannot be indexed by character, so both ends are found by decoding from the front.
        // The first loop has no bounds test because Execute has already checked that first is
        // below the character count. In 'aéb', first 1 and count 1 give begin 1 and pos 3, the two
        // bytes of 'é'.
        std::size_t pos = 0;
        for (std::size_t i = 0; i < first; ++i) Utf8::Decode(text, pos);
        const std::size_t begin = pos;
        for (std::size_t i = 0; i < count && pos < text.size(); ++i) Utf8::Decode(text, pos);
        return text.substr(begin, pos - begin);
    }
};

class ToStringFunction final : public CountedFunction {
public:
    ToStringFunction()
        : CountedFunction("TOSTRING", {ValueKind::Missing}, ValueKind::String, 1, 1, "ToString wrong arguments") {}
    Value Execute(std::span<const Value> arguments) const override {
        Check(arguments);
        // Tested before the conversion so that null stays null and does not turn into text.
        if (arguments[0].IsNull()) return Value::DbNull();
        if (arguments[0].IsString()) return arguments[0];
        return Value(Values::TextOf(arguments[0]));
    }
};

class ToNumberFunction final : public CountedFunction {
public:
    ToNumberFunction()
        : CountedFunction("TONUMBER", {ValueKind::Missing}, ValueKind::Double, 1, 1, "ToNumber wrong arguments") {}
    Value Execute(std::span<const Value> arguments) const override {
        Check(arguments);
        if (arguments[0].IsNull()) return Value::DbNull();
        // A value that cannot be read as a number becomes DbNull, so one bad value does not stop
        // the evaluation. Exceptions of other types still reach the caller.
        try {
            return Value(Values::ToDouble(arguments[0]));
        } catch (const Common::FormatException&) {
            Common::TraceSwallowedException();
        } catch (const Common::OverflowException&) {
            Common::TraceSwallowedException();
        } catch (const Common::InvalidCastException&) {
            Common::TraceSwallowedException();
        }
        return Value::DbNull();
    }
};

// Array holds the addresses of the members declared above it, and ByName is filled from Array, so
// the declaration order matters. A copied table would still point at the functions of the first
// one.
struct FunctionTable {
    ToUpperFunction ToUpper;
    ToLowerFunction ToLower;
    SubstringFunction Substring;
    ToStringFunction ToString;
    ToNumberFunction ToNumber;
    std::array<const FunctionDescription*, 5> Array{&ToUpper, &ToLower, &Substring, &ToString, &ToNumber};
    // The keys are views and do not own their characters; they come from functions living in the
    // same table. Hash and equality must both ignore case, or a lookup would search the wrong
    // bucket.
    std::unordered_map<std::string_view, const FunctionDescription*, Common::KivCIHash, Common::KivCIEqual> ByName;

    FunctionTable() {
        // emplace keeps the first entry, so a second function whose name differs only in case
        // would be listed in Array but not found by name.
        for (const FunctionDescription* function : Array) ByName.emplace(function->Name(), function);
    }
};

const FunctionTable& Table() {
    // A local static is initialized once, on the first call, even when several threads arrive
    // together.
    static const FunctionTable table;
    return table;
}

}  // namespace

std::span<const FunctionDescription* const> BuildInFunctions::Functions() { return Table().Array; }

// Ignores case, so 'substring' finds SUBSTRING; an unknown name gives null.
const FunctionDescription* BuildInFunctions::FindFunction(std::string_view name) {
    const auto& byName = Table().ByName;
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
