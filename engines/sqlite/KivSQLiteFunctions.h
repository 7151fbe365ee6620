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
#pragma once

#include <sqlite3.h>

#include <string_view>

namespace Veltrane::Oristal::DataObjects::DbEngine::SQLite {

inline constexpr std::string_view KivTextCollation = "KivText";

// Registers both on the connection; false when SQLite refuses.
bool RegisterTextFunctions(sqlite3* db) noexcept;

// The LIKE match itself: whether subject matches pattern (escape null for none, else its first
// character is the escape).
bool LikeMatches(std::string_view subject, std::string_view pattern, const std::string_view* escape);

}  // namespace Veltrane::Oristal::DataObjects::DbEngine::SQLite
