#pragma once
// A password-only composite key. It holds SHA-256(SHA-256(password)), which
// opens the file as well as the password does, so it is wiped on release.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kdbx {

class CompositeKey {
public:
    static CompositeKey from_password(std::string_view password);

    CompositeKey(const CompositeKey&) = default;
    CompositeKey& operator=(const CompositeKey&) = default;
    ~CompositeKey();

    std::span<const std::uint8_t, 32> raw() const { return hash_; }
    // Constant-time comparison.
    friend bool operator==(const CompositeKey& a, const CompositeKey& b);

private:
    CompositeKey() = default;
    std::array<std::uint8_t, 32> hash_{};
};

}  // namespace kdbx
