/*
 * Pins the guide that HTTPStatus::guide gives for a status code: title, summary, tips and
 * documentation link. The first test takes codes with a text of their own, the second takes codes
 * that get the general text of their range or lie outside 100 to 599, and the last checks the
 * link. Titles are also compared with HTTPStatus::reasonPhrase, so the two lookups must stay in
 * step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Model/HTTPStatus.h"

using namespace dovremark;

namespace {

using Texts = std::vector<std::string>;

TEST(HTTPStatus, Guides) {
    StatusGuide ok = HTTPStatus::guide(200);
    EXPECT_EQ(ok.code, 200);
    EXPECT_EQ(ok.title, "OK");
    EXPECT_EQ(ok.summary, "The request succeeded and the body holds the result.");
    EXPECT_EQ(ok.tips, Texts{"For POST, many APIs return 201 instead \u2014 200 with a body is fine too."});

    StatusGuide permanent = HTTPStatus::guide(308);
    EXPECT_EQ(permanent.title, "Permanent Redirect");
    StatusGuide moved = HTTPStatus::guide(301);
    EXPECT_EQ(moved.title, "Moved Permanently");
    EXPECT_EQ(permanent.summary, moved.summary);
    EXPECT_EQ(permanent.tips, moved.tips);
    // The parentheses keep the comma between the two tips from splitting the macro argument,
    // because the preprocessor does not group by braces. A list with a single tip needs none.
    EXPECT_EQ(moved.tips, (Texts{"Update the request URL.",
                              "Dovremark follows redirects unless you turn that off in Docs \u2192 Follow redirects."}));
    // Of the tips for these codes just the count is checked, so rewording one passes here while
    // adding or dropping one fails.
    for (int code : {302, 303, 307}) {
        StatusGuide g = HTTPStatus::guide(code);
        EXPECT_EQ(g.summary, "Temporary redirect to the URL in Location.");
        EXPECT_EQ(g.tips.size(), 2u);
    }
    EXPECT_EQ(HTTPStatus::guide(303).title, "See Other");

    EXPECT_EQ(HTTPStatus::guide(401).tips[1], "Tokens expire \u2014 fetch a fresh one and chain it with {{@Login.body.token}}.");
    EXPECT_EQ(HTTPStatus::guide(418).title, "I'm a teapot");
    EXPECT_EQ(HTTPStatus::guide(422).tips[1], "Types matter: \"1\" vs 1, missing required keys, bad enum values.");
    EXPECT_EQ(HTTPStatus::guide(500).summary,
        "The server crashed handling this request. It's their bug, but your input may have triggered it.");
    EXPECT_EQ(HTTPStatus::guide(503).tips, (Texts{"Check Retry-After.", "Look at the provider's status page."}));
    EXPECT_EQ(HTTPStatus::guide(504).tips.size(), 1u);

    // Every code of its own has its reason phrase as its title, and at least one tip.
    for (int code : {200, 201, 202, 204, 206, 301, 302, 303, 304, 307, 308, 400, 401, 402, 403, 404, 405, 406, 408,
             409, 410, 412, 413, 415, 418, 422, 429, 500, 501, 502, 503, 504}) {
        StatusGuide g = HTTPStatus::guide(code);
        EXPECT_FALSE(g.title.empty()) << code;
        EXPECT_FALSE(g.tips.empty()) << code;
        EXPECT_EQ(g.title, HTTPStatus::reasonPhrase(code));
    }
}

// Takes codes at the edges of the ranges: 199 is still informational, 299 still a success and 599
// still a server error, while 99 and 600 are non-standard.
TEST(HTTPStatus, GuidesOfTheClasses) {
    struct Case {
        std::int64_t code;
        std::string summary;
        Texts tips;
    };
    const Case cases[] = {
        {100, "Informational \u2014 the server is still working on the request.", {}},
        {199, "Informational \u2014 the server is still working on the request.", {}},
        {203, "Success.", {}},
        {299, "Success.", {}},
        {300, "Redirection \u2014 look at the Location header.", {"Toggle Follow redirects in the Docs tab to see the redirect itself."}},
        {407, "Client error \u2014 something about this request needs to change.", {"Read the response body; most APIs explain what was wrong."}},
        {599, "Server error \u2014 the problem is on their side.", {"Retry later; report with the request id if it persists."}},
        {0, "Non-standard status code.", {}},
        {99, "Non-standard status code.", {}},
        {600, "Non-standard status code.", {}},
        {700, "Non-standard status code.", {}},
        {-1, "Non-standard status code.", {}},
    };
    for (const Case& c : cases) {
        StatusGuide g = HTTPStatus::guide(c.code);
        EXPECT_EQ(g.code, c.code);
        EXPECT_EQ(g.summary, c.summary) << c.code;
        EXPECT_EQ(g.tips, c.tips) << c.code;
        std::string phrase = HTTPStatus::reasonPhrase(c.code);
        // Within 100 to 599 the title must equal the reason phrase, even if that is empty.
        // "Unknown" is expected just for a code outside the range without a phrase: 600 with an
        // empty phrase gives "Unknown", while 203 is compared with its phrase directly.
        bool outside = c.code < 100 || c.code > 599;
        EXPECT_EQ(g.title, outside && phrase.empty() ? "Unknown" : phrase) << c.code;
    }
    EXPECT_EQ(HTTPStatus::guide(100).title, "Continue");
    EXPECT_EQ(HTTPStatus::guide(0).title, "Unknown");
    EXPECT_EQ(HTTPStatus::guide(700).title, "Unknown");
}

TEST(HTTPStatus, DocsURL) {
    EXPECT_EQ(HTTPStatus::guide(404).docsURL(), "https://developer.mozilla.org/en-US/docs/Web/HTTP/Status/404");
    // With nothing but the code set, the link must still come out, so it depends on neither the
    // title nor a code being standard.
    StatusGuide g;
    g.code = 799;
    EXPECT_EQ(g.docsURL(), "https://developer.mozilla.org/en-US/docs/Web/HTTP/Status/799");
}

} // namespace
