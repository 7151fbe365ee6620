// Application settings such as "KivUpdateBatchSize".
//
// A setting is read, in this order, from
//  1. the environment variable KIV_SETTING_<name> (for example KIV_SETTING_KivUpdateBatchSize=500);
//  2. the settings file: the file KIV_SETTINGS_FILE names, else "<program>.settings" beside the
//     running program (for /opt/app/bin/host, /opt/app/bin/host.settings).
// The settings file holds "name=value" lines; blank lines and lines starting with '#' or ';' are
// ignored, spaces around names and values are dropped, names compare without regard to case and a
// later line wins over an earlier one. Settings are read at each call, so a changed file or
// variable takes effect at the next read. A missing or unreadable file means no settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects {

// Application settings such as "KivUpdateBatchSize".
class KIV_API KivSettings {
public:
    static constexpr std::string_view UpdateBatchSize = "KivUpdateBatchSize";

    // The setting's text, or nullopt when no source has it.
    static std::optional<std::string> Find(std::string_view name);
    static std::string GetString(std::string_view name, std::string_view defaultValue);
    // The setting as a 32-bit integer; the default when it is absent or not an integer in range.
    static std::int32_t GetInt(std::string_view name, std::int32_t defaultValue);
    // The settings file in use: KIV_SETTINGS_FILE, else "<program>.settings" beside the program;
    // empty when neither can be determined.
    static std::string SettingsFilePath();
};

}  // namespace Veltrane::Oristal::DataObjects
