#pragma once
// Naive date-times (proleptic Gregorian, whole seconds, no zone).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wixal/result.hpp"

namespace vostrel {

class NaiveDateTime {
public:
    // Strict "%Y-%m-%d %H:%M:%S" over the whole text; existing dates only.
    static std::optional<NaiveDateTime> parse(std::string_view text);
    // The fields must name an existing date and time (parse checks; this does not).
    static NaiveDateTime from_civil(std::int64_t year, unsigned month, unsigned day,
                                    unsigned hour, unsigned minute, unsigned second);
    // The exact sum, or an error outside the supported range, the years -262144
    // to 262143 (never wraps).
    wixal::Result<NaiveDateTime> add_seconds(std::int64_t seconds) const;
    // pattern: "%Y/%m/%d %H:%M:%S" or "%Y:%m:%d %H:%M:%S" (also "%Y-%m-%d %H:%M:%S").
    // %Y: four digits for 0..9999, else a sign and at least four digits.
    std::string format(std::string_view pattern) const;

    friend bool operator==(const NaiveDateTime&, const NaiveDateTime&) = default;

private:
    explicit NaiveDateTime(std::int64_t s) : seconds_(s) {}
    std::int64_t seconds_ = 0;  // since 1970-01-01 00:00:00
};

}  // namespace vostrel
