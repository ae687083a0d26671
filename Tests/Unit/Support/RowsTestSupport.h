#pragma once
// Rows as plain (key, value, enabled) triples, so that tests compare imported rows without their
// fresh ids and print them readably when they differ.
#include <ostream>
#include <string>
#include <vector>

#include "Model/Models.h"

namespace dovremark::test {

struct Row {
    std::string key, value;
    bool enabled;
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.key << "=" << r.value << (r.enabled ? "" : " (off)");
}

template <class List>
std::vector<Row> rows(const List& list) {
    std::vector<Row> out;
    for (const KeyValue& kv : list) out.push_back({kv.key, kv.value, kv.enabled});
    return out;
}

} // namespace dovremark::test
