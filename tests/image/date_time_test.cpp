/*
 * Tests vostrel::NaiveDateTime. parse accepts only full-width "YYYY-MM-DD HH:MM:SS" text that
 * names a real Gregorian date and time. format renders the fields through %-codes. add_seconds
 * moves by exact seconds across leap days, year zero and years past 9999, and returns an error
 * instead of wrapping when the sum leaves its range.
 */
#include <gtest/gtest.h>

#include "image/date_time.hpp"

namespace {

using vostrel::NaiveDateTime;

TEST(NaiveDateTime, ParsesOnlyTheExactPatternAndExistingDates) {
    const std::pair<const char*, bool> cases[] = {
        {"2023-09-24 09:30:00", true},
        {"2024-02-29 23:59:59", true},   // leap year
        {"2000-02-29 00:00:00", true},   // divisible by 400
        {"0000-01-01 00:00:00", true},
        {"9999-12-31 23:59:59", true},
        {"2023-02-29 00:00:00", false},  // not a leap year
        {"1900-02-29 00:00:00", false},  // divisible by 100 only
        {"2024-02-31 00:00:00", false},
        {"2024-04-31 00:00:00", false},
        {"2024-13-01 00:00:00", false},
        {"2024-00-10 00:00:00", false},
        {"2024-01-00 00:00:00", false},
        {"2024-01-01 24:00:00", false},
        {"2024-01-01 00:60:00", false},
        {"2024-01-01 00:00:60", false},  // no leap seconds
        {"2024-1-01 00:00:00", false},   // every field at full width
        {"2024-01-01 9:30:00", false},
        {"24-01-01 00:00:00", false},
        {"12024-01-01 00:00:00", false},
        {" 2024-01-01 00:00:00", false},
        {"2024-01-01 00:00:00 ", false},
        {"2024-01-01 00:00:00x", false},
        {"2024-01-01T00:00:00", false},
        {"2024/01/01 00:00:00", false},
        {"2024-01-01 00:00", false},
        {"+024-01-01 00:00:00", false},
        {"", false},
    };
    // Only has_value is checked; the input text is streamed so that a failure names it.
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(NaiveDateTime::parse(text).has_value(), valid) << text;
}

TEST(NaiveDateTime, ParseAndFormatRoundTrip) {
    const auto t = NaiveDateTime::parse("2023-09-24 09:30:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->format("%Y/%m/%d %H:%M:%S"), "2023/09/24 09:30:00");
    EXPECT_EQ(t->format("%Y:%m:%d %H:%M:%S"), "2023:09:24 09:30:00");
    EXPECT_EQ(t->format("%Y-%m-%d %H:%M:%S"), "2023-09-24 09:30:00");
    // A parsed value equals the one built from the same civil fields, so parse and from_civil
    // agree.
    EXPECT_EQ(*t, NaiveDateTime::from_civil(2023, 9, 24, 9, 30, 0));
    // %Y pads to four digits, so year 42 prints as "0042".
    EXPECT_EQ(NaiveDateTime::parse("0042-03-04 05:06:07")->format("%Y/%m/%d %H:%M:%S"),
              "0042/03/04 05:06:07");
}

TEST(NaiveDateTime, AddsSecondsExactly) {
    struct Case {
        const char* start;
        std::int64_t seconds;
        const char* expected;  // "%Y/%m/%d %H:%M:%S"
    };
    // −36000 s is ten hours back, so 09:30 on the 24th becomes 23:30 on the 23rd. Years past 9999
    // print with a leading '+', and years below zero print with '-' and four digits. 300 × 146097
    // days is 120000 years, which turns 2023 into 122023. −10 × 146097 days is 4000 years back,
    // which gives −1977.
    const Case cases[] = {
        {"2023-09-24 09:30:00", 0, "2023/09/24 09:30:00"},
        {"2023-09-24 09:30:00", 3600, "2023/09/24 10:30:00"},
        {"2023-09-24 09:30:00", -36000, "2023/09/23 23:30:00"},
        {"2024-02-28 23:00:00", 3600, "2024/02/29 00:00:00"},
        {"2023-02-28 23:00:00", 3600, "2023/03/01 00:00:00"},
        {"2023-01-01 00:00:00", 29999LL * 86400, "2105/02/19 00:00:00"},
        {"9999-12-31 23:00:00", 3600, "+10000/01/01 00:00:00"},
        {"0000-01-01 00:00:00", -1, "-0001/12/31 23:59:59"},
        {"1970-01-01 00:00:00", -86400LL * 365, "1969/01/01 00:00:00"},
        // 400 Gregorian years are exactly 146,097 days.
        {"2023-01-01 00:00:00", 146097LL * 86400 * 300, "+122023/01/01 00:00:00"},
        {"2023-01-01 00:00:00", -146097LL * 86400 * 10, "-1977/01/01 00:00:00"},
    };
    for (const auto& c : cases) {
        const auto start = NaiveDateTime::parse(c.start);
        ASSERT_TRUE(start) << c.start;
        const auto sum = start->add_seconds(c.seconds);
        // add_seconds returns a result with ok() and value(); a failed sum stops this case before
        // value() is read.
        ASSERT_TRUE(sum.ok()) << c.start << " + " << c.seconds;
        EXPECT_EQ(sum.value().format("%Y/%m/%d %H:%M:%S"), c.expected)
            << c.start << " + " << c.seconds;
    }
    // The sign of year 10000 also appears with ':' separators, the form build_exif_app1 takes.
    EXPECT_EQ(NaiveDateTime::parse("9999-12-31 23:00:00")
                  ->add_seconds(3600)
                  .value()
                  .format("%Y:%m:%d %H:%M:%S"),
              "+10000:01:01 00:00:00");
}

// The INT64 extremes and their halves must fail instead of overflowing in the arithmetic; 300000 ×
// 366 days is expected to fail as well.
TEST(NaiveDateTime, SumsBeyondTheRangeAreErrorsNotWraps) {
    const auto t = NaiveDateTime::parse("2023-09-24 09:30:00").value();
    for (std::int64_t s : {INT64_MAX, INT64_MIN, INT64_MAX / 2, -(INT64_MAX / 2),
                           std::int64_t{300000} * 366 * 86400}) {
        const auto sum = t.add_seconds(s);
        EXPECT_FALSE(sum.ok()) << s;
        if (!sum.ok()) {
            // A failed sum must carry a non-empty message.
            EXPECT_FALSE(sum.error().message.empty());
        }
    }
}

}  // namespace
