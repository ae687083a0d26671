/*
 * Opens libcrypto on the first load() and answers one table of function pointers for the whole
 * process, or null from then on when the open or a binding fails.
 */
#include "Platform/Loading/LibCrypto.h"

#include "Platform/Loading/SharedLibrary.h"

namespace dovremark::LibCrypto {

const Functions* load() {
    static const Functions* const loaded = []() -> const Functions* {
#if defined(__APPLE__)
        void* library = SharedLibrary::open({"libcrypto.3.dylib"});
#else
        void* library = SharedLibrary::open({"libcrypto.so.3"});
#endif
        if (!library) return nullptr;
        static Functions f;
        bool ok = SharedLibrary::bind(library, f.digest, "EVP_Digest");
        // bind() stands left of && so that it runs even after an earlier failure.
        ok = SharedLibrary::bind(library, f.sha256, "EVP_sha256") && ok;
        ok = SharedLibrary::bind(library, f.randomBytes, "RAND_bytes") && ok;
        return ok ? &f : nullptr;
    }();
    return loaded;
}

} // namespace dovremark::LibCrypto
