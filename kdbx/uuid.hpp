#pragma once
// The 16-byte identifiers of groups and entries and their text forms: 32
// lowercase hex digits (the form references use) and base64 (the form of the
// XML document).

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kdbx {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();
    // 32 hex digits in either case, or the 36-character form with hyphens
    // (8-4-4-4-12); anything else gives none.
    static std::optional<Uuid> from_hex(std::string_view text);
    // Standard padded base64 of exactly 16 bytes.
    static std::optional<Uuid> from_base64(std::string_view text);

    std::string hex() const;
    std::string base64() const;
    bool is_nil() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace kdbx
