// The libraries opened on first use: not mapped until then, and working once opened.
#include <gtest/gtest.h>

#include <simdjson.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Loading/SecureRandom.h"
#include "Platform/Loading/SHA256.h"
#include "Platform/Loading/SimdjsonLibrary.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UUID.h"

using namespace dovremark;

namespace {

// Whether a library whose file name contains `name` is mapped into this process. Each test runs
// in a process of its own (ctest runs them one by one), so what the test did is all that counts.
bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    return all.str().find(name) != std::string::npos;
}

} // namespace

#if defined(__linux__)
TEST(SharedLibrary, LibcryptoIsOpenedByTheFirstDigestOrRandomDraw) {
    if (mapped("libcrypto")) GTEST_SKIP() << "the test program itself links libcrypto";
    EXPECT_EQ(sha256::hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(mapped("libcrypto"));
    EXPECT_NE(UUID::random(), UUID::random());
    EXPECT_EQ(secureRandom::bytes(40).size(), 40u);
}

// Small documents and texts are read without it; the first large parse, or a small document
// only simdjson judges, opens it.
TEST(SharedLibrary, SimdjsonIsOpenedByTheFirstLargeParse) {
    if (mapped("libsimdjson")) GTEST_SKIP() << "the test program itself links simdjson";
    StoreJSON::Document small(R"({"a":[1,2,3]})");
    EXPECT_EQ(small.root().required("a").size(), 3u);
    EXPECT_TRUE(text::isValidUTF8("caf\xC3\xA9 " + std::string(1000, 'x')));
    EXPECT_FALSE(mapped("libsimdjson"));

    std::string large = "[" + std::string(300000, ' ') + "1]";
    StoreJSON::Document doc(large);
    EXPECT_TRUE(mapped("libsimdjson"));
    EXPECT_EQ(doc.root().size(), 1u);
}

TEST(SharedLibrary, SimdjsonJudgesWhatTheSmallParserLeavesToIt) {
    if (mapped("libsimdjson")) GTEST_SKIP() << "the test program itself links simdjson";
    EXPECT_THROW(StoreJSON::Document doc(R"({"a":)"), StoreJSON::DecodingError);
    EXPECT_TRUE(mapped("libsimdjson"));
}
#endif

TEST(SharedLibrary, SimdjsonGivesItsOwnErrorTexts) {
    ASSERT_TRUE(SimdjsonLibrary::available());
    EXPECT_EQ(SimdjsonLibrary::errorMessage(simdjson::SUCCESS), "No error");
    EXPECT_EQ(SimdjsonLibrary::errorMessage(-1), SimdjsonLibrary::errorMessage(simdjson::UNEXPECTED_ERROR));
    EXPECT_EQ(SimdjsonLibrary::errorMessage(simdjson::NUM_ERROR_CODES + 5),
        SimdjsonLibrary::errorMessage(simdjson::UNEXPECTED_ERROR));
    try {
        StoreJSON::Document doc(std::string_view("{\"a\":"));
        FAIL() << "an unfinished document parsed";
    } catch (const StoreJSON::DecodingError& e) {
        EXPECT_NE(e.description().find("The given data was not valid JSON. "), std::string::npos);
        EXPECT_GT(e.description().size(), std::string("The given data was not valid JSON. ").size());
    }
}

// The fallback UTF-8 check agrees with simdjson's on the edges of well-formed UTF-8.
TEST(SharedLibrary, ScalarUTF8CheckAgreesWithTheLibrary) {
    const std::string cases[] = {"", "plain ascii", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF",
        "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",  // overlong
        "\xED\xA0\x80", "\xED\xBF\xBF",                              // surrogates
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",              // above U+10FFFF, never valid
        "\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "a\xC3(", "\xE2\x28\xA1",  // cut or broken
        std::string("nul\0inside", 10),
        // past whole words of ASCII
        "0123456789abcdef\xC3\xA9", "0123456789abcdef\xC3(", "01234567\xED\xA0\x80xyz", "01234567"};
    for (const auto& c : cases) {
        EXPECT_EQ(text::scalarValidUTF8(c), simdjson::validate_utf8(c.data(), c.size()))
            << testing::PrintToString(c);
    }
    // A sequence at every place within and across the words of ASCII before and after it.
    for (std::size_t before = 0; before <= 17; ++before) {
        for (const char* sequence : {"Ã©", "ð", "ÿ", "Ã(", "í ", ""}) {
            const std::string c = std::string(before, 'a') + sequence + std::string(9, 'b');
            EXPECT_EQ(text::scalarValidUTF8(c), simdjson::validate_utf8(c.data(), c.size()))
                << testing::PrintToString(c);
        }
    }
}
