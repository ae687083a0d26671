#pragma once
// HTTP header fields as they go on the wire or come off it: name and value pairs, in order,
// names as written (a name may occur more than once).
#include <string>
#include <utility>
#include <vector>

namespace dovremark {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

} // namespace dovremark
