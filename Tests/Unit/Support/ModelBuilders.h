#pragma once
// Small builders of model values for tests, each with a fresh id: a row, a request, a folder, a
// collection, an environment. Whatever a builder does not take keeps the model's default (a
// request's method is GET and its authorisation inherits).
#include <string>
#include <utility>
#include <vector>

#include "Model/Models.h"

namespace dovremark::test {

inline KeyValue row(std::string key, std::string value, bool enabled = true) {
    return KeyValue::make(std::move(key), std::move(value), enabled);
}

inline APIRequest makeRequest(std::string name, std::string url = "https://example.com") {
    return APIRequest::make(std::move(name), std::move(url));
}

inline APIRequest makeRequest(std::string name, HTTPMethod method, std::string url) {
    APIRequest r = APIRequest::make(std::move(name), std::move(url));
    r.method = method;
    return r;
}

inline Folder makeFolder(std::string name, std::vector<CollectionItem> items = {}) {
    Folder f;
    f.id = UUID::random();
    f.name = std::move(name);
    f.items = CollectionItems(std::move(items));
    return f;
}

inline APICollection makeCollection(std::string name, std::vector<CollectionItem> items = {}) {
    APICollection c;
    c.id = UUID::random();
    c.name = std::move(name);
    c.items = CollectionItems(std::move(items));
    return c;
}

inline APIEnvironment makeEnvironment(std::string name, std::vector<KeyValue> rows = {}) {
    APIEnvironment e;
    e.id = UUID::random();
    e.name = std::move(name);
    e.variables = KeyValues(std::move(rows));
    return e;
}

} // namespace dovremark::test
