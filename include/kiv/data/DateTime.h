// A point in time as 100-nanosecond ticks since 0001-01-01 00:00:00 UTC, the form in which the
// library stores every time value. The range is 0001-01-01 to 9999-12-31.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data {

// A point in time as 100-nanosecond ticks since 0001-01-01 00:00:00 UTC, the form in which the
// library stores every time value.
class KIV_API DateTime {
public:
    static constexpr std::int64_t TicksPerSecond = 10'000'000;
    static constexpr std::int64_t TicksPerDay = 86'400 * TicksPerSecond;
    static constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999;  // 9999-12-31 23:59:59.9999999

    constexpr DateTime() noexcept = default;
    // ArgumentOutOfRangeException outside 0..MaxTicks.
    explicit DateTime(std::int64_t ticks);
    // ArgumentOutOfRangeException for a date or time that does not exist.
    static DateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              std::int64_t fractionTicks = 0);
    static DateTime UtcNow();
    // ISO 8601: "yyyy-MM-dd", optionally followed by 'T' or a blank, "HH:mm[:ss[.f...]]" and a
    // trailing 'Z'. FormatException otherwise.
    static DateTime Parse(std::string_view text);
    static std::optional<DateTime> TryParse(std::string_view text) noexcept;

    std::int64_t Ticks() const noexcept { return m_ticks; }
    // "yyyy-MM-ddTHH:mm:ss.fffffff", always seven fraction digits.
    std::string ToString() const;

    int Year() const noexcept;
    int Month() const noexcept;
    int Day() const noexcept;

    friend auto operator<=>(const DateTime&, const DateTime&) noexcept = default;
    friend bool operator==(const DateTime&, const DateTime&) noexcept = default;

private:
    std::int64_t m_ticks = 0;
};

}  // namespace Veltrane::Oristal::Data
