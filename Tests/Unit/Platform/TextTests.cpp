/*
 * Pins how text is compared, folded, trimmed, repaired, split and counted, with inputs spelled as
 * raw UTF-8 bytes so that the encoding under test is plain. Two notions run through the tests.
 * Canonically equivalent spellings are equal, and a character is what a reader sees as one,
 * however many code points it takes. Ill-formed bytes are replaced by U+FFFD where text is
 * repaired or cut into characters, but trimming keeps them.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Text/Text.h"

using namespace dovremark;

namespace {
// One visible letter in two encodings, composed and decomposed; the tests use the pair to tell
// comparing text from comparing bytes.
const std::string eAcute = "\xC3\xA9";         // U+00E9
const std::string eCombining = "e\xCC\x81";    // e + U+0301
}

TEST(Text, CanonicalEquivalenceIsEquality) {
    EXPECT_TRUE(text::equal(eAcute, eCombining));
    EXPECT_TRUE(text::equal("caf" + eAcute, "caf" + eCombining));
    // Texts that compare equal must also hash equal, or a hashed container would miss one spelling
    // of a key it holds.
    EXPECT_EQ(text::hash("caf" + eAcute), text::hash("caf" + eCombining));
    EXPECT_EQ(text::compare(eAcute, eCombining), 0);
    EXPECT_EQ(text::nfc(eCombining), eAcute);
    EXPECT_FALSE(text::equal("abc", "ABC"));
    EXPECT_FALSE(text::equal("abc", "abc "));
    EXPECT_LT(text::compare("a", "b"), 0);
    // The order is not alphabetical for a reader: the accented letter comes after "z".
    EXPECT_GT(text::compare("\xC3\xA9", "z"), 0);
}

TEST(Text, IgnoringCaseUsesCaseFolding) {
    EXPECT_TRUE(text::equalIgnoringCase("Content-Type", "content-type"));
    // The literal is split because a hex escape takes as many hex digits as follow, and would
    // swallow the "e".
    EXPECT_TRUE(text::equalIgnoringCase("STRASSE", "stra\xC3\x9F" "e"));  // ß folds to ss
    EXPECT_TRUE(text::equalIgnoringCase("\xC3\x89", eCombining));      // É and e + acute
    EXPECT_FALSE(text::equalIgnoringCase("User-Agent", "User-Agents"));
    EXPECT_EQ(text::lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    // Upper-casing can lengthen a text: one letter becomes two here.
    EXPECT_EQ(text::uppercased("stra\xC3\x9F" "e"), "STRASSE");
}

TEST(Text, ProtocolNamesCompareOnlyASCIILettersIgnoringCase) {
    EXPECT_TRUE(text::asciiEqualIgnoringCase("Location", "LOCATION"));
    EXPECT_FALSE(text::asciiEqualIgnoringCase("Cookie", "Cookies"));
    // U+212A KELVIN SIGN folds to "k" in Unicode, but is no letter of a header name.
    EXPECT_TRUE(text::equalIgnoringCase("Coo\xE2\x84\xAAie", "cookie"));
    EXPECT_FALSE(text::asciiEqualIgnoringCase("Coo\xE2\x84\xAAie", "cookie"));
    // Outside ASCII the bytes must match exactly, so even a plain case pair such as É and é
    // differs.
    EXPECT_FALSE(text::asciiEqualIgnoringCase("\xC3\x89", "\xC3\xA9"));
}

TEST(Text, TrimSets) {
    // U+00A0 no-break space and U+3000 ideographic space are space separators.
    EXPECT_EQ(text::trimSpacesAndTabs(" \t\xC2\xA0name\xE3\x80\x80 "), "name");
    // Line breaks are not in this set, so they also shield nothing behind them from staying as it
    // is.
    EXPECT_EQ(text::trimSpacesAndTabs("\nname\n"), "\nname\n");
    // The tail is U+2028, the line separator, and U+0085, next line; both count as newlines here.
    EXPECT_EQ(text::trimWhitespaceAndNewlines("\r\n\t https://x \xE2\x80\xA8\xC2\x85"), "https://x");
    EXPECT_EQ(text::trimWhitespaceAndNewlines("   "), "");
    EXPECT_EQ(text::trimSpacesAndTabs(""), "");
    EXPECT_EQ(text::trimSpacesAndTabs("a b"), "a b");
    // Ill-formed bytes are content, never trimmed away.
    EXPECT_EQ(text::trimSpacesAndTabs(" \xFF "), "\xFF");
}

TEST(Text, RepairsIllFormedUTF8) {
    struct Case {
        std::string input;
        std::string repaired;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf" + eAcute, "caf" + eAcute},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC3", r},                        // truncated sequence
        {"\xE2\x82", r},                    // truncated three-byte sequence: one maximal subpart
        {"\xED\xA0\x80", r + r + r},        // encoded surrogate
        {"\xC0\xAF", r + r},                // overlong
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::repairUTF8(c.input), c.repaired) << c.input;
        // A text is valid exactly when repairing leaves it unchanged, so the two functions have to
        // agree on each case.
        EXPECT_EQ(text::isValidUTF8(c.input), c.input == c.repaired) << c.input;
    }
}

TEST(Text, CodePointsAndCharacters) {
    EXPECT_EQ(text::toUTF32("a\xC3\xA9\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\U0001F600"));
    EXPECT_EQ(text::fromUTF32(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    std::string out;
    // A surrogate is no character of its own and has no UTF-8 form, so the replacement character
    // is appended.
    text::appendUTF8(out, 0xD800);
    EXPECT_EQ(out, "\xEF\xBF\xBD");
    EXPECT_EQ(text::characterCount("abc"), 3u);
    EXPECT_EQ(text::characterCount("a\r\nb"), 3u);
    // Four code points, but each accent joins the letter before it.
    EXPECT_EQ(text::characterCount(eCombining + eCombining), 2u);
    // A family emoji joined with zero-width joiners is one character.
    EXPECT_EQ(text::characterCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1u);
    EXPECT_EQ(text::characterCount(""), 0u);
}

TEST(Text, FirstAndLastCharacters) {
    // A letter with a combining accent, a flag and CR LF each count as one character.
    const std::string text = "e\u0301\U0001F1F3\U0001F1F4\r\nx";
    struct Case {
        std::string input;
        std::size_t count;
        std::string first;
        std::size_t total;
    };
    // The total is that of the whole text, whatever count asks for: "abc" with count 0 gives an
    // empty text and a total of 3. In the last case each bad byte becomes its own U+FFFD, which
    // makes four characters, and the first three take in just one of them.
    const std::vector<Case> cases{
        {text, 2, "e\u0301\U0001F1F3\U0001F1F4", 4},
        {text, 3, "e\u0301\U0001F1F3\U0001F1F4\r\n", 4},
        {text, 9, text, 4},
        {"abc", 0, "", 3},
        {"abc", 2, "ab", 3},
        {"", 2, "", 0},
        {"a\r\nb", 2, "a\r\n", 3},  // CR LF is one character in ASCII too
        {"ab\xFF\xC3", 3, "ab\uFFFD", 4},  // ill-formed bytes are repaired first
    };
    for (const auto& c : cases) {
        // A value no case expects, so a total that was never written shows up.
        std::size_t total = 99;
        EXPECT_EQ(text::firstCharacters(c.input, c.count, &total), c.first) << c.input << " " << c.count;
        EXPECT_EQ(total, c.total) << c.input;
        EXPECT_EQ(text::firstCharacters(c.input, c.count), c.first) << c.input << " " << c.count;
        EXPECT_EQ(text::characterCount(c.input), c.total) << c.input;
    }
    EXPECT_EQ(text::lastCharacters(text, 2), "\r\nx");
    EXPECT_EQ(text::lastCharacters(text, 0), "");
    // Asking for more characters than there are gives the whole text, repaired.
    EXPECT_EQ(text::lastCharacters("\xFF" "ab", 5), "\uFFFDab");

    std::vector<std::string> seen;
    text::forEachCharacter(text, [&](std::string_view character) {
        seen.emplace_back(character);
        // Returning false stops the walk. It does so at the third character, so the "x" is never
        // seen.
        return seen.size() < 3;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"e\u0301", "\U0001F1F3\U0001F1F4", "\r\n"}));
    seen.clear();
    text::forEachCharacter("a\xFF", [&](std::string_view character) {
        seen.emplace_back(character);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "\uFFFD"}));
}

TEST(Text, ASCIIAndHexDigits) {
    // Lengths around the eight-byte step, with the one high byte in each position.
    for (std::size_t length = 0; length <= 17; ++length) {
        std::string plain(length, 'a');
        EXPECT_TRUE(text::isASCII(plain)) << length;
        // Lengths 0 to 17 cover the empty text, two whole steps and one byte beyond, so a high
        // byte is looked for both in the steps and in the rest.
        for (std::size_t i = 0; i < length; ++i) {
            std::string high = plain;
            high[i] = '\x80';
            EXPECT_FALSE(text::isASCII(high)) << length << " " << i;
        }
    }
    // The length is given because the literal holds a NUL, which is ASCII, as is 0x7F, the highest
    // such byte.
    EXPECT_TRUE(text::isASCII(std::string("\x7F\0x", 3)));

    const std::string digits = "0123456789abcdefABCDEF";
    for (char c : digits) {
        // Relies on the ASCII order of digits, then upper case, then lower case: "c" gives 12 and
        // "F" gives 15.
        int expected = c <= '9' ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
        EXPECT_EQ(text::hexDigitValue(c), expected) << c;
    }
    // Mostly the direct neighbours of the three digit ranges, such as "/" and ":" around 0 to 9,
    // plus high bytes, which are negative where char is signed.
    for (char c : std::string("gG/:@`\x80\xFF \0", 10)) EXPECT_EQ(text::hexDigitValue(c), -1) << int(c);
}

TEST(Text, QuotedNamesAndHeaderUnsafeBytes) {
    EXPECT_EQ(text::quotedName(""), "\u201C\u201D");
    EXPECT_EQ(text::quotedName("/x/a b.json"), "\u201C/x/a b.json\u201D");
    // With two arguments the first stays outside the quotation marks.
    EXPECT_EQ(text::quotedName("Delete ", "Caf\u00E9"), "Delete \u201C" "Caf\u00E9\u201D");

    for (std::string_view unsafe : {std::string_view("a\rb"), std::string_view("\n"), std::string_view("x\0", 2)})
        EXPECT_TRUE(text::holdsLineBreakOrNUL(unsafe)) << unsafe;
    // U+2028 and a lone 0x85 pass here, though trimWhitespaceAndNewlines takes U+2028 for a
    // newline.
    for (std::string_view safe : {"", "a\tb", "\u2028", "\x85"}) EXPECT_FALSE(text::holdsLineBreakOrNUL(safe)) << safe;
}

TEST(Text, SplitKeepsEveryPiece) {
    struct Case {
        std::string input;
        std::vector<std::string_view> pieces;
    };
    // The number of pieces is the number of separators plus one, so "&a&&b&" with four gives five,
    // and an empty text gives one empty piece.
    const std::vector<Case> cases{
        {"", {""}},
        {"a", {"a"}},
        {"&", {"", ""}},
        {"a&b", {"a", "b"}},
        {"&a&&b&", {"", "a", "", "b", ""}},
        {"a=1&b", {"a=1", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> got;
        for (auto piece : text::split(c.input, '&')) got.push_back(piece);
        EXPECT_EQ(got, c.pieces) << c.input;
        // The pieces point into the text.
        for (auto piece : got) {
            // Nothing is copied, so the input must outlive its pieces; even an empty piece points
            // into it or just past its end.
            EXPECT_GE(piece.data(), c.input.data());
            EXPECT_LE(piece.data() + piece.size(), c.input.data() + c.input.size());
        }
        // The range must also work through its begin and end iterators, as standard containers
        // take them, and not just in a range-based for loop.
        auto range = text::split(c.input, '&');
        EXPECT_EQ(std::vector<std::string_view>(range.begin(), range.end()), c.pieces) << c.input;
    }
}
