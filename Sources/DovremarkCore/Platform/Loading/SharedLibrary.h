#pragma once
// A system library opened when it is first needed rather than at start-up. A library linked
// into the executable is mapped and relocated before main() runs, whether or not the process
// ever calls it; one opened here costs nothing until then. The owners (the HTTP transport for
// libcurl, the secure random source and SHA-256 for libcrypto, the store's JSON reader for
// simdjson) each keep one loaded table of the functions they call, made once, safely from any
// thread, and kept for the life of the process.
#include <cstring>
#include <initializer_list>

namespace dovremark::SharedLibrary {

// The handle of the first of `names` that opens (RTLD_LAZY | RTLD_LOCAL), or null when none does.
void* open(std::initializer_list<const char*> names);

// The address of `name` in `library`, or null when it does not define it.
void* symbol(void* library, const char* name);

// Sets the function pointer `function` to `name` in `library`; false (and `function` null) when
// the library does not define it.
template <class Function>
bool bind(void* library, Function*& function, const char* name) {
    void* address = symbol(library, name);
    static_assert(sizeof function == sizeof address);
    std::memcpy(&function, &address, sizeof function);
    return address != nullptr;
}

} // namespace dovremark::SharedLibrary
