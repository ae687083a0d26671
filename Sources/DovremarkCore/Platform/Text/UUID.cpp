#include "Platform/Text/UUID.h"

#include <pthread.h>

#include <array>
#include <cstring>

#include "Platform/Loading/SecureRandom.h"
#include "Platform/Text/Text.h"

namespace dovremark {

namespace {

int hexValue(char c) { return text::hexDigitValue(c); }

std::string format(const UUID& id, const char* digits) {
    std::string out(36, '-');
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;
        out[pos++] = digits[id.bytes[i] >> 4];
        out[pos++] = digits[id.bytes[i] & 0x0F];
    }
    return out;
}

} // namespace

namespace {

// One call of the secure source costs far more than the 16 bytes of an id (an importer makes
// tens of thousands at once), so each thread draws them in blocks. A forked child starts with an
// empty block, so that it never repeats the ids its parent makes.
struct RandomPool {
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t used = 4096;
};

thread_local RandomPool randomPool;

void emptyPoolAfterFork() { randomPool.used = randomPool.bytes.size(); }

} // namespace

UUID UUID::random() {
    static const int registered = pthread_atfork(nullptr, nullptr, emptyPoolAfterFork);
    (void)registered;
    RandomPool& pool = randomPool;
    if (pool.used + 16 > pool.bytes.size()) {
        secureRandom::fill(pool.bytes.data(), pool.bytes.size());
        pool.used = 0;
    }
    UUID id;
    std::memcpy(id.bytes.data(), pool.bytes.data() + pool.used, 16);
    std::memset(pool.bytes.data() + pool.used, 0, 16);
    pool.used += 16;
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
    UUID id;
    std::size_t pos = 0;
    int bad = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;
        int hi = hexValue(text[pos]);
        int lo = hexValue(text[pos + 1]);
        bad |= hi | lo;  // negative when either is not a hexadecimal digit
        id.bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
        pos += 2;
    }
    if (bad < 0) return std::nullopt;
    return id;
}

std::string UUID::string() const { return format(*this, "0123456789ABCDEF"); }

std::string UUID::lowercaseString() const { return format(*this, "0123456789abcdef"); }

} // namespace dovremark

std::size_t std::hash<dovremark::UUID>::operator()(const dovremark::UUID& id) const noexcept {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    // The bytes are mostly random already; mix so that structured ids spread too.
    std::uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}
