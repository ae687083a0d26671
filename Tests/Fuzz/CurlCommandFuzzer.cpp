// The curl importer on any text: it tokenizes and either gives a request or fails with its
// own error; never a crash. Commands that name a file to read ("@path") are left out.
#include <cstdint>
#include <string_view>

#include "Interchange/CurlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)dovremark::CurlParser::tokenize(text);
    if (text.find('@') != std::string_view::npos) return 0;
    try {
        (void)dovremark::CurlParser::parse(text);
    } catch (const dovremark::Error&) {
    }
    return 0;
}
