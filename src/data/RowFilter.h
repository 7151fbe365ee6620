// The row filter of DataTable::Select (private to the data set): conditions "Column = literal"
// joined by AND. A column name is plain (letters, digits, '_', '.', '$', '#', non-ASCII) or in
// [brackets] (']' doubled inside); a literal is a quoted text ('' for an apostrophe), a number,
// or TRUE/FALSE. Keywords ignore case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Oristal::Data::Detail {

struct FilterCondition {
    std::string Column;
    std::string Literal;
    bool Quoted = false;
};

// SyntaxErrorException on text of another form. An empty or blank filter gives no conditions.
std::vector<FilterCondition> ParseRowFilter(std::string_view filter);

}  // namespace Veltrane::Oristal::Data::Detail
