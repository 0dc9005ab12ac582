/*
 * Stores a date-time as whole seconds from the epoch and converts between those seconds and
 * calendar fields with day counts over 400-year cycles. parse checks the fixed text shape and each
 * field's range, then builds the value through from_civil. add_seconds does the only arithmetic
 * and keeps every result inside a fixed year range. format turns the seconds back into fields and
 * prints them by a small pattern language.
 */
#include "image/date_time.hpp"

#include <cstdio>

namespace vostrel {
namespace {

// Howard Hinnant's days-from-civil / civil-from-days, in 64-bit arithmetic.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year, so January and February
    // belong to the year before. For the epoch day the result comes out as 0.
    y -= m <= 2;
    // The era is floored for negative years, so each era is a full 400-year cycle of 146097 days.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Rounds toward minus infinity: floor_div(-1, 86400) is -1, not 0, so the second before the
    // epoch lands at 23:59:59 of the day before.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

constexpr Civil to_civil(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, 86400);
    const auto sod = static_cast<unsigned>(seconds - days * 86400);
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return {y, m, d, sod / 3600, sod / 60 % 60, sod % 60};
}

constexpr bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Supported range: the years -262144 to 262143, far beyond what a batch needs.
constexpr std::int64_t kMinSeconds = days_from_civil(-262144, 1, 1) * 86400;
constexpr std::int64_t kMaxSeconds = days_from_civil(262143, 12, 31) * 86400 + 86399;

// parse has already checked the length, so every position read here lies inside the 19 characters;
// with at most four digits, the value stays below 10000.
bool read_digits(std::string_view text, std::size_t pos, std::size_t n, unsigned& value) {
    value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

std::optional<NaiveDateTime> NaiveDateTime::parse(std::string_view text) {
    // Exactly "YYYY-MM-DD HH:MM:SS": every field at its full width, nothing more.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    unsigned y, mo, d, h, mi, s;
    if (!read_digits(text, 0, 4, y) || !read_digits(text, 5, 2, mo) ||
        !read_digits(text, 8, 2, d) || !read_digits(text, 11, 2, h) ||
        !read_digits(text, 14, 2, mi) || !read_digits(text, 17, 2, s))
        return std::nullopt;
    // Rejects dates that do not exist, such as day 30 of month 2, or day 29 of month 2 in year
    // 1900, which is divisible by 100 but not by 400.
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return from_civil(y, mo, d, h, mi, s);
}

NaiveDateTime NaiveDateTime::from_civil(std::int64_t year, unsigned month, unsigned day,
                                        unsigned hour, unsigned minute, unsigned second) {
    return NaiveDateTime(days_from_civil(year, month, day) * 86400 +
                         std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second);
}

wixal::Result<NaiveDateTime> NaiveDateTime::add_seconds(std::int64_t seconds) const {
    std::int64_t sum = 0;
    // The builtin overflow test comes first, so a huge offset can never wrap before the range
    // check sees it.
    if (__builtin_add_overflow(seconds_, seconds, &sum) || sum < kMinSeconds ||
        sum > kMaxSeconds)
        return wixal::Error{"date-time out of range: adding " + std::to_string(seconds) +
                            " seconds to " + format("%Y-%m-%d %H:%M:%S")};
    return NaiveDateTime(sum);
}

std::string NaiveDateTime::format(std::string_view pattern) const {
    const Civil c = to_civil(seconds_);
    std::string out;
    out.reserve(pattern.size() + 8);
    char buf[32];
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A lone '%' at the end of the pattern is copied as it is.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out.push_back(pattern[i]);
            continue;
        }
        const char spec = pattern[++i];
        int n = 0;
        switch (spec) {
            case 'Y':
                // Years outside 0..9999 get a sign and at least four digits: -1 prints as -0001
                // and 10000 as +10000.
                if (c.year >= 0 && c.year <= 9999)
                    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
                else
                    n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(c.year));
                break;
            case 'm': n = std::snprintf(buf, sizeof buf, "%02u", c.month); break;
            case 'd': n = std::snprintf(buf, sizeof buf, "%02u", c.day); break;
            case 'H': n = std::snprintf(buf, sizeof buf, "%02u", c.hour); break;
            case 'M': n = std::snprintf(buf, sizeof buf, "%02u", c.minute); break;
            case 'S': n = std::snprintf(buf, sizeof buf, "%02u", c.second); break;
            case '%': buf[0] = '%'; n = 1; break;
            // Unknown specifiers are kept as written, so "%q" stays "%q".
            default: buf[0] = '%'; buf[1] = spec; n = 2; break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace vostrel
