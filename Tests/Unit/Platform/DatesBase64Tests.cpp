/*
 * Covers two text codecs of the platform layer: dates in the single form 2025-03-01T09:30:00Z, and
 * padded Base64. Both are tried in both directions, and lists of near misses must give an empty
 * optional instead of being repaired. The date tests also fix how fractions are dropped and that
 * the years 1 to 9999 can be held.
 */
#include <gtest/gtest.h>

#include "Platform/Text/Base64.h"
#include "Platform/Text/Dates.h"

using namespace dovremark;
using namespace std::chrono;

TEST(Dates, WritesWholeSecondsInUTC) {
    // 999 ms past the second is still written as 09:30:00, so the fraction is dropped and not
    // rounded.
    Date d = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{30} + milliseconds{999};
    EXPECT_EQ(dates::iso8601(d), "2025-03-01T09:30:00Z");
    EXPECT_EQ(dates::iso8601(Date{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(dates::iso8601(sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
        "1969-12-31T23:59:59Z");
    // Before 1970 a fraction is dropped towards the earlier second.
    EXPECT_EQ(dates::iso8601(Date{} - milliseconds{500}), "1969-12-31T23:59:59Z");
}

TEST(Dates, ReadsOnlyTheFileForm) {
    auto d = dates::parseISO8601("2024-02-29T23:59:59Z");
    ASSERT_TRUE(d);
    EXPECT_EQ(dates::iso8601(*d), "2024-02-29T23:59:59Z");
    EXPECT_EQ(dates::secondsSince1970(*dates::parseISO8601("1970-01-01T00:01:00Z")), 60.0);
    // Most of these are one step away from a valid text: 29 February in a common year, hour 24,
    // second 60, lower-case letters. The last has a sign where a digit belongs, which a general
    // number parser would accept.
    const char* bad[] = {"", "2024-02-29", "2024-02-29T23:59:59", "2024-02-29T23:59:59.5Z",
        "2024-02-29T23:59:59+00:00", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:60:00Z", "2024-01-01T00:00:60Z", "2024-01-01 00:00:00Z", "2024-01-01t00:00:00z",
        "+024-01-01T00:00:00Z"};
    for (const char* b : bad) EXPECT_FALSE(dates::parseISO8601(b)) << b;
}

TEST(Dates, SecondsRoundTrip) {
    // A quarter is exact in binary, so the comparison isn't blurred by the input itself.
    Date d = dates::fromSecondsSince1970(1700000000.25);
    EXPECT_DOUBLE_EQ(dates::secondsSince1970(d), 1700000000.25);
}

TEST(Base64, EncodesAndDecodesStandardPadded) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The explicit length keeps the zero byte in FB FF 00, whose 6-bit groups 62, 63, 60 and 0
    // give "+/8A" and so reach the last two letters of the alphabet.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFB\xFF\x00", 3), "+/8A"}, {"\xFF", "/w=="},
        {"\xFF\xFE", "//4="}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64::encode(c.bytes), c.text);
        EXPECT_EQ(base64::decode(c.text), c.bytes) << c.text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(base64::decode(base64::encode(all)), all);
}

TEST(Base64, RefusesWhatIsNotCanonical) {
    // "Zh==" is refused for its leftover bits: h is 33, or 100001, and its low four bits belong to
    // no byte. A lenient decoder would read it as "f", the same as "Zg==", and two texts would
    // then stand for one value.
    const char* bad[] = {"Zg", "Zg=", "Zm9", "Zg==Zg==", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-_", "=Zm9"};
    for (const char* b : bad) EXPECT_FALSE(base64::decode(b)) << b;
}

TEST(Dates, FarDatesRoundTripUpToTheYear9999) {
    // A signed 64-bit count of nanoseconds since 1970 ends on 11 April 2262, so the first date
    // already needs a coarser unit.
    for (const char* text : {"2262-04-12T00:00:00Z", "3000-01-01T12:00:00Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
        auto date = dovremark::dates::parseISO8601(text);
        ASSERT_TRUE(date) << text;
        EXPECT_EQ(dovremark::dates::iso8601(*date), text);
    }
    EXPECT_EQ(dovremark::dates::iso8601(dovremark::dates::latest()), "9999-12-31T23:59:59Z");
    EXPECT_EQ(dovremark::dates::iso8601(dovremark::dates::fromSecondsSince1970(32503680000.0)), "3000-01-01T00:00:00Z");
}
