/*
 * Looks up named settings, first in the environment and then in a text file of name=value lines.
 * Find() does the lookup; GetString() and GetInt() add the default. Nothing is cached, so the file
 * is opened and read again for each lookup the environment does not answer.
 */
#include <kiv/foundation/KivSettings.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivText.h>

namespace Veltrane::Oristal::DataObjects {

namespace {

// A settings file may have been written with line ends of two characters.
constexpr std::string_view kSettingBlanks = " \t\r";

constexpr std::string_view kVariablePrefix = "KIV_SETTING_";
constexpr const char* kFileVariable = "KIV_SETTINGS_FILE";

std::optional<std::string> FromFile(std::string_view name) {
    const std::string path = KivSettings::SettingsFilePath();
    if (path.empty()) return std::nullopt;
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::optional<std::string> value;
    std::string line;
    while (std::getline(file, line)) {
        const std::string_view text = Common::Trim(line, kSettingBlanks);
        if (text.empty() || text.front() == '#' || text.front() == ';') continue;
        // The first equals sign splits the line, so "a=b=c" gives the name "a" the value "b=c".
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // The loop reads on after a match, so the last line with the name wins.
        if (Common::EqualsIgnoreCase(Common::Trim(text.substr(0, equals), kSettingBlanks), name))
            value = std::string(Common::Trim(text.substr(equals + 1), kSettingBlanks));
    }
    return value;
}

}  // namespace

std::string KivSettings::SettingsFilePath() {
    // A variable set to empty text counts as unset here.
    if (const char* explicitFile = std::getenv(kFileVariable); explicitFile != nullptr && *explicitFile != '\0')
        return explicitFile;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return {};
    // The suffix is appended to the full program path: "/opt/app" gives "/opt/app.settings".
    return program.string() + ".settings";
}

std::optional<std::string> KivSettings::Find(std::string_view name) {
    std::string variable(kVariablePrefix);
    variable += name;
    // A variable that is set but empty still counts as found and hides the file's entry. The name
    // is appended as given, so its casing matters here, though not in the file.
    if (const char* value = std::getenv(variable.c_str())) return std::string(value);
    return FromFile(name);
}

std::string KivSettings::GetString(std::string_view name, std::string_view defaultValue) {
    std::optional<std::string> value = Find(name);
    return value ? std::move(*value) : std::string(defaultValue);
}

std::int32_t KivSettings::GetInt(std::string_view name, std::int32_t defaultValue) {
    const std::optional<std::string> value = Find(name);
    if (!value) return defaultValue;
    const std::string_view text = Common::Trim(*value, kSettingBlanks);
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be one number in range: "12x", "+5", empty text and "3000000000" all
    // give the default.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return defaultValue;
    return number;
}

}  // namespace Veltrane::Oristal::DataObjects
