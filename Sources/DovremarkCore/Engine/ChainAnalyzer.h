#pragma once
// The links that chained values ({{@Request.part.path}}) make between the saved requests of one
// collection: what a request depends on, what depends on it, and what to send before it.
// Stateless; every call reads the request texts afresh.
#include <string>
#include <string_view>
#include <vector>

#include "Model/Models.h"

namespace dovremark::ChainAnalyzer {

// The request names of the chained placeholders of `text`, in order, repeats included: for each
// "{{@" up to the first "}}" after it, the part before the first "." trimmed of spaces and tabs
// (also when empty); a placeholder without "." names nothing. Only "{{" directly followed by "@"
// counts.
std::vector<std::string> references(std::string_view text);

// The request names that `request` refers to, each once, in order of first appearance, from its
// URL, raw body, authorisation token, user name, password and API-key value, then the key and
// value of each enabled query, header and form row.
std::vector<std::string> dependencies(const APIRequest& request);

// The other requests of the collection (told apart by id) that refer to `request`'s name, in
// tree order.
std::vector<APIRequest> dependents(const APIRequest& request, const APICollection& collection);

// The requests to send before `target`, each once, every prerequisite before the requests that
// need it, found by name (the first in tree order); the target itself is never among them, and
// a link back to it is cut.
std::vector<APIRequest> sendOrder(const APIRequest& target, const APICollection& collection);

} // namespace dovremark::ChainAnalyzer
