#pragma once
// OpenSSL's libcrypto, opened on the first digest or secure random draw (see SharedLibrary.h):
// a session that never needs either, and `--version`, do not load it. Only the secure random
// source (Random.h, UUID.h) and SHA-256 (SHA256.h) call it.
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace dovremark::LibCrypto {

struct Functions {
    decltype(&::EVP_Digest) digest;
    decltype(&::EVP_sha256) sha256;
    decltype(&::RAND_bytes) randomBytes;
};

// The loaded functions, or null when libcrypto cannot be opened or lacks one of them. Loads
// once, safely from any thread.
const Functions* load();

} // namespace dovremark::LibCrypto
