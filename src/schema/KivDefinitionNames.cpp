#include "schema/KivDefinitionNames.h"

#include <array>
#include <string>

#include <kiv/common/KivErrors.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivCounter.h>

#include "database/KivInformationSchema.h"

namespace Veltrane::Oristal::DataObjects::DefinitionNames {

namespace {

using IS = KivInformationSchema;

constexpr std::array<std::string_view, 13> kMetadataTables = {
    IS::KIVBASE,    IS::DATABASE,       IS::TABLES,          IS::TOMBSTONE,       IS::PROPERTIES,
    IS::RELATIONSHIPTYPES, IS::ROLETYPES, IS::RELATIONSHIPPROPERTIES, IS::ROWRELATIONS, IS::TABLEATTRIBUTES,
    IS::COLUMNATTRIBUTES, IS::INDEXES,  IS::INDEXCOLUMNS};

bool IsControl(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool IsBlank(std::string_view name) noexcept { return name.find_first_not_of(" \t") == std::string_view::npos; }

bool IsMetadataTableName(std::string_view name) noexcept {
    for (std::string_view reserved : kMetadataTables)
        if (KivDatabase::CompareIdentifiers(name, reserved) == 0) return true;
    return false;
}

// The counter tables are "KivSys_<table>_<column>".
bool IsCounterTableName(std::string_view name) noexcept {
    const std::string prefix = DbEngine::KivCounter::CounterName("", "");
    const std::string_view lead = std::string_view(prefix).substr(0, prefix.size() - 1);
    return name.size() >= lead.size() && KivDatabase::CompareIdentifiers(name.substr(0, lead.size()), lead) == 0;
}

// The name as a message shows it: control characters written as \xNN so that the message stays
// one readable line.
std::string Shown(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (char c : name) {
        if (IsControl(c)) {
            const auto byte = static_cast<unsigned char>(c);
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

bool IsReserved(std::string_view name, Kind kind) noexcept {
    switch (kind) {
        case Kind::Table:
        case Kind::Index: return IsMetadataTableName(name) || IsCounterTableName(name);
        case Kind::Column: return false;
    }
    return false;
}

}  // namespace

void Check(std::string_view name, Kind kind) {
    if (IsBlank(name))
        throw Common::ArgumentException("The name '" + Shown(name) + "' is empty or only blanks.", "name");
    for (char c : name)
        if (IsControl(c))
            throw Common::ArgumentException("The name '" + Shown(name) + "' holds a control character.", "name");
    if (IsReserved(name, kind))
        throw Common::ArgumentException("The name '" + Shown(name) + "' is one the library keeps for its own use.",
                                        "name");
}

}  // namespace Veltrane::Oristal::DataObjects::DefinitionNames
