// The small-document parser against simdjson on any bytes: what it takes, simdjson takes too and
// lays out word for word and byte for byte alike; at the store's depth limit and at a shallow one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../Unit/Support/SimdjsonTape.h"
#include "Platform/JSON/StoreJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t depth : {dovremark::StoreJSON::maxDepth, std::size_t{3}}) {
        bool taken = false;
        const std::string difference = dovremark::test::tapeDifference(bytes, depth, taken);
        if (!difference.empty()) {
            std::fprintf(stderr, "depth %zu: %s\n", depth, difference.c_str());
            std::abort();
        }
    }
    return 0;
}
