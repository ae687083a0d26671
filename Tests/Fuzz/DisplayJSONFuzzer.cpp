// The order-preserving JSON reader on any bytes: it gives a value or its own parse error, and a
// value it gives is written, pretty-printed and flattened into tree rows without a crash; the
// formatter never rejects any text.
#include <cstdint>
#include <string_view>

#include "Engine/JSONFormat.h"
#include "Engine/JSONValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)dovremark::JSONFormat::prettyPrinted(text);
    try {
        dovremark::JSONValue value = dovremark::JSONParser::parse(text);
        (void)dovremark::JSONParser::serialize(value);
        (void)dovremark::JSONTreeFlattener::rows(value);
    } catch (const dovremark::Error&) {
    }
    return 0;
}
