/*
 * Turns 16-byte identifiers into text and back: random ones come from crypto::random_fill, hex
 * text is parsed with or without hyphens and always written as 32 lowercase digits, and base64
 * goes through the crypto helpers.
 */
#include "kdbx/uuid.hpp"

#include "kdbx/crypto.hpp"

#include <algorithm>

namespace kdbx {

namespace {

// Gives 0 to 15 for a hex digit in either case and -1 for anything else, which makes the caller
// reject the text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Uuid Uuid::random() {
    Uuid id;
    crypto::random_fill(id.bytes);
    return id;
}

std::optional<Uuid> Uuid::from_hex(std::string_view text) {
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Hyphens must sit at offsets 8, 13, 18 and 23 and nowhere else; the other 32
            // characters become the digits.
            bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash_place != (text[i] == '-')) return std::nullopt;
            if (!dash_place) digits += text[i];
        }
    } else if (text.size() == 32) {
        digits = text;
    } else {
        return std::nullopt;
    }
    Uuid id;
    // Each byte comes from two digits, high one first: "a7" gives 10*16+7 = 167.
    for (std::size_t i = 0; i < 16; ++i) {
        int hi = hex_value(digits[2 * i]);
        int lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return id;
}

std::optional<Uuid> Uuid::from_base64(std::string_view text) {
    crypto::SecureBytes raw;
    // Any decoded length other than 16, such as 12 or 20 bytes, gives none.
    if (!crypto::base64_decode(text, raw) || raw.size() != 16) return std::nullopt;
    Uuid id;
    std::copy(raw.begin(), raw.end(), id.bytes.begin());
    return id;
}

std::string Uuid::hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : bytes) {
        // Writes the high nibble first, so byte 0x0f becomes "0f" and every byte takes exactly two
        // digits.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Uuid::base64() const { return crypto::base64_encode(bytes); }

bool Uuid::is_nil() const {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace kdbx
