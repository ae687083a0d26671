#pragma once
// The secure random source (OpenSSL's RAND_bytes, from libcrypto opened on the first draw:
// LibCrypto.h). Ids, PKCE verifiers, state values and generated random values all come from
// here, never from <random>.
#include <cstddef>
#include <cstdint>
#include <string>

namespace dovremark::secureRandom {

// Fills `count` bytes; throws std::runtime_error when the source fails.
void fill(void* out, std::size_t count);
std::string bytes(std::size_t count);
std::uint64_t next64();
// Uniform in [0, bound] (both included), without modulo bias.
std::uint64_t uniformUpTo(std::uint64_t bound);
// Uniform in the closed range between the two bounds, in either order.
std::int64_t uniformBetween(std::int64_t a, std::int64_t b);
// `length` characters drawn uniformly and independently from `alphabet` (1 to 256 characters).
std::string string(std::size_t length, std::string_view alphabet);

} // namespace dovremark::secureRandom
