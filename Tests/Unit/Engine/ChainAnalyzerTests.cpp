/*
 * Checks how ChainAnalyzer reads {{@Name.field}} placeholders and turns them into links between
 * requests. The tests climb from plain text to names, then to the fields of one request, to the
 * requests that need a given one, and last to the order in which a chain is sent. Collections are
 * built in memory, and results are compared by name, or by id where two requests share a name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/ChainAnalyzer.h"
#include "Support/ModelBuilders.h"

using namespace dovremark;

namespace {

using Names = std::vector<std::string>;

using test::makeRequest;

APICollection collectionOf(std::vector<CollectionItem> items) {
    APICollection c;
    c.id = UUID::random();
    c.name = "Chains";
    c.items = CollectionItems(std::move(items));
    return c;
}

Names namesOf(const std::vector<APIRequest>& requests) {
    Names out;
    for (const auto& r : requests) out.push_back(r.name);
    return out;
}

TEST(ChainAnalyzer, References) {
    struct Case {
        std::string text;
        Names names;
    };
    // A placeholder counts once it has "{{@" with no space inside, a dot and a closing "}}"; the
    // name is what stands before the first dot, trimmed, so {{@Log.in.body}} gives "Log". An
    // opening inside another is swallowed: "{{@A.x {{@B.y}}" runs to the only "}}" and gives just
    // "A". An empty name and repeats are reported as they come.
    const Case cases[] = {
        {"no placeholders", {}},
        {"{{@Login}}", {}},
        {"{{@.status}}", {""}},
        {"{{@Login.body.token}} and {{@Login.status}}", {"Login", "Login"}},
        {"{{@A.x {{@B.y}}", {"A"}},
        {"{{@Login.status", {}},
        {"{{@A.status}} {{@B.status", {"A"}},
        {"{{ @Login.status}}", {}},
        {"{{@ Login\t.status}}", {"Login"}},
        {"{{@\xE2\x80\x83Login\xC2\xA0.status}}", {"Login"}},  // Unicode spaces are trimmed
        {"{{x}}{{@Log.in.body}}{{$uuid}}", {"Log"}},
        {"{{@}}", {}},
        {"{{@A.b}}}{{@C.d}}", {"A", "C"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChainAnalyzer::references(c.text), c.names) << c.text;
}

TEST(ChainAnalyzer, DependenciesScanTheFieldsInOrder) {
    // Nearly every field names a request of its own, so the expected list shows both which fields
    // are read and in what order.
    APIRequest r = makeRequest("Target", "{{@Url.status}}/x/{{@Login.body.id}}");
    r.body.kind = BodyKind::json;
    r.body.raw = "{\"a\":\"{{@Body.body}}\",\"b\":\"{{@Url.status}}\"}";
    // Form rows are read although the body kind is json; a row that is switched off is not.
    r.body.form = KeyValues{KeyValue::make("{{@FormKey.status}}", "{{@FormValue.status}}"),
        KeyValue::make("off", "{{@DisabledForm.status}}", false)};
    r.auth.kind = AuthKind::none;  // scanned whatever the kind
    r.auth.token = "{{@Token.body.t}}";
    r.auth.username = "{{@User.status}}";
    r.auth.password = "{{@Password.status}}";
    r.auth.apiKeyName = "{{@KeyName.status}}";
    r.auth.apiKeyValue = "{{@KeyValue.status}}";
    r.query = KeyValues{KeyValue::make("{{@QueryKey.status}}", "{{@QueryValue.status}}"),
        KeyValue::make("q", "{{@DisabledQuery.status}}", false)};
    r.headers = KeyValues{KeyValue::make("X-A", "{{@Header.status}}"),
        KeyValue::make("X-B", "{{@DisabledHeader.status}}", false), KeyValue::make("X-C", "{{@Login.status}}")};
    r.notes = "{{@Notes.status}}";
    OAuth2Config oauth;
    oauth.clientSecret = "{{@OAuth.body.secret}}";
    r.auth.oauth2 = oauth;

    // Login and Url are named again in later fields but keep their first place. KeyName, OAuth and
    // Notes are absent: the name of the API key, the OAuth2 settings and the notes make no link.
    EXPECT_EQ(ChainAnalyzer::dependencies(r),
        (Names{"Url", "Login", "Body", "Token", "User", "Password", "KeyValue", "QueryKey", "QueryValue", "Header",
            "FormKey", "FormValue"}));
    EXPECT_TRUE(ChainAnalyzer::dependencies(makeRequest("Plain")).empty());
}

TEST(ChainAnalyzer, DependentsInTreeOrder) {
    APIRequest login = makeRequest("Login");
    APIRequest profile = makeRequest("Profile", "{{@Login.body.url}}");
    APIRequest self = makeRequest("Self", "{{@Self.status}}");
    APIRequest disabled = makeRequest("Disabled");
    disabled.headers = KeyValues{KeyValue::make("Authorization", "{{@Login.body.token}}", false)};
    APIRequest twice = makeRequest("Twice", "{{@Login.status}}");
    twice.body.raw = "{{@Login.body}}";
    APIRequest decomposed = makeRequest("Decomposed", "{{@Cafe\xCC\x81.status}}");  // e + combining acute
    APIRequest cafe = makeRequest("Caf\xC3\xA9");

    Folder folder;
    folder.id = UUID::random();
    folder.name = "Nested";
    folder.items = CollectionItems({CollectionItem(twice), CollectionItem(disabled)});
    // The folder comes before Profile, so its Twice is listed first: a folder's items take the
    // folder's place in the order.
    APICollection c = collectionOf({CollectionItem(login), CollectionItem(folder), CollectionItem(profile),
        CollectionItem(self), CollectionItem(decomposed), CollectionItem(cafe)});

    EXPECT_EQ(namesOf(ChainAnalyzer::dependents(login, c)), (Names{"Twice", "Profile"}));
    EXPECT_TRUE(ChainAnalyzer::dependents(self, c).empty());  // never its own dependent
    EXPECT_TRUE(ChainAnalyzer::dependents(profile, c).empty());
    EXPECT_EQ(namesOf(ChainAnalyzer::dependents(cafe, c)), (Names{"Decomposed"}));  // canonically equal names
    // A request outside the collection is matched by name.
    EXPECT_EQ(namesOf(ChainAnalyzer::dependents(makeRequest("Login"), c)), (Names{"Twice", "Profile"}));
}

TEST(ChainAnalyzer, SendOrder) {
    struct Node {
        std::string name;
        std::string url;
    };
    struct Case {
        const char* what;
        std::vector<Node> requests;  // the first is the target
        Names order;
    };
    // Where there is no cycle, a request goes after those it needs, each listed once, and the
    // target is left out. In the diamond T wants A and B, which both want C: C is placed first,
    // then A and B in the order T names them. In the repeated need B comes before A, though T
    // names A first, because A itself wants B.
    const Case cases[] = {
        {"diamond", {{"T", "{{@A.status}}{{@B.status}}"}, {"A", "{{@C.status}}"}, {"B", "{{@C.status}}"}, {"C", ""}},
            {"C", "A", "B"}},
        {"back to the target", {{"T", "{{@A.status}}"}, {"A", "{{@T.status}}"}}, {"A"}},
        {"cycle away from the target", {{"T", "{{@A.status}}"}, {"A", "{{@B.status}}"}, {"B", "{{@A.status}}"}},
            {"A", "B"}},
        {"chain", {{"T", "{{@A.status}}"}, {"A", "{{@B.status}}"}, {"B", "{{@C.status}}"}, {"C", ""}}, {"C", "B", "A"}},
        {"unknown name skipped", {{"T", "{{@Nobody.status}}{{@A.status}}"}, {"A", ""}}, {"A"}},
        {"self reference", {{"T", "{{@T.status}}"}}, {}},
        {"no links", {{"T", ""}, {"A", ""}}, {}},
        {"repeated need", {{"T", "{{@A.status}}{{@B.status}}{{@A.status}}"}, {"A", "{{@B.status}}"}, {"B", ""}},
            {"B", "A"}},
    };
    for (const Case& c : cases) {
        std::vector<CollectionItem> items;
        std::vector<APIRequest> requests;
        for (const Node& n : c.requests) {
            requests.push_back(makeRequest(n.name, n.url));
            items.emplace_back(requests.back());
        }
        APICollection collection = collectionOf(items);
        EXPECT_EQ(namesOf(ChainAnalyzer::sendOrder(requests.front(), collection)), c.order) << c.what;
    }
}

TEST(ChainAnalyzer, SendOrderUsesTheFirstRequestOfAName) {
    APIRequest first = makeRequest("Login", "{{@Setup.status}}");
    APIRequest second = makeRequest("Login", "");
    APIRequest setup = makeRequest("Setup");
    APIRequest target = makeRequest("Target", "{{@Login.body.token}}");
    Folder folder;
    folder.id = UUID::random();
    folder.name = "Auth";
    folder.items = CollectionItems({CollectionItem(first)});
    APICollection c = collectionOf({CollectionItem(folder), CollectionItem(second), CollectionItem(setup), CollectionItem(target)});
    // The folder's Login comes first in the tree and wants Setup. Taking the second one, which
    // wants nothing, would give one entry instead of two.
    auto order = ChainAnalyzer::sendOrder(target, c);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].id, setup.id);
    EXPECT_EQ(order[1].id, first.id);

    // A target that shares its name with an earlier request depends on that request.
    APIRequest again = makeRequest("Login", "{{@Login.status}}");
    // The name Login leads to second, the first of that name, whose id is not the target's; so
    // this is a real need and not a self reference.
    APICollection named = collectionOf({CollectionItem(second), CollectionItem(again)});
    auto selfOrder = ChainAnalyzer::sendOrder(again, named);
    ASSERT_EQ(selfOrder.size(), 1u);
    EXPECT_EQ(selfOrder[0].id, second.id);
}

TEST(ChainAnalyzer, LongChainsNeedNoDeepStack) {
    constexpr int length = 20'000;
    std::vector<CollectionItem> items;
    for (int i = 0; i < length; ++i) {
        // R0 wants R1, R1 wants R2 and so on; the last URL is empty and ends the chain.
        std::string next = i + 1 < length ? "{{@R" + std::to_string(i + 1) + ".status}}" : "";
        items.emplace_back(makeRequest("R" + std::to_string(i), next));
    }
    APICollection c = collectionOf(items);
    // A walk that called itself for each link would be about 20,000 calls deep here. The result
    // runs backwards from R19999 to R1: 19,999 entries, as R0 is the target.
    auto order = ChainAnalyzer::sendOrder(*c.items[0].request(), c);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(length - 1));
    EXPECT_EQ(order.front().name, "R" + std::to_string(length - 1));
    EXPECT_EQ(order.back().name, "R1");
}

} // namespace
