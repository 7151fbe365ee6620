/*
 * Converts between calendar dates, ISO-style text and a single count of 100-nanosecond ticks since
 * 0001-01-01, which is the object's only state. FromParts and UtcNow turn dates into days with
 * DaysFromCivil and pass the total to the constructor, whose range check lets the readers assume a
 * day number that is not negative. TryParse scans text into fields and leaves their validation to
 * FromParts, while Parse turns its empty result into an exception. ToString and the field
 * accessors go the other way through CivilFromDays.
 */
#include <kiv/data/DateTime.h>

#include <chrono>
#include <cstdio>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::Data {

namespace {

// Days from 0001-01-01 to the given proleptic Gregorian date.
std::int64_t DaysFromCivil(int year, int month, int day) noexcept {
    // January and February count as the end of the previous year, which puts the leap day last in
    // the shifted year. Years start at 1, so y is at least 0 and the truncating division below
    // acts as a floor.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yoe = y - era * 400;
    // The shifted month runs from March = 0 to February = 11, and (153 * m + 2) / 5 is the number
    // of days before it: April gives 155 / 5 = 31. For 0001-01-01 this yields 306, which the final
    // shift brings to day 0.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Days since 0000-03-01, shifted to 0001-01-01 (306 days later).
    return static_cast<std::int64_t>(era) * 146097 + doe - 306;
}

struct Civil {
    int Year, Month, Day;
};

Civil CivilFromDays(std::int64_t days) noexcept {
    days += 306;
    const std::int64_t era = days / 146097;
    const int doe = static_cast<int>(days - era * 146097);
    // The corrections remove the leap days before dividing by 365. On the last day of an era,
    // 146096 - 100 + 4 - 1 = 145999 gives year 399, where a plain division would give 400.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of DaysFromCivil: day 31 gives 157 / 153 = 1, which is April, and
    // the day becomes 31 - 31 + 1 = 1.
    const int mp = (5 * doy + 2) / 153;
    const int day = doy - (153 * mp + 2) / 5 + 1;
    const int month = mp < 10 ? mp + 3 : mp - 9;
    const int year = static_cast<int>(yoe + era * 400) + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

bool IsLeap(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table directly, so it must already be known to lie in 1 to 12.
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

DateTime::DateTime(std::int64_t ticks) : m_ticks(ticks) {
    if (ticks < 0 || ticks > MaxTicks)
        throw Common::ArgumentOutOfRangeException("ticks", "Ticks must be between DateTime.MinValue and DateTime.MaxValue.");
}

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second, std::int64_t fractionTicks) {
    // The month is tested before DaysInMonth uses it as an index. A leap second (60) is refused.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || fractionTicks < 0 ||
        fractionTicks >= TicksPerSecond)
        throw Common::ArgumentOutOfRangeException("date", "Year, Month, and Day parameters describe an un-representable DateTime.");
    // The day count is 64-bit, which makes the whole sum 64-bit; even the last day of 9999 stays
    // below the 64-bit limit once scaled to ticks.
    const std::int64_t seconds = DaysFromCivil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second;
    return DateTime(seconds * TicksPerSecond + fractionTicks);
}

DateTime DateTime::UtcNow() {
    using namespace std::chrono;
    // The system clock counts from 1970-01-01, so that date's ticks are added; dividing
    // nanoseconds by 100 cuts off any part of a tick.
    const auto sinceEpoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return DateTime(DaysFromCivil(1970, 1, 1) * TicksPerDay + sinceEpoch / 100);
}

// Accepts yyyy-MM-dd, optionally followed by T or a space and HH:mm, then seconds, then a
// fraction. The helpers may advance pos before failing, which does no harm because each failure
// ends the parse.
std::optional<DateTime> DateTime::TryParse(std::string_view text) noexcept {
    std::size_t pos = 0;
    auto number = [&](int width, int& out) {
        if (pos + static_cast<std::size_t>(width) > text.size()) return false;
        out = 0;
        for (int i = 0; i < width; ++i) {
            const char c = text[pos++];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    auto expect = [&](char c) { return pos < text.size() && text[pos++] == c; };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t fraction = 0;
    if (!number(4, year) || !expect('-') || !number(2, month) || !expect('-') || !number(2, day)) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
        ++pos;
        if (!number(2, hour) || !expect(':') || !number(2, minute)) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            if (!number(2, second)) return std::nullopt;
            if (pos < text.size() && text[pos] == '.') {
                ++pos;
                int digits = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    // Digits past the seventh are consumed but cut off, not rounded. Shorter
                    // fractions are padded afterwards, so .5 becomes 5000000 ticks.
                    if (digits < 7) fraction = fraction * 10 + (text[pos] - '0');
                    ++digits;
                    ++pos;
                }
                if (digits == 0) return std::nullopt;
                for (int i = digits; i < 7; ++i) fraction *= 10;
            }
        }
    }
    // The Z changes nothing in the result. Anything left after it, such as a numeric offset, fails
    // the next test.
    if (pos < text.size() && text[pos] == 'Z') ++pos;
    if (pos != text.size()) return std::nullopt;
    // Well-formed text can still name an impossible date such as 2023-02-29; the exception from
    // FromParts must not leave this noexcept method.
    try {
        return FromParts(year, month, day, hour, minute, second, fraction);
    } catch (...) {
        Common::TraceSwallowedException();
        return std::nullopt;
    }
}

DateTime DateTime::Parse(std::string_view text) {
    auto value = TryParse(text);
    if (!value) throw Common::FormatException("String was not recognized as a valid DateTime.");
    return *value;
}

std::string DateTime::ToString() const {
    const Civil civil = CivilFromDays(m_ticks / TicksPerDay);
    // Ticks are split into whole days and the remainder within the day. All seven fraction digits
    // are printed, so TryParse reads the text back to the same ticks.
    const std::int64_t inDay = m_ticks % TicksPerDay;
    const std::int64_t seconds = inDay / TicksPerSecond;
    // Sized for the widest values the compiler can assume, so no output can be cut.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%07lld", civil.Year, civil.Month, civil.Day,
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<long long>(inDay % TicksPerSecond));
    return buffer;
}

int DateTime::Year() const noexcept { return CivilFromDays(m_ticks / TicksPerDay).Year; }
int DateTime::Month() const noexcept { return CivilFromDays(m_ticks / TicksPerDay).Month; }
int DateTime::Day() const noexcept { return CivilFromDays(m_ticks / TicksPerDay).Day; }

}  // namespace Veltrane::Oristal::Data
