// Small shared helpers: file search, numeric type test, GUID conversion, in-memory columns and
// their extended properties, command parameter values. All are static; the class has no state.
// The command parameter helper is built with the engine layer (src/dbengine), which may reach the
// database client; this header only names the parameter class.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataType.h>
#include <kiv/data/Guid.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data::Client {
class DbParameter;
}

namespace Veltrane::Oristal::DataObjects {

// Small shared helpers: column extended properties, file search, numeric types, GUID values.
class KIV_API KivHelpers {
public:
    KivHelpers() = default;

    // Looks for a file, in this order, and returns the full path of the first existing one:
    //  1. the file name as given (a relative name against the current directory);
    //  2. the directory of the running program joined with the file name;
    //  3. each element of the search list, split at ';', first to last, joined with the file
    //     name (an empty element names the bare file name again).
    // When nothing is found the file name comes back unchanged. Never fails: a candidate that
    // cannot be joined or tested counts as a miss.
    static std::string FindFile(std::string_view fileName, std::string_view searchList);

    // Locates a module file (code to be loaded) with the search list of the environment variable
    // "path". Unlike FindFile it never looks in the current directory: a relative file name is
    // not tried as given, and relative or empty elements of the list are skipped, so only the
    // program's directory and absolute directories of the list are searched. The answer is an
    // absolute path when found; otherwise the file name unchanged, which callers treat as not
    // found.
    static std::string FindAssemblyFile(std::string_view fileName);

    // The directory of the running program (from /proc/self/exe); empty when it cannot be read.
    static std::string ProgramDirectory();

    // True for the signed and unsigned integers of 8, 16, 32 and 64 bits, single, double and
    // decimal; false for every other type.
    static bool IsNumeric(const Data::DataType& type) noexcept;

    // The value itself when it holds a GUID; otherwise the GUID parsed from the value's text.
    // FormatException when the text is not a GUID (missing and the database null have the
    // empty text and fail too).
    static Data::Guid GetGuid(const Data::Value& value);
    // Assigns the value to the parameter; a parameter of the GUID type given a value that is
    // neither a GUID nor the database null gets the GUID parsed from its text (FormatException
    // for a malformed text, leaving the parameter as it was).
    static void SetParameterValue(Data::Client::DbParameter& parameter, const Data::Value& value);

    // A new in-memory column of that name and type. The caption is set only when given; nulls
    // are allowed exactly when isNotNull is false; the maximum length is set only when length is
    // greater than 0.
    static std::shared_ptr<Data::DataColumn> CreateColumn(std::string name, std::optional<std::string> caption,
                                                          const Data::DataType& type, int length, bool isNotNull);

    // The column's extended property as a boolean: a boolean value as it is, a text "True" or
    // "False" in any case parsed, anything else (or no such property) the default.
    static bool GetBoolXProperty(const Data::DataColumn& column, std::string_view name, bool defaultValue);
    // Sets the extended property to the boolean, adding it when absent.
    static void SetBoolXProperty(Data::DataColumn& column, std::string_view name, bool value);
    // The extended property's value, or the default when absent.
    static Data::Value GetXProperty(const Data::DataColumn& column, std::string_view name,
                                    const Data::Value& defaultValue);
    // Sets the extended property, adding it when absent.
    static void SetXProperty(Data::DataColumn& column, std::string_view name, const Data::Value& value);
};

}  // namespace Veltrane::Oristal::DataObjects
