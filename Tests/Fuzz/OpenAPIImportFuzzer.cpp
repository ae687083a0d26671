// The OpenAPI and Swagger importer on any bytes: a collection or its own error, never a crash,
// and within the sampling budget whatever the schemas reference.
//
// The import runs with its size bounds scaled down (base URL 1 KiB, a body 16 KiB, all bodies
// 256 KiB): the seeds built to reach the bounds (doubling server variables, fan-out schemas)
// reach them within a few hundred kilobytes instead of 64 MiB, through the same checks, so each
// of their mutations costs milliseconds rather than seconds.
#include <cstdint>
#include <string_view>

#include "Interchange/OpenAPIImport.h"

namespace {

constexpr dovremark::OpenAPIImport::Limits fuzzLimits{
    .baseURL = std::size_t{1} << 10, .sampleText = std::size_t{16} << 10, .bodiesText = std::size_t{256} << 10};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)dovremark::OpenAPIImport::importDocument(bytes, fuzzLimits);
    } catch (const dovremark::Error&) {
    }
    return 0;
}
