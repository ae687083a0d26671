#include "Platform/Loading/SharedLibrary.h"

#include <dlfcn.h>

namespace dovremark::SharedLibrary {

void* open(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // Functions are bound on their first call: of the thousands a library and those it
        // needs define, a process calls a few dozen.
        if (void* library = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL)) return library;
    }
    return nullptr;
}

void* symbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

} // namespace dovremark::SharedLibrary
