// The store's reader on any bytes: a workspace document or a history file either decodes, and
// then writes and reads back to the same value, or fails with a decoding error; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Model/Models.h"
#include "Store/RequestHistory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        dovremark::Workspace workspace = dovremark::decodeWorkspaceDocument(bytes);
        std::string again = dovremark::encodeWorkspaceDocument(workspace);
        if (!(dovremark::decodeWorkspaceDocument(again) == workspace)) std::abort();
    } catch (const dovremark::Error&) {
    }
    try {
        auto list = dovremark::RequestHistory::decodeList(bytes);
        std::string again = dovremark::RequestHistory::encodeList(list);
        if (!(dovremark::RequestHistory::decodeList(again) == list)) std::abort();
    } catch (const dovremark::Error&) {
    }
    return 0;
}
