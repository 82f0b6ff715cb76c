/*
 * Checks ISODate in both directions: time points are formatted as UTC text, and texts are parsed
 * back to optional time points that are empty when the form is refused.
 */
#include <gtest/gtest.h>

#include "KestruneCore/document/ISODate.h"

namespace ISODate = kestrune::ISODate;
using namespace std::chrono;

TEST(ISODate, FormatsWholeSecondsAndMilliseconds) {
    // Formatting to whole seconds cuts the fraction off: 43.987 s is written as 43, not rounded to
    // 44.
    auto t = sys_days{2026y / 12 / 15} + 4h + 5min + 43s + 987ms;
    EXPECT_EQ(ISODate::format(t), "2026-12-15T04:05:43Z");
    EXPECT_EQ(ISODate::formatMilliseconds(t), "2026-12-15T04:05:43.987Z");
    EXPECT_EQ(ISODate::format(sys_days{1970y / 1 / 1}), "1970-01-01T00:00:00Z");
}

TEST(ISODate, ParsesZonesAndRefusesOtherForms) {
    auto expected = sys_days{2026y / 12 / 15} + 4h + 5min + 43s;
    EXPECT_EQ(ISODate::parse("2026-12-15T04:05:43Z"), expected);
    // The offset is subtracted: 05:05:43 at +01:00 is 04:05:43Z, and 23:05:43 at -0500 falls on
    // the next day in UTC.
    EXPECT_EQ(ISODate::parse("2026-12-15T05:05:43+01:00"), expected);
    EXPECT_EQ(ISODate::parse("2026-12-14T23:05:43-0500"), expected);
    const char* bad[] = {"2026-12-15T04:05:43",      "2026-12-15T04:05:43.5Z", "2026-12-15 04:05:43Z",
                         "2026-02-30T04:05:43Z",     "2026-12-15T24:05:43Z",   "",
                         "2026-12-15T04:05:43Zjunk", "2026-12-15T04:05:43+1:00",
                         "9999-12-31T23:59:59Z",     "0001-01-01T00:00:00Z"};
    for (const char* s : bad) EXPECT_FALSE(ISODate::parse(s).has_value()) << s;
    EXPECT_EQ(ISODate::parseWithFractions("2026-12-15T04:05:43.5Z"), expected + 500ms);
}
