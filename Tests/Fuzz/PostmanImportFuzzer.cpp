// The Postman collection and environment importer on any bytes: a collection, an environment or
// its own error, never a crash.
#include <cstdint>
#include <string_view>

#include "Interchange/PostmanFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)dovremark::PostmanFormat::importFile(bytes);
    } catch (const dovremark::Error&) {
    }
    return 0;
}
