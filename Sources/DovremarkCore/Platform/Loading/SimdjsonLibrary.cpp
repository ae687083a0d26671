/*
 * Defines two of simdjson's own functions and forwards them to a copy of the library opened at run
 * time. library() opens it on first use and keeps a table that is either complete or all null,
 * which errorMessage(), available() and both forwarders read. Without the library, parsers cannot
 * be created, while UTF-8 validation still works through the scalar check.
 */
#include "Platform/Loading/SimdjsonLibrary.h"

#include <simdjson.h>

#include <cstdint>

#include "Platform/Loading/SharedLibrary.h"
#include "Platform/Text/Text.h"

namespace dovremark::SimdjsonLibrary {

namespace {

using ActiveImplementation = simdjson::internal::atomic_ptr<const simdjson::implementation>;

// Stands in for the library when it cannot be opened: nothing parses.
class Unavailable final : public simdjson::implementation {
public:
    Unavailable() : implementation("unavailable", "simdjson could not be opened", 0) {}
    // The parser pointer is left as it was; the caller learns of the failure from the error code
    // alone.
    simdjson::error_code create_dom_parser_implementation(std::size_t, std::size_t,
        std::unique_ptr<simdjson::internal::dom_parser_implementation>&) const noexcept override {
        return simdjson::UNSUPPORTED_ARCHITECTURE;
    }
    simdjson::error_code minify(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t&) const noexcept override {
        return simdjson::UNSUPPORTED_ARCHITECTURE;
    }
    bool validate_utf8(const char* text, std::size_t length) const noexcept override {
        return text::scalarValidUTF8({text, length});
    }
};

struct Library {
    // Points at the library's own atomic pointer rather than holding a copy of its value, so a
    // change of implementation stays visible on both sides.
    ActiveImplementation* active = nullptr;
    bool (*validateUTF8)(const char*, std::size_t) noexcept = nullptr;
    const simdjson::internal::error_code_info* errors = nullptr;
};

// The library's entry points by their (Itanium C++ ABI) names, or all null when it cannot be
// opened or lacks one of them.
const Library& library() {
    static const Library loaded = [] {
#if defined(__APPLE__)
        void* handle = SharedLibrary::open({"libsimdjson.14.dylib", "libsimdjson.dylib"});
#else
        void* handle = SharedLibrary::open({"libsimdjson.so.14"});
#endif
        Library l;
        ActiveImplementation& (*active)() = nullptr;
        // A null handle needs no test of its own: symbol() answers null for it, so the bindings
        // fail and the empty table is returned.
        bool ok = SharedLibrary::bind(handle, active, "_ZN8simdjson25get_active_implementationEv");
        ok = SharedLibrary::bind(handle, l.validateUTF8, "_ZN8simdjson13validate_utf8EPKcm") && ok;
        l.errors = static_cast<const simdjson::internal::error_code_info*>(
            SharedLibrary::symbol(handle, "_ZN8simdjson8internal11error_codesE"));
        // One missing symbol discards those already found, so testing a single field tells whether
        // the whole table is usable. active() is called only after this check, when its address is
        // known.
        if (!ok || !l.errors) return Library{};
        l.active = &active();
        return l;
    }();
    return loaded;
}

} // namespace

std::string_view errorMessage(int errorCode) {
    const Library& l = library();
    if (!l.errors) return "The JSON reader's library (simdjson) could not be opened.";
    // The code indexes the library's array, so one outside it is replaced first.
    if (errorCode < 0 || errorCode >= simdjson::NUM_ERROR_CODES) errorCode = simdjson::UNEXPECTED_ERROR;
    return l.errors[errorCode].message;
}

bool available() { return library().active != nullptr; }

} // namespace dovremark::SimdjsonLibrary

// The library's out-of-line entry points, declared by its header, forwarded to the opened library.
namespace simdjson {

// The caller gets a reference, so the fallback pointer and the object it points at are both static
// and outlive the call.
internal::atomic_ptr<const implementation>& get_active_implementation() {
    static const dovremark::SimdjsonLibrary::Unavailable unavailable;
    static internal::atomic_ptr<const implementation> none(&unavailable);
    const auto& l = dovremark::SimdjsonLibrary::library();
    return l.active ? *l.active : none;
}

bool validate_utf8(const char* buf, size_t len) noexcept {
    const auto& l = dovremark::SimdjsonLibrary::library();
    return l.validateUTF8 ? l.validateUTF8(buf, len) : dovremark::text::scalarValidUTF8({buf, len});
}

} // namespace simdjson
