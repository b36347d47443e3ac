/*
 * Draws all randomness from OpenSSL's RAND_bytes through random_fill, which aborts instead of
 * returning unfilled memory; random_uuid_hex and random_alnum build their strings from its bytes.
 */
#include "base/random.hpp"

#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

void random_fill(void* data, std::size_t size) {
    if (size == 0) return;
    if (RAND_bytes(static_cast<unsigned char*>(data), static_cast<int>(size)) != 1) {
        std::fputs("travena: the cryptographic random source failed\n", stderr);
        std::abort();
    }
}

std::string random_uuid_hex() {
    std::uint8_t b[16];
    random_fill(b, sizeof b);
    // Forces the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to binary
    // 10 (the variant); the other 122 bits stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[b[i] >> 4];
        out[2 * i + 1] = hex[b[i] & 0x0f];
    }
    return out;
}

std::string random_alnum(std::size_t count) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(count);
    // Draws one byte at a time: byte 250 is dropped and drawn again, while byte 70 gives
    // alphabet[70 % 62], which is 'I'.
    while (out.size() < count) {
        std::uint8_t byte;
        random_fill(&byte, 1);
        // 248 = 4 * 62: rejecting above it keeps every character equally likely.
        if (byte < 248) out.push_back(alphabet[byte % 62]);
    }
    return out;
}
