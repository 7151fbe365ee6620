// The rule for the names a host gives to what it defines (classes, properties, relationship
// types, roles, relationship properties, indexes). Every such name becomes a table, column or
// index name in storage and a key of the stored metadata, so a name that storage cannot hold, or
// one the library keeps for its own tables and columns, is refused before anything changes:
// a class with an empty name, accepted once, would make every later Open fail.
#pragma once

#include <string_view>

namespace Veltrane::Oristal::DataObjects::DefinitionNames {

// What the name is given to; it decides which of the library's own names it may not take.
enum class Kind {
    // A class or a relationship type: a table of its own, beside the metadata and counter tables.
    Table,
    // A property of a class, a role or a property of a relationship type: a column. The system
    // columns are in every class and relationship table, so taking one of their names is
    // refused there as a duplicate column, with the status of the failed add.
    Column,
    // An index: index names share their namespace with table names in several engines.
    Index,
};

// ArgumentException naming the name when it is empty or only blanks, holds a control character
// (NUL included), or is one the library keeps for itself for that kind of name.
void Check(std::string_view name, Kind kind);

}  // namespace Veltrane::Oristal::DataObjects::DefinitionNames
