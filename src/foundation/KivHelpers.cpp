/*
 * Finds files along a search order and offers small conversions for column metadata. Both finders
 * go through ExistingFile, which turns every failure into "not found", so a bad candidate does not
 * end the search. They return the first hit as a full path, or the given name unchanged when
 * nothing matches, so a returned name is no proof that the file exists. The column helpers build a
 * column and keep extra settings in its extended properties.
 */
#include <kiv/foundation/KivHelpers.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include <kiv/common/KivSwallowedException.h>

#include "data/TextCompare.h"

namespace Veltrane::Oristal::DataObjects {

namespace fs = std::filesystem;

namespace {

// The full path of the candidate when it names an existing file (not a directory).
std::optional<std::string> ExistingFile(const fs::path& candidate) noexcept {
    // The error codes cover file system failures; the try is for what can still throw, such as
    // running out of memory, which would end the process in a noexcept function.
    try {
        std::error_code error;
        const fs::file_status status = fs::status(candidate, error);
        if (error || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
        fs::path full = fs::absolute(candidate, error);
        if (error) return std::nullopt;
        // Normalising works on the text alone: "/a/x/../b" becomes "/a/b" without following links.
        return full.lexically_normal().string();
    } catch (...) {
        Common::TraceSwallowedException();
        return std::nullopt;
    }
}

std::optional<std::string> ExistingFileIn(std::string_view directory, std::string_view fileName) noexcept {
    try {
        // Joining with an absolute file name drops the directory, and an empty directory leaves
        // the bare name, which is then resolved against the working directory.
        return ExistingFile(fs::path(directory) / fs::path(fileName));
    } catch (...) {
        Common::TraceSwallowedException();
        return std::nullopt;
    }
}

// Visits the parts between semicolons until visit returns true. Empty parts count too: "a;;b"
// gives "a", "" and "b", and an empty list gives one empty part.
template <class Visit>
void ForEachElement(std::string_view searchList, Visit&& visit) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = searchList.find(';', start);
        if (visit(searchList.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return;
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

bool IsAbsolute(std::string_view path) noexcept { return !path.empty() && path.front() == '/'; }

}  // namespace

// Relies on the Linux /proc link to the running program; the result is empty when the link cannot
// be read.
std::string KivHelpers::ProgramDirectory() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return program.parent_path().string();
}

// Tries the name as given, which for a relative name means the working directory, then the
// program's directory, then the search list in order.
std::string KivHelpers::FindFile(std::string_view fileName, std::string_view searchList) {
    if (auto found = ExistingFile(fs::path(fileName))) return *found;
    if (auto found = ExistingFileIn(ProgramDirectory(), fileName)) return *found;
    std::optional<std::string> result;
    ForEachElement(searchList, [&](std::string_view element) {
        result = ExistingFileIn(element, fileName);
        return result.has_value();
    });
    return result ? *result : std::string(fileName);
}

// Unlike FindFile, this does not try a relative name against the working directory; directories
// must be absolute to be searched.
std::string KivHelpers::FindAssemblyFile(std::string_view fileName) {
    if (IsAbsolute(fileName)) {
        if (auto found = ExistingFile(fs::path(fileName))) return *found;
    }
    const std::string programDirectory = ProgramDirectory();
    // An unknown program directory is empty, and joining it would yield the relative name that
    // this search avoids.
    if (!fileName.empty() && IsAbsolute(programDirectory)) {
        if (auto found = ExistingFileIn(programDirectory, fileName)) return *found;
    }
    const char* path = std::getenv("path");
    std::optional<std::string> result;
    if (path != nullptr && !fileName.empty()) {
        ForEachElement(path, [&](std::string_view element) {
            if (!IsAbsolute(element)) return false;
            result = ExistingFileIn(element, fileName);
            return result.has_value();
        });
    }
    return result ? *result : std::string(fileName);
}

bool KivHelpers::IsNumeric(const Data::DataType& type) noexcept { return type.IsNumeric(); }

// Any other kind is parsed from its text, so the outcome for malformed text is up to Guid::Parse.
Data::Guid KivHelpers::GetGuid(const Data::Value& value) {
    if (value.Kind() == Data::ValueKind::Guid) return value.GetGuid();
    return Data::Guid::Parse(value.ToString());
}

std::shared_ptr<Data::DataColumn> KivHelpers::CreateColumn(std::string name, std::optional<std::string> caption,
                                                           const Data::DataType& type, int length, bool isNotNull) {
    auto column = std::make_shared<Data::DataColumn>(std::move(name), type);
    if (caption) column->SetCaption(std::move(*caption));
    column->SetAllowDBNull(!isNotNull);
    // Zero or a negative length means no limit is set and the column keeps its default.
    if (length > 0) column->SetMaxLength(length);
    return column;
}

// Accepts a Boolean or the texts "true" and "false" in any casing. Anything else, such as the text
// "1" or a number, yields the default.
bool KivHelpers::GetBoolXProperty(const Data::DataColumn& column, std::string_view name, bool defaultValue) {
    const Data::Value* value = column.ExtendedProperties().Find(name);
    if (value == nullptr) return defaultValue;
    if (value->Kind() == Data::ValueKind::Boolean) return value->GetBoolean();
    if (value->IsString()) {
        const std::string_view text = value->GetString();
        if (Data::EqualsOrdinalIgnoreCase(text, "true")) return true;
        if (Data::EqualsOrdinalIgnoreCase(text, "false")) return false;
    }
    return defaultValue;
}

void KivHelpers::SetBoolXProperty(Data::DataColumn& column, std::string_view name, bool value) {
    column.ExtendedProperties().Set(name, Data::Value(value));
}

// The default stands in only for a missing property; one that is present is returned whatever it
// holds.
Data::Value KivHelpers::GetXProperty(const Data::DataColumn& column, std::string_view name,
                                     const Data::Value& defaultValue) {
    const Data::Value* value = column.ExtendedProperties().Find(name);
    return value != nullptr ? *value : defaultValue;
}

void KivHelpers::SetXProperty(Data::DataColumn& column, std::string_view name, const Data::Value& value) {
    column.ExtendedProperties().Set(name, value);
}

}  // namespace Veltrane::Oristal::DataObjects
