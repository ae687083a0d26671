// The number writer, the quoted-text writer and the compact writer of loose values, in both styles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/JSON/JSONNumber.h"
#include "Platform/JSON/LooseJSON.h"

using namespace dovremark;

TEST(JSONNumber, ShortestRoundTripOrPlainDigits) {
    using I = JSONNumber::Integral;
    struct Case {
        double value;
        const char* shortest;
        const char* digits;
    };
    // The styles differ for whole numbers only: 1e16 is "1e+16" in one and plain digits in the
    // other, where -0.0 also loses its sign. 1e19 would fit an unsigned 64-bit integer but not a
    // signed one, and already falls back to the exponent. NaN and infinity have no JSON form and
    // become null.
    const Case cases[] = {
        {3.0, "3", "3"},
        {0.5, "0.5", "0.5"},
        {-0.0, "-0", "0"},
        {1e16, "1e+16", "10000000000000000"},
        {-9e18, "-9e+18", "-9000000000000000000"},
        {1e19, "1e+19", "1e+19"},  // past the 64-bit range
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
        {-std::numeric_limits<double>::infinity(), "null", "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JSONNumber::text(c.value, I::shortest), c.shortest) << c.shortest;
        EXPECT_EQ(JSONNumber::text(c.value, I::digits), c.digits) << c.digits;
    }
    std::string out;
    JSONNumber::append(out, std::int64_t{-42});
    out += ' ';
    // The largest unsigned 64-bit value, which a double can't hold exactly, so integers must not
    // take a detour through one.
    JSONNumber::append(out, std::uint64_t{18446744073709551615u});
    EXPECT_EQ(out, "-42 18446744073709551615");
}

TEST(LooseJSON, CompactStyles) {
    // The member "a" appears twice on purpose. The default style keeps the last value, 2.5, while
    // the platform style below writes both in their original order, prints 1e16 in plain digits
    // and escapes the slash. Both sort members by name, nested objects included.
    LooseJSON::Document document(R"({"b":"x/y","a":1e16,"c":[1,-2,18446744073709551615,{"z":null,"y":true}],"a":2.5})");
    EXPECT_EQ(document.root().compact(), R"({"a":2.5,"b":"x/y","c":[1,-2,18446744073709551615,{"y":true,"z":null}]})");
    std::string platform;
    LooseJSON::appendCompact(platform, document.root(), LooseJSON::CompactStyle::platform());
    EXPECT_EQ(platform,
        R"({"a":10000000000000000,"a":2.5,"b":"x\/y","c":[1,-2,18446744073709551615,{"y":true,"z":null}]})");
}

TEST(LooseJSON, QuotedTextKeepsThePlainRunsBetweenEscapes) {
    struct Case {
        std::string text;
        bool escapeSlash;
        std::string quoted;
    };
    // Escapes at the start, at the end and side by side leave empty runs between them, which must
    // add nothing. Control characters without a short escape are written as four hex digits, and
    // the explicit length 4 keeps the zero byte in the last text.
    const Case cases[] = {
        {"", false, R"("")"},
        {"plain \xE2\x86\x92 text", false, "\"plain \xE2\x86\x92 text\""},
        {"\"start", false, R"("\"start")"},
        {"end\\", false, R"("end\\")"},
        {"a/b//c", false, R"("a/b//c")"},
        {"a/b//c", true, R"("a\/b\/\/c")"},
        {"x\n\ty\r\b\fz", false, R"("x\n\ty\r\b\fz")"},
        {std::string("k\0v\x1f", 4), false, R"("k\u0000v\u001f")"},
    };
    for (const Case& c : cases) {
        // Starts with a bracket to show that the text is appended and what the string already
        // holds stays.
        std::string out = "[";
        LooseJSON::appendQuoted(out, c.text, c.escapeSlash);
        EXPECT_EQ(out, "[" + c.quoted) << c.text;
    }
}
