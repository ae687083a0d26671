/*
 * Builds one fixed collection in memory, with a different mix of body, auth and row states in each
 * of its six requests. The OAuth2 settings come from a helper and go into one request; another has
 * the same auth kind but no settings. The collection's id is constant while the folders get random
 * ones, so expected output cannot hold folder ids.
 */
#pragma once
// A collection that touches every branch of the Postman export, for the export's tests and for
// its validation against the published schema.
#include <utility>

#include "Model/Models.h"
#include "Support/ModelBuilders.h"

namespace dovremark::test {

// Fills the authorization and device URLs too, which a password grant does not need, so that
// settings foreign to the chosen grant are present.
inline OAuth2Config oauthSettings() {
    OAuth2Config c;
    c.grant = OAuth2Grant::password;
    c.authURL = "https://auth.example/authorize";
    c.tokenURL = "https://auth.example/token";
    c.deviceAuthURL = "https://auth.example/device";
    c.clientID = "client";
    c.clientSecret = "{{clientSecret}}";
    c.scope = "read write";
    c.usePKCE = false;
    c.clientAuth = OAuth2ClientAuth::body;
    c.username = "ann";
    c.password = "pw";
    c.refreshToken = "rt";
    c.authParams = KeyValues({row("audience", "api"), row("", "skipped")});
    c.tokenParams = KeyValues({row("resource", "r", false)});
    c.placement = OAuth2TokenPlacement::query;
    c.headerPrefix = "";
    c.queryParamName = "token";
    c.useIDToken = true;
    return c;
}

// A collection that touches every branch of the export.
inline APICollection sampleCollection() {
    APICollection col;
    col.id = *UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
    col.name = "Shop";
    col.notes = "";
    col.baseURL = "https://shop.example/api";
    // The requests below use {{baseUrl}}, yet its row is off and its value differs from
    // col.baseURL, so output shows which source was used.
    col.variables = KeyValues({row("baseUrl", "disabled", false), row("token", "t0k")});
    col.auth = Auth::none();

    auto list = makeRequest("List", HTTPMethod::get, "{{baseUrl}}/users");
    list.query = KeyValues({row("page", "2"), row("debug", "1", false), row("", "x")});
    list.notes = "Lists users";
    Auth bearer = Auth::none();
    bearer.kind = AuthKind::bearer;
    bearer.token = "{{token}}";
    list.auth = bearer;

    auto create = makeRequest("Create", HTTPMethod::post, "{{baseUrl}}/users?src=a");
    // The URL already carries src=a, so this request's query comes from two places.
    create.query = KeyValues({row("dry", "1")});
    create.headers = KeyValues({row("X-A", "1"), row("X-Off", "0", false)});
    create.body.kind = BodyKind::json;
    // The text is {"name":"x/y"}: its quotes need escaping again when it is placed inside a JSON
    // string, while the slash may stay bare.
    create.body.raw = "{\"name\":\"x/y\"}";

    auto form = makeRequest("Form", HTTPMethod::put, "https://shop.example/form");
    form.body.kind = BodyKind::formURLEncoded;
    form.body.raw = "ignored";
    form.body.form = KeyValues({row("a", "1"), row("b", "2", false)});
    Auth basic = Auth::none();
    basic.kind = AuthKind::basic;
    basic.username = "u";
    basic.password = "p";
    form.auth = basic;

    auto upload = makeRequest("Upload", HTTPMethod::post, "https://shop.example/upload");
    upload.body.kind = BodyKind::multipart;
    // Covers an @ with a path, a disabled plain value, and an @ with nothing after it.
    upload.body.form = KeyValues({row("photo", "@/tmp/a.png"), row("note", "hi", false), row("bare", "@")});
    Auth key = Auth::none();
    key.kind = AuthKind::apiKey;
    key.apiKeyName = "X-Key";
    key.apiKeyValue = "k";
    key.apiKeyIn = APIKeyLocation::query;
    upload.auth = key;

    auto xml = makeRequest("Xml", HTTPMethod::delete_, "https://shop.example/x");
    xml.body.kind = BodyKind::xml;
    xml.body.raw = "<a/>";
    Auth oauth = Auth::none();
    oauth.kind = AuthKind::oauth2;
    oauth.oauth2 = oauthSettings();
    xml.auth = oauth;

    auto none = makeRequest("None", HTTPMethod::options, "https://shop.example/n");
    // The body kind stays as makeRequest left it; only the raw text is set.
    none.body.raw = "not written";
    Auth bareOAuth = Auth::none();
    bareOAuth.kind = AuthKind::oauth2;
    none.auth = bareOAuth;

    Folder empty{UUID::random(), "Empty", {}};
    // Puts a request and an empty folder one level down, so nesting and a childless folder are
    // both covered.
    Folder admin{UUID::random(), "Admin", CollectionItems({CollectionItem(form), CollectionItem(empty)})};
    col.items = CollectionItems({CollectionItem(list), CollectionItem(create), CollectionItem(admin),
        CollectionItem(upload), CollectionItem(xml), CollectionItem(none)});
    return col;
}

} // namespace dovremark::test
