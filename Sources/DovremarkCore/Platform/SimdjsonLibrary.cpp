/*
 * Routes simdjson's out-of-line calls to a library opened at run time. The first caller that needs
 * it makes library() look up three symbols, and the result is kept for the life of the process.
 * Parsing and the UTF-8 check then go through those pointers, or through the local fallbacks when
 * they are null.
 */
#include "Platform/SimdjsonLibrary.h"

#include <simdjson.h>

#include <cstdint>

#include "Platform/SharedLibrary.h"

namespace dovremark::SimdjsonLibrary {

// Takes one sequence per round: the lead byte fixes how many bytes follow and which range the
// second may have. Lead bytes 0x80 to 0xC1 and above 0xF4 fail; empty text passes.
bool scalarValidUTF8(const char* text, std::size_t length) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text);
    std::size_t i = 0;
    while (i < length) {
        std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint8_t low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            // E0 80 80 would be an overlong form and ED A0 80 a surrogate (U+D800), so both fail
            // on their second byte.
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            // F0 followed by less than 90 is overlong; F4 followed by more than 8F lies past
            // U+10FFFF.
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The whole sequence must lie within the text before s[i + 1] is read: a final E2 82 gives
        // 2 <= 2 and fails.
        if (length - i <= extra) return false;
        if (s[i + 1] < low || s[i + 1] > high) return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

namespace {

using ActiveImplementation = simdjson::internal::atomic_ptr<const simdjson::implementation>;

// Stands in for the library when it cannot be opened: nothing parses.
class Unavailable final : public simdjson::implementation {
public:
    Unavailable() : implementation("unavailable", "simdjson could not be opened", 0) {}
    simdjson::error_code create_dom_parser_implementation(std::size_t, std::size_t,
        std::unique_ptr<simdjson::internal::dom_parser_implementation>&) const noexcept override {
        return simdjson::UNSUPPORTED_ARCHITECTURE;
    }
    simdjson::error_code minify(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t&) const noexcept override {
        return simdjson::UNSUPPORTED_ARCHITECTURE;
    }
    bool validate_utf8(const char* text, std::size_t length) const noexcept override {
        return scalarValidUTF8(text, length);
    }
};

struct Library {
    ActiveImplementation* active = nullptr;
    bool (*validateUTF8)(const char*, std::size_t) noexcept = nullptr;
    const simdjson::internal::error_code_info* errors = nullptr;
};

// The library's entry points by their (Itanium C++ ABI) names, or all null when it cannot be
// opened or lacks one of them.
const Library& library() {
    // Initialised once, also with several threads calling; a failed opening is remembered too and
    // not tried again.
    static const Library loaded = [] {
#if defined(__APPLE__)
        void* handle = SharedLibrary::open({"libsimdjson.14.dylib", "libsimdjson.dylib"});
#else
        void* handle = SharedLibrary::open({"libsimdjson.so.14"});
#endif
        Library l;
        ActiveImplementation& (*active)() = nullptr;
        bool ok = SharedLibrary::bind(handle, active, "_ZN8simdjson25get_active_implementationEv");
        // bind() stands before `&& ok` so that it runs even when the first lookup failed.
        ok = SharedLibrary::bind(handle, l.validateUTF8, "_ZN8simdjson13validate_utf8EPKcm") && ok;
        l.errors = static_cast<const simdjson::internal::error_code_info*>(
            SharedLibrary::symbol(handle, "_ZN8simdjson8internal11error_codesE"));
        // A fresh Library, since l may already hold one pointer: callers test a single field and
        // rely on all being set or none.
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
    // The code indexes the table directly, so one outside it is replaced first.
    if (errorCode < 0 || errorCode >= simdjson::NUM_ERROR_CODES) errorCode = simdjson::UNEXPECTED_ERROR;
    return l.errors[errorCode].message;
}

bool available() { return library().active != nullptr; }

} // namespace dovremark::SimdjsonLibrary

// The library's out-of-line entry points, declared by its header, forwarded to the opened library.
namespace simdjson {

// Both statics live until the process ends, so the reference returned stays valid; `none` holds
// the address of `unavailable`, which is therefore built first.
internal::atomic_ptr<const implementation>& get_active_implementation() {
    static const dovremark::SimdjsonLibrary::Unavailable unavailable;
    static internal::atomic_ptr<const implementation> none(&unavailable);
    const auto& l = dovremark::SimdjsonLibrary::library();
    return l.active ? *l.active : none;
}

bool validate_utf8(const char* buf, size_t len) noexcept {
    const auto& l = dovremark::SimdjsonLibrary::library();
    return l.validateUTF8 ? l.validateUTF8(buf, len) : dovremark::SimdjsonLibrary::scalarValidUTF8(buf, len);
}

} // namespace simdjson
