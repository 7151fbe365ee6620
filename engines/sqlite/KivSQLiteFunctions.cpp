/*
 * Gives a SQLite connection the text behaviour that the formatter's SQL relies on.
 * RegisterTextFunctions installs a collation, a replacement for LIKE and a SQL function for each
 * built-in function, and has to run before such SQL is prepared on that connection. LIKE goes
 * through LikeMatches, which compiles the pattern into elements and matches the subject against
 * them. Built-in calls carry a kinds text written with KindCode, which BuiltInFunction decodes
 * with KindOfCode to read the arguments. The callbacks catch exceptions themselves, since none may
 * pass through SQLite's C code.
 */
#include "sqlite/KivSQLiteFunctions.h"

#include <string>
#include <vector>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/Utf8.h>
#include <kiv/expression/KivBuiltInFunctions.h>
#include <kiv/expression/KivCulture.h>

#include "sqlite/driver/SqliteTypes.h"

namespace Veltrane::Oristal::DataObjects::DbEngine::SQLite {

namespace {

using Expression::KivCulture;

constexpr char32_t kAnySymbol = U'_';
constexpr char32_t kAnySymbols = U'%';

// Decodes one character at pos and moves pos past it. Pattern and subject are both read this way,
// which is what makes LIKE ignore case.
char32_t NextUpper(std::string_view text, std::size_t& pos) noexcept {
    return KivCulture::ToUpper(Data::Utf8::Decode(text, pos));
}

enum class Kind : unsigned char { Literal, One, Run };
// Character has meaning for a Literal alone; One and Run store 0. Shape is what keeps an escaped %
// apart from a wildcard.
struct Element {
    Kind Shape;
    char32_t Character;
};

// The pattern as elements; false when it can match nothing (an escape before an ordinary
// character, or last).
bool Compile(std::string_view pattern, const std::string_view* escape, std::vector<Element>& elements) {
    bool hasEscape = false;
    char32_t escapeCharacter = 0;
    // A non-null escape must hold a character; LikeFunction refuses an empty one before it gets
    // here.
    if (escape != nullptr) {
        std::size_t pos = 0;
        escapeCharacter = NextUpper(*escape, pos);
        hasEscape = true;
    }
    for (std::size_t pos = 0; pos < pattern.size();) {
        const char32_t c = NextUpper(pattern, pos);
        if (hasEscape && c == escapeCharacter) {
            if (pos == pattern.size()) return false;
            const char32_t next = NextUpper(pattern, pos);
            if (next != kAnySymbols && next != kAnySymbol && next != escapeCharacter) return false;
            // With escape !, the pattern 50!% becomes the literals 5, 0 and %, so it matches the
            // text 50% and nothing longer.
            elements.push_back({Kind::Literal, next});
        } else if (c == kAnySymbols) {
            // Neighbouring runs are merged: a%%b gives A, Run, B. Match steps over one Run at a
            // time and records the element after it as its retry point, so a second Run there
            // would only add work.
            if (elements.empty() || elements.back().Shape != Kind::Run) elements.push_back({Kind::Run, 0});
        } else if (c == kAnySymbol) {
            elements.push_back({Kind::One, 0});
        } else {
            elements.push_back({Kind::Literal, c});
        }
    }
    return true;
}

// Greedy matching that backs off to the last run when a later element fails.
bool Match(std::string_view subject, const std::vector<Element>& elements) noexcept {
    const std::size_t count = elements.size();
    std::size_t at = 0;
    std::size_t element = 0;
    // count stands for "no run met yet". It cannot clash with a real retry point, because a run in
    // last place returns true before runElement is set.
    std::size_t runElement = count;
    std::size_t runStart = 0;
    while (at < subject.size()) {
        if (element < count && elements[element].Shape == Kind::Run) {
            if (++element == count) return true;
            runElement = element;
            runStart = at;
            continue;
        }
        std::size_t next = at;
        const char32_t c = NextUpper(subject, next);
        // A Run was dealt with above, so what is not One here is a Literal.
        if (element < count && (elements[element].Shape == Kind::One || elements[element].Character == c)) {
            at = next;
            ++element;
            continue;
        }
        if (runElement == count) return false;
        // The last run takes in one more character and matching restarts behind it. For subject
        // xaab and pattern %ab, x fails against A and the start moves to 1; there a matches but
        // the next a fails against B; from 2, a and b both match. Earlier runs need no retry,
        // since a longer earlier run could only leave less text for the last one.
        NextUpper(subject, runStart);
        at = runStart;
        element = runElement;
    }
    while (element < count && elements[element].Shape == Kind::Run) ++element;
    // The subject is used up, so what remains of the pattern must have been runs. An empty pattern
    // therefore matches an empty subject and no other.
    return element == count;
}

std::string_view TextOf(sqlite3_value* value) noexcept {
    // The text is fetched before the byte count because sqlite3_value_text may convert the value,
    // and the count must describe the converted form. The view points into SQLite's memory and is
    // valid only while the value is left unconverted during the call.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return {text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// Lengths are in bytes and the texts need not end in a zero, hence the views. If the culture
// comparison throws, the failure is traced and a bytewise comparison answers instead.
int CompareTexts(void*, int leftLength, const void* left, int rightLength, const void* right) noexcept {
    const std::string_view a(static_cast<const char*>(left), static_cast<std::size_t>(leftLength));
    const std::string_view b(static_cast<const char*>(right), static_cast<std::size_t>(rightLength));
    try {
        return KivCulture::Compare(a, b, true);
    } catch (...) {
        Common::TraceSwallowedException();
        return a.compare(b);
    }
}

// like(pattern, subject[, escape]), as SQLite calls it for "subject LIKE pattern [ESCAPE e]".
void LikeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
    for (int i = 0; i < argc; ++i) {
        // A null in any place, the escape included, makes the result null, as SQL expects of LIKE.
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
    }
    try {
        const std::string_view pattern = TextOf(argv[0]);
        const std::string_view subject = TextOf(argv[1]);
        std::string_view escape;
        if (argc == 3) {
            escape = TextOf(argv[2]);
            if (escape.empty()) {
                sqlite3_result_error(context, "The escape of LIKE must be one character.", -1);
                return;
            }
        }
        // SQLite passes the pattern first, while LikeMatches takes the subject first.
        sqlite3_result_int(context, LikeMatches(subject, pattern, argc == 3 ? &escape : nullptr) ? 1 : 0);
    } catch (...) {
        sqlite3_result_error_nomem(context);
    }
}

void SetResult(sqlite3_context* context, const Data::Value& result) {
    if (result.IsNull() || result.IsMissing()) {
        sqlite3_result_null(context);
    } else if (result.Kind() == Data::ValueKind::Double) {
        sqlite3_result_double(context, result.GetDouble());
    } else {
        // A text as it is, any other value by its invariant text form, as the language converts.
        std::string buffer;
        // The buffer is declared outside the expression so that the view into it stays valid until
        // SQLITE_TRANSIENT has made SQLite copy the text.
        const std::string_view text = result.IsString() ? result.GetString() : std::string_view(buffer = result.ToString());
        sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
}

// NAME(kinds, arguments...): the built-in function of the user data on the arguments read as the
// kinds say.
void BuiltInFunction(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
    const auto* function = static_cast<const Expression::FunctionDescription*>(sqlite3_user_data(context));
    try {
        const std::size_t count = argc > 0 ? static_cast<std::size_t>(argc) - 1 : 0;
        const std::string_view kinds = argc > 0 && sqlite3_value_type(argv[0]) == SQLITE_TEXT ? TextOf(argv[0])
                                                                                              : std::string_view();
        // The kinds text needs exactly one code per remaining argument. TOUPPER('?',"Name")
        // arrives with argc 2, so count is 1 and matches the single code; a call written without
        // the kinds text is normally refused here.
        if (argc == 0 || sqlite3_value_type(argv[0]) != SQLITE_TEXT || kinds.size() != count) {
            const std::string message = function->Name() + ": the first argument must name the kinds of the others";
            sqlite3_result_error(context, message.c_str(), -1);
            return;
        }
        std::vector<Data::ValueKind> argumentKinds;
        std::vector<Data::Value> arguments;
        argumentKinds.reserve(count);
        arguments.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            argumentKinds.push_back(KindOfCode(kinds[i]));
            // Argument i sits at argv[i + 1], behind the kinds text.
            arguments.push_back(Data::Client::Sqlite::Detail::ReadValue(argv[i + 1], argumentKinds.back()));
        }
        // The declared kinds are checked before Execute sees the values; an exception from either
        // call becomes the SQL error below.
        function->VerifyArgs(argumentKinds);
        // bad_alloc is caught ahead of std::exception, its base class, so that running out of
        // memory keeps its own SQLite result code.
        SetResult(context, function->Execute(arguments));
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (const std::exception& failure) {
        sqlite3_result_error(context, failure.what(), -1);
    } catch (...) {
        const std::string message = function->Name() + " failed";
        sqlite3_result_error(context, message.c_str(), -1);
    }
}

constexpr char kUnknownKind = '?';
constexpr char kFirstKind = 'a';
// RowVersion bounds the range of codes. A kind numbered after it would be written as unknown until
// this bound is raised.
constexpr int kKinds = static_cast<int>(Data::ValueKind::RowVersion) + 1;

}  // namespace

// The code is the kind's number counted from 'a', so renumbering ValueKind changes the codes.
// Formatter and registered functions must be built with the same numbering.
char KindCode(Data::ValueKind kind) noexcept {
    const int index = static_cast<int>(kind);
    if (kind == Data::ValueKind::Missing || index >= kKinds) return kUnknownKind;
    return static_cast<char>(kFirstKind + index);
}

Data::ValueKind KindOfCode(char code) noexcept {
    const int index = code - kFirstKind;
    // The unknown code needs no case of its own: '?' is 63 and 'a' is 97, so the index is -34 and
    // the answer is Missing.
    if (index <= 0 || index >= kKinds) return Data::ValueKind::Missing;
    return static_cast<Data::ValueKind>(index);
}

// A pattern that Compile rejects matches no subject and raises no error. Each element uses at
// least one byte of the pattern, so the reserved size is enough. Allocation may still throw, which
// LikeFunction catches.
bool LikeMatches(std::string_view subject, std::string_view pattern, const std::string_view* escape) {
    std::vector<Element> elements;
    elements.reserve(pattern.size());
    return Compile(pattern, escape, elements) && Match(subject, elements);
}

// Stops at the first failure and answers false; what was registered before that stays on the
// connection.
bool RegisterTextFunctions(sqlite3* db) noexcept {
    const std::string collation(KivTextCollation);
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // The name registered here must stay the one in the formatter's TextCollation, or its
    // comparisons fail to prepare. Registering "like" with 2 and 3 arguments replaces the function
    // behind the LIKE operator, without and with ESCAPE, on this connection.
    if (sqlite3_create_collation_v2(db, collation.c_str(), SQLITE_UTF8, nullptr, CompareTexts, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "like", 2, flags, nullptr, LikeFunction, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_create_function_v2(db, "like", 3, flags, nullptr, LikeFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    // Not deterministic: the results follow the current culture, which may change between runs
    // of a prepared statement. Any count of arguments reaches the function, which reports a
    // wrong one with its own message.
    for (const Expression::FunctionDescription* function : Expression::BuildInFunctions::Functions()) {
        // SQLite takes user data as a plain void pointer, hence the cast; BuiltInFunction reads it
        // back as const. No destructor is passed, so the description must outlive the
        // registration.
        auto* data = const_cast<Expression::FunctionDescription*>(function);
        if (sqlite3_create_function_v2(db, function->Name().c_str(), -1, SQLITE_UTF8, data, BuiltInFunction, nullptr,
                                       nullptr, nullptr) != SQLITE_OK)
            return false;
    }
    return true;
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine::SQLite
