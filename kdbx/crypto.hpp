#pragma once
// The cryptographic building blocks of the KDBX format (OpenSSL and
// libargon2 underneath) and buffers that are wiped when they are released.

#include "base/secret.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kdbx::crypto {

// An allocator that wipes every block before it goes back to the heap, so a
// container that grows or dies leaves no plaintext behind.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe_bytes(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using SecureText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A fixed-size secret (a key or a digest of one) that is wiped on destruction.
template <std::size_t N>
struct SecretArray {
    std::array<std::uint8_t, N> bytes{};

    SecretArray() = default;
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { wipe_bytes(bytes.data(), N); }

    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<const std::uint8_t> span() const { return bytes; }
};

using Key32 = SecretArray<32>;
using Key64 = SecretArray<64>;
using Bytes = std::span<const std::uint8_t>;

// Ends the process: only for failures of the crypto library that no input
// can cause (allocation of a context, the random source).
[[noreturn]] void fatal(const char* what);

void random_fill(std::span<std::uint8_t> out);

Key32 sha256(std::initializer_list<Bytes> parts);
Key64 sha512(std::initializer_list<Bytes> parts);
Key32 hmac_sha256(Bytes key, std::initializer_list<Bytes> parts);
// Compares in time that does not depend on where the first difference is.
bool equal(Bytes a, Bytes b);

// Decryption fails (false) on bad PKCS#7 padding or a length that is no
// multiple of the block size.
bool aes256_cbc_decrypt(Bytes key, Bytes iv, Bytes in, SecureBytes& out);
void aes256_cbc_encrypt(Bytes key, Bytes iv, Bytes in, SecureBytes& out);
// ChaCha20 with a 96-bit nonce and block counter 0; encryption and decryption
// are the same operation.
void chacha20(Bytes key, Bytes nonce, Bytes in, SecureBytes& out);

// A ChaCha20 key stream applied piece by piece, as the protected values of a
// document consume it.
class ChaChaStream {
public:
    ChaChaStream(Bytes key, Bytes nonce);
    ~ChaChaStream();
    ChaChaStream(const ChaChaStream&) = delete;
    ChaChaStream& operator=(const ChaChaStream&) = delete;
    void apply(std::span<std::uint8_t> data);

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

enum class Argon2Type { D, Id };
struct Argon2Params {
    Argon2Type type = Argon2Type::D;
    std::uint32_t version = 0x13;
    std::uint32_t iterations = 0;
    std::uint32_t memory_kib = 0;
    std::uint32_t lanes = 0;
    Bytes salt;
    Bytes secret;
    Bytes associated;
};
// On failure returns the libargon2 message.
std::expected<Key32, std::string> argon2(Bytes password, const Argon2Params& params);
// The AES-KDF of KeePass: `rounds` AES-256-ECB encryptions of the key with
// `seed` as AES key, then SHA-256.
Key32 aes_kdf(Bytes key, Bytes seed, std::uint64_t rounds);

std::string base64_encode(Bytes data);
// Accepts padded standard base64 with optional whitespace; false on anything
// else.
bool base64_decode(std::string_view text, SecureBytes& out);

// Decompression stops with false once the output would pass `limit`.
bool gunzip(Bytes in, std::size_t limit, SecureBytes& out);
void gzip(Bytes in, SecureBytes& out);

}  // namespace kdbx::crypto
