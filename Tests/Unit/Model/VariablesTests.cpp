/*
 * Checks how VariableResolver replaces {{...}} placeholders in text, and how JSONPath reads values
 * out of JSON. A placeholder may name a row in a list of scopes, a generator beginning with $, or
 * a part of an earlier response beginning with @; what can't be resolved stays in the text.
 * Helpers supply a fixed clock and a look-up that knows a single response, so most results can be
 * compared exactly. Further tests cover the limits on depth and size, reuse of split texts and
 * parsed bodies, and the BuildScope object, which makes repeated placeholders share one look-up
 * while it lives.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <regex>
#include <set>

#include "Platform/Text/Base64.h"
#include "Model/Variables.h"
#include "Support/ModelBuilders.h"

using namespace dovremark;

namespace {

using test::row;

// The clock always returns the same moment, with a fraction of .75 so that tests can tell whether
// a generator drops or keeps the milliseconds. Without a lookup, @ placeholders have nothing to
// ask and stay as they are.
VariableResolver resolverWith(std::vector<std::vector<KeyValue>> scopes, VariableResolver::ResponseLookup lookup = nullptr) {
    return VariableResolver(std::move(scopes), std::move(lookup),
        [] { return dates::fromSecondsSince1970(1700000000.75); });
}

StoredResponse login(std::string body, KeyValues headers = {}, std::int64_t status = 201) {
    StoredResponse r;
    r.id = UUID::random();
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// The returned function shares ownership of the response, so it can be copied along with a
// resolver. If calls is given, it counts each question, including those for unknown names, and the
// integer must outlive the function.
VariableResolver::ResponseLookup lookupOf(StoredResponse response, int* calls = nullptr) {
    auto shared = std::make_shared<const StoredResponse>(std::move(response));
    return [shared, calls](std::string_view name) -> std::shared_ptr<const StoredResponse> {
        if (calls) ++*calls;
        if (name == "Login") return shared;
        return nullptr;
    };
}

} // namespace

TEST(Resolve, PlaceholderSyntax) {
    auto r = resolverWith({{row("a", "A"), row("", "EMPTY"), row("user", "u")}});
    // An unknown name is written back trimmed, so "{{ nope }}" loses its spaces. An opening pair
    // without a closing one stays untouched. In "{{{a}}}" the name runs from the first "{{" to the
    // first "}}" and is therefore "{a", which is unknown; the last brace is plain text.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"{{a}}", "A"},
        {"{{ user }}", "u"},
        {"{{\tuser\t}}", "u"},
        {"{{ nope }}", "{{nope}}"},
        {"{{}}", "EMPTY"},
        {"{{  }}", "EMPTY"},
        {"a {{b", "a {{b"},
        {"{{a}} and {{y", "A and {{y"},
        {"{{a}}}", "A}"},
        {"{{{a}}}", "{{{a}}}"},
        {"x{{a}}y{{a}}z", "xAyAz"},
        {"{{\na\n}}", "{{\na\n}}"},  // line breaks are not trimmed
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(r.resolve(text), expected) << text;
    // The empty name was found above because a row defines it. Without such a row it is unresolved
    // like any other name.
    auto none = resolverWith({});
    EXPECT_EQ(none.resolve("{{}}"), "{{}}");
}

TEST(Resolve, ScopePrecedenceAndDisabledRows) {
    // Within a scope the last row wins, and an earlier scope beats a later one: "2" beats "1" by
    // position, and "3" is not reached.
    EXPECT_EQ(resolverWith({{row("a", "1"), row("a", "2")}, {row("a", "3")}}).resolve("{{a}}"), "2");
    // Disabled rows count as absent, so a scope with nothing but disabled rows for a name lets the
    // next scope answer.
    EXPECT_EQ(resolverWith({{row("a", "1", false), row("a", "2", false)}, {row("a", "3")}}).resolve("{{a}}"), "3");
    EXPECT_EQ(resolverWith({{row("a", "1", false)}, {row("a", "3", false)}}).resolve("{{a}}"), "{{a}}");
    auto r = resolverWith({{row("a", "1"), row("a", "2")}, {row("a", "3")}});
    EXPECT_EQ(r.lookup("a").value(), "2");
    EXPECT_FALSE(r.lookup("A"));
    // Canonically equivalent names are the same name.
    auto nfc = resolverWith({{row("caf\xC3\xA9", "composed")}});
    EXPECT_EQ(nfc.resolve("{{cafe\xCC\x81}}"), "composed");
    // Copies are independent and keep working after the original is gone.
    std::optional<VariableResolver> original = resolverWith({{row("k", "v")}});
    VariableResolver copy = *original;
    original.reset();
    EXPECT_EQ(copy.resolve("{{k}}"), "v");
}

TEST(Resolve, ScopesOfARequestPutTheEnvironmentBeforeTheCollection) {
    APIEnvironment environment;
    environment.variables = KeyValues{row("host", "env")};
    APICollection collection;
    collection.variables = KeyValues{row("host", "collection"), row("only", "here")};
    collection.baseURL = "https://api.example.com";

    auto both = resolutionScopes(&environment, &collection);
    ASSERT_EQ(both.size(), 2u);
    VariableResolver r(both);
    // The environment comes first and wins for host, while "only" falls through to the collection.
    // baseUrl is no row here: its value comes from the collection's baseURL field.
    EXPECT_EQ(r.resolve("{{host}} {{only}} {{baseUrl}}"), "env here https://api.example.com");
    // A null pointer adds no scope, as opposed to an empty one, so two nulls give an empty list.
    EXPECT_EQ(resolutionScopes(nullptr, &collection).size(), 1u);
    EXPECT_EQ(VariableResolver(resolutionScopes(nullptr, &collection)).resolve("{{host}}"), "collection");
    EXPECT_EQ(resolutionScopes(&environment, nullptr).size(), 1u);
    EXPECT_TRUE(resolutionScopes(nullptr, nullptr).empty());
}

TEST(Resolve, DepthRule) {
    EXPECT_EQ(resolverWith({{row("a", "{{a}}")}}).resolve("{{a}}"), "{{a}}");
    // A row that names itself is replaced eight levels deep. Each level leaves one more x, which
    // gives eight of them, and the ninth placeholder stays in the text instead of causing an
    // error.
    EXPECT_EQ(resolverWith({{row("a", "x{{a}}")}}).resolve("{{a}}"), "xxxxxxxx{{a}}");
    std::vector<KeyValue> chain;
    // Builds x1 to x7, each naming the next. With x8 = "end" the chain needs exactly eight
    // replacements and finishes; when x8 names x9 instead, the eighth replacement yields "{{x9}}"
    // and the work stops there.
    for (int i = 1; i <= 7; ++i) chain.push_back(row("x" + std::to_string(i), "{{x" + std::to_string(i + 1) + "}}"));
    auto ends = chain;
    ends.push_back(row("x8", "end"));
    EXPECT_EQ(resolverWith({ends}).resolve("{{x1}}"), "end");
    auto longer = chain;
    longer.push_back(row("x8", "{{x9}}"));
    longer.push_back(row("x9", "end"));
    EXPECT_EQ(resolverWith({longer}).resolve("{{x1}}"), "{{x9}}");
    // Generated and chained values are never scanned again.
    auto r = resolverWith({{row("x", "X")}}, lookupOf(login("{{x}}")));
    EXPECT_EQ(r.resolve("{{@Login.body}}"), "{{x}}");
    EXPECT_EQ(r.resolve("{{$base64(e3t4fX0=)}}"), base64::encode("e3t4fX0="));
}

TEST(Resolve, ResolutionPastTheLimitFailsNamingIt) {
    // Requires both ways of resolving to throw the same error type, the first with the limit in
    // its description. ADD_FAILURE reports a call that returns normally, since the catch block
    // would then be skipped.
    auto failsAtTheLimit = [](const VariableResolver& r, std::string_view text) {
        try {
            r.resolve(text);
            ADD_FAILURE() << "resolved past the limit";
        } catch (const ResolutionLimitError& e) {
            EXPECT_NE(e.description().find("limit of 16 MiB"), std::string::npos) << e.description();
        }
        std::vector<std::string> names;
        EXPECT_THROW(r.resolveCollecting(text, names), ResolutionLimitError);
    };
    // The smallest case: one placeholder left once the text has reached the limit.
    std::string big(VariableResolver::maxResolvedSize, 'x');
    auto large = resolverWith({{row("big", big), row("x", "y"), row("almost", big.substr(1))}});
    // The value of big fills the limit exactly, so any placeholder after it is too much, even one
    // with a one-byte value. The next line shows that an undefined name fails as well.
    failsAtTheLimit(large, "{{big}}{{x}}");
    failsAtTheLimit(large, "{{big}}{{late}}");
    // "almost" is one byte short of the limit and x adds that byte, so the result is exactly as
    // large as allowed. Reaching the limit is fine as long as no placeholder is left to process.
    EXPECT_EQ(large.resolve("{{almost}}{{x}}").size(), VariableResolver::maxResolvedSize);  // just under: resolved
    EXPECT_EQ(large.resolve("{{big}}").size(), VariableResolver::maxResolvedSize);  // nothing left after it

    // Each level multiplies the text by 16: eight levels would be 16^8 copies (far beyond memory).
    std::vector<KeyValue> rows;
    // Rows v0 to v7 each name the next row 16 times and v8 holds 1024 bytes, so a full expansion
    // would be 2^32 copies of 1 KiB, or 4 TiB.
    for (int i = 0; i < 8; ++i) {
        std::string value;
        for (int k = 0; k < 16; ++k) value += "{{v" + std::to_string(i + 1) + "}}";
        rows.push_back(row("v" + std::to_string(i), value));
    }
    rows.push_back(row("v8", std::string(1024, 'x')));
    failsAtTheLimit(resolverWith({rows}), "{{v0}}");

    // Placeholders that produce nothing cost work too: this must stop, not run 64^8 times.
    std::vector<KeyValue> empty;
    // The same construction with 64 references per level and an empty last row: 64^8 is 2^48
    // replacements that would add up to an empty text. The error must be the same as for a text
    // that is too large.
    for (int i = 0; i < 8; ++i) {
        std::string value;
        for (int k = 0; k < 64; ++k) value += "{{e" + std::to_string(i + 1) + "}}";
        empty.push_back(row("e" + std::to_string(i), value));
    }
    empty.push_back(row("e8", ""));
    failsAtTheLimit(resolverWith({empty}), "{{e0}}");
}

TEST(UnresolvedNames, OrderRepeatsAndSkippedKinds) {
    auto r = resolverWith({});
    // Names come in order of appearance, trimmed and with repeats kept. Generators and response
    // placeholders are not reported, even though no lookup exists here.
    EXPECT_EQ(r.unresolvedNames("{{a}} {{$uuid}} {{@Login.status}} {{a}} {{ b }}"),
        (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(r.unresolvedNames("{{x}} and {{y"), (std::vector<std::string>{"x"}));
    // An opening pair is matched with the next closing pair, whatever lies between, so the second
    // name contains the inner "{{".
    EXPECT_EQ(r.unresolvedNames("{{x}} {{ nope {{z}}"), (std::vector<std::string>{"x", "nope {{z"}));
    EXPECT_EQ(r.unresolvedNames("{{ }}"), (std::vector<std::string>{""}));
    // The scan covers the given text and not the values behind it: a is defined, so the missing
    // name inside its value is not reported.
    auto defined = resolverWith({{row("a", "{{missing}}")}});
    EXPECT_TRUE(defined.unresolvedNames("{{a}}").empty());
}

TEST(UnresolvedNames, CollectedInTheSamePassAsResolution) {
    auto r = resolverWith({{row("a", "{{missing}} {{a2}}"), row("a2", "x")}});
    for (const char* text : {"", "plain", "{{a}} {{b}} {{ c }} {{$uuid}} {{@L.status}} {{b}}", "{{x}} and {{y", "{{}}",
             "{{a}}{{ nope {{z}}", "{{{a}}}"}) {
        // The vector starts with an entry to prove that names are appended and that earlier
        // content survives. This lets a caller collect over several texts with one vector.
        std::vector<std::string> collected{"before"};
        std::string resolved = r.resolveCollecting(text, collected);
        std::vector<std::string> expected{"before"};
        for (auto& n : r.unresolvedNames(text)) expected.push_back(n);
        EXPECT_EQ(collected, expected) << text;
        // A generated id differs on each call, so two resolutions of the text with $uuid can't be
        // compared.
        if (std::string_view(text).find("$uuid") == std::string_view::npos) {
            EXPECT_EQ(resolved, r.resolve(text)) << text;
        }
    }
}

// Texts are split into their pieces once and the pieces reused: a text edited in place between
// resolutions (same object, same length or not) is resolved and scanned as it reads now.
TEST(SplitTexts, EditsBetweenResolutionsGiveTheAnswersOfTheNewText) {
    auto r = resolverWith({{row("a", "A"), row("b", "B"), row("caf\xC3\xA9", "C")}});
    std::string text = "{{a}}-{{b}}";
    struct Step {
        std::function<void(std::string&)> edit;
        const char* resolved;
        std::vector<std::string> unresolved;
    };
    // The edits build on each other, so the order of the steps matters: changing t[2] gives
    // "{{b}}-{{b}}", and t[8] is the name in the second placeholder. A malformed generator call
    // such as "{{$uuid(}}" stays as written and isn't reported as an unresolved name. One literal
    // is split before its "a" because a hex escape takes in each hex digit that follows it.
    const Step steps[] = {
        {[](std::string&) {}, "A-B", {}},
        {[](std::string& t) { t[2] = 'b'; }, "B-B", {}},                      // same length
        {[](std::string& t) { t[8] = 'x'; }, "B-{{x}}", {"x"}},
        {[](std::string& t) { t.erase(t.size() - 2); }, "B-{{x", {}},         // unclosed: the rest as written
        {[](std::string& t) { t += "}} {{ y }}"; }, "B-{{x}} {{y}}", {"x", "y"}},
        {[](std::string& t) { t = "{{cafe\xCC\x81}}{{$uuid(}}"; }, "C{{$uuid(}}", {}},
        {[](std::string& t) { t = "{{\xC2\xA0" "a\xE3\x80\x80}}{{\xC2\xA0}}"; }, "A{{}}", {""}},  // Unicode spaces trimmed
        {[](std::string& t) { t = "no placeholders"; }, "no placeholders", {}},
        {[](std::string& t) { t = "{{a}}-{{b}}"; }, "A-B", {}},                // back to the first text
    };
    for (const auto& step : steps) {
        step.edit(text);
        // The second round asks about the same unchanged text, so an answer built from pieces kept
        // in the first round is checked too.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(r.resolve(text), step.resolved) << text;
            EXPECT_EQ(r.unresolvedNames(text), step.unresolved) << text;
            std::vector<std::string> collected;
            EXPECT_EQ(r.resolveCollecting(text, collected), step.resolved) << text;
            EXPECT_EQ(collected, step.unresolved) << text;
        }
    }
}

// One text resolved by resolvers that define different names gets each one's answer, and many
// distinct texts (more than are kept, some too large to keep) do not change any answer.
TEST(SplitTexts, AnswersDependOnlyOnTheTextAndTheResolver) {
    const std::string text = "x{{a}}y{{ b }}z";
    auto first = resolverWith({{row("a", "1")}});
    auto second = resolverWith({{row("b", "2")}});
    // Alternating the two resolvers on one text would expose any result stored by text alone,
    // since each defines a name the other lacks.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first.resolve(text), "x1y{{b}}z");
        EXPECT_EQ(second.resolve(text), "x{{a}}y2z");
        EXPECT_EQ(first.unresolvedNames(text), (std::vector<std::string>{"b"}));
        EXPECT_EQ(second.unresolvedNames(text), (std::vector<std::string>{"a"}));
    }
    auto r = resolverWith({{row("a", "A")}});
    const std::string large = std::string(100u << 10, '-') + "{{a}}{{missing}}";
    for (int i = 0; i < 5000; ++i) {
        // Odd numbers get an extra undefined name, so the texts differ in structure as well as in
        // wording. i = 3 gives "{{a}}#3{{n3}}", which resolves to "A#3{{n3}}".
        const std::string many = "{{a}}#" + std::to_string(i) + (i % 2 ? "{{n" + std::to_string(i) + "}}" : "");
        ASSERT_EQ(r.resolve(many), "A#" + std::to_string(i) + (i % 2 ? "{{n" + std::to_string(i) + "}}" : ""));
        // Mixes in the 100 KiB text and the earlier short one five times during the loop, so they
        // are asked for again after many other texts have passed through.
        if (i % 1000 == 0) {
            EXPECT_EQ(r.resolve(large), std::string(100u << 10, '-') + "A{{missing}}");
            EXPECT_EQ(r.unresolvedNames(large), (std::vector<std::string>{"missing"}));
            EXPECT_EQ(r.resolve(text), "xAy{{b}}z");
        }
    }
}

TEST(Generators, IdsTimesAndEncodings) {
    auto r = resolverWith({});
    // The pattern demands lowercase hex, 4 as the version digit, and 8, 9, a or b as the first
    // digit of the fourth group.
    std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // $guid gives the same form as $uuid, and its argument has no effect.
    std::string a = r.resolve("{{$uuid}}"), b = r.resolve("{{ $guid(3) }}");
    EXPECT_TRUE(std::regex_match(a, uuid)) << a;
    EXPECT_TRUE(std::regex_match(b, uuid)) << b;
    EXPECT_NE(a, b);
    // The clock stands at 1700000000.75: whole seconds are cut and not rounded up, the millisecond
    // form keeps 750, and the ISO form drops the fraction.
    EXPECT_EQ(r.resolve("{{$timestamp}}"), "1700000000");
    EXPECT_EQ(r.resolve("{{$timestampMs}}"), "1700000000750");
    EXPECT_EQ(r.resolve("{{$isoTimestamp}}"), "2023-11-14T22:13:20Z");
    // Arguments are split at commas and trimmed, then joined again with a bare comma, so the space
    // in "a, b" is lost before encoding.
    EXPECT_EQ(r.resolve("{{$base64(a, b)}}"), base64::encode("a,b"));
    EXPECT_EQ(r.resolve("{{$base64}}"), "");
    EXPECT_EQ(r.resolve("{{$base64()}}"), "");
    // Generator names are case-sensitive and allow no space after the $. Unknown ones remain in
    // the text, trimmed at the outside.
    EXPECT_EQ(r.resolve("{{$UUID}}"), "{{$UUID}}");
    EXPECT_EQ(r.resolve("{{$ uuid}}"), "{{$ uuid}}");
    EXPECT_EQ(r.resolve("{{ $token }}"), "{{$token}}");
    // Placeholders don't nest. The first one ends at the first "}}", which leaves the incomplete
    // call "$base64({{user", and this is kept as written. "{{pass}}" is then a placeholder of its
    // own, which is why the next case replaces it with P.
    EXPECT_EQ(r.resolve("{{$base64({{user}}:{{pass}})}}"), "{{$base64({{user}}:{{pass}})}}");
    auto withPass = resolverWith({{row("pass", "P")}});
    EXPECT_EQ(withPass.resolve("{{$base64({{user}}:{{pass}})}}"), "{{$base64({{user}}:P)}}");
}

TEST(Generators, DatesInThePatternSyntax) {
    ::setenv("TZ", "UTC", 1);
    // The expected hours assume UTC, so TZ is set before the first date is formatted. The setting
    // applies to the whole test process and is not restored here.
    auto r = resolverWith({});
    EXPECT_TRUE(std::regex_match(r.resolve("{{$date}}"), std::regex("\\d{4}-\\d{2}-\\d{2}")));
    EXPECT_EQ(r.resolve("{{$date()}}"), r.resolve("{{$date}}"));
    EXPECT_EQ(r.resolve("{{$date(yyyy/MM/dd HH:mm:ss)}}"), "2023/11/14 22:13:20");
    EXPECT_EQ(r.resolve("{{$date(EEE d MMM, yyyy)}}"), "Tue 14 Nov");  // a comma ends the pattern
}

TEST(Generators, RandomValuesWithinTheirBounds) {
    auto r = resolverWith({});
    // std::stoll throws if the placeholder was left unresolved, so a refused call fails the test
    // instead of passing as a number.
    auto value = [&](const std::string& call) { return std::stoll(r.resolve("{{$randomInt" + call + "}}")); };
    for (int i = 0; i < 50; ++i) {
        auto v = value("");
        EXPECT_TRUE(v >= 0 && v <= 1000000);
        v = value("(5)");
        EXPECT_TRUE(v >= 5 && v <= 1000000);
        // Bounds in the wrong order are swapped, so (10, 1) draws from 1 to 10.
        v = value("(10, 1)");
        EXPECT_TRUE(v >= 1 && v <= 10);
        // A first argument that is no number falls back to 0, but still holds its place, so 7 is
        // the upper bound.
        v = value("(x, 7)");
        EXPECT_TRUE(v >= 0 && v <= 7);
        // An empty argument behaves differently from an unreadable one: it is dropped, and 5
        // becomes the lower bound as in "(5)".
        v = value("(, 5)");
        EXPECT_TRUE(v >= 5);
    }
    EXPECT_EQ(value("(7, 7)"), 7);
    EXPECT_EQ(value("(-9223372036854775808, -9223372036854775808)"), INT64_MIN);
    // This range has 2^64 values, a count that doesn't fit in 64 bits. The call just has to return
    // a number that std::stoll accepts.
    value("(-9223372036854775808, 9223372036854775807)");  // the whole range works
    EXPECT_EQ(r.resolve("{{$randomString}}").size(), 16u);
    // Lengths below 1 are raised to 1, text that is no number gives the default of 16, and a huge
    // length is cut to maxRandomStringLength.
    EXPECT_EQ(r.resolve("{{$randomString(0)}}").size(), 1u);
    EXPECT_EQ(r.resolve("{{$randomString(-3)}}").size(), 1u);
    EXPECT_EQ(r.resolve("{{$randomString(abc)}}").size(), 16u);
    EXPECT_EQ(r.resolve("{{$randomString(99999999999)}}").size(), static_cast<std::size_t>(VariableResolver::maxRandomStringLength));
    std::string s = r.resolve("{{$randomString(4000)}}");
    EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    // With 4000 characters each of the 62 is expected about 64 times, so the chance that one is
    // absent by accident is negligible.
    EXPECT_EQ(std::set<char>(s.begin(), s.end()).size(), 62u);
}

TEST(Generators, EnvironmentVariables) {
    ::setenv("DOVREMARK_TEST_VALUE", "from env", 1);
    ::unsetenv("DOVREMARK_TEST_UNSET");
    auto r = resolverWith({});
    EXPECT_EQ(r.resolve("{{$env(DOVREMARK_TEST_VALUE)}}"), "from env");
    // The argument is trimmed for the look-up, but when the variable is not set the placeholder
    // goes back with its inner spaces intact.
    EXPECT_EQ(r.resolve("{{$env( DOVREMARK_TEST_UNSET )}}"), "{{$env( DOVREMARK_TEST_UNSET )}}");
    EXPECT_EQ(r.resolve("{{$env}}"), "{{$env}}");
}

TEST(Chained, PartsOfTheResponse) {
    KeyValues headers{row("Content-Type", "application/json"), row("X-Dot.Name", "dotted")};
    auto r = resolverWith({}, lookupOf(login(R"({"items":[{"id":7}],"token":"t/1","":"empty","n":1.0,"big":1.5e300})", headers)));
    // Anything after "status." is ignored, and header names ignore case and may contain dots. Body
    // paths are split at dots, and array indexes must be numbers within the array. "body." has one
    // empty segment and finds the key ""; "body.." has two, and the second finds nothing inside a
    // string.
    const std::pair<const char*, const char*> cases[] = {
        {"{{@Login.status}}", "201"},
        {"{{@Login.status.extra}}", "201"},
        {"{{@Login.Status}}", "{{@Login.Status}}"},
        {"{{@Login}}", "{{@Login}}"},
        {"{{@Login.header}}", "{{@Login.header}}"},
        {"{{@Login.header.content-type}}", "application/json"},
        {"{{@Login.header.x-dot.name}}", "dotted"},
        {"{{@Login.header.missing}}", "{{@Login.header.missing}}"},
        {"{{@Login.body.items.0.id}}", "7"},
        {"{{@Login.body.items.1.id}}", "{{@Login.body.items.1.id}}"},
        {"{{@Login.body.items.-1.id}}", "{{@Login.body.items.-1.id}}"},
        {"{{@Login.body.items.x}}", "{{@Login.body.items.x}}"},
        {"{{@Login.body.items}}", R"([{"id":7}])"},
        {"{{@Login.body.token}}", "t/1"},
        {"{{@Login.body..}}", "{{@Login.body..}}"},
        {"{{@Login.body.}}", "empty"},
        {"{{@Login.body.n}}", "1"},
        {"{{@Login.body.big}}", "1.5e+300"},
        {"{{@Other.status}}", "{{@Other.status}}"},
        {"{{@ Login.status}}", "{{@ Login.status}}"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(r.resolve(text), expected) << text;
    // Without a path the body comes back as received, so 1.0 stays "1.0", although the path to n
    // gives "1".
    EXPECT_EQ(r.resolve("{{@Login.body}}"), R"({"items":[{"id":7}],"token":"t/1","":"empty","n":1.0,"big":1.5e300})");
    auto noLookup = resolverWith({});
    EXPECT_EQ(noLookup.resolve("{{@Login.status}}"), "{{@Login.status}}");
    // A byte that is not valid UTF-8 becomes U+FFFD in the resolved text. The body isn't JSON
    // either, so a path into it stays unresolved.
    auto bad = resolverWith({}, lookupOf(login(std::string("caf\xE9"))));
    EXPECT_EQ(bad.resolve("{{@Login.body}}"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(bad.resolve("{{@Login.body.x}}"), "{{@Login.body.x}}");
}

// A path segment finds a key that is canonically equivalent (NFC against NFD, a singleton such
// as the Kelvin sign against "K"); a key equal byte for byte wins; case still counts. Also for a
// body whose large integers send it down the slower reader.
TEST(Chained, BodyKeysCompareWithCanonicalEquivalence) {
    // The last two keys are the same name in two spellings within one object, so they show that an
    // exact byte match is preferred to an equivalent one.
    const std::string keys = "\"caf\xC3\xA9\":\"nfc key\",\"Zoe\xCC\x88\":\"nfd key\",\"K\":\"ascii key\","
                             "\"o\xCC\x88\":\"nfd twin\",\"\xC3\xB6\":\"nfc twin\"";
    for (const std::string& extra : {std::string(), std::string(",\"huge\":123456789012345678901234567890")}) {
        auto r = resolverWith({}, lookupOf(login("{" + keys + extra + "}")));
        const std::pair<std::string, std::string> cases[] = {
            {"{{@Login.body.cafe\xCC\x81}}", "nfc key"},
            {"{{@Login.body.caf\xC3\xA9}}", "nfc key"},
            {"{{@Login.body.Zo\xC3\xAB}}", "nfd key"},
            {"{{@Login.body.\xE2\x84\xAA}}", "ascii key"},
            {"{{@Login.body.o\xCC\x88}}", "nfd twin"},
            {"{{@Login.body.\xC3\xB6}}", "nfc twin"},
            {"{{@Login.body.CAF\xC3\x89}}", "{{@Login.body.CAF\xC3\x89}}"},
        };
        for (const auto& [text, expected] : cases) EXPECT_EQ(r.resolve(text), expected) << text << extra;
    }
}

TEST(Chained, LargeAndAlternatingBodies) {
    // The id stands after 5 MiB of padding, so the whole body has to be read to find it.
    std::string large = "{\"pad\":\"" + std::string(5u << 20, 'x') + "\",\"id\":9}";
    auto big = resolverWith({}, lookupOf(login(large)));
    auto small = resolverWith({}, lookupOf(login(R"({"id":1})")));
    // Both responses are called "Login", so a parsed body kept under the name alone would give the
    // wrong id. Each round asks in turn, first outside a build and then inside one; the scope ends
    // with the round.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(big.resolve("{{@Login.body.id}}"), "9");
        EXPECT_EQ(small.resolve("{{@Login.body.id}}"), "1");
        VariableResolver::BuildScope scope;
        EXPECT_EQ(small.resolve("{{@Login.body.id}}"), "1");
        EXPECT_EQ(big.resolve("{{@Login.body.id}}"), "9");
        EXPECT_EQ(small.resolve("{{@Login.body.id}}"), "1");
    }
}

TEST(Chained, OneLookupPerRequestWithinABuild) {
    int calls = 0;
    auto r = resolverWith({}, lookupOf(login(R"({"a":1,"b":2})"), &calls));
    {
        // The look-up is shared while this object lives, which is why the block has its own
        // braces. Login is used four times inside it, and the unknown name counts as one question
        // too.
        VariableResolver::BuildScope scope;
        EXPECT_EQ(r.resolve("{{@Login.body.a}}-{{@Login.body.b}}-{{@Login.status}}"), "1-2-201");
        EXPECT_EQ(r.resolve("{{@Login.body.a}}"), "1");
        EXPECT_EQ(r.resolve("{{@Other.body.a}}"), "{{@Other.body.a}}");
    }
    EXPECT_EQ(calls, 2);  // Login once, Other once
    r.resolve("{{@Login.body.a}}");
    EXPECT_EQ(calls, 3);  // outside a build every placeholder asks again
}

TEST(JSONPath, ExtractAndStringify) {
    // An empty path selects the whole document, which may be a bare number or string. A string
    // comes back without its quotes.
    EXPECT_EQ(JSONPath::extract(std::vector<std::string>{}, "42").value(), "42");
    EXPECT_EQ(JSONPath::extract(std::vector<std::string>{}, R"( "text" )").value(), "text");
    EXPECT_FALSE(JSONPath::extract(std::vector<std::string>{}, "not json"));
    // The closing brace is missing, so the document is refused although the wanted member is
    // already complete.
    EXPECT_FALSE(JSONPath::extract(std::vector<std::string>{"a"}, R"({"a":1)"));
    // With a repeated key the path takes the first member. Writing out a whole object, as below,
    // keeps both: keys are sorted, and equal keys stay in document order, so "a":2 comes before
    // "a":1.
    EXPECT_EQ(JSONPath::extract(std::vector<std::string>{"a"}, R"({"a":1,"a":2})").value(), "1");
    // Objects and arrays are given as the platform's writer gives them: every member, "/" escaped,
    // integral numbers in plain digits.
    EXPECT_EQ(JSONPath::extract(std::vector<std::string>{}, R"({"u":"a/b","a":2,"n":1e3,"a":1})").value(),
        R"({"a":2,"a":1,"n":1000,"u":"a\/b"})");
    EXPECT_EQ(JSONPath::extract(std::vector<std::string>{}, R"({"b":1,"a":"x/y","c":[true,null,-2,"q\"\n"]})").value(),
        R"({"a":"x\/y","b":1,"c":[true,null,-2,"q\"\n"]})");
    // An integer beyond 64 bits is still JSON: the rest of the document stays reachable.
    const std::string large = R"({"id":123456789012345678901234567890,"token":"t","list":[1,{"k":"v"}]})";
    EXPECT_EQ(JSONPath::extract(std::vector<std::string>{"token"}, large).value(), "t");
    EXPECT_EQ(JSONPath::extract(std::vector<std::string>{"list", "1", "k"}, large).value(), "v");
    // The number is compared by its leading digits because it has more of them than a double can
    // hold exactly.
    EXPECT_TRUE(JSONPath::extract(std::vector<std::string>{"id"}, large).value().starts_with("1.234567890123"));
    EXPECT_FALSE(JSONPath::extract(std::vector<std::string>{"missing"}, large));
    // JSON allows no leading zero, so 01 makes the whole document invalid.
    EXPECT_FALSE(JSONPath::extract(std::vector<std::string>{}, R"({"n":01})"));
    // Combines an oversized integer with 5000 nested arrays, so the nesting limit is also tested
    // on the path that handles such integers. The wanted element is the first one, yet the
    // document is still refused.
    std::string largeAndDeep = "[123456789012345678901234567890," + std::string(5000, '[') + std::string(5000, ']') + "]";
    EXPECT_FALSE(JSONPath::extract(std::vector<std::string>{"0"}, largeAndDeep));
    // Deeply nested input is refused, not a crash.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_FALSE(JSONPath::extract(std::vector<std::string>{}, deep));

    nlohmann::json object = {{"b", 1}, {"a", "x/y"}};
    EXPECT_EQ(JSONPath::stringify(object), R"({"a":"x\/y","b":1})");
    // A string on its own is returned raw, while the same text inside an object, as in the check
    // above, is quoted and has its slash escaped.
    EXPECT_EQ(JSONPath::stringify(nlohmann::json("x/y")), "x/y");
    EXPECT_EQ(JSONPath::stringify(nlohmann::json(true)), "true");
    EXPECT_EQ(JSONPath::stringify(nlohmann::json(nullptr)), "null");
    EXPECT_EQ(JSONPath::stringify(nlohmann::json(1.0)), "1");
    EXPECT_EQ(JSONPath::stringify(nlohmann::json(-3)), "-3");
    EXPECT_EQ(JSONPath::stringify(nlohmann::json(0.5)), "0.5");
    EXPECT_EQ(JSONPath::stringify(nlohmann::json::parse(R"(["\u0001","é"])")), "[\"\\u0001\",\"é\"]");
}
