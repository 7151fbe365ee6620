// What the SQLite engine adds to each of its connections so that SQL compares texts as the
// expression language does in memory:
//
//  - the collation "KivText": the current culture's comparison without regard to case (the
//    comparison of the in-memory evaluator). The engine's formatter applies it to comparisons of
//    texts; it is never part of a stored table or index definition, so the file stays readable
//    by any SQLite program and no index depends on the culture of the machine that wrote it.
//  - LIKE: the upper-cased subject matches the upper-cased pattern as a whole, % any run of
//    characters, _ exactly one character; an escape character before %, _ or itself matches that
//    character and before anything else (or last) matches nothing. SQLite's own LIKE folds ASCII
//    letters only and refuses escapes of more than one character.
//  - The built-in functions of the expression language, TOUPPER, TOLOWER, SUBSTRING, TOSTRING and
//    TONUMBER, under those names. Each runs the evaluator's own function on the arguments, so SQL
//    and memory compute the same results (SQLite's substr counts from 1, the language's
//    SUBSTRING from 0). The first SQL argument is a text of one kind code per further argument
//    (KindCode): the kind of value the evaluator would see, since SQLite's storage classes lose
//    it (a boolean is stored as 1, a decimal as a floating-point number); each argument is read
//    back as that kind, as the driver reads a column of that kind. A kinds text that does not
//    fit the arguments, or a count of arguments the function refuses, fails the statement with
//    the function's message ("TOUPPER wrong arguments", ...).
#pragma once

#include <sqlite3.h>

#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::DataObjects::DbEngine::SQLite {

inline constexpr std::string_view KivTextCollation = "KivText";

// The letter that stands for a value kind in a built-in call's kinds text; '?' stands for a kind
// not known, read by the storage class.
char KindCode(Data::ValueKind kind) noexcept;
Data::ValueKind KindOfCode(char code) noexcept;

// Registers all of them on the connection; false when SQLite refuses. Exported for hosts that run
// the engine's SQL on connections of their own.
KIV_API bool RegisterTextFunctions(sqlite3* db) noexcept;

// The LIKE match itself: whether subject matches pattern (escape null for none, else its first
// character is the escape).
bool LikeMatches(std::string_view subject, std::string_view pattern, const std::string_view* escape);

}  // namespace Veltrane::Oristal::DataObjects::DbEngine::SQLite
