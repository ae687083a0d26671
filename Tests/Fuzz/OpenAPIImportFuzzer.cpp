// The OpenAPI and Swagger importer on any bytes: a collection or its own error, never a crash,
// and within the sampling budget whatever the schemas reference.
#include <cstdint>
#include <string_view>

#include "Interchange/OpenAPIImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)dovremark::OpenAPIImport::importDocument(bytes);
    } catch (const dovremark::Error&) {
    }
    return 0;
}
